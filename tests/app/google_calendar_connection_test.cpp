/*
 * Checks how a Google Calendar grant becomes the calendar manager's event source, and how that
 * source is restored, replaced, dropped or cut off in mid-fetch. A refresh token reaches the
 * connection's keychain through a scripted grant or a direct write; the connection then attaches a
 * source to the CalendarManager, whose fetch goes to the harness's server. The manager and the
 * connection share one settings object, which is where the cases look for cached events. Grants
 * are queued before the call that uses them, and a case waits for a fetch before it looks at the
 * result.
 */
#include "account/SessionJWT.h"
#include "account/account_manager_fixture.h"
#include "app/GoogleCalendarConnection.h"
#include "core/Settings.h"
#include "fakes/FakeGoogleCalendar.h"
#include "meetings/CalendarCache.h"
#include "meetings/CalendarManager.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using accounttest::calendarGrant;
using accounttest::GrantStep;
using app::GoogleCalendarConnection;
using meetings::CalendarManager;

namespace {

// Members are destroyed in reverse order, so the connection goes before the calendar, account,
// settings and harness it was built from; keep the declarations in this order.
class CalendarConnection : public ::testing::Test {
protected:
    accounttest::Harness harness;
    core::InMemorySettings defaults;
    std::unique_ptr<account::AccountManager> account;
    // Built from defaults and harness.clock, so it has to stay declared after both.
    CalendarManager calendar{defaults, harness.clock};
    std::unique_ptr<GoogleCalendarConnection> connection;

