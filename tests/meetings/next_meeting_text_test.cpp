// The menu-bar and coming-up texts: countdowns and when they change, the
// status line and its spoken form, truncation by characters and by width,
// places, day labels across a daylight-saving change, and paging.
#include "core/Graphemes.h"
#include "meetings/NextMeeting.h"

#include <unicode/timezone.h>

#include <gtest/gtest.h>

using namespace meetings;

namespace {

// createInstance takes ownership of the zone, so the raw pointer from createTimeZone is not
// leaked. A misspelt zone name would not trip the status check: ICU answers it with an unknown
// zone that behaves like GMT, and the expected times would then be off.
std::unique_ptr<icu::Calendar> calendarIn(const char* zone, const char* locale = "en_US") {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> c(icu::Calendar::createInstance(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)), icu::Locale(locale), status));
    EXPECT_TRUE(U_SUCCESS(status));
    return c;
}

// A wall-clock time in the calendar's zone.
core::Date at(const icu::Calendar& calendar, int y, int mo, int d, int h, int mi, int s = 0) {
    // Works on a clone so that the caller's calendar keeps its own time. Without clear() the
    // current milliseconds would stay in the result and the exact comparisons on boundaries would
    // fail.
    std::unique_ptr<icu::Calendar> c(calendar.clone());
    c->clear();
    // ICU counts months from zero, hence mo - 1. The calendar is lenient, so a day past the end of
    // the month rolls over: day 34 of March becomes 3 April, which the day label test relies on.
    c->set(y, mo - 1, d, h, mi, s);
    UErrorCode status = U_ZERO_ERROR;
    return core::Date::fromUnix(c->getTime(status) / 1000.0);
}

// The title doubles as the id, so events in one test need different titles to be told apart.
CalendarEvent event(const QString& title, core::Date start, core::Date end, bool withLink = false) {
    CalendarEvent e;
    e.id = title;
    e.title = title;
    e.start = start;
    e.end = end;
    if (withLink) e.meetingURL = QUrl("https://zoom.us/j/1");
    return e;
}

// Ten pixels per user-perceived character.
double tenPerCharacter(const QString& s) { return 10.0 * double(core::text::Graphemes::count(s)); }

}  // namespace

