#pragma once
// Names one diarized speaker of a recorded meeting.
#include "core/JsonReader.h"
#include "core/JsonWriter.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace sessions {

struct SpeakerAttribution {
    enum class Source { user, structural, transcript, voice };
    enum class State { confirmed, automatic, suggested };  // raw values "confirmed", "auto", "suggested"

    std::int64_t speakerId = 0;
    QString name;
    std::optional<QString> email;
    Source source = Source::user;
    State state = State::suggested;
    std::optional<double> confidence;
    std::optional<QString> evidence;

    std::int64_t id() const { return speakerId; }
    friend bool operator==(const SpeakerAttribution&, const SpeakerAttribution&) = default;

    static std::optional<Source> sourceFromRaw(const QString& raw);
    static QString rawValue(Source source);
    static std::optional<State> stateFromRaw(const QString& raw);
    static QString rawValue(State state);

    // The JSON form, read from and written to text.
    static SpeakerAttribution read(core::json::Reader& r);  // throws core::JsonDecodeError
    void write(core::json::Writer& w) const;
};

}  // namespace sessions
