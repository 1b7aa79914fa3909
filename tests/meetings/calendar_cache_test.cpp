/*
 * Checks how calendar failures are worded and classified, and when cached events may be shown
 * again. A Google error answer goes through GoogleAPIFailure::classify, which extracts a reason
 * and a message, and its error() turns these into a CalendarSourceError with a sentence for people
 * and a short case name for logs. The cache tests store events at one instant and load them at
 * another, with both instants passed in, so that no result depends on the real clock. Days are
 * counted in Berlin time, and the cache shares its single settings entry with the store it is
 * given.
 */
#include "CalendarTestSupport.h"
#include "core/Settings.h"
#include "meetings/CalendarCache.h"
#include "meetings/CalendarSourceError.h"
#include "meetings/GoogleAPIFailure.h"
#include "support/TestSupport.h"

#include "core/SettingKeys.h"

#include <gtest/gtest.h>

using calendartest::at;
using meetings::CalendarCache;
using meetings::CalendarSourceError;
using meetings::GoogleAPIFailure;
using Kind = meetings::CalendarSourceError::Kind;

TEST(CalendarSourceError, Sentences) {
    EXPECT_EQ(CalendarSourceError::http(503).description(),
              QStringLiteral("Google Calendar request failed (HTTP 503)."));
    // The status goes into the sentence as it is, even a negative one that no server sends.
    EXPECT_EQ(CalendarSourceError::http(-1).description(), QStringLiteral("Google Calendar request failed (HTTP -1)."));
    EXPECT_EQ(CalendarSourceError(Kind::notConnected).description(),
              QStringLiteral("Google Calendar isn't connected."));
    EXPECT_EQ(CalendarSourceError(Kind::noAccessToken).description(),
              QStringLiteral("Google didn't return an access token."));
    EXPECT_EQ(CalendarSourceError(Kind::revoked).description(),
              QStringLiteral("Google Calendar access was revoked - reconnect to see meetings."));
    EXPECT_EQ(CalendarSourceError(Kind::apiNotEnabled).description(),
              QStringLiteral("The Google Calendar API isn't enabled for this app's Cloud project. Enable it in the "
                             "Google Cloud console, then try again."));
    EXPECT_EQ(CalendarSourceError(Kind::rateLimited).description(),
              QStringLiteral("Google Calendar is rate-limiting requests - meetings will reappear shortly."));
    EXPECT_EQ(CalendarSourceError::http(503).caseName(), QStringLiteral("http(503)"));
    EXPECT_EQ(CalendarSourceError(Kind::rateLimited).caseName(), QStringLiteral("rateLimited"));
    // The log's what() is the case name; anyone describing the failure gets the sentence.
    EXPECT_STREQ(CalendarSourceError(Kind::revoked).what(), "revoked");
    EXPECT_EQ(core::describe(std::make_exception_ptr(CalendarSourceError::http(503))),
              QStringLiteral("Google Calendar request failed (HTTP 503)."));
    // A status belongs to the http kind alone: given with another kind it is dropped and reads as
    // -1.
    EXPECT_EQ(CalendarSourceError(Kind::notConnected, 404).status(), -1);
}