TEST(NextMeeting, Countdowns) {
    const core::Date now(700000000);
    // Part minutes round up: 59 minutes 30 seconds counts as 60 and reads "1h", and 30 seconds
    // reads "1m". A whole number of hours drops the minutes. Zero and negative spans stay at "1m",
    // so a countdown that is slightly late does not show "0m".
    const std::pair<double, const char*> cases[] = {
        {30, "1m"},          {12 * 60, "12m"}, {59 * 60 + 30, "1h"}, {60 * 60, "1h"}, {61 * 60, "1h 1m"},
        {125 * 60, "2h 5m"}, {0, "1m"},        {-300, "1m"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(NextMeeting::countdown(now.addingSeconds(seconds), now), text) << seconds;
}

TEST(NextMeeting, StatusTextAndNextChangeFollowTheCountdown) {
    auto cal = calendarIn("Europe/Berlin");
    const std::vector<CalendarEvent> events = {
        event("Design review", at(*cal, 2024, 5, 6, 10, 30), at(*cal, 2024, 5, 6, 11, 0))};
    struct Step {
        core::Date now;
        const char* status;
        core::Date next;
    };
    // The text and the moment of its next change have to agree, since a display that waits for
    // that moment would otherwise show a stale number. Because minutes round up, the text for a
    // 10:30 start changes on the full minute: 30m holds from 10:00:00 until 10:01:00. At 10:29:30
    // the next change is the start itself, where "in" turns into "left". At 10:45:10 there are 14
    // minutes 50 seconds to the end, shown as 15m until 10:46.
    const Step steps[] = {
        {at(*cal, 2024, 5, 6, 10, 0, 0), "Design review › in 30m", at(*cal, 2024, 5, 6, 10, 1)},
        {at(*cal, 2024, 5, 6, 10, 1, 0), "Design review › in 29m", at(*cal, 2024, 5, 6, 10, 2)},
        {at(*cal, 2024, 5, 6, 10, 29, 30), "Design review › in 1m", at(*cal, 2024, 5, 6, 10, 30)},
        {at(*cal, 2024, 5, 6, 10, 45, 10), "Design review › 15m left", at(*cal, 2024, 5, 6, 10, 46)},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(NextMeeting::statusText(events, s.now, *cal), s.status);
        EXPECT_EQ(NextMeeting::nextChange(events, s.now, *cal), s.next);
    }
    const core::Date during = at(*cal, 2024, 5, 6, 10, 45, 10);
    EXPECT_EQ(NextMeeting::headline(events[0], during), "Ends in 15m");
    // From 9:00 to 10:30 is 90 minutes, so the headline uses the same hour and minute form as the
    // countdown.
    EXPECT_EQ(NextMeeting::headline(events[0], at(*cal, 2024, 5, 6, 9, 0)), "Starts in 1h 30m");
    // The spoken form tells a running meeting from a coming one in words, where the status text
    // has just "left" or "in".
    EXPECT_EQ(NextMeeting::accessibilityText(events, during, *cal), "In progress: Design review, ends in 15m");
    EXPECT_EQ(NextMeeting::accessibilityText(events, at(*cal, 2024, 5, 6, 10, 0), *cal),
              "Next meeting: Design review, in 30m");
}

TEST(NextMeeting, WhichMeetingIsShown) {
    auto cal = calendarIn("America/New_York");
    // A Friday morning; the events below are placed around it to touch both ends of a meeting.
    const core::Date now = at(*cal, 2024, 3, 8, 10, 0);
    const auto later = event("Later", at(*cal, 2024, 3, 8, 15, 0), at(*cal, 2024, 3, 8, 16, 0));
    const auto running = event("Running", at(*cal, 2024, 3, 8, 9, 30), at(*cal, 2024, 3, 8, 10, 30));
    const auto runningToo = event("Running too", at(*cal, 2024, 3, 8, 9, 0), at(*cal, 2024, 3, 8, 12, 0));
    const auto tomorrow = event("Tomorrow", at(*cal, 2024, 3, 9, 9, 0), at(*cal, 2024, 3, 9, 10, 0));
    // Starts at exactly now, to check that the start belongs to the meeting.
    const auto startsNow = event("Now", now, at(*cal, 2024, 3, 8, 11, 0));
    // Ends at exactly now, to check that the end does not belong to it.
    const auto endedNow = event("Ended", at(*cal, 2024, 3, 8, 9, 0), now);

    // A running meeting wins over a later one even when the later one is listed first. Of the two
    // running, the one shown began later, ends sooner and comes first in the list, so this line
    // alone does not tell which of these decides.
    EXPECT_EQ(NextMeeting::meetingToShow({later, running, runningToo}, now, *cal)->title, "Running");
    EXPECT_EQ(NextMeeting::meetingToShow({startsNow}, now, *cal)->title, "Now");
    // The meeting whose end equals now is passed over, and the afternoon one is shown.
    EXPECT_EQ(NextMeeting::meetingToShow({endedNow, later}, now, *cal)->title, "Later");

    // A meeting on the next calendar day gives no status text, although it begins 23 hours from
    // now.
    EXPECT_EQ(NextMeeting::statusText({tomorrow}, now, *cal), std::nullopt);
    EXPECT_EQ(NextMeeting::accessibilityText({tomorrow}, now, *cal), std::nullopt);
    // With nothing left today the next change is midnight, when tomorrow's meeting becomes one of
    // today's. With nothing ahead at all, as in the two checks below, there is no next change to
    // wait for.
    EXPECT_EQ(NextMeeting::nextChange({endedNow, tomorrow}, now, *cal), at(*cal, 2024, 3, 9, 0, 0));
    EXPECT_EQ(NextMeeting::nextChange({endedNow}, now, *cal), std::nullopt);
    EXPECT_EQ(NextMeeting::nextChange({}, now, *cal), std::nullopt);
}

TEST(NextMeeting, TruncationByCharacters) {
    // Exactly 18 characters, so the limit itself still fits.
    EXPECT_EQ(NextMeeting::truncate("Exactly eighteen!!", 18), "Exactly eighteen!!");
    // 19 characters against a limit of 18. The ellipsis counts towards the limit, so 17 are kept:
    // "Weekly product " is 15, plus "sy".
    EXPECT_EQ(NextMeeting::truncate("Weekly product sync", 18), "Weekly product sy…");
    // The double space collapses before counting, so the result equals the one above.
    EXPECT_EQ(NextMeeting::truncate("Weekly product  sync", 18), "Weekly product sy…");
    EXPECT_EQ(NextMeeting::truncate("Sixteen letters  x", 18), "Sixteen letters x");
    // The first 17 characters end in a space. Trimming it puts the ellipsis right after the word
    // and makes the result 17 characters long, one under the limit.
    EXPECT_EQ(NextMeeting::truncate("Abcdefghijklmnop qrs", 18), "Abcdefghijklmnop…");  // space before the cut trimmed
    // Line breaks and tabs count as white space too: runs become one space and both ends are
    // trimmed, which keeps the text on a single line.
    EXPECT_EQ(NextMeeting::truncate("  Line\none\t\ttwo  ", 18), "Line one two");
    // An emoji with modifiers is one character.
    const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    // A thumb and its skin tone: two code points and four UTF-16 units, but one character to the
    // reader.
    const QString thumbs = QStringLiteral("\U0001F44D\U0001F3FD");
    // Five characters by grapheme but 18 UTF-16 units, so a limit applied to QString's length
    // would cut this and could split an emoji.
    EXPECT_EQ(NextMeeting::truncate(family + thumbs + "abc", 5), family + thumbs + "abc");
    // One character over: four are kept, the two emoji and "ab", and the ellipsis makes five.
    EXPECT_EQ(NextMeeting::truncate(family + thumbs + "abcd", 5), family + thumbs + "ab…");
    EXPECT_EQ(NextMeeting::truncate("abcd" + family + thumbs, 5), "abcd…");
}

TEST(NextMeeting, TruncationByWidthAndSubtitles) {
    // A fixed width per character makes the expected cuts independent of the fonts installed. The
    // ellipsis is measured like any other character, at 10.
    const NextMeeting::TextWidth measure = tenPerCharacter;
    // Six characters measure 60, and a text exactly as wide as the limit is left whole.
    EXPECT_EQ(NextMeeting::truncate("Room 4", 60.0, measure), "Room 4");
    EXPECT_EQ(NextMeeting::truncate("Room 4 north", 60.0, measure), "Room…");  // "Room " trimmed
    // The ellipsis alone measures 10 and does not fit in 5, yet it is returned rather than an
    // empty text.
    EXPECT_EQ(NextMeeting::truncate("Room", 5.0, measure), "…");

    // 216 − width("10:00 - 11:00 › ") = 56: room for four characters and the ellipsis.
    EXPECT_EQ(NextMeeting::subtitleLine("10:00 - 11:00", QString("Conference room"), measure), "10:00 - 11:00 › Conf…");
    // "Room" measures 40 and fits in the 56 left, so it needs no ellipsis.
    EXPECT_EQ(NextMeeting::subtitleLine("10:00 - 11:00", QString("Room"), measure), "10:00 - 11:00 › Room");
    // Without a place the separator goes as well.
    EXPECT_EQ(NextMeeting::subtitleLine("10:00 - 11:00", std::nullopt, measure), "10:00 - 11:00");
    // A head that leaves under 40 points keeps the place out.
    EXPECT_EQ(NextMeeting::subtitleLine("Tomorrow 10:00 - 11:00 long", QString("Room"), measure),
              "Tomorrow 10:00 - 11:00 long");
    // The default measurer uses the menu font.
    EXPECT_GT(NextMeeting::subtitleWidth()("Conference room"), NextMeeting::subtitleWidth()("Room"));
}

TEST(NextMeeting, Places) {
    // A link is removed together with the separators that joined it to the place, whether it comes
    // before or after, and also when it has no scheme. Separators inside the remaining text stay,
    // as in "Main office · 3rd floor". When nothing readable is left the result is nullopt and not
    // an empty string, so a caller can leave the place out with one test.
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        {std::nullopt, std::nullopt},
        {QString("   \n "), std::nullopt},
        {QString("https://zoom.us/j/123"), std::nullopt},
        {QString(" ; https://meet.google.com/abc - | "), std::nullopt},
        {QString("Room 4 – https://zoom.us/j/1"), QString("Room 4")},
        {QString("Room 4 — acme.zoom.us/j/1"), QString("Room 4")},
        {QString("  Main office · 3rd floor  "), QString("Main office · 3rd floor")},
        {QString("https://zoom.us/j/1, Berlin HQ"), QString("Berlin HQ")},
    };
    for (const auto& [location, place] : cases) EXPECT_EQ(NextMeeting::place(location), place);
}

TEST(NextMeeting, RowsAndTimeRange) {
    auto cal = calendarIn("Europe/Berlin");
    const core::Date now = at(*cal, 2024, 5, 6, 10, 0);
    const auto upcoming = event("Up", at(*cal, 2024, 5, 6, 11, 0), at(*cal, 2024, 5, 6, 12, 0), true);
    const auto linked = event("Linked", at(*cal, 2024, 5, 6, 9, 30), at(*cal, 2024, 5, 6, 10, 30), true);
    const auto unlinked = event("Unlinked", at(*cal, 2024, 5, 6, 9, 30), at(*cal, 2024, 5, 6, 10, 30));
    // With the second argument false, a meeting that has not begun is enabled. With it true, the
    // row has to be both running and linked: the upcoming one fails although it has a link, and
    // the unlinked one fails although it is running.
    EXPECT_TRUE(NextMeeting::isRowEnabled(upcoming, false, now));
    EXPECT_FALSE(NextMeeting::isRowEnabled(upcoming, true, now));
    EXPECT_TRUE(NextMeeting::isRowEnabled(linked, true, now));
    EXPECT_FALSE(NextMeeting::isRowEnabled(unlinked, true, now));

    // The locale passed in picks the 12 or 24 hour form. The calendar, made here with en_US, does
    // not impose its own.
    EXPECT_EQ(NextMeeting::timeRange(upcoming, *cal, icu::Locale("de_DE")), "11:00 - 12:00");
    const QString us = NextMeeting::timeRange(upcoming, *cal, icu::Locale("en_US"));
    // Some ICU releases put a narrow no-break space before AM and PM and others a plain one;
    // replacing it lets the check pass with both. The copy is needed because replace edits the
    // string in place.
    EXPECT_EQ(QString(us).replace(QChar(0x202F), ' '), "11:00 AM - 12:00 PM");
}

TEST(ComingUp, DayLabelsAcrossADaylightSavingChange) {
    // Clocks go forward on Sunday 10 March 2024 in New York and on Sunday 31 March in Berlin.
    struct Case {
        const char* zone;
        const char* locale;
        int day;  // of the event, at 09:00
        std::optional<QString> label;
    };
    // Now is Friday 8 March. Up to five days ahead gives the weekday (the 13th), six days gives
    // the date (the 14th), since a weekday name would soon be ambiguous. An event today has no
    // label, even when it is already over.
    const Case cases[] = {
        {"America/New_York", "en_US", 8, std::nullopt},
        {"America/New_York", "en_US", 9, QString("Tomorrow")},
        {"America/New_York", "en_US", 11, QString("Monday")},
        {"America/New_York", "en_US", 13, QString("Wednesday")},
        {"America/New_York", "en_US", 14, QString("Thu, Mar 14")},
        {"America/New_York", "en_US", 7, QString("Thursday")},  // ended on an earlier day
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day);
        auto cal = calendarIn(c.zone, c.locale);
        // Noon against events at 09:00 makes a difference in hours mislead: tomorrow's event is 21
        // hours away, and Monday's is 68 hours away because Sunday lost one, yet the labels must
        // count one and three calendar days.
        const core::Date now = at(*cal, 2024, 3, 8, 12, 0);
        const auto e = event("x", at(*cal, 2024, 3, c.day, 9, 0), at(*cal, 2024, 3, c.day, 10, 0));
        EXPECT_EQ(ComingUp::dayLabel(e, now, *cal, icu::Locale(c.locale)), c.label);
    }
    auto berlin = calendarIn("Europe/Berlin", "de_DE");
    // Half an hour before midnight, on the last Friday before the clocks change.
    const core::Date friday = at(*berlin, 2024, 3, 29, 23, 30);
    auto label = [&](int day, int hour) {
        return ComingUp::dayLabel(event("x", at(*berlin, 2024, 3, day, hour, 0), at(*berlin, 2024, 3, day, hour, 30)),
                                  friday, *berlin, icu::Locale("de_DE"));
    };
    // Just 30 minutes ahead, but past midnight, so it is tomorrow. This word stays English under
    // the German locale, while weekdays and dates follow the locale.
    EXPECT_EQ(label(30, 0), QString("Tomorrow"));
    EXPECT_EQ(label(31, 23), QString("Sonntag"));
    EXPECT_EQ(label(34, 9), QString("Mittwoch"));  // 3 April
    // Six calendar days ahead, so it gets a date, although with the lost hour fewer than five full
    // days go by.
    EXPECT_EQ(label(35, 0), QString("Do., 4. Apr."));
    // A meeting that began yesterday and still runs has no label.
    const auto overnight = event("x", at(*berlin, 2024, 3, 28, 22, 0), at(*berlin, 2024, 3, 30, 1, 0));
    EXPECT_EQ(ComingUp::dayLabel(overnight, friday, *berlin, icu::Locale("de_DE")), std::nullopt);
}

