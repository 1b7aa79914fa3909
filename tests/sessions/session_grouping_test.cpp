/*
 * Each test turns wall-clock times in a named zone into sessions, hands them to byDay with a
 * "now", an ICU calendar and a locale, and compares the days that come back. The calendar's zone
 * decides which day a session falls on, while the separate locale decides how the titles read.
 * Days are expected newest first, and so are the sessions inside a day, whatever order the input
 * had. Most cases go through a flattened string, so one comparison covers titles, membership and
 * both orders.
 */
#include "sessions/SessionGrouping.h"

#include <QTimeZone>

#include <unicode/timezone.h>

#include <gtest/gtest.h>

#include <memory>

using sessions::Session;
using grouping = sessions::SessionGrouping;

namespace {

const char* kNewYork = "America/New_York";

// The hour defaults to noon, so a test that cares only about the day stays clear of midnight.
core::Date at(const char* zone, int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
    return core::Date::fromQDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone(QByteArray(zone))));
}

Session created(const char* id, core::Date when) {
    Session s;
    s.id = QString::fromLatin1(id);
    s.createdAt = when;
    return s;
}

std::unique_ptr<icu::Calendar> calendarIn(const char* zone) {
    // The calendar adopts the zone that createTimeZone allocates, so it must not be deleted here.
    // ICU answers an unknown zone id with GMT and no error status, so ids have to be spelled
    // exactly.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(icu::TimeZone::createTimeZone(zone), icu::Locale("en_US"), status));
    EXPECT_TRUE(U_SUCCESS(status));
    return calendar;
}

// "title: id id | title: id" for a compact comparison.
std::string shape(const std::vector<grouping::Day>& days) {
    // Nothing is sorted here: the text keeps the order byDay returned. A day's date is left out,
    // so tests that need it check it separately.
    QStringList groups;
    for (const auto& day : days) {
        QStringList ids;
        for (const auto& s : day.sessions) ids << s.id;
        groups << day.title + QStringLiteral(": ") + ids.join(QLatin1Char(' '));
    }
    return groups.join(QStringLiteral(" | ")).toStdString();
}

std::string groupedIn(const char* zone, const std::vector<Session>& sessions, core::Date now) {
    // The temporary calendar lives until the whole expression ends, after shape has built its
    // string.
    return shape(grouping::byDay(sessions, now, *calendarIn(zone), icu::Locale("en_US")));
}

}  // namespace

TEST(SessionGrouping, NoSessionsNoDays) {
    EXPECT_TRUE(grouping::byDay({}, at(kNewYork, 2024, 6, 15), *calendarIn(kNewYork), icu::Locale("en_US")).empty());
}

TEST(SessionGrouping, DayBoundariesAndTitles) {
    const auto now = at(kNewYork, 2024, 6, 15, 9);
    const std::vector<Session> sessions = {
        created("morning", at(kNewYork, 2024, 6, 15, 0, 0, 0)),
        created("night", at(kNewYork, 2024, 6, 15, 23, 59, 59)),
        created("lastSecond", at(kNewYork, 2024, 6, 14, 23, 59, 59)),
        created("march", at(kNewYork, 2024, 3, 12, 10)),
        created("lastYear", at(kNewYork, 2023, 7, 4, 10)),
        created("future", at(kNewYork, 2024, 6, 20, 10)),
    };
    // "night" is later than now but on the same date, so it counts as Today. Another year's title
    // swaps the weekday for the year.
    EXPECT_EQ(groupedIn(kNewYork, sessions, now),
              "Thu, Jun 20: future | Today: night morning | Yesterday: lastSecond | "
              "Tue, Mar 12: march | Jul 4, 2023: lastYear");
    const auto days = grouping::byDay(sessions, now, *calendarIn(kNewYork), icu::Locale("en_US"));
    // Index 1 is Today, because the future day comes first; its date is the day's first instant,
    // not a session's time.
    EXPECT_EQ(days[1].date, at(kNewYork, 2024, 6, 15, 0, 0, 0));
}

TEST(SessionGrouping, FollowsTheLocale) {
    const std::vector<Session> sessions = {created("a", at(kNewYork, 2024, 3, 12, 10)),
                                           created("b", at(kNewYork, 2023, 3, 12, 10))};
    // The calendar was made with en_US, so German titles can only come from the locale argument.
    const auto days = grouping::byDay(sessions, at(kNewYork, 2024, 6, 15), *calendarIn(kNewYork), icu::Locale("de_DE"));
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].title, QStringLiteral("Di., 12. März"));
    EXPECT_EQ(days[1].title, QStringLiteral("12. März 2023"));
}