TEST(GoogleAPIFailure, ClassifiesGooglesErrorAnswers) {
    struct Case {
        const char* body;
        std::optional<QString> reason;
        std::optional<QString> message;
        CalendarSourceError error;
    };
    // The reason is that of the first entry in "errors", or else the "status" text when the list
    // is missing or empty or its first entry has none. So "quotaExceeded" in a second entry is
    // passed over and "PERMISSION_DENIED" is taken. Reasons are matched by exact case, which
    // leaves "service_disabled" unrecognised.
    const Case cases[] = {
        {R"({"error":{"code":403,"message":"Slow down","status":"PERMISSION_DENIED","errors":[{"reason":"rateLimitExceeded"}]}})",
         QStringLiteral("rateLimitExceeded"), QStringLiteral("Slow down"), CalendarSourceError(Kind::rateLimited)},
        {R"({"error":{"status":"UNAUTHENTICATED","errors":[]}})", QStringLiteral("UNAUTHENTICATED"), std::nullopt,
         CalendarSourceError::http(418)},
        {R"({"error":{"status":"PERMISSION_DENIED","errors":[{"domain":"x"},{"reason":"quotaExceeded"}]}})",
         QStringLiteral("PERMISSION_DENIED"), std::nullopt, CalendarSourceError::http(418)},
        {R"({"error":{"status":"RESOURCE_EXHAUSTED"}})", QStringLiteral("RESOURCE_EXHAUSTED"), std::nullopt,
         CalendarSourceError(Kind::rateLimited)},
        {R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}]}})", QStringLiteral("userRateLimitExceeded"),
         std::nullopt, CalendarSourceError(Kind::rateLimited)},
        {R"({"error":{"errors":[{"reason":"SERVICE_DISABLED"}]}})", QStringLiteral("SERVICE_DISABLED"), std::nullopt,
         CalendarSourceError(Kind::apiNotEnabled)},
        {R"({"error":{"errors":[{"reason":"accessNotConfigured"}]}})", QStringLiteral("accessNotConfigured"),
         std::nullopt, CalendarSourceError(Kind::apiNotEnabled)},
        {R"({"error":{"errors":[{"reason":"service_disabled"}]}})", QStringLiteral("service_disabled"), std::nullopt,
         CalendarSourceError::http(418)},
        {"<html><body>Server Error</body></html>", std::nullopt, std::nullopt, CalendarSourceError::http(418)},
        {"", std::nullopt, std::nullopt, CalendarSourceError::http(418)},
        {R"({"error":"invalid_request"})", std::nullopt, std::nullopt, CalendarSourceError::http(418)},
        {R"({"other":1})", std::nullopt, std::nullopt, CalendarSourceError::http(418)},
    };
    for (const Case& c : cases) {
        // No reason rule yields 418, so http(418) in a row shows that the reason was not
        // recognised. The status comes from the argument, not the body: the first row has code 403
        // inside and still reports 418.
        const GoogleAPIFailure f = GoogleAPIFailure::classify(418, c.body);
        EXPECT_EQ(f.status, 418);
        EXPECT_EQ(f.reason, c.reason) << c.body;
        EXPECT_EQ(f.message, c.message) << c.body;
        EXPECT_EQ(f.error(), c.error) << c.body;
    }
    // A missing reason prints as "unknown" and a missing message as "-".
    EXPECT_EQ(GoogleAPIFailure::classify(500, "<html/>").description(), QStringLiteral("reason=unknown message=-"));
    EXPECT_EQ(GoogleAPIFailure::classify(403, R"({"error":{"message":"No","errors":[{"reason":"authError"}]}})")
                  .description(),
              QStringLiteral("reason=authError message=No"));
    EXPECT_TRUE(GoogleAPIFailure::authReasons().contains(QStringLiteral("UNAUTHENTICATED")));
    EXPECT_FALSE(GoogleAPIFailure::authReasons().contains(QStringLiteral("unauthenticated")));
}

