#pragma once
// The end-of-meeting rule: every meeting application off the microphone for
// a sustained stretch ends the meeting; one back on it afterwards resumes it.
#include <optional>

namespace meetings {

struct MeetingEndTracker {
    enum class Event { none, ended, resumed };

    double sustainSeconds = 10.0;
    std::optional<double> inactiveSince;  // monotonic seconds
    bool endedFired = false;
    bool sawActivity = false;

    Event observe(bool anyMatchingActive, double now);
};

}  // namespace meetings
