#pragma once
// Where the windows of a long recording start: 1200 s windows every 1020 s,
// the last one ending exactly at the end of the recording.
#include <vector>

namespace speakers {

struct DiarizationWindow {
    DiarizationWindow() = delete;

    static constexpr double kLengthSeconds = 1200;
    static constexpr double kStrideSeconds = 1020;

    // Ascending start times in seconds; never empty.
    static std::vector<double> starts(double totalSeconds);
};

}  // namespace speakers
