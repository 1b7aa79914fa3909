#pragma once
// The short texts around the menu-bar icon: the next meeting's line with its
// countdown, its spoken form, when those next change, and the parts of a
// menu row (headline, time range, place and subtitle). Pure functions of the
// events, the current instant, the calendar and the locale.
#include "core/Date.h"
#include "meetings/CalendarEvent.h"

#include <QString>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace meetings {

struct NextMeeting {
    NextMeeting() = delete;

    // The width of a text in logical pixels.
    using TextWidth = std::function<double(const QString&)>;

    static constexpr int kTitleLength = 18;
    static constexpr double kSubtitleWidth = 216;
    static constexpr double kLeastPlaceWidth = 40;
    static constexpr int kCountdownStepSeconds = 60;
    static constexpr double kSubtitleFontPixels = 11;
    static const QString& ellipsis();   // "…"
    static const QString& separator();  // " › "

    // The first event in progress, else the first upcoming later the same day.
    static const CalendarEvent* meetingToShow(const std::vector<CalendarEvent>& events, core::Date now,
                                              const icu::Calendar& calendar);

    static std::optional<QString> statusText(const std::vector<CalendarEvent>& events, core::Date now,
                                             const icu::Calendar& calendar);
    static std::optional<QString> accessibilityText(const std::vector<CalendarEvent>& events, core::Date now,
                                                    const icu::Calendar& calendar);
    // When the texts above next change: the next minute step of the countdown,
    // else the coming midnight when a later day has an event.
    static std::optional<core::Date> nextChange(const std::vector<CalendarEvent>& events, core::Date now,
                                                const icu::Calendar& calendar);

    static QString headline(const CalendarEvent& event, core::Date now);
    static bool isRowEnabled(const CalendarEvent& event, bool transcribing, core::Date now);
    // A new short-time formatter in the calendar's time zone.
    static std::unique_ptr<icu::DateFormat> timeFormatter(const icu::Calendar& calendar, const icu::Locale& locale);
    static QString timeRange(const CalendarEvent& event, const icu::Calendar& calendar, const icu::Locale& locale);
    // The location without its links and edge punctuation; none when nothing is left.
    static std::optional<QString> place(const std::optional<QString>& location);
    static QString subtitleLine(const QString& head, const std::optional<QString>& place,
                                const TextWidth& width = subtitleWidth());

    static QString countdown(core::Date target, core::Date now);
    // Splits at white space and joins the pieces with single spaces.
    static QString flatten(const QString& text);
    // Truncation to user-perceived characters or to a width, ellipsis included.
    static QString truncate(const QString& text, int characters);
    static QString truncate(const QString& text, double width, const TextWidth& measure = subtitleWidth());

    // The menu font at 11 logical pixels, made on first use (main thread only).
    static const TextWidth& subtitleWidth();
};

struct ComingUp {
    ComingUp() = delete;
    static constexpr int kDaysAheadWithDate = 6;

    // The day word before the start time of an event that is not today:
    // "Tomorrow", the weekday, or from six days ahead weekday, day and month.
    static std::optional<QString> dayLabel(const CalendarEvent& event, core::Date now, const icu::Calendar& calendar,
                                           const icu::Locale& locale);
};

struct ComingUpPaging {
    ComingUpPaging() = delete;
    static constexpr int kCardsPerPage = 3;

    static int lastPage(int count);
    static int clamp(int page, int count);
    static bool canGoForward(int page, int count);
    // The events of the page `page` clamps to; none for no events.
    static std::vector<CalendarEvent> slice(const std::vector<CalendarEvent>& events, int page);
};

}  // namespace meetings
