#pragma once
// The list of notes under day headings: "Today", "Yesterday" or the date.
#include "core/Date.h"
#include "sessions/Session.h"

#include <QString>

#include <unicode/calendar.h>
#include <unicode/locid.h>

#include <vector>

namespace sessions {

struct SessionGrouping {
    SessionGrouping() = delete;

    struct Day {
        core::Date date;  // the first moment of the day in the calendar's time zone
        QString title;
        std::vector<Session> sessions;  // newest first
        friend bool operator==(const Day&, const Day&) = default;
    };

    // Groups by the calendar day of createdAt in the given calendar (its time zone and
    // rules), newest day first. Days other than today and yesterday are titled with
    // the locale's form of weekday, day and month ("EEEdMMM"), or of day, month and year
    // ("dMMMyyyy") for a year other than now's.
    static std::vector<Day> byDay(const std::vector<Session>& sessions, core::Date now, const icu::Calendar& calendar,
                                  const icu::Locale& locale);

    // The same with the user's own calendar, time zone and locale.
    static std::vector<Day> byDay(const std::vector<Session>& sessions, core::Date now);
};

}  // namespace sessions
