#pragma once
// Shared by the calendar tests: a fixed time zone and instants written as text.
#include "core/Date.h"
#include "core/Rfc3339.h"
#include "meetings/CalendarCache.h"
#include "meetings/CalendarEvent.h"

#include <QString>

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <memory>
#include <stdexcept>

namespace calendartest {

inline meetings::DayZone berlin() {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_shared<icu::GregorianCalendar>(
        icu::TimeZone::createTimeZone(icu::UnicodeString(u"Europe/Berlin")), icu::Locale("en_GB"), status);
    if (U_FAILURE(status)) throw std::runtime_error("no Europe/Berlin calendar");
    return calendar;
}

inline core::Date at(const char16_t* rfc3339) {
    const auto d = core::parseRfc3339(rfc3339);
    if (!d) throw std::runtime_error("bad test time");
    return *d;
}

inline meetings::CalendarEvent event(const QString& id, core::Date start, core::Date end, bool meeting = true) {
    meetings::CalendarEvent e;
    e.id = id;
    e.title = QStringLiteral("Event ") + id;
    e.start = start;
    e.end = end;
    if (meeting) e.meetingURL = QUrl(QStringLiteral("https://meet.google.com/") + id);
    return e;
}

}  // namespace calendartest
