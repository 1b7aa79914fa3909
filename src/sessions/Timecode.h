#pragma once
// Seconds as a clock reading: "m:ss" below one hour, "h:mm:ss" from one hour up.
#include <QString>

namespace sessions {

struct Timecode {
    Timecode() = delete;

    // Negative values and NaN read as 0:00; fractions are dropped (floor). Values too
    // large for 64-bit seconds (and +infinity) read as the largest such value.
    static QString format(double seconds);
};

}  // namespace sessions
