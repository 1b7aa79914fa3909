/*
 * Scales voice vectors to unit length and compares them by cosine, turning unusable input into
 * nothing or 0 so that scoring code needs no checks of its own.
 */
#include "speakers/VoiceMath.h"

#include <cmath>

namespace speakers {

std::optional<std::vector<float>> VoiceMath::normalized(std::span<const float> v) {
    if (v.empty()) return std::nullopt;
    float squares = 0.0f;
    for (float x : v) {
        if (!std::isfinite(x)) return std::nullopt;
        squares += x * x;
    }
    const float norm = std::sqrt(squares);
    // An overflowing sum would scale every element to zero: not a unit vector.
    if (!(norm > 1e-6f) || !std::isfinite(norm)) return std::nullopt;
    std::vector<float> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] / norm;
    return out;
}

double VoiceMath::cosine(std::span<const float> a, std::span<const float> b) {
    if (a.empty() || b.empty() || a.size() != b.size()) return 0;
    float dot = 0.0f, na = 0.0f, nb = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        nb += b[i] * b[i];
        na += a[i] * a[i];
    }
    // If the product overflows, d is infinite and a finite dot gives 0. A NaN in either vector
    // makes dot NaN, which fails the test below and gives 0 too.
    const float d = std::sqrt(na * nb);
    if (d > 1e-9f && std::isfinite(dot)) return static_cast<double>(dot / d);
    return 0;
}

}  // namespace speakers
