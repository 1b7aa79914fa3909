/*
 * Runs GoogleCalendarSource against a local fake of Google's token and event endpoints, with
 * settings and refresh token held in memory and time on a virtual clock. A fetch takes a kept
 * access token or trades the refresh token for one, requests the events, converts them, then
 * stores them in the cache. When a step fails, the tests check whether the day's cache answers, an
 * error comes out, or the connection is cleared. The fixture shares one token store and one cache
 * between test and source, so a test can arrange state before a fetch and inspect it afterwards.
 * Answers must be set on the fake before the fetch starts.
 */
#include "CalendarTestSupport.h"
#include "account/GoogleCalendarTokenStore.h"
#include "account/QuillmereKeychain.h"
#include "account/TokenStore.h"
#include "core/Clock.h"
#include "core/Http.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "fakes/FakeGoogleCalendar.h"
#include "meetings/CalendarSourceError.h"
#include "meetings/GoogleCalendarSource.h"
#include "platform/keychain/LibsecretBackend.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <QNetworkReply>
#include <QUrlQuery>

#include "core/SettingKeys.h"

#include <gtest/gtest.h>

#include <functional>

using calendartest::at;
using fakes::FakeGoogleCalendar;
using fakes::FakeResponse;
using meetings::CalendarCache;
using meetings::CalendarEvent;
using meetings::CalendarSourceError;
using meetings::GoogleCalendarSource;

namespace {

// Cache age is judged by the Berlin day, so the hour matters: 05:30Z is 06:30 on the same day,
// while 21:00Z on the 11th is 22:00 the day before.
const core::Date kSourceNow = at(u"2025-03-12T07:00:00Z");  // 08:00 in Berlin
const QString kSourceArea = QStringLiteral("Calendar");

// A fetch under way; the test may move the clock while it waits.
struct PendingFetch {
    // Set last, after either the events or the error is in place, so waiting for this flag alone
    // is enough to read the other two.
    bool done = false;
    // Stays empty when the fetch throws. An empty list inside it is a successful fetch that found
    // no events.
    std::optional<std::vector<CalendarEvent>> events;
    std::exception_ptr error;
};

// Members are built in declaration order: the HTTP client needs the clock, the token store needs
// the keychain, the cache needs the settings, and the source needs nearly all of them. They are
// destroyed in reverse, so the source goes before what it was given. GoogleTest builds a new
// fixture for each test, so nothing carries over between tests.
class GoogleSource : public ::testing::Test {
protected:
    FakeGoogleCalendar google;
    // Time moves when a test calls advance, so a sixty-second limit can be reached without a real
    // wait.
    core::VirtualClock clock{kSourceNow};
    core::HttpClient http{clock};
    core::InMemorySettings defaults;
    // Holding a refresh token means that each test begins connected but without an access token,
    // so its first fetch normally sends a token request.
    std::shared_ptr<account::TokenStore> keychain =
        std::make_shared<account::InMemoryTokenStore>(QStringLiteral("refresh-1"));
    std::shared_ptr<account::GoogleCalendarTokenStore> tokens =
        std::make_shared<account::GoogleCalendarTokenStore>(keychain);
    std::shared_ptr<CalendarCache> cache = std::make_shared<CalendarCache>(defaults, calendartest::berlin());
    // Has to stay the last data member, because its initialiser calls makeSource, which reads the
    // members above.
    std::unique_ptr<GoogleCalendarSource> source = makeSource();

    // Uses whatever tokens and cache hold at the moment of the call. A test that replaces tokens
    // calls this again afterwards so that the source is given the new store.
    std::unique_ptr<GoogleCalendarSource> makeSource() {
        return std::make_unique<GoogleCalendarSource>(QStringLiteral("client-1"), tokens, cache, http,
                                                      google.endpoints());
    }

