#pragma once
// One far-end speaker's voice: a unit-length embedding and the seconds of
// clean speech behind it. Stored in the voice memory as {"seconds", "vector"},
// the vector as Base64 text of its little-endian 32-bit floats.
#include "core/Json.h"

#include <QString>

#include <vector>

namespace speakers {

struct VoiceVector {
    std::vector<float> vector;
    double seconds = 0;

    friend bool operator==(const VoiceVector&, const VoiceVector&) = default;

    core::Json toJson() const;
    // Both keys are required and typed; text that is not strict Base64 of
    // whole floats gives an empty vector, not an error. Throws JsonDecodeError.
    static VoiceVector fromJson(const core::Json& json);

    static QString encodeFloats(const std::vector<float>& values);
    // Empty unless the text is padded standard Base64 of a multiple of 4 bytes.
    static std::vector<float> decodeFloats(const QString& text);
};

}  // namespace speakers
