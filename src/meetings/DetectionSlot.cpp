/*
 * Decides whether a new detection replaces, repeats or yields to the pending prompt, testing for
 * the same meeting before freshness, so a stale prompt's own meeting still gives sameMeeting.
 */
#include "meetings/DetectionSlot.h"

#include "meetings/MeetingAppCatalog.h"

namespace meetings {

bool DetectionSlot::isSameMeeting(const DetectedMeeting& a, const DetectedMeeting& b) {
    if (a.calendarEvent && b.calendarEvent) return a.calendarEvent->id == b.calendarEvent->id;
    // Also reached when only one side has an event.
    return MeetingAppCatalog::sameApp(a.app.bundleID, b.app.bundleID);
}

DetectionSlot::Case DetectionSlot::decide(const DetectedMeeting& incoming,
                                          const std::optional<DetectedMeeting>& pending, bool isPendingFresh) {
    if (!pending) return showIncoming;
    if (isSameMeeting(incoming, *pending)) return sameMeeting;
    return isPendingFresh ? keepPending : showIncoming;
}

}  // namespace meetings
