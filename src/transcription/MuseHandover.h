#pragma once
// One far-end cloud connection taking over from another (a rotation before
// the session limit, or a reconnect): the new session labels speakers with
// letters of its own, so its segments are held back until its speakers are
// matched to the numbers the old session established, by the speech both
// labelled in the same stretch of time.
#include "transcription/MuseSpeakerMap.h"
#include "transcription/MuseTranscriber.h"
#include "transcription/SpeakerSpan.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace transcription {

struct MuseTranscriber::Handover {
    using Segment = sessions::Session::Segment;

    Handover(QString k, std::int64_t overlapStart) : kind(std::move(k)), overlapStartMs(overlapStart) {}

    const QString kind;                   // "rotation" or "reconnect", as printed
    const std::int64_t overlapStartMs;    // session ms where both sessions start to have heard the same audio
    std::shared_ptr<Connection> source;   // taken over from; released at the decision
    std::shared_ptr<Connection> feeding;  // the old connection still fed the track's audio
    // The seam: the old connection's results count before it, the new one's from it on.
    std::optional<std::int64_t> cutoffMs;
    MuseSpeakerMap provisional;                // the new connection's letters until the decision
    std::map<std::int64_t, Segment> withheld;  // by start ms; the latest version wins
    bool decided = false;

    std::int64_t seamMs() const { return cutoffMs.value_or(overlapStartMs); }

    // A segment of the new connection that starts before the seam and ends
    // within a second after it repeats what the old connection delivered.
    static bool repeatsOldSpeech(const Segment& segment, std::int64_t seamMs);

    struct Numbering {
        std::map<std::int64_t, std::int64_t> final;  // provisional number -> final number
        QMap<QString, std::int64_t> letters;         // the new connection's letters from now on
        std::int64_t nextSpeakerId = 0;
        int matches = 0;
    };
    // Final numbers for the provisional ones: a provisional speaker that
    // shares speech with a speaker of `recentSpans` (the old session's
    // delivered speech) takes that speaker's number; with no match at all,
    // letters the old session knew keep their numbers; the rest take new ones
    // from `nextSpeakerId`.
    Numbering numbering(const std::vector<SpeakerSpan>& recentSpans, const QMap<QString, std::int64_t>& sourceLetters,
                        std::int64_t nextSpeakerId) const;

    // Empties `withheld`: sorted by start, without the repeats of old speech,
    // each speaker number (and its "Speaker N" label) made final.
    std::vector<Segment> release(const std::map<std::int64_t, std::int64_t>& final);
};

}  // namespace transcription
