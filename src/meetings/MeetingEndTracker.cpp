#include "meetings/MeetingEndTracker.h"

namespace meetings {

MeetingEndTracker::Event MeetingEndTracker::observe(bool anyMatchingActive, double now) {
    if (anyMatchingActive) {
        sawActivity = true;
        inactiveSince.reset();
        if (endedFired) {
            endedFired = false;
            return Event::resumed;
        }
        return Event::none;
    }
    // Nothing to end before a meeting application was seen, or after the end was reported.
    if (!sawActivity || endedFired) return Event::none;
    if (!inactiveSince) {
        inactiveSince = now;
        return Event::none;
    }
    if (now - *inactiveSince >= sustainSeconds) {
        endedFired = true;
        return Event::ended;
    }
    return Event::none;
}

}  // namespace meetings