    // Returns as soon as the fetch first suspends, so the caller can move the clock, close the
    // source or hold the workers meanwhile. The source is passed as a raw pointer and must outlive
    // the fetch.
    std::shared_ptr<PendingFetch> start(core::Date now = kSourceNow) {
        auto pending = std::make_shared<PendingFetch>();
        // The lambda captures nothing on purpose: the closure is a temporary that dies at the end
        // of this statement, while parameters are copied into the coroutine frame and live as long
        // as the fetch.
        [](GoogleCalendarSource* s, core::Date n, std::shared_ptr<PendingFetch> p) -> QCoro::Task<> {
            try {
                p->events = co_await s->todaysEvents(n);
            } catch (...) {
                // The returned task is dropped, so an exception would have no one to reach. It is
                // kept here for the test to examine.
                p->error = std::current_exception();
            }
            p->done = true;
        }(source.get(), now, pending);
        return pending;
    }
    // Spins the event loop until the fetch ends and returns a copy of the result. If the wait runs
    // out, the failure is recorded and the copy has done still false.
    PendingFetch fetch(core::Date now = kSourceNow) {
        auto pending = start(now);
        EXPECT_TRUE(testsupport::waitUntil([&] { return pending->done; }, 10000));
        return *pending;
    }
    // Gives nullopt both for a fetch without an error and for an error of another type, such as a
    // TransportError. An exception_ptr can be inspected only by rethrowing it.
    static std::optional<CalendarSourceError> sourceError(const PendingFetch& f) {
        if (!f.error) return std::nullopt;
        try {
            std::rethrow_exception(f.error);
        } catch (const CalendarSourceError& e) {
            return e;
        } catch (...) {}
        return std::nullopt;
    }
    // The id "cached" lets a test tell an answer from the cache apart from one the fake served.
    // storedAt decides whether the entry counts as today's.
    void storeCache(core::Date storedAt) {
        cache->store({calendartest::event(QStringLiteral("cached"), kSourceNow, kSourceNow.addingSeconds(3600))},
                     storedAt);
    }
    static QByteArray meeting(const QByteArray& id) {
        return FakeGoogleCalendar::event(id, "2025-03-12T09:00:00+01:00", "2025-03-12T10:00:00+01:00",
                                         R"("hangoutLink":"https://meet.google.com/)" + id + "\"");
    }
};

// The three items cover the cases of conversion: a meeting with a link, one without, and an
// all-day item that has a date instead of a time and is dropped. That is why the log says 3 raw
// and 2 usable.
TEST_F(GoogleSource, FetchesTheWindowWithAFreshToken) {
    google.answerEvents(FakeGoogleCalendar::eventsAnswer(
        {meeting("m1"), FakeGoogleCalendar::event("plain", "2025-03-12T11:00:00.5+01:00", "2025-03-12T12:00:00+01:00"),
         R"({"id":"allday","start":{"date":"2025-03-12"},"end":{"date":"2025-03-13"}})"}));
    testsupport::LogLines log;
    const PendingFetch f = fetch();
    ASSERT_FALSE(f.error);
    ASSERT_EQ(f.events->size(), 2u);
    EXPECT_EQ(f.events->at(0).id, QStringLiteral("m1"));
    EXPECT_EQ(f.events->at(0).meetingURL, QUrl(QStringLiteral("https://meet.google.com/m1")));
    // 11:00:00.5 at +01:00 is 10:00:00.5 UTC, so both the offset and the half second must survive
    // parsing.
    EXPECT_EQ(f.events->at(1).start, at(u"2025-03-12T10:00:00.5Z"));
    EXPECT_FALSE(f.events->at(1).meetingURL);

    const auto tokenRequests = google.tokenRequests();
    ASSERT_EQ(tokenRequests.size(), 1);
    EXPECT_EQ(tokenRequests[0].header("content-type"), "application/x-www-form-urlencoded");
    // The refresh token travels in the form body, and the token request carries no authorization
    // header.
    EXPECT_EQ(tokenRequests[0].body,
              account::GoogleOAuth::refreshBody(QStringLiteral("client-1"), QStringLiteral("refresh-1")));
    EXPECT_FALSE(tokenRequests[0].hasHeader("authorization"));

    const auto eventRequests = google.eventRequests();
    ASSERT_EQ(eventRequests.size(), 1);
    EXPECT_EQ(eventRequests[0].header("authorization"), "Bearer access-1");
    EXPECT_TRUE(eventRequests[0].body.isEmpty());
    // The window opens one hour before now, 07:00 to 06:00, and closes seven days after it.
    // Comparing lists also fixes the order of the parameters.
    const QList<QPair<QString, QString>> query = {
        {"timeMin", "2025-03-12T06:00:00Z"},
        {"timeMax", "2025-03-19T07:00:00Z"},
        {"singleEvents", "true"},
        {"orderBy", "startTime"},
        {"maxResults", "250"},
    };
    EXPECT_EQ(eventRequests[0].query.queryItems(), query);

    EXPECT_EQ(tokens->access, QStringLiteral("access-1"));
    // The expiry is counted from the virtual clock: 3540 seconds after 07:00:00Z is 07:59:00Z.
    EXPECT_EQ(tokens->accessExpiry, kSourceNow.addingSeconds(3540));
    EXPECT_EQ(log.count(kSourceArea, QStringLiteral("Google: 3 raw item(s), 2 usable")), 1);
    // A successful fetch writes the same events to the cache that it returns, which is what later
    // failures fall back on.
    EXPECT_EQ(cache->load(kSourceNow), f.events);
    // Nothing secret in any line.
    for (const QString& line : log.messages())
        EXPECT_FALSE(line.contains(QStringLiteral("access-1")) || line.contains(QStringLiteral("refresh-1")))
            << line.toStdString();
}

TEST_F(GoogleSource, AccessTokenLifetime) {
    tokens->access = QStringLiteral("kept");
    // One second left is still enough to use the token without a refresh. The next case sets the
    // expiry equal to now, which is not, so the comparison is strict.
    tokens->accessExpiry = kSourceNow.addingSeconds(1);
    ASSERT_FALSE(fetch().error);
    EXPECT_EQ(google.tokenRequests().size(), 0);
    EXPECT_EQ(google.eventRequests().last().header("authorization"), "Bearer kept");

    tokens->accessExpiry = kSourceNow;  // expiring now: refreshed
    google.answerToken(FakeGoogleCalendar::tokenAnswer(QStringLiteral("no-expiry"), std::nullopt));
    ASSERT_FALSE(fetch().error);
    EXPECT_EQ(google.tokenRequests().size(), 1);
    EXPECT_EQ(tokens->access, QStringLiteral("no-expiry"));
    // A missing expiry must also replace the old one, otherwise the new token would be judged by
    // the time of the token before it.
    EXPECT_FALSE(tokens->accessExpiry);

    ASSERT_FALSE(fetch().error);  // without an expiry the token served one fetch only
    // The count runs over the whole test: one refresh for the expired token and one more because
    // the token without an expiry was not reused.
    EXPECT_EQ(google.tokenRequests().size(), 2);
}

// Returning the kept token hands out a copy: the token stays for the next fetch.
TEST_F(GoogleSource, AKeptTokenServesEveryFetchUntilItExpires) {
    tokens->access = QStringLiteral("kept");
    // The clock is not advanced in the loop, so each of the three fetches sees the same 600
    // seconds left.
    tokens->accessExpiry = kSourceNow.addingSeconds(600);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(fetch().error);
        EXPECT_EQ(google.eventRequests().last().header("authorization"), "Bearer kept");
        EXPECT_EQ(tokens->access, QStringLiteral("kept"));
    }
    EXPECT_EQ(google.tokenRequests().size(), 0);
}

// Being disconnected is not a failure: the result is an empty list without an error or a log line.
// The cache from a minute ago is not used, yet it is left in place.
TEST_F(GoogleSource, NoRefreshTokenMeansNoRequestAndNoEvents) {
    keychain->clear();
    storeCache(kSourceNow.addingSeconds(-60));
    testsupport::LogLines log;
    const PendingFetch f = fetch();
    ASSERT_FALSE(f.error);
    EXPECT_TRUE(f.events->empty());
    EXPECT_TRUE(google.http().requests().isEmpty());
    EXPECT_TRUE(log.messages(kSourceArea).isEmpty());
    EXPECT_TRUE(cache->load(kSourceNow));
}

// Every failure: what the fetch gives, the sentence, the lines, and whether the
// connection was cleared.
TEST_F(GoogleSource, ErrorAnswers) {
    const core::Date thisMorning = at(u"2025-03-12T05:30:00Z");
    const core::Date yesterdayEvening = at(u"2025-03-11T21:00:00Z");
    // One failure per row. The row's answer replaces just the part of a working exchange that
    // should fail, and the expected lines are compared as a complete, ordered list.
    struct Row {
        const char* name;
        std::function<void(FakeGoogleCalendar&)> answer;
        // No value leaves the cache empty, so the error itself must come out of the fetch.
        std::optional<core::Date> cachedAt;
        QString outcome;  // "cached", a CalendarSourceError case name, or a short reason
        QStringList lines;
        // Rows that keep the connection leave this out and get false.
        bool cleared = false;
    };
    // A revoked outcome wins even over a cache from this morning, because the connection is gone.
    // Failures such as a 400 for invalid_client, a rate limit or a cut connection leave the
    // connection alone and are hidden by a cache of the same Berlin day.
    const Row rows[] = {
        {"token 400 invalid_grant",
         [](FakeGoogleCalendar& g) { g.answerToken(FakeGoogleCalendar::tokenError(400, "invalid_grant")); },
         thisMorning,
         "revoked",
         {"Google refresh token rejected — clearing the connection"},
         true},
        {"token 400 invalid_client keeps the connection",
         [](FakeGoogleCalendar& g) { g.answerToken(FakeGoogleCalendar::tokenError(400, "invalid_client")); },
         std::nullopt,
         "http(400)",
         {"Google token refresh failed 400: error=invalid_client"}},
        {"token 400 invalid_client with a cache",
         [](FakeGoogleCalendar& g) { g.answerToken(FakeGoogleCalendar::tokenError(400, "invalid_client")); },
         thisMorning,
         "cached",
         {"Google token refresh failed 400: error=invalid_client",
          "Google fetch failed (http(400)) — using cached events"}},
        {"token 401",
         [](FakeGoogleCalendar& g) { g.answerToken(FakeGoogleCalendar::tokenError(401, "unauthorized_client")); },
         thisMorning,
         "revoked",
         {"Google refresh token rejected — clearing the connection"},
         true},
        {"token answer without an access token",
         [](FakeGoogleCalendar& g) { g.answerToken(FakeResponse::json(200, R"({"expires_in":3600})")); },
         std::nullopt,
         "noAccessToken",
         {}},
        {"events 401 on a token just refreshed",
         [](FakeGoogleCalendar& g) {
             // The access token was fetched in this same fetch, so another refresh is pointless
             // and the 401 counts as a revoked grant. A 401 on a kept token is retried, as
             // AnEarly401OnAKeptTokenIsRetriedOnce shows.
             g.answerEvents(FakeGoogleCalendar::apiError(401, "authError", "UNAUTHENTICATED"));
         },
         thisMorning,
         "revoked",
         {"Google request failed 401: reason=authError message=Refused."},
         true},
        {"events 403 insufficientPermissions",
         [](FakeGoogleCalendar& g) { g.answerEvents(FakeGoogleCalendar::apiError(403, "insufficientPermissions")); },
         thisMorning,
         "revoked",
         {"Google request failed 403: reason=insufficientPermissions message=Refused."},
         true},
        {"events 403 rateLimitExceeded with a cache from two hours ago",
         [](FakeGoogleCalendar& g) { g.answerEvents(FakeGoogleCalendar::apiError(403, "rateLimitExceeded")); },
         at(u"2025-03-12T05:00:00Z"),
         "cached",
         {"Google request failed 403: reason=rateLimitExceeded message=Refused.",
          "Google fetch failed (rateLimited) — using cached events"}},
        {"events 403 rateLimitExceeded without a cache",
         [](FakeGoogleCalendar& g) { g.answerEvents(FakeGoogleCalendar::apiError(403, "rateLimitExceeded")); },
         std::nullopt,
         "rateLimited",
         {"Google request failed 403: reason=rateLimitExceeded message=Refused."}},
        {"events API not enabled",
         [](FakeGoogleCalendar& g) { g.answerEvents(FakeGoogleCalendar::apiError(403, "accessNotConfigured")); },
         yesterdayEvening,
         "apiNotEnabled",
         {"Google request failed 403: reason=accessNotConfigured message=Refused."}},
        {"events 500 with an HTML body",
         [](FakeGoogleCalendar& g) {
             // The body is not JSON, so the log line falls back to "unknown" and "-" and none of
             // the HTML reaches it.
             g.answerEvents(FakeResponse::text(500, "<html><b>Oops</b></html>", "text/html"));
         },
         std::nullopt,
         "http(500)",
         {"Google request failed 500: reason=unknown message=-"}},
        {"a cut connection with a cache from this morning",
         [](FakeGoogleCalendar& g) { g.answerEvents(FakeResponse::cut()); },
         thisMorning,
         "cached",
         {"Google fetch failed (connection lost) — using cached events"}},
        {"a cut connection with a cache from yesterday evening",
         [](FakeGoogleCalendar& g) { g.answerEvents(FakeResponse::cut()); },
         yesterdayEvening,
         "connection lost",
         {}},
        {"an answer that is not an event list",
         [](FakeGoogleCalendar& g) { g.answerEvents(FakeResponse::json(200, R"({"items":"none"})")); },
         std::nullopt,
         "items: expected an array",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An earlier row may have cleared the connection, so the refresh token is written back and
        // the access token and cache are emptied before each row.
        keychain->write(QStringLiteral("refresh-1"));
        tokens->access.reset();
        tokens->accessExpiry.reset();
        cache->remove();
        if (row.cachedAt) storeCache(*row.cachedAt);
        // Working answers go in first and the row then overrides one of them. In the other order
        // these two calls would wipe out the failure under test.
        google.answerToken(FakeGoogleCalendar::tokenAnswer(QStringLiteral("access-1")));
        google.answerEvents(FakeGoogleCalendar::eventsAnswer({}));
        row.answer(google);
        google.http().clearRequests();
        // A new source has no counts from an earlier row, which the check of lastCounts at the end
        // of the loop relies on.
        source = makeSource();

        testsupport::LogLines log;
        const PendingFetch f = fetch();
        if (row.outcome == QLatin1String("cached")) {
            ASSERT_FALSE(f.error);
            ASSERT_EQ(f.events->size(), 1u);
            EXPECT_EQ(f.events->at(0).id, QStringLiteral("cached"));
        } else {
            ASSERT_TRUE(f.error);
            // For a CalendarSourceError the short reason is its case name, with the status where
            // there is one, as in "http(500)". Other errors give a short phrase.
            EXPECT_EQ(GoogleCalendarSource::shortReason(f.error), row.outcome);
        }
        EXPECT_EQ(log.messages(kSourceArea), row.lines);
        EXPECT_EQ(keychain->read().has_value(), !row.cleared);
        // Clearing means the refresh token, the access token and the cached events all go
        // together.
        if (row.cleared) {
            EXPECT_FALSE(tokens->access);
            EXPECT_FALSE(defaults.isStored(core::setting::googleCalendarCache));
            // The next fetch sends nothing and finds nothing.
            google.http().clearRequests();
            const PendingFetch next = fetch();
            EXPECT_FALSE(next.error);
            EXPECT_TRUE(next.events && next.events->empty());
            EXPECT_TRUE(google.http().requests().isEmpty());
        } else {
            // A failure that keeps the connection neither removes an existing cache nor creates
            // one.
            EXPECT_EQ(defaults.isStored(core::setting::googleCalendarCache), row.cachedAt.has_value());
        }
        // Counts come from a decoded event list, and none of the rows gets that far, not even the
        // 200 answer whose items are a string.
        EXPECT_FALSE(source->lastCounts());
    }
}

// No cache is stored in this test, so each failure comes out as an error whose text can be read.
TEST_F(GoogleSource, SentencesOfTheErrors) {
    google.answerEvents(FakeGoogleCalendar::apiError(403, "rateLimitExceeded"));
    EXPECT_EQ(sourceError(fetch())->description(),
              QStringLiteral("Google Calendar is rate-limiting requests - meetings will reappear shortly."));
    google.answerEvents(FakeResponse::text(500, "<html/>", "text/html"));
    EXPECT_EQ(sourceError(fetch())->description(), QStringLiteral("Google Calendar request failed (HTTP 500)."));
    // This case has to be last: it clears the connection, and a fetch after it would return an
    // empty list with no error to describe.
    google.answerEvents(FakeGoogleCalendar::apiError(403, "insufficientPermissions"));
    EXPECT_EQ(sourceError(fetch())->description(),
              QStringLiteral("Google Calendar access was revoked - reconnect to see meetings."));
}

// Google may drop an access token early: one refresh and one retry.
TEST_F(GoogleSource, AnEarly401OnAKeptTokenIsRetriedOnce) {
    tokens->access = QStringLiteral("stale");
    // Half an hour is left, so the expiry gives no cause for a refresh and the 401 alone triggers
    // it.
    tokens->accessExpiry = kSourceNow.addingSeconds(1800);
    google.answerEventsInTurn({FakeGoogleCalendar::apiError(401, "authError", "UNAUTHENTICATED"),
                               FakeGoogleCalendar::eventsAnswer({meeting("m1")})});
    google.answerToken(FakeGoogleCalendar::tokenAnswer(QStringLiteral("fresh")));
    const PendingFetch f = fetch();
    ASSERT_FALSE(f.error);
    EXPECT_EQ(f.events->size(), 1u);
    const auto events = google.eventRequests();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].header("authorization"), "Bearer stale");
    EXPECT_EQ(events[1].header("authorization"), "Bearer fresh");
    EXPECT_EQ(google.tokenRequests().size(), 1);
    EXPECT_TRUE(keychain->read());

