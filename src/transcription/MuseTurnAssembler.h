#pragma once
// Turns one cloud stream's turn events into transcript segments: a provisional
// segment while a turn is spoken, a final one when it completes, timed in
// session milliseconds through the stream's timeline and, on the far-end
// track, attributed to numbered speakers. A plain value: it never delivers
// anything itself.
#include "capture/TrackTimeline.h"
#include "sessions/Session.h"
#include "transcription/MuseSpeakerMap.h"
#include "transcription/MuseWire.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace transcription {

class MuseTurnAssembler {
public:
    using Segment = sessions::Session::Segment;
    using Track = sessions::Session::Track;

    struct Output {
        std::vector<Segment> segments;  // empty or one
        int confirmed = 0;              // 1 when the segment completes a turn
    };

    explicit MuseTurnAssembler(Track track) : track_(track) {}

    Track track() const { return track_; }
    bool hasOpenTurns() const { return !order_.empty(); }

    Output handle(const Muse::Event& event, const capture::TrackTimeline& timeline, MuseSpeakerMap& speakers);
    // Final segments of every open turn with text, in opening order; no turn stays open.
    // `atAudioMs` is the latest stream time the service reported on this stream.
    std::vector<Segment> flush(const capture::TrackTimeline& timeline, MuseSpeakerMap& speakers,
                               std::optional<std::int64_t> atAudioMs);

    // A stream millisecond as a session millisecond; never negative.
    static std::int64_t sessionMs(std::int64_t streamMs, const capture::TrackTimeline& timeline);
    // Trimmed text; empty counts as none.
    static QString clean(const QString& text);

    friend bool operator==(const MuseTurnAssembler&, const MuseTurnAssembler&) = default;

private:
    struct Turn {
        std::optional<std::int64_t> startMs, endMs, latestMs;  // stream milliseconds
        std::optional<QString> label;
        QString text;
        friend bool operator==(const Turn&, const Turn&) = default;
    };

    void open(std::int64_t id, std::int64_t startMs);
    Output complete(std::int64_t id, const QString& text, std::int64_t audioMs, const capture::TrackTimeline& timeline,
                    MuseSpeakerMap& speakers);
    Output inFlight(std::int64_t id, const capture::TrackTimeline& timeline, MuseSpeakerMap& speakers) const;
    Segment segment(const QString& text, std::int64_t start, std::int64_t end, const std::optional<QString>& label,
                    const capture::TrackTimeline& timeline, MuseSpeakerMap& speakers) const;

    Track track_;
    std::map<std::int64_t, Turn> turns_;
    std::vector<std::int64_t> order_;  // open turns in the order they were opened
    std::int64_t nextImplicitId_ = -1;
    std::optional<QString> pendingLabel_;
};

}  // namespace transcription
