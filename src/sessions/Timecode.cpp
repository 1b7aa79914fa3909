#include "sessions/Timecode.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace sessions {

QString Timecode::format(double seconds) {
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    // 2^63 itself is not representable as int64; everything from there on is clamped.
    constexpr double kLimit = 9223372036854775808.0;
    const std::int64_t t =
        seconds >= kLimit ? std::numeric_limits<std::int64_t>::max() : std::int64_t(std::floor(seconds));
    const std::int64_t h = t / 3600, m = (t % 3600) / 60, s = t % 60;
    // QString::asprintf formats numbers the C way whatever the locale.
    if (t < 3600) return QString::asprintf("%d:%02d", int(m), int(s));
    return QString::asprintf("%lld:%02d:%02d", static_cast<long long>(h), int(m), int(s));
}

}  // namespace sessions
