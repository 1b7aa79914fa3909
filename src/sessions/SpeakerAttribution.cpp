#include "sessions/SpeakerAttribution.h"

namespace sessions {

std::optional<SpeakerAttribution::Source> SpeakerAttribution::sourceFromRaw(const QString& raw) {
    if (raw == QLatin1String("user")) return Source::user;
    if (raw == QLatin1String("structural")) return Source::structural;
    if (raw == QLatin1String("transcript")) return Source::transcript;
    if (raw == QLatin1String("voice")) return Source::voice;
    return std::nullopt;
}

QString SpeakerAttribution::rawValue(Source source) {
    switch (source) {
    case Source::user: return QStringLiteral("user");
    case Source::structural: return QStringLiteral("structural");
    case Source::transcript: return QStringLiteral("transcript");
    case Source::voice: break;
    }
    return QStringLiteral("voice");
}

std::optional<SpeakerAttribution::State> SpeakerAttribution::stateFromRaw(const QString& raw) {
    if (raw == QLatin1String("confirmed")) return State::confirmed;
    if (raw == QLatin1String("auto")) return State::automatic;
    if (raw == QLatin1String("suggested")) return State::suggested;
    return std::nullopt;
}

QString SpeakerAttribution::rawValue(State state) {
    switch (state) {
    case State::confirmed: return QStringLiteral("confirmed");
    case State::automatic: return QStringLiteral("auto");
    case State::suggested: break;
    }
    return QStringLiteral("suggested");
}

core::OrderedJson SpeakerAttribution::toJson() const {
    core::OrderedJson j = core::OrderedJson::object();
    j["speakerId"] = speakerId;
    j["name"] = name;
    if (email) j["email"] = *email;
    j["source"] = rawValue(source);
    j["state"] = rawValue(state);
    if (confidence) j["confidence"] = *confidence;
    if (evidence) j["evidence"] = *evidence;
    return j;
}

SpeakerAttribution SpeakerAttribution::fromJson(const core::Json& j) {
    using namespace core::json;
    SpeakerAttribution a;
    a.speakerId = required<std::int64_t>(j, "speakerId");
    a.name = required<QString>(j, "name");
    a.email = optional<QString>(j, "email");
    auto source = sourceFromRaw(required<QString>(j, "source"));
    if (!source) throw core::JsonDecodeError("source", "unknown source");
    a.source = *source;
    auto state = stateFromRaw(required<QString>(j, "state"));
    if (!state) throw core::JsonDecodeError("state", "unknown state");
    a.state = *state;
    a.confidence = optional<double>(j, "confidence");
    a.evidence = optional<QString>(j, "evidence");
    return a;
}

}  // namespace sessions
