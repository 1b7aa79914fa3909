/*
 * Converts a voice to and from its stored JSON, copying each float's bit pattern so that a round
 * trip gives back exactly the same values on either byte order.
 */
#include "speakers/VoiceVector.h"

#include "core/Base64.h"

#include <QtEndian>

#include <cstring>

namespace speakers {

// Four bytes per float, lowest byte first: 1.0 has the bits 0x3F800000, is laid out as 00 00 80 3F
// and becomes "AACAPw==".
QString VoiceVector::encodeFloats(const std::vector<float>& values) {
    QByteArray bytes(static_cast<qsizetype>(values.size() * 4), Qt::Uninitialized);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &values[i], 4);
        qToLittleEndian<std::uint32_t>(bits, bytes.data() + 4 * i);
    }
    return core::base64::encode(bytes);
}

std::vector<float> VoiceVector::decodeFloats(const QString& text) {
    // The length check turns away unpadded text before the decoder sees it.
    if (text.size() % 4 != 0) return {};
    const std::optional<QByteArray> bytes = core::base64::decodeStrict(text);
    // Valid Base64 can still hold a broken float: "AAAA" passes the length check above but decodes
    // to 3 bytes, so it gives an empty vector.
    if (!bytes || bytes->size() % 4 != 0) return {};
    std::vector<float> values(static_cast<std::size_t>(bytes->size() / 4));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto bits = qFromLittleEndian<std::uint32_t>(bytes->constData() + 4 * i);
        std::memcpy(&values[i], &bits, 4);
    }
    return values;
}

core::Json VoiceVector::toJson() const {
    core::Json json = core::Json::object();
    json["seconds"] = core::json::number(seconds);
    json["vector"] = core::toStd(encodeFloats(vector));
    return json;
}

VoiceVector VoiceVector::fromJson(const core::Json& json) {
    VoiceVector voice;
    voice.seconds = core::json::required<double>(json, "seconds");
    voice.vector = decodeFloats(core::json::required<QString>(json, "vector"));
    return voice;
}

}  // namespace speakers
