#pragma once
// What a transcript line's speaker label means: a person's name, or only a
// placeholder ("Speaker 3", "Them", a side token such as "you"). The one place
// that knows these rules; everything here is pure.
#include "sessions/Session.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <concepts>
#include <cstdint>
#include <optional>
#include <vector>

namespace sessions {

struct SpeakerLabels {
    SpeakerLabels() = delete;

    // One diarized speaker of a transcript.
    struct Speaker {
        std::int64_t speakerId = 0;
        QString label;
        std::int64_t firstHeardMs = 0;
        std::int64_t segmentCount = 0;
        std::int64_t speakingMs = 0;
        std::int64_t id() const { return speakerId; }
        friend bool operator==(const Speaker&, const Speaker&) = default;
    };

    // "local", "you", "me", "remote", "them", "peer": words that name a side
    // of the call rather than a person.
    static const QSet<QString>& reservedTokens();

    static bool isPlaceholder(const QString& label);

    // One entry per speaker number of 0 or more, earliest heard first (ties by
    // number); the label is the first proper name among its lines, else the
    // first label.
    static std::vector<Speaker> speakers(const std::vector<Session::Segment>& segments);
    // A note's shared lines, read where they lie rather than copied into a vector.
    template <std::same_as<Session::Transcript> Lines>
    static std::vector<Speaker> speakers(const Lines& segments) {
        return speakersOfTranscript(segments);
    }

    // Why a name cannot be given to a speaker, or nothing when it can.
    static std::optional<QString> rejection(const QString& name);

    // Relabels every line of the speaker (either track); an empty name puts
    // back the placeholder. Returns whether a line changed.
    static bool rename(std::int64_t speakerId, const QString& name, std::vector<Session::Segment>& segments);
    static bool rename(std::int64_t speakerId, const QString& name, Session::Transcript& segments);

    // For transcripts labelled by side (as synced from another device): the
    // track follows the label. Only tracks change.
    static std::vector<Session::Segment> segmentsForDisplay(const std::vector<Session::Segment>& segments,
                                                            const std::optional<QString>& myHandle);

    // Whether speaker labels are worth showing at all.
    static bool shouldShowLabels(const std::vector<Session::Segment>& segments);

    // Attendee names to offer when naming a speaker.
    static QStringList suggestions(const QStringList& attendees, std::int64_t speakerId,
                                   const std::vector<Session::Segment>& segments);

    // "Speaker " and the number plus one.
    static QString placeholder(std::int64_t speakerId);

private:
    static std::vector<Speaker> speakersOfTranscript(const Session::Transcript& segments);
};

}  // namespace sessions
