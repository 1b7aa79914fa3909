/*
 * Converts a speaker naming to and from JSON. The source and state enums travel as fixed strings:
 * each fromRaw lookup is the inverse of the rawValue overload for the same enum, so a new
 * enumerator needs both. The file-local read and write overloads handle the enums, while one field
 * table drives decoding and encoding of the whole struct.
 */
#include "sessions/SpeakerAttribution.h"

#include "core/JsonFields.h"

namespace sessions {

// The match is exact and case-sensitive: "User" or an empty string gives nullopt rather than a
// default, so the caller decides what an unknown value means.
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
    // The last enumerator leaves the switch for the final return, so every path returns a string.
    // With no default label, compilers can still warn when a new enumerator is not handled.
    case Source::voice: break;
    }
    return QStringLiteral("voice");
}

std::optional<SpeakerAttribution::State> SpeakerAttribution::stateFromRaw(const QString& raw) {
    if (raw == QLatin1String("confirmed")) return State::confirmed;
    // The stored word differs from the enumerator because auto is a C++ keyword.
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

// ---- JSON form -------------------------------------------------------------------

namespace json = core::json;

static void read(json::Reader& r, SpeakerAttribution::Source& v, const char* key) {
    // The lookup can be passed by address without a cast because sourceFromRaw, unlike rawValue,
    // has no overloads.
    json::readEnum(r, v, key, &SpeakerAttribution::sourceFromRaw, "unknown source");
}
static void read(json::Reader& r, SpeakerAttribution::State& v, const char* key) {
    json::readEnum(r, v, key, &SpeakerAttribution::stateFromRaw, "unknown state");
}
static void write(json::Writer& w, SpeakerAttribution::Source v) { w.string(SpeakerAttribution::rawValue(v)); }
static void write(json::Writer& w, SpeakerAttribution::State v) { w.string(SpeakerAttribution::rawValue(v)); }

// In the order decoding consults them, which is also the written order. A
// confidence is a plain double: 1 is written 1.0.
static constexpr json::Field<SpeakerAttribution> kAttributionFields[] = {
    json::fieldOf<&SpeakerAttribution::speakerId>("speakerId", json::Need::required),
    json::fieldOf<&SpeakerAttribution::name>("name", json::Need::required),
    json::fieldOf<&SpeakerAttribution::email>("email", json::Need::optional),
    json::fieldOf<&SpeakerAttribution::source>("source", json::Need::required),
    json::fieldOf<&SpeakerAttribution::state>("state", json::Need::required),
    json::fieldOf<&SpeakerAttribution::confidence>("confidence", json::Need::optional),
    json::fieldOf<&SpeakerAttribution::evidence>("evidence", json::Need::optional),
};

// Fills a local value, so a decode error leaves by exception and no half-read naming reaches the
// caller.
SpeakerAttribution SpeakerAttribution::read(json::Reader& r) {
    SpeakerAttribution a;
    json::readObject(r, a, kAttributionFields);
    return a;
}

void SpeakerAttribution::write(json::Writer& w) const { json::writeObject<kAttributionFields>(w, *this); }

}  // namespace sessions
