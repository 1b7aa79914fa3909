#pragma once
// Calendar days and localised date texts over ICU: the start of a day in a
// calendar's time zone, day arithmetic that follows the calendar (not 24-hour
// steps), and formatters for a locale's best pattern of a date skeleton.
#include "core/Date.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <memory>
#include <optional>
#include <utility>

namespace core {

UDate toUDate(Date date);
Date fromUDate(UDate ms);
QString fromIcu(const icu::UnicodeString& s);

// The user's calendar and time zone; a Gregorian calendar in UTC when ICU has none.
std::unique_ptr<icu::Calendar> userCalendar();

// Works on its own copy of the caller's calendar.
class DayCalendar {
public:
    explicit DayCalendar(const icu::Calendar& calendar);

    const icu::Calendar& calendar() const { return *calendar_; }

    UDate startOfDay(UDate moment);
    bool isSameDay(UDate a, UDate b) { return startOfDay(a) == startOfDay(b); }
    // The start of the day `days` calendar days after the day of `moment`.
    std::optional<UDate> addingDays(UDate moment, int days);
    // Whole calendar days from the day of `from` to the day of `to`.
    std::optional<int> daysBetween(UDate from, UDate to);
    std::pair<int32_t, int32_t> eraAndYear(UDate moment);

private:
    std::unique_ptr<icu::Calendar> calendar_;
};

// A formatter for the locale's own arrangement of `skeleton` (for example
// "EEEdMMM": weekday, day and month), in the calendar's time zone; none when
// ICU cannot make one.
std::unique_ptr<icu::SimpleDateFormat> skeletonFormatter(const char16_t* skeleton, const icu::Calendar& calendar,
                                                         const icu::Locale& locale);

// `date` in the locale's own arrangement of `skeleton` (for example "yMdjmm":
// numeric date and short time) in `zone`; Qt's short format when ICU has none.
QString localizedDate(Date date, const char16_t* skeleton, const QLocale& locale, const QTimeZone& zone);

}  // namespace core