// On disk, read back by a second store as after a restart; days in Berlin.
TEST(CalendarCache, SameDayAndTwelveHoursInAFixedZone) {
    testsupport::TempDir dir;
    const QString file = dir.file(QStringLiteral("Quillmere.conf"));
    const auto zone = calendartest::berlin();
    const std::vector<meetings::CalendarEvent> events = {
        calendartest::event(QStringLiteral("a"), at(u"2025-03-12T09:00:00Z"), at(u"2025-03-12T10:00:00.25Z")),
        calendartest::event(QStringLiteral("b"), at(u"2025-03-12T08:00:00Z"), at(u"2025-03-12T08:30:00Z"), false),
    };

    struct Case {
        const char* name;
        const char16_t* stored;
        const char16_t* loaded;
        bool usable;
    };
    // An entry is usable on the same Berlin day and while less than 12 hours old. At 19:59:59 it
    // is 11:59:59 old and loads, while at 20:00 it is exactly 12 hours old and does not. From
    // 23:30 to 00:10 is only 40 minutes, but the day has changed. An entry stored after the time
    // of loading still counts on the same day.
    const Case cases[] = {
        {"08:00 to 19:59", u"2025-03-12T08:00:00+01:00", u"2025-03-12T19:59:59+01:00", true},
        {"08:00 to 20:00", u"2025-03-12T08:00:00+01:00", u"2025-03-12T20:00:00+01:00", false},
        {"23:30 to 00:10", u"2025-03-12T23:30:00+01:00", u"2025-03-13T00:10:00+01:00", false},
        {"stored later the same day", u"2025-03-12T18:00:00+01:00", u"2025-03-12T09:00:00+01:00", true},
        // The night the clocks go forward (02:00 becomes 03:00): still one day.
        {"across spring forward", u"2025-03-30T00:30:00+01:00", u"2025-03-30T12:29:00+02:00", true},
        {"after spring forward, 12 h", u"2025-03-30T00:30:00+01:00", u"2025-03-30T13:30:00+02:00", false},
        // The night they go back: 12 hours later the wall clock shows 11 hours later.
        {"across fall back", u"2025-10-26T01:00:00+02:00", u"2025-10-26T11:59:00+01:00", true},
        {"after fall back, 12 h", u"2025-10-26T01:00:00+02:00", u"2025-10-26T12:00:00+01:00", false},
        {"midnight in UTC is not midnight here", u"2025-03-12T23:30:00Z", u"2025-03-13T00:30:00Z", true},
    };
    for (const Case& c : cases) {
        {
            // The block ends the first store before the second one opens the file, so the load
            // depends on what was written and not on a live object. Each row replaces the entry of
            // the row before.
            core::QSettingsStore settings(file);
            CalendarCache(settings, zone).store(events, at(c.stored));
        }
        core::QSettingsStore again(file);
        const auto loaded = CalendarCache(again, zone).load(at(c.loaded));
        EXPECT_EQ(loaded.has_value(), c.usable) << c.name;
        if (loaded) {
            // The equality takes in the quarter second at the end of event "a", so fractions of a
            // second have to survive storing.
            EXPECT_EQ(*loaded, events) << c.name;
        }
    }
}

TEST(CalendarCache, EntriesThatAreNotPayloads) {
    core::InMemorySettings settings;
    CalendarCache cache(settings, calendartest::berlin());
    const core::Date now = at(u"2025-03-12T10:00:00Z");
    EXPECT_FALSE(cache.load(now));

    // An empty list is a real answer, "no meetings", and must load as an empty vector, unlike the
    // absent entry above, which loads as nothing.
    cache.store({}, now.addingSeconds(-60));
    const auto empty = cache.load(now);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // The stored time is a number of seconds from the start of 2001 in UTC: 09:59:00 on 12 March
    // 2025 is 8836 days and 35,940 seconds later, which makes 763466340.
    EXPECT_EQ(settings.value(QStringLiteral("googleCalendarCache")).toByteArray(),
              QByteArray("{\"storedAt\":763466340,\"events\":[]}"));

    // Each text lacks something the cache needs: valid JSON, the time, the list, a time given as a
    // number, or a complete event. One incomplete event rejects the whole entry. Where the time is
    // a number it is a minute old, so age is not what rejects it.
    for (const char* bad : {"not json", R"({"events":[]})", R"({"storedAt":763466340})",
                            R"({"storedAt":"2025-03-12T10:00:00Z","events":[]})",
                            R"({"storedAt":763466340,"events":[{"id":"x","title":"t","start":1,"end":2}]})"}) {
        settings.setValue(QStringLiteral("googleCalendarCache"), QByteArray(bad));
        EXPECT_FALSE(cache.load(now)) << bad;
        EXPECT_TRUE(settings.contains(QStringLiteral("googleCalendarCache"))) << "the cache never deletes its entry";
    }
    // Only an explicit remove() takes the entry out of the settings. A failed load leaves it for
    // the next store() to replace.
    cache.remove();
    EXPECT_FALSE(settings.contains(QStringLiteral("googleCalendarCache")));
}
