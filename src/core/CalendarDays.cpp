/*
 * Turns moments into calendar days and localised texts by driving ICU, with moments passed as
 * milliseconds since 1970. The day methods share one mutable calendar and each sets its time
 * first, so no call depends on an earlier one, but one object must not be used by two threads at
 * once. Day arithmetic reduces its moments through startOfDay, so times of day don't count.
 * Formatting builds a calendar for the asked zone, derives a pattern from the skeleton and falls
 * back to Qt when ICU reports a failure.
 */
#include "core/CalendarDays.h"

#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>

namespace core {

// Date counts seconds from 2001 and UDate milliseconds from 1970: Date(0) becomes 978307200000.
UDate toUDate(Date date) { return date.unixSeconds() * 1000.0; }
Date fromUDate(UDate ms) { return Date::fromUnix(ms / 1000.0); }

QString fromIcu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

std::unique_ptr<icu::Calendar> userCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
    if (!calendar || U_FAILURE(status)) {
        // ICU calls return at once when handed a status that already holds a failure, so it must
        // be cleared before the fallback is built.
        status = U_ZERO_ERROR;
        calendar = std::make_unique<icu::GregorianCalendar>(*icu::TimeZone::getGMT(), status);
    }
    return calendar;
}

DayCalendar::DayCalendar(const icu::Calendar& calendar) : calendar_(calendar.clone()) {
    // A day that begins inside a repeated hour begins at its first occurrence;
    // one whose midnight is skipped begins when the clock jumps.
    calendar_->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    calendar_->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
}

UDate DayCalendar::startOfDay(UDate moment) {
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(moment, status);
    calendar_->set(UCAL_HOUR_OF_DAY, 0);
    calendar_->set(UCAL_MINUTE, 0);
    calendar_->set(UCAL_SECOND, 0);
    calendar_->set(UCAL_MILLISECOND, 0);
    // The set calls only record fields; the moment is worked out here, which is where the
    // constructor's wall time options decide a repeated or skipped midnight. On failure the caller
    // gets `moment` back unchanged.
    UDate start = calendar_->getTime(status);
    return U_SUCCESS(status) ? start : moment;
}

std::optional<UDate> DayCalendar::addingDays(UDate moment, int days) {
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(startOfDay(moment), status);
    calendar_->add(UCAL_DATE, days, status);
    UDate result = calendar_->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    // A day whose midnight is skipped may start at 01:00, and adding a day keeps that hour;
    // reducing again brings the result back to 00:00.
    return startOfDay(result);
}

std::optional<int> DayCalendar::daysBetween(UDate from, UDate to) {
    // Computed before the calendar is set to `from`, because startOfDay moves the same calendar.
    // The difference is negative when `to` falls on an earlier day.
    const UDate target = startOfDay(to);
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(startOfDay(from), status);
    const int32_t days = calendar_->fieldDifference(target, UCAL_DATE, status);
    if (U_FAILURE(status)) return std::nullopt;
    return days;
}

std::pair<int32_t, int32_t> DayCalendar::eraAndYear(UDate moment) {
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(moment, status);
    return {calendar_->get(UCAL_ERA, status), calendar_->get(UCAL_YEAR, status)};
}

std::unique_ptr<icu::SimpleDateFormat> skeletonFormatter(const char16_t* skeleton, const icu::Calendar& calendar,
                                                         const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (!generator || U_FAILURE(status)) return nullptr;
    icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    if (U_FAILURE(status)) return nullptr;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return nullptr;
    // The formatter takes its own copy, so the caller's calendar need not outlive it.
    formatter->setCalendar(calendar);
    formatter->setTimeZone(calendar.getTimeZone());
    return formatter;
}

QString localizedDate(Date date, const char16_t* skeleton, const QLocale& locale, const QTimeZone& zone) {
    const icu::Locale icuLocale(locale.name().toLatin1().constData());
    UErrorCode made = U_ZERO_ERROR;
    // The calendar takes ownership of the time zone. ICU answers an unknown zone id with GMT, not
    // with a failure.
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone.id().toStdString())), icuLocale, made));
    if (calendar && U_SUCCESS(made)) {
        if (std::unique_ptr<icu::SimpleDateFormat> format = skeletonFormatter(skeleton, *calendar, icuLocale)) {
            UErrorCode status = U_ZERO_ERROR;
            icu::UnicodeString out;
            format->format(toUDate(date), out, status);
            if (U_SUCCESS(status)) return fromIcu(out);
        }
    }
    return locale.toString(date.toQDateTime().toTimeZone(zone), QLocale::ShortFormat);
}

}  // namespace core
