#pragma once
// The list of notes under day headings: "Today", "Yesterday" or the date.
#include "core/Date.h"
#include "sessions/Session.h"

#include <QString>

#include <unicode/calendar.h>
#include <unicode/locid.h>

#include <QHash>

#include <memory>
#include <vector>

namespace core {
class DayCalendar;
}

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

    // A day whose notes are held elsewhere (shared snapshots): nothing is copied.
    struct DayOfNotes {
        core::Date date;
        QString title;
        std::vector<const Session*> sessions;  // newest first
    };

    // The start of each note's day, kept per creation time, for a list grouped
    // again at every change: one calendar and locale, main thread.
    class DayKeys {
    public:
        DayKeys(const icu::Calendar& calendar, const icu::Locale& locale);
        ~DayKeys();
        DayKeys(const DayKeys&) = delete;
        DayKeys& operator=(const DayKeys&) = delete;

        UDate startOfDay(core::Date moment);
        core::DayCalendar& days() { return *days_; }
        const icu::Locale& locale() const { return locale_; }

    private:
        std::unique_ptr<core::DayCalendar> days_;
        icu::Locale locale_;
        QHash<double, UDate> starts_;
    };

    // The same grouping over notes held elsewhere, with the day starts kept in `keys`.
    static std::vector<DayOfNotes> byDay(const std::vector<const Session*>& sessions, core::Date now, DayKeys& keys);
};

}  // namespace sessions