    // A second 401 on the fresh token is a revoked grant.
    tokens->access = QStringLiteral("stale");
    tokens->accessExpiry = kSourceNow.addingSeconds(1800);
    // Now each events request gets a 401: the stale token fails, one refresh follows, the fresh
    // token fails too, and the connection is cleared.
    google.answerEvents(FakeGoogleCalendar::apiError(401, "authError"));
    EXPECT_EQ(sourceError(fetch())->kind(), CalendarSourceError::Kind::revoked);
    EXPECT_FALSE(keychain->read());
    // Two requests from the first part and two from this one, which shows that there is no third
    // attempt.
    EXPECT_EQ(google.eventRequests().size(), 4);
}

TEST_F(GoogleSource, RequestsTimeOutAfterSixtySeconds) {
    google.answerEvents(FakeResponse::hang());
    auto pending = start();
    // The token request and the events request must both have arrived before the clock moves, or
    // the advance would not count towards the limit of the events request.
    ASSERT_TRUE(google.http().waitForRequests(2));
    clock.advance(59000);
    // Gives a timeout that fires too early the chance to finish the fetch, so that the check below
    // means something.
    QCoreApplication::processEvents();
    EXPECT_FALSE(pending->done);
    clock.advance(1000);
    ASSERT_TRUE(testsupport::waitUntil([&] { return pending->done; }));
    ASSERT_TRUE(pending->error);
    EXPECT_EQ(GoogleCalendarSource::shortReason(pending->error), QStringLiteral("timed out"));
    EXPECT_THROW(std::rethrow_exception(pending->error), core::TransportError);
    google.http().closeAllConnections();

    // The token request has the same limit; the cache of the day answers instead.
    google.answerToken(FakeResponse::hang());
    storeCache(kSourceNow.addingSeconds(-600));
    // Without this the access token from the first part would be reused and the hanging token
    // endpoint never asked.
    tokens->access.reset();
    testsupport::LogLines log;
    pending = start();
    // The count includes the two requests of the first part, so the third is the new token
    // request.
    ASSERT_TRUE(google.http().waitForRequests(3));
    clock.advance(60000);
    ASSERT_TRUE(testsupport::waitUntil([&] { return pending->done; }));
    EXPECT_FALSE(pending->error);
    EXPECT_EQ(log.messages(kSourceArea), QStringList{"Google fetch failed (timed out) — using cached events"});
    google.http().closeAllConnections();
}

