/*
 * Builds transcript segments in one call and turns lists of them into plain strings for
 * comparison. The you and them builders both go through line, which fills in the label, so a test
 * states only what matters to it. The list helpers return one entry per segment in input order, so
 * results can be compared by position.
 */
#pragma once
// Small builders for transcript lines in tests.
#include "sessions/Session.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

using Segment = sessions::Session::Segment;
using Track = sessions::Session::Track;

// Fields without a parameter, such as id and words, keep the defaults of Segment; a test that
// needs them sets them on the result.
inline Segment line(Track track, const QString& text, std::int64_t startMs, std::int64_t endMs,
                    std::optional<std::int64_t> speakerId = std::nullopt, const QString& speaker = QString(),
                    std::optional<QString> personId = std::nullopt) {
    Segment s;
    s.track = track;
    s.text = text;
    s.startMs = startMs;
    s.endMs = endMs;
    s.speakerId = speakerId;
    // Only a null QString asks for the default label. An empty but non-null one, such as
    // QStringLiteral(""), is kept, so a test can still build a line with an empty label.
    s.speaker = speaker.isNull() ? (track == Track::you ? QStringLiteral("You") : QStringLiteral("Them")) : speaker;
    s.personId = std::move(personId);
    return s;
}

inline Segment you(const QString& text, std::int64_t startMs, std::int64_t endMs) {
    return line(Track::you, text, startMs, endMs);
}

inline Segment them(const QString& text, std::int64_t startMs, std::int64_t endMs,
                    std::optional<std::int64_t> speakerId = std::nullopt, const QString& speaker = QString(),
                    std::optional<QString> personId = std::nullopt) {
    return line(Track::them, text, startMs, endMs, speakerId, speaker, std::move(personId));
}

// Texts, labels and person links as UTF-8, so that failures print readably.
inline std::vector<std::string> texts(const std::vector<Segment>& segments) {
    std::vector<std::string> out;
    for (const Segment& s : segments) out.push_back(s.text.toStdString());
    return out;
}

inline std::vector<std::string> labels(const std::vector<Segment>& segments) {
    std::vector<std::string> out;
    for (const Segment& s : segments) out.push_back(s.speaker.toStdString());
    return out;
}

// "-" stands for an absent person link.
inline std::vector<std::string> personIds(const std::vector<Segment>& segments) {
    std::vector<std::string> out;
    for (const Segment& s : segments) out.push_back(s.personId ? s.personId->toStdString() : "-");
    return out;
}

inline std::string str(const QString& s) { return s.toStdString(); }

}  // namespace fixtures
