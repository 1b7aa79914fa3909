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

// ---- text form -------------------------------------------------------------------

namespace json = core::json;

static void read(json::Reader& r, SpeakerAttribution::Source& v, const char* key) {
    json::readEnum(r, v, key, &SpeakerAttribution::sourceFromRaw, "unknown source");
}
static void read(json::Reader& r, SpeakerAttribution::State& v, const char* key) {
    json::readEnum(r, v, key, &SpeakerAttribution::stateFromRaw, "unknown state");
}
static void write(json::Writer& w, SpeakerAttribution::Source v) { w.string(SpeakerAttribution::rawValue(v)); }
static void write(json::Writer& w, SpeakerAttribution::State v) { w.string(SpeakerAttribution::rawValue(v)); }

// In the order fromJson consults them.
static constexpr json::Member<SpeakerAttribution> kMembers[] = {
    {"speakerId", json::Need::required, json::into<&SpeakerAttribution::speakerId>},
    {"name", json::Need::required, json::into<&SpeakerAttribution::name>},
    {"email", json::Need::optional, json::into<&SpeakerAttribution::email>},
    {"source", json::Need::required, json::into<&SpeakerAttribution::source>},
    {"state", json::Need::required, json::into<&SpeakerAttribution::state>},
    {"confidence", json::Need::optional, json::into<&SpeakerAttribution::confidence>},
    {"evidence", json::Need::optional, json::into<&SpeakerAttribution::evidence>},
};

SpeakerAttribution SpeakerAttribution::read(json::Reader& r) {
    SpeakerAttribution a;
    json::readObject(r, a, kMembers);
    return a;
}

void SpeakerAttribution::write(json::Writer& w) const {
    w.beginObject();
    json::member(w, "speakerId", speakerId);
    json::member(w, "name", name);
    json::member(w, "email", email);
    json::member(w, "source", source);
    json::member(w, "state", state);
    json::member(w, "confidence", confidence);  // a plain double: 1 is written 1.0
    json::member(w, "evidence", evidence);
    w.endObject();
}

}  // namespace sessions
