#pragma once
// Which calendar event to offer recording for at a given moment.
#include "core/Date.h"
#include "meetings/CalendarEvent.h"

#include <QSet>

#include <optional>
#include <vector>

namespace meetings {

struct CalendarPrompt {
    CalendarPrompt() = delete;

    static constexpr double kStartedWithinSeconds = 600;
    static constexpr double kStartsWithinSeconds = 60;

    // Whether the event has not ended and starts from 600 s before `now` to 60 s after it.
    static bool isInPromptWindow(const CalendarEvent& event, core::Date now);
    // The unanswered event in the window with the earliest start (the first
    // listed among equal starts).
    static std::optional<CalendarEvent> eventToPrompt(const std::vector<CalendarEvent>& events, core::Date now,
                                                      const QSet<QString>& answered);
};

}  // namespace meetings
