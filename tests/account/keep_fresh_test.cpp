// Keeping the session fresh: renewal, silent recovery with the calendar grant,
// the hourly loop, wake-ups and the 60 s retry, all on the virtual clock.
#include "account/SessionJWT.h"
#include "account/account_manager_fixture.h"

#include <QSignalSpy>

using namespace accounttest;
using testsupport::runTask;

namespace {

// The virtual clock is advanced in milliseconds, while token lifetimes such as Harness::kDay are
// in seconds, so these two constants must not be mixed into a token's remaining time.
constexpr std::int64_t kHourMs = 3600000;
constexpr std::int64_t kMinuteMs = 60000;

// These texts are counted in the log to tell how a pass ended, and several tests also wait for
// them before moving the clock on. A changed wording in the manager has to be repeated here, or
// those waits run out.
const QString kRenewed = QStringLiteral("session renewed");
const QString kExpiredLine = QStringLiteral("session expired; asking the user to sign in");
const QString kRetryLine = QStringLiteral("couldn't reach sign-in to recover the session; retrying");
const QString kRecoveredLine = QStringLiteral("expired session recovered with the Google grant");
const QString kOtherAccountLine = QStringLiteral("silent re-auth returned a different account; not using it");

// Gives nothing when there is no token, when its claims can't be read, and when the claims carry
// no exp. The result is in seconds, so it can be compared with now() plus a number of days.
std::optional<double> expiryOf(const std::optional<QString>& token) {
    if (!token) return std::nullopt;
    auto claims = account::SessionJWT::claims(*token);
    return claims ? claims->exp : std::nullopt;
}

// A signed-in manager whose token has `secondsLeft`, kept fresh with the calendar grant.
struct Fresh : Harness {
    // Being a member of the derived struct, the manager is destroyed before the Harness base, so
    // the server, clock and stores it was built on outlive it.
    std::unique_ptr<AccountManager> manager;
    QString initial;

    // The token has to be in the store before makeManager(), because the manager reads the stored
    // session while it is being built. A negative secondsLeft gives a token that has already
    // expired, which is how the recovery tests begin.
    explicit Fresh(double secondsLeft, bool withCalendar = true) {
        serveTokenServer();
        serveGoogle(QStringLiteral("u1"));
        if (withCalendar) calendar->keychain->write(QStringLiteral("google-refresh"));
        initial = tokenFor(QStringLiteral("u1"), secondsLeft);
        store->write(initial);
        manager = makeManager();
    }
};

}  // namespace

// ---- renewal ------------------------------------------------------------------------------

TEST(KeepFresh, FourDaysLeftSendsNothing) {
    // Four days is above the renewal threshold and two days, in the next test, is below it.
    // HourlyPassesStartAtOnce narrows the threshold down to about three days.
    Fresh f(4 * Harness::kDay);
    f.pass(*f.manager);
    EXPECT_EQ(f.requests("/api/auth/refresh"), 0);
    EXPECT_EQ(f.manager->token(), f.initial);
}

TEST(KeepFresh, TwoDaysLeftRenewsAndAdopts) {
    Fresh f(2 * Harness::kDay);
    f.pass(*f.manager);
    auto sent = f.server.requests("POST", QStringLiteral("/api/auth/refresh"));
    ASSERT_EQ(sent.size(), 1);
    // The renewal request is authorised by the token it is about to replace, not by the Google
    // grant.
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + f.initial.toUtf8());
    EXPECT_NE(f.manager->token(), f.initial);
    // The new token must reach the store and the static currentToken() as well as the manager. A
    // stale copy in the store would bring the old session back at the next launch.
    EXPECT_EQ(f.store->read(), f.manager->token());
    EXPECT_EQ(AccountManager::currentToken(), f.manager->token());
    // The lifetime is measured from the virtual now, with one second of tolerance for rounding in
    // exp.
    EXPECT_NEAR(*expiryOf(f.manager->token()) - f.now(), 7 * Harness::kDay, 1);
    EXPECT_EQ(f.manager->state().user->id, QStringLiteral("u1"));
    EXPECT_EQ(f.logCount(kRenewed), 1);
}