TEST(SessionGrouping, YearBoundary) {
    const auto now = at(kNewYork, 2025, 1, 1, 8);
    const std::vector<Session> sessions = {created("dec30", at(kNewYork, 2024, 12, 30)),
                                           created("dec31", at(kNewYork, 2024, 12, 31)),
                                           created("jan1", at(kNewYork, 2025, 1, 1, 1))};
    // Yesterday wins over the change of year, while dec30, one day earlier, already shows its
    // year.
    EXPECT_EQ(groupedIn(kNewYork, sessions, now), "Today: jan1 | Yesterday: dec31 | Dec 30, 2024: dec30");
}

TEST(SessionGrouping, YesterdayAcrossDaylightSavingChanges) {
    // 10 March 2024 lasted 23 hours in New York, 3 November 2024 lasted 25.
    const std::vector<Session> spring = {created("before", at(kNewYork, 2024, 3, 9, 23, 59, 59)),
                                         created("start", at(kNewYork, 2024, 3, 10, 0, 0, 0)),
                                         created("end", at(kNewYork, 2024, 3, 10, 23, 59, 59))};
    // Now is 23.5 hours after 10 March began, so subtracting 24 hours would land at 23:30 on 9
    // March and name the wrong day Yesterday.
    EXPECT_EQ(groupedIn(kNewYork, spring, at(kNewYork, 2024, 3, 11, 0, 30)),
              "Yesterday: end start | Sat, Mar 9: before");
    const std::vector<Session> autumn = {created("before", at(kNewYork, 2024, 11, 2, 23, 59, 59)),
                                         created("start", at(kNewYork, 2024, 11, 3, 0, 0, 0)),
                                         created("end", at(kNewYork, 2024, 11, 3, 23, 59, 59))};
    // Here "start" is 25.5 hours old and still belongs to Yesterday, so a 24-hour limit on age
    // would lose it.
    EXPECT_EQ(groupedIn(kNewYork, autumn, at(kNewYork, 2024, 11, 4, 0, 30)),
              "Yesterday: end start | Sat, Nov 2: before");
}

TEST(SessionGrouping, DayWhoseMidnightIsSkipped) {
    // In São Paulo clocks went from 00:00 straight to 01:00 on 4 November 2018.
    const char* zone = "America/Sao_Paulo";
    const std::vector<Session> sessions = {created("early", at(zone, 2018, 11, 4, 1, 0, 0)),
                                           created("late", at(zone, 2018, 11, 4, 23, 0, 0)),
                                           created("before", at(zone, 2018, 11, 3, 23, 59, 59))};
    EXPECT_EQ(groupedIn(zone, sessions, at(zone, 2018, 11, 5, 9)), "Yesterday: late early | Sat, Nov 3: before");
    const auto days = grouping::byDay(sessions, at(zone, 2018, 11, 4, 9), *calendarIn(zone), icu::Locale("en_US"));
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].title, QStringLiteral("Today"));
    // With no midnight on that date, the day's first instant is 01:00.
    EXPECT_EQ(days[0].date, at(zone, 2018, 11, 4, 1, 0, 0));
}

TEST(SessionGrouping, FollowsTheCalendarsTimeZone) {
    // 20:00 in New York is already the next morning in Tokyo.
    const std::vector<Session> sessions = {created("evening", at(kNewYork, 2024, 6, 14, 20)),
                                           created("morning", at(kNewYork, 2024, 6, 14, 6))};
    const auto now = at(kNewYork, 2024, 6, 15, 9);  // 22:00 in Tokyo
    EXPECT_EQ(groupedIn(kNewYork, sessions, now), "Yesterday: evening morning");
    // In Tokyo "evening" is 09:00 on 15 June and "morning" is 19:00 on 14 June, so the same two
    // instants split across days.
    EXPECT_EQ(groupedIn("Asia/Tokyo", sessions, now), "Today: evening | Yesterday: morning");
}

TEST(SessionGrouping, EqualTimesKeepInputOrder) {
    const auto when = at(kNewYork, 2024, 6, 15, 10);
    const std::vector<Session> sessions = {created("b", when), created("later", when.addingSeconds(1)),
                                           created("a", when)};
    // "b" stays ahead of "a" as in the input, which rules out a tie-break by id; "later" is one
    // second newer and moves to the front.
    EXPECT_EQ(groupedIn(kNewYork, sessions, at(kNewYork, 2024, 6, 15, 11)), "Today: later b a");
}
