/*
 * Builds speaker namings in one call and turns lists of them into short strings, so that tests can
 * compare whole lists at once.
 */
#pragma once
// Builders for speaker namings in tests.
#include "sessions/SpeakerAttribution.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace fixtures {

using sessions::SpeakerAttribution;
using State = SpeakerAttribution::State;
using Source = SpeakerAttribution::Source;

// Confidence and email stay empty unless given, and the source is the transcript by default, so a
// test spells out only what it is about.
inline SpeakerAttribution naming(std::int64_t speakerId, const QString& name, State state,
                                 std::optional<double> confidence = std::nullopt,
                                 std::optional<QString> email = std::nullopt, Source source = Source::transcript) {
    SpeakerAttribution a;
    a.speakerId = speakerId;
    a.name = name;
    a.email = std::move(email);
    a.source = source;
    a.state = state;
    a.confidence = confidence;
    return a;
}

// "2:Bea/auto" per entry, so that failures print readably.
inline std::vector<std::string> summary(const std::vector<SpeakerAttribution>& list) {
    // Keeps the order of the list, so comparing summaries checks order too. Email, source and
    // confidence are left out and need checks of their own.
    std::vector<std::string> out;
    for (const SpeakerAttribution& a : list)
        out.push_back(std::to_string(a.speakerId) + ":" + a.name.toStdString() + "/" +
                      SpeakerAttribution::rawValue(a.state).toStdString());
    return out;
}

}  // namespace fixtures
