#pragma once
// One detection: which application took the microphone, when, and the
// calendar event it was matched to (detectors always deliver none).
#include "core/Date.h"
#include "meetings/CalendarEvent.h"
#include "meetings/MeetingApp.h"

#include <optional>

namespace meetings {

struct DetectedMeeting {
    MeetingApp app;
    core::Date detectedAt;
    std::optional<CalendarEvent> calendarEvent;
    bool wasAlreadyCapturing = false;

    // What prompts are identified by: the event's id, else the bundle id.
    QString id() const { return calendarEvent ? calendarEvent->id : app.bundleID; }
    friend bool operator==(const DetectedMeeting&, const DetectedMeeting&) = default;
};

}  // namespace meetings
