/*
 * Picks at most one event to offer, in a single pass over the list that skips answered events and
 * those outside the time window.
 */
#include "meetings/CalendarPrompt.h"

namespace meetings {

bool CalendarPrompt::isInPromptWindow(const CalendarEvent& event, core::Date now) {
    const double sinceStart = now.secondsSince(event.start);
    // For a 10:00 start the window runs from 09:59 to 10:10, both included; an event ending at
    // 10:05 leaves it at 10:05.
    return event.end > now && sinceStart >= -kStartsWithinSeconds && sinceStart <= kStartedWithinSeconds;
}

std::optional<CalendarEvent> CalendarPrompt::eventToPrompt(const std::vector<CalendarEvent>& events, core::Date now,
                                                           const QSet<QString>& answered) {
    const CalendarEvent* best = nullptr;
    for (const auto& event : events) {
        if (answered.contains(event.id) || !isInPromptWindow(event, now)) continue;
        if (!best || event.start < best->start) best = &event;
    }
    if (!best) return std::nullopt;
    return *best;
}

}  // namespace meetings