// Separates answers that say nothing about the session (500, unreadable, no network), which leave
// it alone until a later pass, from refusals. A 403 ends the session without asking Google, while
// a 401 goes on to silent recovery within the same pass.
TEST(KeepFresh, RefreshAnswersTable) {
    struct Case {
        const char* name;
        FakeResponse answer;
        State::Kind kind;
        // False both when the token is gone, as after 403, and when another has replaced it, as
        // after 401.
        bool tokenKept;
        // Also picks the extra checks below: a nonzero count marks the case that must end in a
        // recovery.
        int googleRequests;
    };
    const Case cases[] = {
        {"500 changes nothing", FakeResponse::text(500, "busy"), State::Kind::signedIn, true, 0},
        {"unreadable changes nothing", FakeResponse::json(200, "{}"), State::Kind::signedIn, true, 0},
        {"no network changes nothing", FakeResponse::cut(), State::Kind::signedIn, true, 0},
        {"403 ends the session", FakeResponse::text(403, "no"), State::Kind::error, false, 0},
        {"401 recovers in the same pass", FakeResponse::text(401, "expired"), State::Kind::signedIn, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case starts the request and log counts at zero. The route set
        // next replaces the answer that the constructor installed.
        Fresh f(2 * Harness::kDay);
        f.server.route("POST", QStringLiteral("/api/auth/refresh"), c.answer);
        f.keepFresh(*f.manager);

        EXPECT_EQ(f.manager->state().kind, c.kind);
        EXPECT_EQ(f.manager->token() == f.initial, c.tokenKept);
        EXPECT_EQ(f.requests("/google/token"), c.googleRequests);
        if (c.kind == State::Kind::error) {
            EXPECT_EQ(f.manager->state().message, AccountManager::kExpiredMessage);
            EXPECT_EQ(f.manager->lastError(), AccountManager::kExpiredMessage);
            EXPECT_FALSE(f.store->read());
            // With no session expected any more, later passes have nothing to recover.
            EXPECT_FALSE(f.manager->expectsSession());
            EXPECT_EQ(f.logCount(QStringLiteral("session renewal refused (403)")), 1);
            EXPECT_EQ(f.logCount(kExpiredLine), 1);
        }
        // Only the 401 case gets here. The refusal is logged first and then made good, so both
        // lines appear once and the store holds the recovered token.
        if (c.googleRequests) {
            EXPECT_EQ(f.logCount(QStringLiteral("session renewal refused (401)")), 1);
            EXPECT_EQ(f.logCount(kRecoveredLine), 1);
            EXPECT_EQ(f.store->read(), f.manager->token());
        }
        // The calendar connection is never touched by renewal.
        EXPECT_EQ(f.calendar->keychain->read(), QStringLiteral("google-refresh"));
    }
}

// An answer that arrives after the session changed is dropped; a rejection of the old token does not end the new one.
TEST(KeepFresh, AnswersForAnOldTokenAreDropped) {
    // A late 200 would sign the user back in, a late 401 would start a recovery and a late 403
    // would put an expiry message over the sign-out. Each of them has to be ignored.
    for (int status : {200, 401, 403}) {
        SCOPED_TRACE(status);
        Fresh f(2 * Harness::kDay);
        if (status != 200)
            f.server.route("POST", QStringLiteral("/api/auth/refresh"), FakeResponse::text(status, "no").withDelay(50));
        else
            f.server.route("POST", QStringLiteral("/api/auth/refresh"), [&f](const fakes::RecordedRequest&) {
                return f.authAnswer(QStringLiteral("u1"), 7 * Harness::kDay, QStringLiteral("late")).withDelay(50);
            });
        bool done = false;
        // The lambda captures nothing and takes pointers as parameters, because the closure is a
        // temporary that is gone once the call returns, while the coroutine is still suspended.
        // Parameters are kept in the coroutine's own frame.
        [](AccountManager* m, core::Date now, bool* d) -> QCoro::Task<> {
            co_await m->renewSessionIfNeeded(now);
            *d = true;
        }(f.manager.get(), f.clock.now(), &done);
        // Signing out must come after the request has reached the server and before its delayed
        // answer. Without this wait the sign-out could come first and no renewal would be on its
        // way.
        ASSERT_TRUE(f.server.waitForRequests(1));
        f.manager->signOut();
        ASSERT_TRUE(Harness::settle([&] { return done; }));

        EXPECT_EQ(f.manager->state(), State::signedOut());
        EXPECT_FALSE(f.manager->token());
        EXPECT_FALSE(f.store->read());
        // A 401 for the old token must not lead to a recovery, which would undo the sign-out.
        EXPECT_EQ(f.requests("/google/token"), 0);
    }
}

TEST(KeepFresh, PassThatStartsWhileOneRunsReturnsAtOnce) {
    Fresh f(2 * Harness::kDay);
    // The delay keeps the first pass waiting for its answer while the second one is started.
    f.server.route("POST", QStringLiteral("/api/auth/refresh"), [&f](const fakes::RecordedRequest&) {
        return f.authAnswer(QStringLiteral("u1"), 7 * Harness::kDay, QStringLiteral("slow")).withDelay(100);
    });
    bool done = false;
    [](AccountManager* m, core::Date now, bool* d) -> QCoro::Task<> {
        co_await m->renewSessionIfNeeded(now);
        *d = true;
    }(f.manager.get(), f.clock.now(), &done);
    f.pass(*f.manager);  // returns at once
    // The first pass is still waiting here, which shows that the second neither joined it nor
    // waited for it.
    EXPECT_FALSE(done);
    ASSERT_TRUE(Harness::settle([&] { return done; }));
    // One request in total: the second pass was dropped, not queued to run after the first.
    EXPECT_EQ(f.requests("/api/auth/refresh"), 1);
}

TEST(KeepFresh, NothingHappensWhenSignedOutOrSigningIn) {
    Harness h;
    h.serveTokenServer();
    auto manager = h.makeManager();  // never signed in
    h.pass(*manager);
    // Counts requests to any path, so neither a renewal nor a recovery was tried for a manager
    // with an empty store.
    EXPECT_EQ(h.server.requests().size(), 0);

    // Two days left would normally be renewed, so the zero below can only come from the sign-in in
    // progress.
    Fresh f(2 * Harness::kDay);
    Gate gate;
    // The interactive sign-in waits at the gate and, once it is opened, ends as cancelled.
    f.grants.push_back({{}, GoogleSignIn::SignInError::Kind::cancelled, &gate});
    bool done = false;
    // The calendar store is passed by value, so the coroutine's frame shares ownership of it for
    // as long as it runs.
    [](AccountManager* m, std::shared_ptr<GoogleCalendarTokenStore> c, bool* d) -> QCoro::Task<> {
        co_await m->signInWithCalendar(c);
        *d = true;
    }(f.manager.get(), f.calendar, &done);
    f.pass(*f.manager);
    EXPECT_EQ(f.requests("/api/auth/refresh"), 0);
    // The sign-in has to finish before the test returns, because the coroutine still writes to the
    // local done and waits on the local gate.
    gate.open();
    ASSERT_TRUE(Harness::settle([&] { return done; }));
}

// ---- silent recovery ----------------------------------------------------------------------

TEST(KeepFresh, ExpiredAtLaunchRecoversTheSameUser) {
    Fresh f(10);  // within the 30 s margin: cleared at launch
    EXPECT_EQ(f.manager->state(), State::signedOut());
    EXPECT_FALSE(f.store->read());

    // The token has been cleared, but the manager still knows whose session it was. That is what
    // lets it recover here and check that Google answers for u1.
    f.keepFresh(*f.manager);
    EXPECT_EQ(f.manager->state().kind, State::Kind::signedIn);
    EXPECT_EQ(f.manager->state().user->id, QStringLiteral("u1"));
    EXPECT_EQ(f.store->read(), f.manager->token());
    auto google = f.server.requests("POST", QStringLiteral("/google/token"));
    ASSERT_EQ(google.size(), 1);
    // Recovery takes two steps: the stored calendar refresh token buys an ID token from Google,
    // and that ID token is then exchanged at the token server for a session.
    EXPECT_TRUE(google[0].body.contains("refresh_token=google-refresh"));
    EXPECT_EQ(core::json::parse(f.server.requests("POST", QStringLiteral("/api/auth/google"))[0].body)["idToken"],
              "google-id:u1");
    EXPECT_EQ(f.logCount(kRecoveredLine), 1);
}

// Every way a recovery can be refused ends the session with the expiry message.
TEST(KeepFresh, RefusedRecoveryTable) {
    struct Case {
        const char* name;
        // Runs after the fixture is built and before the first pass, so it can replace routes or
        // remove the grant that the constructor put in place.
        std::function<void(Fresh&)> arrange;
        // Zero only when there is no grant to send. The other cases are refused by Google's answer
        // or after it.
        int googleRequests;
    };
    const Case cases[] = {
        {"no calendar connection", [](Fresh& f) { f.calendar->keychain->clear(); }, 0},
        {"Google refuses the grant",
         [](Fresh& f) {
             // A 400 is a final refusal of the grant. A 503 or 500 from the same address is
             // retried instead, as UnreachableRecoveryRetriesEveryMinuteUntilItWorks shows.
             f.server.route("POST", QStringLiteral("/google/token"),
                            FakeResponse::json(400, R"({"error":"invalid_grant"})"));
         },
         1},
        {"token server answers 4xx",
         [](Fresh& f) { f.server.route("POST", QStringLiteral("/api/auth/google"), FakeResponse::text(401, "no")); },
         1},
        {"another account", [](Fresh& f) { f.serveGoogle(QStringLiteral("someone-else")); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The token ran out a day ago, so the manager starts signed out but still expects a
        // session, and the first pass goes straight to recovery.
        Fresh f(-Harness::kDay);
        c.arrange(f);
        f.keepFresh(*f.manager);

        EXPECT_EQ(f.manager->state(), State::error(AccountManager::kExpiredMessage));
        EXPECT_FALSE(f.manager->token());
        EXPECT_FALSE(f.store->read());  // another account's token is never stored
        EXPECT_FALSE(AccountManager::currentToken());
        EXPECT_FALSE(f.manager->expectsSession());
        EXPECT_EQ(f.requests("/google/token"), c.googleRequests);
        EXPECT_EQ(f.logCount(kExpiredLine), 1);
        // The case is found by its name, so renaming the table entry without changing this text
        // would silently skip the check.
        if (QString::fromLatin1(c.name) == QStringLiteral("another account")) {
            EXPECT_EQ(f.logCount(kOtherAccountLine), 1);
        }
        // Signed out now: later passes do nothing.
        f.server.clearRequests();
        // One minute is the retry interval, so a retry left pending by mistake would fire here and
        // show up as a request.
        f.clock.advance(kMinuteMs);
        f.pass(*f.manager);
        EXPECT_EQ(f.server.requests().size(), 0);
    }
}

// A stored session whose account cannot be read is never recovered silently:
// any Google account could otherwise be signed in.
TEST(KeepFresh, UnreadableStoredSessionIsNotRecoveredSilently) {
    Harness h;
    h.serveTokenServer();
    h.serveGoogle(QStringLiteral("anybody"));
    h.calendar->keychain->write(QStringLiteral("google-refresh"));
    h.store->write(QStringLiteral("garbage"));
    auto manager = h.makeManager();
    // The combination under test: something was stored, so a session is expected, but there is no
    // user ID to compare a recovered account with.
    ASSERT_TRUE(manager->expectsSession());
    ASSERT_FALSE(manager->sessionUserID());

    h.keepFresh(*manager);
    EXPECT_EQ(manager->state(), State::error(AccountManager::kExpiredMessage));
    // The recovery stops before the token server, although both servers would have answered and a
    // calendar grant is present.
    EXPECT_EQ(h.requests("/api/auth/google"), 0);
    EXPECT_FALSE(h.store->read());
}

// Walks through four attempts a minute apart: Google answers 503, then 500, then it works but the
// token server gives 503, and at last both succeed. Each failure must schedule the next attempt,
// whichever server caused it.
TEST(KeepFresh, UnreachableRecoveryRetriesEveryMinuteUntilItWorks) {
    Fresh f(-Harness::kDay);
    f.server.routeSequence("POST", QStringLiteral("/google/token"),
                           {FakeResponse::text(503, "down"), FakeResponse::text(500, "oops"),
                            FakeResponse::json(200, R"({"id_token":"google-id:u1"})")});
    f.server.route("POST", QStringLiteral("/api/auth/google"), FakeResponse::text(503, "down"));  // at first
    f.startKeepingFresh(*f.manager);
    // The retry line shows that an attempt has failed, so the clock is moved only after it.
    // Advancing while the request is still out would not trigger the next attempt.
    ASSERT_TRUE(Harness::settle([&] { return f.logCount(kRetryLine) == 1; }));
    // While retries go on the state is plain signed out, with no expiry message, because the
    // session may still come back.
    EXPECT_EQ(f.manager->state(), State::signedOut());

    f.clock.advance(kMinuteMs);
    ASSERT_TRUE(Harness::settle([&] { return f.logCount(kRetryLine) == 2; }));
    EXPECT_EQ(f.requests("/google/token"), 2);

    f.clock.advance(kMinuteMs);  // Google answers, the token server does not
    ASSERT_TRUE(Harness::settle([&] { return f.logCount(kRetryLine) == 3; }));
    // The first two attempts failed at Google, so this is the first to get as far as the token
    // server.
    EXPECT_EQ(f.requests("/api/auth/google"), 1);

    f.serveTokenServer();
    f.clock.advance(kMinuteMs);
    ASSERT_TRUE(Harness::settle([&] { return f.manager->isSignedIn(); }));
    EXPECT_EQ(f.manager->state().user->id, QStringLiteral("u1"));
    EXPECT_EQ(f.store->read(), f.manager->token());
    EXPECT_EQ(f.logCount(kRecoveredLine), 1);

    // Recovered: no more retries.
    f.server.clearRequests();
    // Five minutes would cover five retries, yet stays well short of the hourly pass.
    f.clock.advance(5 * kMinuteMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.requests("/google/token"), 0);
}

// Complements the 4xx case in RefusedRecoveryTable: there a 401 from the token server ends the
// session, here a 502 from the same address leaves it open.
TEST(KeepFresh, TokenServerFailureOtherThan4xxIsRetried) {
    Fresh f(-Harness::kDay);
    f.server.route("POST", QStringLiteral("/api/auth/google"), FakeResponse::text(502, "gateway"));
    f.keepFresh(*f.manager);
    EXPECT_EQ(f.logCount(kRetryLine), 1);
    EXPECT_EQ(f.manager->state(), State::signedOut());
    // Still expecting a session is what allows the next attempt to run. After a refusal this is
    // false.
    EXPECT_TRUE(f.manager->expectsSession());
}

TEST(KeepFresh, SignOutCancelsThePendingRetry) {
    Fresh f(-Harness::kDay);
    f.server.route("POST", QStringLiteral("/google/token"), FakeResponse::text(503, "down"));
    f.keepFresh(*f.manager);
    ASSERT_EQ(f.logCount(kRetryLine), 1);
    f.manager->signOut();
    f.server.clearRequests();
    // Long enough for ten retries but less than an hour, so a request here could only come from
    // the retry that sign-out should have cancelled.
    f.clock.advance(10 * kMinuteMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.server.requests().size(), 0);
    EXPECT_EQ(f.manager->state(), State::signedOut());
}

// A user who signs in while a recovery waits for Google keeps that sign-in,
// whatever the recovery brings back.
TEST(KeepFresh, RecoveryOutcomeAfterASignInIsDropped) {
    // Covers a recovery that would fail the account check and one that would pass it, as u1 is the
    // expired session's user. Neither may replace u2, who has signed in meanwhile.
    for (const char* recovered : {"someone-else", "u1"}) {
        SCOPED_TRACE(recovered);
        Fresh f(-Harness::kDay);
        f.server.route(
            "POST", QStringLiteral("/google/token"),
            FakeResponse::json(
                200, QStringLiteral(R"({"id_token":"google-id:%1"})").arg(QString::fromLatin1(recovered)).toUtf8())
                .withDelay(100));
        f.startKeepingFresh(*f.manager);
        // The recovery must already be waiting for Google's delayed answer when the user signs in,
        // or the two would not overlap.
        ASSERT_TRUE(f.server.waitForRequests(1));

        f.grants.push_back({calendarGrant(QStringLiteral("google-id:u2")), {}, {}});
        ASSERT_TRUE(runTask(f.manager->signInWithCalendar(f.calendar)));
        const auto signedInToken = f.manager->token();
        // Waits for the recovery to run to its end, so the checks below see whatever its late
        // answer could have done.
        ASSERT_TRUE(Harness::settle([&] { return !f.manager->isRenewing(); }));

        EXPECT_EQ(f.manager->state().kind, State::Kind::signedIn);
        EXPECT_EQ(f.manager->state().user->id, QStringLiteral("u2"));
        EXPECT_EQ(f.manager->token(), signedInToken);
        EXPECT_EQ(f.store->read(), signedInToken);
        // The outdated recovery gives up once Google has answered, before it spends the ID token
        // at the token server.
        EXPECT_EQ(f.requests("/api/auth/google"), 1);  // only the interactive sign-in
    }
}

// ---- the loop and wake-ups ------------------------------------------------------------------

TEST(KeepFresh, HourlyPassesStartAtOnce) {
    // Three days and half an hour left: the first pass does nothing, the next hour's renews.
    Fresh f(3 * Harness::kDay + 1800);
    f.startKeepingFresh(*f.manager);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.requests("/api/auth/refresh"), 0);

    // The token already has less than three days left at this point, about 2 days 23.5 hours, yet
    // nothing is sent. The hourly pass decides when to renew, not the moment the threshold is
    // crossed.
    f.clock.advance(kHourMs - 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.requests("/api/auth/refresh"), 0);
    f.clock.advance(1);
    ASSERT_TRUE(f.server.waitForRequests(1));
    ASSERT_TRUE(Harness::settle([&] { return f.manager->token() != f.initial; }));
    EXPECT_EQ(f.logCount(kRenewed), 1);

    // The renewed token has seven days: later hours send nothing.
    f.clock.advance(kHourMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.requests("/api/auth/refresh"), 1);
}

TEST(KeepFresh, RestartingReplacesTheLoop) {
    // Every answer has two days left, so every pass renews.
    Fresh f(2 * Harness::kDay);
    f.server.route("POST", QStringLiteral("/api/auth/refresh"), [&f](const fakes::RecordedRequest&) {
        return f.authAnswer(QStringLiteral("u1"), 2 * Harness::kDay, QStringLiteral("short"));
    });
    // Returns the total number of renewals since the fixture began, not those of this step. It
    // waits for a running pass to finish, so the count is settled when it is read.
    auto passesAfter = [&f](std::int64_t ms) {
        f.clock.advance(ms);
        EXPECT_TRUE(Harness::settle([&] { return !f.manager->isRenewing(); }));
        return f.logCount(kRenewed);
    };
    f.keepFresh(*f.manager);
    EXPECT_EQ(f.logCount(kRenewed), 1);
    EXPECT_EQ(passesAfter(30 * kMinuteMs), 1);
    f.keepFresh(*f.manager);  // at 0:30, replacing the loop started at 0:00
    EXPECT_EQ(f.logCount(kRenewed), 2);
    // The loop from 0:00 would have been due now and made this 3. The new one is due an hour after
    // its own start, at 1:30.
    EXPECT_EQ(passesAfter(30 * kMinuteMs), 2);  // 1:00: the first loop is gone
    EXPECT_EQ(passesAfter(30 * kMinuteMs), 3);  // 1:30
    EXPECT_EQ(passesAfter(kHourMs), 4);         // 2:30
}

TEST(KeepFresh, WakeRunsAPassAtOnce) {
    Fresh f(2 * Harness::kDay);
    f.server.route("POST", QStringLiteral("/api/auth/refresh"), [&f](const fakes::RecordedRequest&) {
        return f.authAnswer(QStringLiteral("u1"), 2 * Harness::kDay, QStringLiteral("short"));
    });
    f.startKeepingFresh(*f.manager);
    ASSERT_TRUE(Harness::settle([&] { return f.logCount(kRenewed) == 1; }));

    // A minute is far from the next hourly pass, so the second renewal must come from the wake-up.
    f.clock.advance(kMinuteMs);
    f.wake.simulateWake();
    ASSERT_TRUE(Harness::settle([&] { return f.logCount(kRenewed) == 2; }));

    // A wake with plenty of time left sends nothing.
    f.server.route("POST", QStringLiteral("/api/auth/refresh"), [&f](const fakes::RecordedRequest&) {
        return f.authAnswer(QStringLiteral("u1"), 7 * Harness::kDay, QStringLiteral("long"));
    });
    // The token held now still has two days left, so this wake renews once more and receives the
    // seven-day one. The wake after it finds nothing to do, which leaves the total at three.
    f.wake.simulateWake();
    ASSERT_TRUE(Harness::settle([&] { return f.logCount(kRenewed) == 3; }));
    f.wake.simulateWake();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.requests("/api/auth/refresh"), 3);
}

// Signing out leaves the loop running but idle; the next sign-in is kept fresh again.
TEST(KeepFresh, LoopSurvivesSignOutAndServesTheNextSession) {
    // Four days left keeps the first pass silent, so the check for no requests covers the whole
    // time up to the next sign-in.
    Fresh f(4 * Harness::kDay);
    f.startKeepingFresh(*f.manager);
    f.manager->signOut();
    f.clock.advance(kHourMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.server.requests().size(), 0);

    // The new session starts with two days left, so the next hourly pass has something to renew
    // and proves that the loop still runs.
    f.server.route("POST", QStringLiteral("/api/auth/google"), [&f](const fakes::RecordedRequest&) {
        return f.authAnswer(QStringLiteral("u3"), 2 * Harness::kDay, QStringLiteral("s"));
    });
    f.grants.push_back({calendarGrant(QStringLiteral("google-id:u3")), {}, {}});
    ASSERT_TRUE(runTask(f.manager->signInWithCalendar(f.calendar)));
    f.clock.advance(kHourMs);
    ASSERT_TRUE(Harness::settle([&] { return f.logCount(kRenewed) == 1; }));
    EXPECT_EQ(f.manager->state().user->id, QStringLiteral("u3"));
}

// Signing out while a recovery waits for Google is the user's choice: no expiry message follows.
TEST(KeepFresh, SignOutDuringRecoveryStaysSignedOut) {
    Fresh f(-Harness::kDay);
    f.server.route("POST", QStringLiteral("/google/token"),
                   FakeResponse::json(200, R"({"id_token":"google-id:u1"})").withDelay(100));
    // The manager is already signed out when the spy is attached, so signing out changes no state
    // and the dropped recovery must not change it either.
    QSignalSpy states(f.manager.get(), &AccountManager::stateChanged);
    f.startKeepingFresh(*f.manager);
    ASSERT_TRUE(f.server.waitForRequests(1));
    f.manager->signOut();
    ASSERT_TRUE(Harness::settle([&] { return !f.manager->isRenewing(); }));

    EXPECT_EQ(f.manager->state(), State::signedOut());
    EXPECT_TRUE(f.manager->lastError().isEmpty());
    EXPECT_EQ(states.count(), 0);
    // Google's answer arrives after the sign-out and is not exchanged for a session.
    EXPECT_EQ(f.requests("/api/auth/google"), 0);
    EXPECT_FALSE(f.store->read());
}
