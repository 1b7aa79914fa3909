#pragma once
// The one loudness measure of capture-format PCM.
#include <QByteArrayView>

namespace capture::AudioLevel {

// Root mean square of the signed 16-bit little-endian samples, each divided by
// 32768, in [0, 1]. An odd trailing byte is ignored; no sample gives 0.
float normalizedRMS(QByteArrayView int16);

}  // namespace capture::AudioLevel