TEST_F(GoogleSource, ShortReasonsOfTransportFailures) {
    using core::TransportError;
    using core::TransportErrorKind;
    // shortReason takes an exception_ptr, so each error is wrapped without being thrown.
    const auto reason = [](const auto& e) { return GoogleCalendarSource::shortReason(std::make_exception_ptr(e)); };
    EXPECT_EQ(reason(TransportError(TransportErrorKind::timedOut, {}, QNetworkReply::OperationCanceledError)),
              "timed out");
    // The kind is the same for this and the next two cases, so the Qt error code must decide
    // between "DNS failed" and "offline".
    EXPECT_EQ(reason(TransportError(TransportErrorKind::cannotConnect, {}, QNetworkReply::HostNotFoundError)),
              "DNS failed");
    EXPECT_EQ(reason(TransportError(TransportErrorKind::cannotConnect, {}, QNetworkReply::ConnectionRefusedError)),
              "offline");
    EXPECT_EQ(reason(TransportError(TransportErrorKind::cannotConnect, {}, QNetworkReply::NetworkSessionFailedError)),
              "offline");
    EXPECT_EQ(reason(TransportError(TransportErrorKind::other, {}, QNetworkReply::RemoteHostClosedError)),
              "connection lost");
    // A code without a phrase of its own is shown as its number, and SslHandshakeFailedError is 6
    // in Qt.
    EXPECT_EQ(reason(TransportError(TransportErrorKind::other, {}, QNetworkReply::SslHandshakeFailedError)),
              "network error 6");
    EXPECT_EQ(reason(CalendarSourceError::http(-1)), "http(-1)");

    // Nobody listening: offline, and this morning's cache answers.
    auto endpoints = google.endpoints();
    // Moving the token endpoint alone is enough, since no access token is kept and the fetch must
    // go there first.
    endpoints.tokenEndpoint.setPort(testsupport::closedLoopbackPort());
    source = std::make_unique<GoogleCalendarSource>(QStringLiteral("client-1"), tokens, cache, http, endpoints);
    storeCache(at(u"2025-03-12T06:00:00Z"));
    testsupport::LogLines log;
    const PendingFetch f = fetch();
    EXPECT_FALSE(f.error);
    EXPECT_EQ(log.messages(kSourceArea), QStringList{"Google fetch failed (offline) — using cached events"});
}

