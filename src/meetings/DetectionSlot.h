#pragma once
// What a new detection does to a prompt that is already pending.
#include "meetings/DetectedMeeting.h"

#include <optional>

namespace meetings {

struct DetectionSlot {
    DetectionSlot() = delete;

    enum Case {
        showIncoming,  // nothing pending, or the pending prompt went stale
        sameMeeting,   // the incoming detection is the pending prompt's meeting again
        keepPending,   // another meeting's prompt is pending and fresh
    };

    // Two detections with events are the same meeting when the event ids are
    // equal; otherwise when their applications are the same application.
    static bool isSameMeeting(const DetectedMeeting& a, const DetectedMeeting& b);
    static Case decide(const DetectedMeeting& incoming, const std::optional<DetectedMeeting>& pending,
                       bool isPendingFresh);
};

}  // namespace meetings
