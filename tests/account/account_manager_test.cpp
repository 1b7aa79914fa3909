// The account state machine: restore, interactive sign-in with the calendar
// grant, connecting the calendar alone, sign-out and the token box.
#include "account/QuillmereKeychain.h"
#include "account/SessionJWT.h"
#include "account/account_manager_fixture.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "platform/keychain/LibsecretBackend.h"
#include "support/MemorySecretBackend.h"

#include <QSignalSpy>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

using namespace accounttest;
using testsupport::runTask;
using SignInErrorKind = GoogleSignIn::SignInError::Kind;

namespace {

// Mirrors the user that the fixture's authAnswer puts in its reply, so comparing whole states
// checks every field. The two must change together. It doesn't fit a session restored from a token
// alone, which has no name.
SessionUser userNamed(const QString& id) {
    return SessionUser{id, id + QStringLiteral("@example.com"), QStringLiteral("Name ") + id, std::nullopt,
                       std::nullopt};
}

}  // namespace

// ---- restore ---------------------------------------------------------------------------

TEST(AccountManagerRestore, StoredTokenTable) {
    struct Case {
        const char* name;
        // Takes the harness because a token's expiry is counted from that harness's virtual clock,
        // which exists only once the case runs.
        std::function<std::optional<QString>(const Harness&)> stored;
        bool signedIn;
        bool expectsSession;
        std::optional<QString> sessionUserID;
    };
    // The 31 s and 20 s rows bracket the least lifetime a restored token needs, so one that is
    // still valid but about to run out is refused. A token without an expiry is refused as well.
    // Refused tokens still leave expectsSession true, and the user id is known as long as the
    // claims can be decoded.
    const Case cases[] = {
        {"nothing stored", [](const Harness&) { return std::nullopt; }, false, false, std::nullopt},
        {"valid for a day", [](const Harness& h) { return h.tokenFor("u1", Harness::kDay); }, true, true, "u1"},
        {"valid for 31 s", [](const Harness& h) { return h.tokenFor("u1", 31); }, true, true, "u1"},
        {"20 s left", [](const Harness& h) { return h.tokenFor("u1", 20); }, false, true, "u1"},
        {"expired", [](const Harness& h) { return h.tokenFor("u1", -Harness::kDay); }, false, true, "u1"},
        {"no expiry", [](const Harness&) { return sessionToken("u1", std::nullopt); }, false, true, "u1"},
        {"undecodable", [](const Harness&) { return QStringLiteral("not-a-token"); }, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        std::optional<QString> stored = c.stored(h);
        // The token has to be in the store before the manager is made, because restoring happens
        // while it is constructed. No later call in this test would pick it up.
        if (stored) h.store->write(*stored);
        auto manager = h.makeManager();

        // Being signed in and expecting a session are separate answers: an expired token gives
        // signedOut, yet the account still remembers that a session was there and whose it was.
        EXPECT_EQ(manager->isSignedIn(), c.signedIn);
        EXPECT_EQ(manager->expectsSession(), c.expectsSession);
        EXPECT_EQ(manager->sessionUserID(), c.sessionUserID);
        if (c.signedIn) {
            EXPECT_EQ(manager->token(), stored);
            // currentToken is static and so shared by the whole process, while token() belongs to
            // this manager. Restoring has to fill both.
            EXPECT_EQ(AccountManager::currentToken(), stored);
            EXPECT_EQ(h.store->read(), stored);
            EXPECT_EQ(manager->state().user->id, QStringLiteral("u1"));
            EXPECT_EQ(manager->state().user->email, QStringLiteral("u1@example.com"));
        } else {
            EXPECT_EQ(manager->state(), State::signedOut());
            EXPECT_FALSE(manager->token());
            EXPECT_FALSE(h.store->read());  // an unusable token is cleared
        }
    }
}

// Checks only the type of the store and the item it names. Nothing is read or written, so the
// keyring of whoever runs the tests stays as it is.
TEST(AccountManagerRestore, DefaultStoreIsTheSessionItemOrMemory) {
    EXPECT_TRUE(std::dynamic_pointer_cast<InMemoryTokenStore>(AccountManager::defaultStore(true)));
    auto real = std::dynamic_pointer_cast<account::KeychainTokenStore>(AccountManager::defaultStore(false));
    ASSERT_TRUE(real);
    // These names locate the saved session in the keyring. With others, a session stored under
    // these would no longer be found at the next start.
    EXPECT_EQ(real->service(), QStringLiteral("ai.quillmere.roduzu.session"));
    EXPECT_EQ(real->account(), QStringLiteral("token-server"));
}

// ---- interactive sign-in ------------------------------------------------------------------

TEST(AccountManagerSignIn, SignsInAndKeepsTheCalendarGrant) {
    Harness h;
    h.serveTokenServer();
    // The three parts of a step are the answer, the error and the gate, so this consent succeeds
    // at once. The fixture's token server takes the part after the colon as the user, here u1.
    h.grants.push_back({calendarGrant(QStringLiteral("google-id:u1")), {}, {}});
    auto manager = h.makeManager();
    // Attached after construction, so the count holds only the changes made by signing in.
    QSignalSpy states(manager.get(), &AccountManager::stateChanged);

    EXPECT_TRUE(runTask(manager->signInWithCalendar(h.calendar)));

    EXPECT_EQ(manager->state(), State::signedIn(userNamed("u1")));
    EXPECT_EQ(states.count(), 2);  // signingIn, then signedIn
    ASSERT_TRUE(manager->token());
    EXPECT_EQ(h.store->read(), manager->token());
    EXPECT_EQ(AccountManager::currentToken(), manager->token());
    EXPECT_TRUE(manager->expectsSession());
    EXPECT_EQ(manager->sessionUserID(), QStringLiteral("u1"));
    EXPECT_FALSE(manager->calendarConnectError());
    EXPECT_TRUE(manager->lastError().isEmpty());

    auto sent = h.server.requests("POST", QStringLiteral("/api/auth/google"));
    // Stops the test here on a mismatch, since the next line indexes the first request.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(core::json::parse(sent[0].body)["idToken"], "google-id:u1");

    // The refresh token goes to the keychain store, while the access token and its expiry are
    // plain members of the calendar store.
    EXPECT_EQ(h.calendar->keychain->read(), QStringLiteral("google-refresh"));
    EXPECT_EQ(h.calendar->access, QStringLiteral("google-access"));
    ASSERT_TRUE(h.calendar->accessExpiry);
    // The expiry is kept 60 s short of the lifetime Google gave: 3599 - 60 = 3539 s from now. This
    // can be compared exactly because the clock is virtual and the test doesn't move it.
    EXPECT_DOUBLE_EQ(h.calendar->accessExpiry->seconds, h.clock.now().seconds + 3599 - 60);

    // The new token starts a crash-report upload with it.
    EXPECT_TRUE(Harness::settle([&] { return !h.flushedTokens.isEmpty(); }));
    // Comparing the whole list also proves that a single upload was started for this sign-in.
    EXPECT_EQ(h.flushedTokens, QStringList{*manager->token()});
}

TEST(AccountManagerSignIn, SecondSignInWhileOneRunsReturnsFalse) {
    Harness h;
    h.serveTokenServer();
    Gate gate;
    // The grant coroutine polls the gate through this pointer, so the gate has to live until the
    // first sign-in is done.
    h.grants.push_back({calendarGrant(QStringLiteral("google-id:u1")), {}, &gate});
    auto manager = h.makeManager();

    bool firstDone = false, firstResult = false;
    // Everything is passed as a parameter because parameters are copied into the coroutine, while
    // captures would die with the temporary lambda at the end of this statement. The task runs on
    // after its handle is dropped, so the two flags must outlive it.
    [](AccountManager* m, std::shared_ptr<GoogleCalendarTokenStore> c, bool* done, bool* result) -> QCoro::Task<> {
        *result = co_await m->signInWithCalendar(c);
        *done = true;
    }(manager.get(), h.calendar, &firstDone, &firstResult);
    // No event loop has run yet: a QCoro task starts at once and runs up to its first real wait,
    // which here is the closed gate.
    EXPECT_EQ(manager->state(), State::signingIn());

    // The second call has to give up before it asks for consent. The script is empty by now, so
    // reaching the grant would raise the call count to 2 and fail with noCode.
    EXPECT_FALSE(runTask(manager->signInWithCalendar(h.calendar)));
    EXPECT_EQ(manager->state(), State::signingIn());
    EXPECT_EQ(h.grantCalls, 1);

    gate.open();
    ASSERT_TRUE(Harness::settle([&] { return firstDone; }));
    EXPECT_TRUE(firstResult);
    EXPECT_TRUE(manager->isSignedIn());
}

// A failed or cancelled attempt falls back to the session still held, if any.
TEST(AccountManagerSignIn, FailuresAndCancelTable) {
    struct Case {
        const char* name;
        bool signedInBefore;
        std::function<void(Harness&)> arrange;
        State::Kind kind;                // the state afterwards when signed out before
        std::optional<QString> message;  // the error shown (and lastError); nullopt: any non-empty text
    };
    // Taken from the error type itself, so the test checks that the text is passed on and not how
    // it is worded.
    const QString denied = GoogleSignIn::SignInError(SignInErrorKind::accessDenied).description();
    const QString serverError = QStringLiteral("Server error 500: boom.");
    auto cancel = [](Harness& h) { h.grants.push_back({{}, SignInErrorKind::cancelled, {}}); };
    // Builds an arrange step in which Google's consent succeeds and the token server then gives
    // the chosen answer. The grant names u2 while the held session is u1, so a session replaced by
    // mistake would show.
    auto serverAnswers = [](FakeResponse answer) {
        return [answer](Harness& h) {
            h.grants.push_back({calendarGrant(QStringLiteral("google-id:u2")), {}, {}});
            h.server.route("POST", QStringLiteral("/api/auth/google"), answer);
        };
    };
    // A cancel is not an error, so its expected message is empty. The unreachable row has no fixed
    // text because the wording comes from the network layer; it only has to be non-empty.
    const Case cases[] = {
        {"cancel, signed out", false, cancel, State::Kind::signedOut, QString()},
        {"cancel, signed in", true, cancel, State::Kind::signedIn, QString()},
        {"access denied", false,
         [](Harness& h) {
             h.grants.push_back({{}, SignInErrorKind::accessDenied, {}});
         },
         State::Kind::error, denied},
        {"no identity token", false,
         [](Harness& h) {
             // Consent that succeeds without an identity token leaves nothing to exchange, so the
             // attempt ends with its own message and no token server route is needed.
             h.grants.push_back({calendarGrant(std::nullopt), {}, {}});
         },
         State::Kind::error, QStringLiteral("Google didn't return an identity token.")},
        {"token server 500, signed out", false, serverAnswers(FakeResponse::text(500, "boom")), State::Kind::error,
         serverError},
        {"token server 500, signed in", true, serverAnswers(FakeResponse::text(500, "boom")), State::Kind::signedIn,
         serverError},
        {"token server unreachable", false, serverAnswers(FakeResponse::cut()), State::Kind::error, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        const QString held = h.tokenFor("u1", Harness::kDay);
        // Written before the manager is made, so that it starts out signed in as u1.
        if (c.signedInBefore) h.store->write(held);
        auto manager = h.makeManager();
        c.arrange(h);

        EXPECT_FALSE(runTask(manager->signInWithCalendar(h.calendar)));
        EXPECT_EQ(manager->state().kind, c.kind);
        // The attempt passed through signingIn, so this proves that both the user and the very
        // same token came back afterwards.
        if (c.signedInBefore) {
            EXPECT_EQ(manager->state().user->id, QStringLiteral("u1"));
            EXPECT_EQ(manager->token(), held);
        }
        if (c.kind == State::Kind::error) {
            if (c.message) {
                EXPECT_EQ(manager->state().message, *c.message);
            }
            EXPECT_FALSE(manager->state().message.isEmpty());
        }
        // When a session is still held, the state returns to signedIn and has no room for the
        // failure, so lastError is where it shows. Without a fixed text, lastError must equal the
        // message in the error state.
        EXPECT_EQ(manager->lastError(), c.message.value_or(manager->state().message));
        EXPECT_FALSE(manager->calendarConnectError());  // sign-in failures leave it alone
        // The token server rows did receive a refresh token from Google, but it must not be kept
        // when the sign-in as a whole fails.
        EXPECT_FALSE(h.calendar->keychain->read());

        // The guard is released: another attempt can run.
        h.grants.push_back({{}, SignInErrorKind::cancelled, {}});
        runTask(manager->signInWithCalendar(h.calendar));
        // One call from the attempt above and one from this retry. If the guard were still held,
        // the retry would return early and the count would stay at 1.
        EXPECT_EQ(h.grantCalls, 2);
    }
}

// Once the token server accepted the user, calendar trouble only shows in calendarConnectError.
TEST(AccountManagerSignIn, CalendarPartFailuresKeepTheUserSignedIn) {
    struct Case {
        const char* name;
        std::function<void(GoogleOAuth::TokenResponse&)> change;
        bool refusingKeychain;
        QString message;
        bool accessStored;
    };
    // A missing scope is treated like a scope without calendar access. In the first three rows the
    // grant is turned down before any of it is stored; only the keyring row gets as far as keeping
    // the access token.
    const Case cases[] = {
        {"no calendar scope", [](GoogleOAuth::TokenResponse& g) { g.scope = QStringLiteral("openid email profile"); },
         false, QStringLiteral("Calendar access wasn't granted - tick the calendar permission when Google asks."),
         false},
        {"no scope at all", [](GoogleOAuth::TokenResponse& g) { g.scope.reset(); }, false,
         QStringLiteral("Calendar access wasn't granted - tick the calendar permission when Google asks."), false},
        {"no refresh token", [](GoogleOAuth::TokenResponse& g) { g.refreshToken.reset(); }, false,
         QStringLiteral("Google didn't return a refresh token - try disconnecting Quillmere in your Google account "
                        "settings, then connect again."),
         false},
        {"keyring refuses", [](GoogleOAuth::TokenResponse&) {}, true,
         QStringLiteral("Couldn't save the calendar connection to the keyring."), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.serveTokenServer();
        auto grant = calendarGrant(QStringLiteral("google-id:u1"));
        c.change(grant);
        h.grants.push_back({grant, {}, {}});

        // The keychain takes ownership below; this plain pointer is kept so the test can still
        // make the backend fail. It is valid only while the keychain lives.
        auto* primary = new platform::keychain::MemorySecretBackend;
        core::InMemorySettings settings;
        account::QuillmereKeychain keychain(std::unique_ptr<platform::keychain::SecretBackend>(primary),
                                            std::make_unique<platform::keychain::EmptySecretBackend>(), settings);
        if (c.refusingKeychain) {
            primary->forceStatus(platform::keychain::MemorySecretBackend::Operation::update,
                                 platform::keychain::kServiceUnavailable);
            // Swapped in before signing in, since the store is handed to that call. The session
            // token still goes to the in-memory store, so only the calendar part can fail.
            h.calendar = std::make_shared<GoogleCalendarTokenStore>(std::make_shared<account::KeychainTokenStore>(
                QStringLiteral("ai.quillmere.roduzu.googlecalendar"), QStringLiteral("refresh-token"), keychain));
        }
        auto manager = h.makeManager();

        // The result covers both halves, so it is false here even though the user ends up signed
        // in. Callers have to look at the state to tell this from a failed sign-in.
        EXPECT_FALSE(runTask(manager->signInWithCalendar(h.calendar)));
        EXPECT_EQ(manager->state(), State::signedIn(userNamed("u1")));
        EXPECT_EQ(manager->calendarConnectError(), c.message);
        EXPECT_FALSE(h.calendar->hasRefreshToken());
        // The access token is kept before the refresh token is written, so it survives that write failing.
        EXPECT_EQ(h.calendar->access.has_value(), c.accessStored);
    }
}

TEST(AccountManagerSignIn, GrantWithoutLifetimeStoresNoExpiry) {
    Harness h;
    h.serveTokenServer();
    auto grant = calendarGrant(QStringLiteral("google-id:u1"));
    // With no lifetime there is nothing to count an expiry from. It must stay unset, and the grant
    // still counts as a success.
    grant.expiresIn.reset();
    h.grants.push_back({grant, {}, {}});
    auto manager = h.makeManager();
    EXPECT_TRUE(runTask(manager->signInWithCalendar(h.calendar)));
    EXPECT_EQ(h.calendar->access, QStringLiteral("google-access"));
    EXPECT_FALSE(h.calendar->accessExpiry);
}

// Without a working keyring the session still works for this run, and the account says it was not saved.
TEST(AccountManagerSignIn, SessionTokenThatCannotBeSavedIsReported) {
    Harness h;
    h.serveTokenServer();
    h.grants.push_back({calendarGrant(QStringLiteral("google-id:u1")), {}, {}});
    auto* primary = new platform::keychain::MemorySecretBackend;
    // Makes the backend refuse updates, which is enough for saving the session token to fail. The
    // calendar store stays in memory, so the error below can come only from the session.
    primary->forceStatus(platform::keychain::MemorySecretBackend::Operation::update,
                         platform::keychain::kServiceUnavailable);
    core::InMemorySettings settings;
    account::QuillmereKeychain keychain(std::unique_ptr<platform::keychain::SecretBackend>(primary),
                                        std::make_unique<platform::keychain::EmptySecretBackend>(), settings);
    auto manager = h.makeManager(std::make_shared<account::KeychainTokenStore>(
        QString::fromLatin1(AccountManager::kService), QString::fromLatin1(AccountManager::kAccount), keychain));
    QSignalSpy errors(manager.get(), &AccountManager::lastErrorChanged);

    runTask(manager->signInWithCalendar(h.calendar));
    EXPECT_TRUE(manager->isSignedIn());
    EXPECT_TRUE(manager->token());
    EXPECT_EQ(manager->lastError(), AccountManager::kTokenNotSavedMessage);
    // A lower bound, because how often the error text changes on the way is not part of the rule.
    EXPECT_GE(errors.count(), 1);
}

// ---- connecting the calendar alone --------------------------------------------------------

TEST(AccountManagerCalendar, ConnectTable) {
    struct Case {
        const char* name;
        std::optional<SignInErrorKind> error;
        // Left empty in the rows where consent fails, since there is no grant to alter. Calling an
        // empty std::function would throw, hence the check in the loop.
        std::function<void(GoogleOAuth::TokenResponse&)> change;
        bool result;
        std::optional<QString> message;
    };
    const Case cases[] = {
        {"success", {}, [](GoogleOAuth::TokenResponse&) {}, true, std::nullopt},
        {"cancelled", SignInErrorKind::cancelled, {}, false, std::nullopt},
        {"denied",
         SignInErrorKind::accessDenied,
         {},
         false,
         GoogleSignIn::SignInError(SignInErrorKind::accessDenied).description()},
        {"no refresh token",
         {},
         [](GoogleOAuth::TokenResponse& g) { g.refreshToken.reset(); },
         false,
         QStringLiteral("Google didn't return a refresh token - try disconnecting the app in your Google account "
                        "settings, then reconnect.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        const QString held = h.tokenFor("u1", Harness::kDay);
        h.store->write(held);
        auto manager = h.makeManager();
        const State before = manager->state();
        // The grant belongs to another user on purpose: connecting a calendar from a different
        // Google account must not change who is signed in.
        auto grant = calendarGrant(QStringLiteral("google-id:other"));
        if (c.change) c.change(grant);
        // A step carries either an answer or an error, so the grant is left out when the row has
        // an error.
        h.grants.push_back({c.error ? std::nullopt : std::optional(grant), c.error, {}});

        EXPECT_EQ(runTask(manager->connectGoogleCalendar(h.calendar)), c.result);
        EXPECT_EQ(manager->calendarConnectError(), c.message);
        EXPECT_EQ(h.calendar->hasRefreshToken(), c.result);
        // The session is never touched.
        EXPECT_EQ(manager->state(), before);
        EXPECT_EQ(manager->token(), held);
        EXPECT_EQ(h.store->read(), held);
        // Connecting the calendar needs no token server at all, which is why this test sets up no
        // route for it.
        EXPECT_EQ(h.requests("/api/auth/google"), 0);
    }
}

TEST(AccountManagerCalendar, SecondConnectWhileOneRunsReturnsFalse) {
    Harness h;
    Gate gate;
    // The identity token can be any text here, because connecting the calendar alone doesn't send
    // it anywhere.
    h.grants.push_back({calendarGrant(QStringLiteral("x")), {}, &gate});
    auto manager = h.makeManager();
    bool done = false;
    // Parameters instead of captures again, so the coroutine keeps its own copies after the lambda
    // is gone. The first call's result is dropped; the stored refresh token below shows that it
    // succeeded.
    [](AccountManager* m, std::shared_ptr<GoogleCalendarTokenStore> c, bool* d) -> QCoro::Task<> {
        co_await m->connectGoogleCalendar(c);
        *d = true;
    }(manager.get(), h.calendar, &done);
    EXPECT_FALSE(runTask(manager->connectGoogleCalendar(h.calendar)));
    gate.open();
    ASSERT_TRUE(Harness::settle([&] { return done; }));
    EXPECT_EQ(h.grantCalls, 1);
    EXPECT_TRUE(h.calendar->hasRefreshToken());
}

// ---- sign-out -------------------------------------------------------------------------------

TEST(AccountManagerSignOut, ForgetsTheSessionButNotTheCalendar) {
    Harness h;
    h.store->write(h.tokenFor("u1", Harness::kDay));
    h.calendar->keychain->write(QStringLiteral("google-refresh"));
    h.calendar->access = QStringLiteral("google-access");
    auto manager = h.makeManager();
    ASSERT_TRUE(manager->isSignedIn());
    // Restoring a session may already have started an upload, so the count is compared with this
    // baseline and not with zero.
    const int flushes = int(h.flushedTokens.size());

    manager->signOut();
    EXPECT_EQ(manager->state(), State::signedOut());
    EXPECT_FALSE(manager->token());
    EXPECT_FALSE(AccountManager::currentToken());
    EXPECT_FALSE(h.store->read());
    EXPECT_FALSE(manager->expectsSession());
    EXPECT_FALSE(manager->sessionUserID());
    EXPECT_EQ(h.calendar->keychain->read(), QStringLiteral("google-refresh"));
    EXPECT_EQ(h.calendar->access, QStringLiteral("google-access"));
    // Uploads are started from queued work. Without this turn of the event loop, the check below
    // could pass only because an upload had not run yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(h.flushedTokens.size(), flushes);  // no crash upload without a token
}

// The token box is read from other threads while the main thread changes it.
TEST(AccountManagerTokenBox, ReadableFromOtherThreads) {
    Harness h;
    h.serveTokenServer();
    auto manager = h.makeManager();
    std::atomic<bool> stop = false;
    std::atomic<int> reads = 0;
    // No ASSERT may stand between here and the join: it would return early, and destroying a
    // std::thread that is still joinable ends the whole program.
    std::thread reader([&] {
        while (!stop) {
            std::optional<QString> t = AccountManager::currentToken();
            if (t && !t->isEmpty()) ++reads;
        }
    });
    // Each round fills the box with a new token and empties it again, for users u0 to u19, so the
    // reader meets both changes many times.
    for (int i = 0; i < 20; ++i) {
        h.grants.push_back({calendarGrant(QStringLiteral("google-id:u%1").arg(i)), {}, {}});
        runTask(manager->signInWithCalendar(h.calendar));
        manager->signOut();
    }
    // Has to come before the join, as the reader loops until it sees this flag.
    stop = true;
    reader.join();
    EXPECT_FALSE(AccountManager::currentToken());
}

// ---- the real keyring across a restart ---------------------------------------------------

TEST(AccountManagerKeyring, SessionSurvivesARestartInTheSecretService) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
    core::InMemorySettings settings;
    account::QuillmereKeychain keychain(platform::keychain::makeLibsecretBackend(),
                                        std::make_unique<platform::keychain::EmptySecretBackend>(), settings);
    // A random name keeps the test away from the real session item and from other runs that use
    // the same keyring.
    const QString service = QStringLiteral("ai.quillmere.test.session.") + core::text::uuidText(QUuid::createUuid());
    // Each call makes a new store object for the same item, so the managers share nothing but what
    // is in the keyring.
    auto item = [&] {
        return std::make_shared<account::KeychainTokenStore>(service, QStringLiteral("token-server"), keychain);
    };

    Harness h;
    h.serveTokenServer();
    h.grants.push_back({calendarGrant(QStringLiteral("google-id:u1")), {}, {}});
    QString token;
    {
        // The inner scope destroys the first manager before the second is made, as a restart
        // would. The token is copied out first for the comparison.
        auto first = h.makeManager(item());
        ASSERT_TRUE(runTask(first->signInWithCalendar(h.calendar)));
        token = *first->token();
    }

    // The next launch reads what the first one stored.
    auto second = h.makeManager(item());
    // The restored user is built from the token's claims, which hold just the id and the email.
    // The name came with the sign-in answer and is not stored, so userNamed would not match here.
    EXPECT_EQ(second->state(), State::signedIn(SessionUser{"u1", "u1@example.com", {}, {}, {}}));
    EXPECT_EQ(second->token(), token);

    // Signing out also removes the item, so the test leaves no entry behind in the keyring.
    second->signOut();
    auto third = h.makeManager(item());
    EXPECT_EQ(third->state(), State::signedOut());
    EXPECT_FALSE(item()->read());
}

// ---- the whole road through the browser -----------------------------------------------------

// The real GoogleSignIn with a stand-in browser that follows Google's redirect.
TEST(AccountManagerSignIn, ThroughTheBrowserAndGoogle) {
    Harness h;
    h.serveTokenServer();
    h.server.route(
        "POST", QStringLiteral("/google/token"),
        FakeResponse::json(200, QStringLiteral(R"({"id_token":"google-id:u7","access_token":"at",)"
                                               R"("refresh_token":"rt","expires_in":3600,"scope":"openid %1"})")
                                    .arg(QString::fromLatin1(GoogleOAuth::kCalendarScope))
                                    .toUtf8()));
    // The browser gets a client of its own, apart from the one the app side uses. It is declared
    // before the manager because the browser callback keeps a reference to it.
    core::HttpClient browserHttp;
    AccountManager::Dependencies d = h.dependencies();
    // Without a scripted grant the manager goes through the real GoogleSignIn, which uses the
    // signIn settings below.
    d.googleGrant = nullptr;
    d.signIn.http = &h.http;
    d.signIn.endpoints = h.googleEndpoints();
    d.signIn.openBrowser = [&browserHttp](const QUrl& url, const account::SignInDependencies::OpenFailed&) {
        const QUrlQuery q(url);
        // The address is percent-encoded inside the query, so it is fully decoded before it is
        // parsed as a URL of its own.
        QUrl redirect(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        // Sends back the state value from the request, as Google does, so the sign-in can match
        // the answer to its own attempt. The code is a fixed text that is looked for at the end.
        redirect.setQuery(QStringLiteral("state=%1&code=c0de").arg(q.queryItemValue(QStringLiteral("state"))));
        // The visit waits for the next turn of the event loop, so this callback returns first, as
        // it would with a separate browser. The address is captured by value because the local
        // variable is gone by then.
        QTimer::singleShot(0, [&browserHttp, redirect] {
            core::HttpRequest visit;
            visit.url = redirect;
            browserHttp.send(visit);
        });
    };
    // Built directly because makeManager would use the scripted dependencies.
    AccountManager manager(h.store, account::TokenServerClient(h.config(), h.http), std::move(d));

    EXPECT_TRUE(runTask(manager.signInWithCalendar(h.calendar)));
    EXPECT_EQ(manager.state().user->id, QStringLiteral("u7"));
    EXPECT_EQ(h.calendar->keychain->read(), QStringLiteral("rt"));
    auto exchange = h.server.requests("POST", QStringLiteral("/google/token"));
    ASSERT_EQ(exchange.size(), 1);
    // The code travelled from the redirect through the sign-in to Google's token endpoint, which
    // ties the two halves of the road together.
    EXPECT_TRUE(exchange[0].body.contains("code=c0de"));
}