TEST_F(GoogleSource, CountsPageLimitAndDebugLines) {
    QList<QByteArray> items;
    // 249 items are one short of a full page, so no warning may appear.
    for (int i = 0; i < 249; ++i) items.append(meeting("e" + QByteArray::number(i)));
    google.answerEvents(FakeGoogleCalendar::eventsAnswer(items));
    testsupport::LogLines first;
    ASSERT_FALSE(fetch().error);
    // The second fetch has the same counts and adds no line: the count line is logged when the
    // numbers change.
    ASSERT_FALSE(fetch().error);
    EXPECT_EQ(first.messages(kSourceArea), QStringList{"Google: 249 raw item(s), 249 usable"});

    // The 250th item is all-day and unusable, so the warning must follow the raw count of 250 and
    // not the 249 usable events.
    items.append(
        R"({"id":"allday","summary":"Offsite","eventType":"default","location":"Somewhere far away in the mountains, a long way","start":{"date":"2025-03-12"},"end":{"date":"2025-03-13"}})");
    google.answerEvents(FakeGoogleCalendar::eventsAnswer(items));
    testsupport::LogLines second;
    ASSERT_FALSE(fetch().error);
    EXPECT_EQ(second.messages(kSourceArea),
              QStringList({"Google: 250 raw item(s), 249 usable",
                           "WARNING: hit the 250-event page limit — later meetings in the window are missing"}));
    EXPECT_EQ(source->lastCounts(), (GoogleCalendarSource::CountPair{250, 249}));

    source->setDebugLogging(true);
    // The second item has neither id nor summary and is logged as "(untitled)". Debug lines
    // describe the raw items, dropped ones included, so it can show hangout=true and still have NO
    // JOIN LINK.
    google.answerEvents(FakeGoogleCalendar::eventsAnswer(
        {meeting("m1"),
         R"({"start":{"date":"2025-03-12"},"end":{"date":"2025-03-13"},"hangoutLink":"https://meet.google.com/x","conferenceData":{"entryPoints":[{"entryPointType":"phone","uri":"tel:1"}]}})",
         items.last()}));
    testsupport::LogLines debug;
    ASSERT_FALSE(fetch().error);
    const QStringList lines = debug.messages(kSourceArea);
    // The count line, the calendar line and one line for each of the three items.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[1], QStringLiteral("calendar=Work"));
    EXPECT_EQ(lines[2],
              QStringLiteral(
                  "  • Event m1 type=default conference=false hangout=true location=- → https://meet.google.com/m1"));
    EXPECT_EQ(lines[3],
              QStringLiteral("  • (untitled) type=default conference=true hangout=true location=- → NO JOIN LINK"));
    // The location is cut after 40 characters, which ends it in the middle of "long".
    EXPECT_EQ(lines[4], QStringLiteral("  • Offsite type=default conference=false hangout=false location=Somewhere far "
                                       "away in the mountains, a l → NO JOIN LINK"));
}

