/*
 * Turns the distance between two moments into words through ICU, and formats a day and month for
 * the user's locale. phrase walks a table of units from years down to seconds and takes the first
 * that gives a whole count other than zero.
 */
#include "core/RelativeTime.h"

#include "core/CalendarDays.h"

#include <QLocale>
#include <QTimeZone>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

#include <array>
#include <cmath>
#include <memory>

namespace core {

namespace {

struct RelativeUnit {
    // A year counts as 365 days and a month as 30, whatever the calendar says.
    double seconds;
    URelativeDateTimeUnit unit;
};

// Largest first: the first whose length fits the distance is taken.
constexpr std::array kRelativeUnits{
    RelativeUnit{365.0 * 86400, UDAT_REL_UNIT_YEAR}, RelativeUnit{30.0 * 86400, UDAT_REL_UNIT_MONTH},
    RelativeUnit{7.0 * 86400, UDAT_REL_UNIT_WEEK},   RelativeUnit{86400, UDAT_REL_UNIT_DAY},
    RelativeUnit{3600, UDAT_REL_UNIT_HOUR},          RelativeUnit{60, UDAT_REL_UNIT_MINUTE},
    RelativeUnit{1, UDAT_REL_UNIT_SECOND},
};

}  // namespace

QString RelativeTime::phrase(Date then, Date now, Style style) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr,
                                             style == Style::full ? UDAT_STYLE_LONG : UDAT_STYLE_SHORT,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) return QLocale().toString(then.toQDateTime(), QLocale::ShortFormat);
    const double distance = then.unixSeconds() - now.unixSeconds();
    icu::UnicodeString out;
    for (const RelativeUnit& u : kRelativeUnits) {
        // Rounds toward zero and keeps the sign, which tells ICU past from future: 90 minutes ago
        // is -5400 s, 0 days, then -1.5 hours cut to -1.
        const double count = std::trunc(distance / u.seconds);
        if (count == 0) continue;
        formatter.formatNumeric(count, u.unit, out, status);
        return U_SUCCESS(status) ? fromIcu(out) : QString();
    }
    // Reached when the moments are less than a second apart.
    formatter.format(UDAT_DIRECTION_PLAIN, UDAT_ABSOLUTE_NOW, out, status);
    return U_SUCCESS(status) ? fromIcu(out) : QString();
}

QString dayMonth(Date date) { return localizedDate(date, u"dMMM", QLocale(), QTimeZone::systemTimeZone()); }

}  // namespace core
