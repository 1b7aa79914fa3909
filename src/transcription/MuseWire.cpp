/*
 * Translates between the speech service's JSON text messages and typed values, and cuts audio
 * bytes into frames of a fixed size. Outgoing, handshake() fills in the session settings and
 * Handshake::json() serialises them. Incoming, decode() parses a message into a record of optional
 * fields, checks the numbers, then picks the event by its type. A message that cannot be read
 * gives no event, while a readable one of an unfamiliar type gives Unknown, so callers can tell
 * the two apart. Framer is the one part that keeps state between calls: the bytes that do not yet
 * fill a frame.
 */
#include "transcription/MuseWire.h"

#include "core/Json.h"

#include <cmath>
#include <limits>

namespace transcription::Muse {

namespace {

using core::Json;

// Doubles in [-2^63, 2^63) convert to int64 without overflow.
constexpr double kInt64Limit = 9223372036854775808.0;

// Range is checked before the cast because converting NaN, infinity or an oversized double to an
// integer is undefined. The upper bound is excluded since 2^63 itself does not fit.
std::optional<std::int64_t> toInt64(double value) {
    if (!std::isfinite(value) || value < -kInt64Limit || value >= kInt64Limit) return std::nullopt;
    return std::int64_t(value);
}

// Decimal digits with an optional sign, nothing else; nothing on overflow.
std::optional<std::int64_t> parseDecimal(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // An empty string or a lone sign has no digits and is refused.
    if (i == text.size()) return std::nullopt;
    std::uint64_t magnitude = 0;
    // The negative side reaches one further, so the text of the smallest 64-bit integer still
    // parses.
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned digit = unsigned(c - '0');
        // Tests before multiplying, so the magnitude never passes the limit. With the positive
        // limit ending in 5807, a magnitude ending in 580 accepts the digit 7 and refuses 8.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // Negating in unsigned arithmetic avoids signed overflow for a magnitude of 2^63.
    return negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
}

// A lenient integer: an integer as it is, a number truncated toward zero, or a
// string of decimal digits. Anything else fails the whole message.
std::optional<std::int64_t> flexibleInt(const Json& value) {
    // Unsigned must be tested first: nlohmann also reports unsigned values as integers, and
    // reading one above the signed maximum through the next branch would change its value.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    // Fractions are cut, not rounded: 2.9 gives 2 and -2.9 gives -2.
    if (value.is_number_float()) return toInt64(std::trunc(value.get<double>()));
    if (value.is_string()) return parseDecimal(value.get_ref<const std::string&>());
    return std::nullopt;
}

// The message as the record it decodes into; every field optional.
struct WireEvent {
    std::optional<QString> type, sessionId, transcript, label, message, errorCode, errorType;
    std::optional<bool> final;
    std::optional<double> audioProcessedMs;
    std::optional<std::int64_t> turnId;
};

// Throws core::JsonDecodeError on a wrong type; returns nothing for an unreadable turn id.
std::optional<WireEvent> readWireEvent(const Json& object) {
    namespace json = core::json;
    WireEvent w;
    w.type = json::optional<QString>(object, "type");
    w.sessionId = json::optional<QString>(object, "sessionId");
    w.transcript = json::optional<QString>(object, "transcript");
    w.final = json::optional<bool>(object, "final");
    w.audioProcessedMs = json::optional<double>(object, "audioProcessedMs");
    // An absent turn id is fine and stays unset; one that is present but unreadable rejects the
    // whole message.
    if (const Json* turn = json::field(object, "turnId")) {
        w.turnId = flexibleInt(*turn);
        if (!w.turnId) return std::nullopt;
    }
    w.label = json::optional<QString>(object, "label");
    w.message = json::optional<QString>(object, "message");
    w.errorCode = json::optional<QString>(object, "errorCode");
    w.errorType = json::optional<QString>(object, "errorType");
    return w;
}

}  // namespace

QString rawValue(Mode mode) {
    switch (mode) {
    case Mode::pushToTalk: return QStringLiteral("PUSH_TO_TALK");
    case Mode::endpointing: return QStringLiteral("ENDPOINTING");
    case Mode::diarization: return QStringLiteral("DIARIZATION");
    }
    return {};
}

// Matches exactly, case included, against the strings rawValue() produces, so the spellings live
// in one place. A new mode must also be added to this list to be recognised.
std::optional<Mode> modeFromRawValue(const QString& raw) {
    for (Mode m : {Mode::pushToTalk, Mode::endpointing, Mode::diarization})
        if (raw == rawValue(m)) return m;
    return std::nullopt;
}

QString Handshake::json() const {
    // nlohmann::json keeps object keys sorted, at every level.
    Json object = Json::object();
    object["authorization"] = Json{{"accessToken", authorization.accessToken}};
    object["audioEncoding"] = audioEncoding;
    object["model"] = model;
    object["mode"] = rawValue(mode);
    object["partialMode"] = partialMode;
    object["emitAudioProgress"] = emitAudioProgress;
    auto list = [](const QStringList& items) {
        Json array = Json::array();
        for (const QString& item : items) array.push_back(item);
        return array;
    };
    // Unset lists leave their key out of the message altogether.
    if (keywords) object["keywords"] = list(*keywords);
    if (languageBias) object["languageBias"] = list(*languageBias);
    return core::toQString(core::json::dumpCompact(object));
}

// Empty lists stay unset, so json() omits them instead of sending empty arrays. Cumulative
// partials are required by MuseTurnAssembler, which replaces a turn's text with each transcript;
// incremental ones would leave just the last piece.
Handshake handshake(const QString& apiKey, Mode mode, const QStringList& keywords, const QStringList& languageBias) {
    Handshake h;
    h.authorization.accessToken = QStringLiteral("Bearer ") + apiKey;
    h.audioEncoding = QStringLiteral("PCM_16KHZ");
    h.model = QStringLiteral("muse-voice-transcribe-1.0");
    h.mode = mode;
    h.partialMode = QStringLiteral("CUMULATIVE");
    h.emitAudioProgress = true;
    if (!keywords.isEmpty()) h.keywords = keywords;
    if (!languageBias.isEmpty()) h.languageBias = languageBias;
    return h;
}

QString handshakeJSON(const QString& apiKey, Mode mode, const QStringList& keywords, const QStringList& languageBias) {
    return handshake(apiKey, mode, keywords, languageBias).json();
}

QUrl realtimeURL() { return QUrl(QStringLiteral("wss://api.muse.invalid/v1/asr/realtime")); }

std::optional<Event> decode(const QString& text) {
    std::optional<WireEvent> read;
    try {
        const Json object = core::json::parse(text.toUtf8());
        if (!object.is_object()) return std::nullopt;
        read = readWireEvent(object);
    } catch (const core::JsonDecodeError&) {
        return std::nullopt;
    }
    if (!read) return std::nullopt;
    const WireEvent& w = *read;

    std::int64_t audioMs = 0;
    // Checked before the type is looked at, so an out-of-range time rejects any message. A missing
    // time counts as 0, and 1250.5 becomes 1251.
    if (w.audioProcessedMs) {
        const auto rounded = toInt64(std::round(*w.audioProcessedMs));  // halves away from zero
        if (!rounded) return std::nullopt;
        audioMs = *rounded;
    }
    // The acknowledgement is recognised by having a session id and no type.
    if (!w.type) {
        if (w.sessionId) return HandshakeAck{*w.sessionId};
        return Unknown{QString()};
    }
    const QString& type = *w.type;
    // A missing turn id is passed on as -1.
    const std::int64_t turnId = w.turnId.value_or(-1);
    const QString transcript = w.transcript.value_or(QString());
    if (type == QLatin1String("transcript")) return Transcript{transcript, w.final.value_or(false), audioMs};
    if (type == QLatin1String("speechStart")) return SpeechStart{turnId, audioMs};
    if (type == QLatin1String("speechEnd")) return SpeechEnd{turnId, audioMs};
    if (type == QLatin1String("speechComplete")) return SpeechComplete{turnId, transcript, audioMs};
    if (type == QLatin1String("speaker")) return Speaker{w.label.value_or(QString()), audioMs};
    if (type == QLatin1String("audioProgress")) return AudioProgress{audioMs};
    if (type == QLatin1String("error"))
        return Error{w.message.value_or(QString()), w.errorCode ? w.errorCode : w.errorType};
    return Unknown{type};
}

// Returns the full frames now available and keeps the remainder for the next call. With frameBytes
// 3200, 1000 bytes held and 6000 added, two frames come out and 600 bytes stay. A frame size of
// zero or less only collects bytes, and the check also keeps the loop from running forever.
QList<QByteArray> Framer::append(QByteArrayView bytes) {
    buffer.append(bytes);
    QList<QByteArray> frames;
    if (frameBytes <= 0) return frames;
    const qsizetype size = qsizetype(frameBytes);
    qsizetype taken = 0;
    while (buffer.size() - taken >= size) {
        frames.append(buffer.mid(taken, size));
        taken += size;
    }
    // Consumed bytes are removed once after the loop, which avoids shifting the buffer for each
    // frame.
    if (taken > 0) buffer.remove(0, taken);
    return frames;
}

// Hands over the leftover bytes, usually less than a frame and not padded, and leaves the buffer
// empty for reuse. Nothing is returned when no bytes are held, so no empty frame results.
std::optional<QByteArray> Framer::flush() {
    if (buffer.isEmpty()) return std::nullopt;
    QByteArray rest;
    rest.swap(buffer);
    return rest;
}

}  // namespace transcription::Muse
