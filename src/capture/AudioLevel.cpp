/*
 * Boils a PCM buffer down to one loudness figure: the square root of the samples' mean square,
 * summed in double.
 */
#include "capture/AudioLevel.h"

#include <QtEndian>

#include <cmath>

namespace capture::AudioLevel {

float normalizedRMS(QByteArrayView int16) {
    const qsizetype n = int16.size() / 2;
    if (n < 1) return 0.0f;
    const char* data = int16.data();
    double sum = 0;
    for (qsizetype i = 0; i < n; ++i) {
        // Full scale, -32768, becomes exactly -1, so the result cannot exceed 1.
        const double s = qFromLittleEndian<qint16>(data + 2 * i) / 32768.0;
        sum += s * s;
    }
    return static_cast<float>(std::sqrt(sum / static_cast<double>(n)));
}

}  // namespace capture::AudioLevel