    // The server's answers are set up before anything is built, so a case has to supply just a
    // grant or a stored token.
    void SetUp() override {
        harness.serveTokenServer();
        harness.serveEmptyCalendar();
        account = harness.makeManager();
        connection = makeConnection();
    }
    void TearDown() override {
        // The connection cancels a fetch still running; its end is queued and
        // must run while the harness's client still exists.
        connection.reset();
        QCoreApplication::sendPostedEvents();
    }
    std::unique_ptr<GoogleCalendarConnection> makeConnection() {
        GoogleCalendarConnection::Options options;
        options.inMemoryTokens = true;
        // A plain pointer into the harness: the connection does not own the client and must be
        // gone before it.
        options.http = &harness.http;
        options.endpoints = harness.googleEndpoints();
        return std::make_unique<GoogleCalendarConnection>(*account, calendar, defaults, options);
    }
    // Queues a grant that succeeds for user u1, with no error. The cases queue one before each
    // connect or sign-in that should work.
    void grantOnce() {
        harness.grants.push_back(GrantStep{calendarGrant(QStringLiteral("google-id:u1")), {}, nullptr});
    }
    // Counts event requests that have reached the server, which is earlier than their answers
    // being taken in; the count alone does not show that a fetch has ended.
    int eventRequests() const {
        return int(harness.server.requests("GET", fakes::FakeGoogleCalendar::eventsPath()).size());
    }
};

TEST_F(CalendarConnection, RestoreAttachesOnlyWithAStoredToken) {
    connection->restoreGoogleCalendar();  // in memory, empty
    EXPECT_FALSE(calendar.google());
    EXPECT_FALSE(calendar.isGoogleConnected());

    connection->calendarTokens()->keychain->write(QStringLiteral("stored"));
    connection->restoreGoogleCalendar();
    ASSERT_TRUE(calendar.google());
    EXPECT_TRUE(calendar.isGoogleConnected());
    // The source and the connection point to the same token object, so a token changed through one
    // is seen by the other.
    EXPECT_EQ(calendar.google()->tokens(), connection->calendarTokens());
    // The count is optional, so a finished fetch of an empty calendar (zero) can be told from one
    // not yet answered (no value).
    ASSERT_TRUE(testsupport::waitUntil([&] { return calendar.googleFetchedCount().has_value(); }));
    const auto token = harness.server.requests("POST", QStringLiteral("/google/token"));
    // One exchange is enough for the fetch, and its body shows that the refresh token came from
    // the keychain, since no grant was queued.
    ASSERT_EQ(token.size(), 1);
    EXPECT_TRUE(token[0].body.contains("client_id=1234-abc.apps.googleusercontent.com"));
    EXPECT_TRUE(token[0].body.contains("refresh_token=stored"));
}

TEST_F(CalendarConnection, ConnectingTwiceReplacesTheSource) {
    const auto tokens = connection->calendarTokens();
    grantOnce();
    testsupport::runTask(connection->connectGoogleCalendar());
    const auto first = calendar.google();
    ASSERT_TRUE(first);
    EXPECT_EQ(tokens->keychain->read(), QStringLiteral("google-refresh"));
    EXPECT_TRUE(calendar.isGoogleConnected());

    grantOnce();
    testsupport::runTask(connection->connectGoogleCalendar());
    ASSERT_TRUE(calendar.google());
    EXPECT_NE(calendar.google(), first);
    // Reconnecting swaps the source but keeps the token object, so a pointer taken before the
    // first connect is still good.
    EXPECT_EQ(connection->calendarTokens(), tokens);

    // A failed grant attaches nothing and keeps the source there is.
    const auto second = calendar.google();
    // No grant and a cancelled error: this plays a sign-in that was given up.
    harness.grants.push_back(GrantStep{std::nullopt, account::GoogleSignIn::SignInError::Kind::cancelled, nullptr});
    testsupport::runTask(connection->connectGoogleCalendar());
    EXPECT_EQ(calendar.google(), second);
}

TEST_F(CalendarConnection, SignInWithCalendarConnects) {
    grantOnce();
    testsupport::runTask(connection->signInWithCalendar());
    EXPECT_TRUE(account->isSignedIn());
    ASSERT_TRUE(calendar.google());
    EXPECT_TRUE(calendar.isGoogleConnected());
    // Nothing here asks for a refresh; the request follows from the source being attached.
    ASSERT_TRUE(testsupport::waitUntil([&] { return eventRequests() == 1; }));
    // Its answer is taken in before the test ends: the client goes with the test.
    ASSERT_TRUE(testsupport::waitUntil([&] { return calendar.googleFetchedCount().has_value(); }));
}

TEST_F(CalendarConnection, DisconnectForgetsTokensAndCache) {
    grantOnce();
    testsupport::runTask(connection->connectGoogleCalendar());
    ASSERT_TRUE(testsupport::waitUntil([&] { return calendar.googleFetchedCount().has_value(); }));
    // Makes sure there is a cache to forget; without it the check after the disconnect would pass
    // for the wrong reason.
    ASSERT_TRUE(defaults.contains(QStringLiteral("googleCalendarCache")));

    connection->disconnectGoogleCalendar();
    EXPECT_FALSE(connection->calendarTokens()->keychain->read());
    EXPECT_FALSE(connection->calendarTokens()->access);
    EXPECT_FALSE(connection->calendarTokens()->accessExpiry);
    EXPECT_FALSE(defaults.contains(QStringLiteral("googleCalendarCache")));
    EXPECT_FALSE(calendar.google());
    EXPECT_FALSE(calendar.isGoogleConnected());
    EXPECT_FALSE(calendar.isRefreshTimerRunning());

    // The re-authentication is refused without asking Google.
    harness.server.clearRequests();
    // googleReauth() returns a function, and the second pair of parentheses starts the task.
    const auto answer = testsupport::runTask(connection->googleReauth()());
    EXPECT_EQ(answer, account::GoogleOAuth::SilentSignIn::refused());
    EXPECT_TRUE(harness.server.requests().isEmpty());

    // The next launch does not reconnect.
    connection->restoreGoogleCalendar();
    EXPECT_FALSE(calendar.google());
}

// A fetch still running when the connection goes ends with it: the late
// answer is neither written into the settings the connection was given nor
// reported as a failure.
TEST_F(CalendarConnection, AFetchRunningWhenTheConnectionGoesKeepsNothing) {
    // The 300 ms delay leaves a gap between the request's arrival and its answer, and the
    // connection is dropped inside it.
    harness.server.route("GET", fakes::FakeGoogleCalendar::eventsPath(),
                         fakes::FakeGoogleCalendar::eventsAnswer({}).withDelay(300));
    connection->calendarTokens()->keychain->write(QStringLiteral("stored"));
    connection->restoreGoogleCalendar();
    ASSERT_TRUE(testsupport::waitUntil([&] { return eventRequests() == 1; }));
    // Kept from before the reset, so the source can still be asked whether it was closed.
    const auto source = calendar.google();

    connection.reset();
    EXPECT_TRUE(source->isClosed());
    // The condition is never true, so this waits the full 1000 ms, well over the answer's 300 ms.
    testsupport::waitUntil([] { return false; }, 1000);  // past the late answer
    EXPECT_FALSE(defaults.contains(QStringLiteral("googleCalendarCache")));
    EXPECT_FALSE(calendar.googleError());
    EXPECT_FALSE(calendar.googleFetchedCount());
}

// The token is written straight into the keychain and no source is attached, so getting an ID
// token does not depend on a calendar connect.
TEST_F(CalendarConnection, ReauthenticationUsesTheStoredRefreshToken) {
    connection->calendarTokens()->keychain->write(QStringLiteral("stored"));
    harness.serveGoogle(QStringLiteral("u1"));
    const auto answer = testsupport::runTask(connection->googleReauth()());
    EXPECT_EQ(answer, account::GoogleOAuth::SilentSignIn::withIDToken(QStringLiteral("google-id:u1")));
}

}  // namespace
