#pragma once
// Overflow-safe millisecond arithmetic shared by the span rules: spans come
// from files and other devices, so their times may be anything.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace core::spanmath {

inline std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline std::int64_t subtractSaturating(std::int64_t a, std::int64_t b) {
    std::int64_t difference;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// min(end) - max(start); negative when the ranges do not meet.
inline std::int64_t overlap(std::int64_t aStart, std::int64_t aEnd, std::int64_t bStart, std::int64_t bEnd) {
    return subtractSaturating(std::min(aEnd, bEnd), std::max(aStart, bStart));
}

// Nearest whole number, halves away from zero, held within the 64-bit range;
// not-a-number gives 0.
inline std::int64_t roundedToInt64(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::llround(value));
}

}  // namespace core::spanmath