TEST(ComingUpPaging, Pages) {
    // A page holds three events. An empty list still has page 0, so clamp does not go down to -1.
    EXPECT_EQ(ComingUpPaging::clamp(0, 0), 0);
    EXPECT_FALSE(ComingUpPaging::canGoForward(0, 0));
    // Three events fill one page and leave nothing to go forward to; the fourth opens a second
    // page.
    EXPECT_FALSE(ComingUpPaging::canGoForward(0, 3));
    EXPECT_TRUE(ComingUpPaging::canGoForward(0, 4));
    EXPECT_FALSE(ComingUpPaging::canGoForward(1, 4));
    // Seven events make pages 0 to 2, so page 5 falls back to 2.
    EXPECT_EQ(ComingUpPaging::clamp(5, 7), 2);
    EXPECT_EQ(ComingUpPaging::clamp(-1, 7), 0);
    // Page -3 is treated as page 0 first, and page 0 of seven events has a successor.
    EXPECT_TRUE(ComingUpPaging::canGoForward(-3, 7));
}

TEST(ComingUpPaging, SliceIsTheClampedPage) {
    std::vector<CalendarEvent> five;
    for (int i = 0; i < 5; ++i) {
        CalendarEvent e;
        e.id = QString::number(i);
        five.push_back(e);
    }
    const auto ids = [](const std::vector<CalendarEvent>& events) {
        QStringList out;
        for (const CalendarEvent& e : events) out << e.id;
        return out;
    };
    // An empty list gives an empty slice for any page asked for here, without reading past its
    // end.
    EXPECT_TRUE(ComingUpPaging::slice({}, 0).empty());
    EXPECT_TRUE(ComingUpPaging::slice({}, 2).empty());
    EXPECT_EQ(ids(ComingUpPaging::slice(five, 0)), (QStringList{"0", "1", "2"}));
    // The last page may be short: five events leave two for page 1.
    EXPECT_EQ(ids(ComingUpPaging::slice(five, 1)), (QStringList{"3", "4"}));
    // Page 9 shows the last page instead of nothing, so a list that shrinks under an open page
    // still shows events.
    EXPECT_EQ(ids(ComingUpPaging::slice(five, 9)), (QStringList{"3", "4"}));
    EXPECT_EQ(ids(ComingUpPaging::slice(five, -1)), (QStringList{"0", "1", "2"}));
}