// The answer is decoded and converted on a worker thread: with every worker
// busy the fetch waits, and then gives the events in Google's order.
TEST_F(GoogleSource, AnswersAreConvertedOffTheMainThread) {
    // The link is followed directly by 32768 closing brackets, and after a space by 524288 more.
    // The expected link stops before the first of them.
    const QByteArray description = "http://a.zoom.us/" + QByteArray(32 * 1024, ')') + ' ' + QByteArray(512 * 1024, ')');
    google.answerEvents(FakeGoogleCalendar::eventsAnswer(
        {meeting("m1"),
         FakeGoogleCalendar::event("invite", "2025-03-12T11:00:00+01:00", "2025-03-12T12:00:00+01:00",
                                   "\"description\":\"" + description + '"'),
         meeting("m3")}));
    source->setDebugLogging(true);
    testsupport::LogLines log;
    // Must exist before the fetch starts, so that no worker is free when the answer arrives.
    calendartest::HeldThreadPool held;
    const auto pending = start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return google.eventRequests().size() == 1; }));
    testsupport::waitUntil([] { return false; }, 300);  // time enough for the answer to arrive
    // While conversion waits, nothing may have been finished, cached or logged.
    EXPECT_FALSE(pending->done);
    EXPECT_FALSE(defaults.isStored(core::setting::googleCalendarCache));
    EXPECT_TRUE(log.messages(kSourceArea).isEmpty());

    held.release();
    ASSERT_TRUE(testsupport::waitUntil([&] { return pending->done; }, 10000));
    ASSERT_FALSE(pending->error);
    const std::vector<CalendarEvent>& events = *pending->events;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].id, QStringLiteral("m1"));
    EXPECT_EQ(events[1].id, QStringLiteral("invite"));
    EXPECT_EQ(events[1].meetingURL, QUrl(QStringLiteral("http://a.zoom.us/")));
    EXPECT_EQ(events[2].id, QStringLiteral("m3"));
    EXPECT_EQ(cache->load(kSourceNow), events);
    const QStringList lines = log.messages(kSourceArea);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("Google: 3 raw item(s), 3 usable"));
    EXPECT_EQ(lines[1], QStringLiteral("calendar=Work"));
    // The item lines start at index 2, so index 3 is the second item, "invite".
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("→ http://a.zoom.us/"))) << lines[3].toStdString();
}

// Disconnecting while an answer is being read: the events it brings are not kept.
TEST_F(GoogleSource, AnAnswerArrivingAfterADisconnectLeavesNoCache) {
    google.answerEvents(FakeGoogleCalendar::eventsAnswer({meeting("m1")}));
    calendartest::HeldThreadPool held;
    const auto pending = start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return google.eventRequests().size() == 1; }));
    // Disconnecting takes two steps, forgetting the tokens and removing the cache, and both happen
    // while the answer waits for a worker. Storing the events afterwards would bring back data of
    // a connection that is gone.
    tokens->forget();
    defaults.reset(core::setting::googleCalendarCache);

    held.release();
    ASSERT_TRUE(testsupport::waitUntil([&] { return pending->done; }, 10000));
    EXPECT_FALSE(defaults.isStored(core::setting::googleCalendarCache));

    // A fetch begun after connecting again keeps its answer as before.
    ASSERT_TRUE(tokens->keychain->write(QStringLiteral("refresh-2")));
    // The same source is used again, so the refusal to store belongs to the one interrupted fetch
    // and does not last.
    ASSERT_FALSE(fetch().error);
    EXPECT_TRUE(defaults.isStored(core::setting::googleCalendarCache));
}

// Closing while the events request hangs or while its answer converts: the
// fetch fails as cancelled at once, and neither writes the cache nor falls
// back to it, since whoever gave the settings may be gone.
TEST_F(GoogleSource, ClosingEndsAFetchWithoutTouchingTheCache) {
    enum class Stage { requestInFlight, answerConverting };
    for (const Stage stage : {Stage::requestInFlight, Stage::answerConverting}) {
        SCOPED_TRACE(int(stage));
        // Closing is final for a source, so the second stage needs a new one.
        source = makeSource();
        tokens->access.reset();
        tokens->accessExpiry.reset();
        google.http().clearRequests();
        storeCache(kSourceNow.addingSeconds(-60));
        // The stored value is compared as a whole, which catches a rewrite with the same events at
        // another time as well as a removal.
        const QVariant stored = defaults.value(QStringLiteral("googleCalendarCache"));
        google.answerEvents(stage == Stage::requestInFlight ? FakeResponse::hang()
                                                            : FakeGoogleCalendar::eventsAnswer({meeting("m1")}));
        // Optional because just the converting stage blocks the workers; in the other stage the
        // server never answers.
        std::optional<calendartest::HeldThreadPool> held;
        if (stage == Stage::answerConverting) held.emplace();
        const auto pending = start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return google.eventRequests().size() == 1; }));
        if (held) testsupport::waitUntil([] { return false; }, 200);  // the answer arrives and waits for a worker

        // Closing comes before the workers are released, so the conversion can only complete for a
        // source that is already closed. In the hanging stage, closing is the one thing that can
        // end the fetch.
        source->close();
        if (held) held->release();
        ASSERT_TRUE(testsupport::waitUntil([&] { return pending->done; }, 10000));
        EXPECT_TRUE(core::isCancelledRequest(pending->error));
        EXPECT_FALSE(pending->events);
        EXPECT_EQ(defaults.value(QStringLiteral("googleCalendarCache")), stored);

        // A later fetch of the closed source sends nothing.
        EXPECT_TRUE(core::isCancelledRequest(fetch().error));
        // The requests were cleared at the start of the stage, so one of each is what the fetch
        // before closing sent.
        EXPECT_EQ(google.eventRequests().size(), 1);
        EXPECT_EQ(google.tokenRequests().size(), 1);
    }
}

TEST(GoogleCalendarDebugLogging, NeedsExactlyOne) {
    EXPECT_TRUE(GoogleCalendarSource::isDebugLoggingValue("1"));
    // The value is compared exactly: surrounding spaces, a leading zero and other words for yes
    // all leave debug logging off.
    for (const char* value : {"", "true", "yes", " 1", "1 ", "01", "2"})
        EXPECT_FALSE(GoogleCalendarSource::isDebugLoggingValue(value)) << value;
}

TEST_F(GoogleSource, AnEmptyFetchIsCachedAndServesALaterFailure) {
    ASSERT_TRUE(fetch().events->empty());
    google.answerEvents(FakeResponse::text(503, "busy"));
    // Only the time passed to the fetch moves, to 09:00 in Berlin on the same day. The stored
    // empty list counts as an answer, so the 503 is hidden rather than reported as it would be
    // without a cache.
    const PendingFetch later = fetch(kSourceNow.addingSeconds(3600));
    ASSERT_FALSE(later.error);
    EXPECT_TRUE(later.events->empty());
}

// Against the Secret Service of the test session (gnome-keyring).
TEST_F(GoogleSource, RevocationRemovesTheKeyringItemAndTheCache) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no D-Bus session (run with scripts/with-test-services.sh)";
    core::InMemorySettings markers;
    account::QuillmereKeychain ring(platform::keychain::makeLibsecretBackend(),
                                    std::make_unique<platform::keychain::EmptySecretBackend>(), markers);
    // A new UUID in the service name keeps this run's item apart from those of other runs in the
    // same keyring.
    const QString service = QStringLiteral("ai.quillmere.test.") + core::text::newUuidText();
    auto item = std::make_shared<account::KeychainTokenStore>(service, QStringLiteral("refresh-token"), ring);
    ASSERT_TRUE(item->write(QStringLiteral("refresh-1")));
    tokens = std::make_shared<account::GoogleCalendarTokenStore>(item);
    source = makeSource();
    storeCache(kSourceNow.addingSeconds(-60));

    google.answerToken(FakeGoogleCalendar::tokenError(400, "invalid_grant"));
    EXPECT_EQ(sourceError(fetch())->kind(), CalendarSourceError::Kind::revoked);
    // A newly built store reads the item, so the check asks the keyring and not anything the first
    // object might remember.
    EXPECT_FALSE(account::KeychainTokenStore(service, QStringLiteral("refresh-token"), ring).read());
    EXPECT_FALSE(defaults.isStored(core::setting::googleCalendarCache));

    google.http().clearRequests();
    const PendingFetch next = fetch();
    EXPECT_FALSE(next.error);
    EXPECT_TRUE(next.events->empty());
    EXPECT_TRUE(google.http().requests().isEmpty());
    // The failed expectations above do not stop the test, so this still removes the item if the
    // revocation left it behind.
    item->clear();
}

}  // namespace
