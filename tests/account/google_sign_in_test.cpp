/*
 * Drives a whole browser sign-in on the local machine: a fake browser takes the authorization
 * address, reads the redirect address and state from it and visits the real loopback listener,
 * while a fake HTTP server answers the token exchange. The SignIn fixture hands both, with a
 * recording waiting window, to the attempt as its dependencies. An attempt opens the address,
 * waits for a callback with its own state and then posts the code; the tests stop it at different
 * points and check what was opened, sent, shown and logged. The later tests use the listener
 * alone, with raw sockets where timing or the number of connections matters.
 */
#include "account/GoogleSignIn.h"
#include "account/LoopbackRedirectListener.h"
#include "core/Log.h"
#include "fakes/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using account::GoogleOAuth;
using account::GoogleSignIn;
using account::LoopbackRedirectListener;
using fakes::FakeHttpServer;
using fakes::FakeResponse;
using testsupport::runTask;
using SignInError = GoogleSignIn::SignInError;

namespace {

const QString kSignInClient = QStringLiteral("1234-abc.apps.googleusercontent.com");

// Stands in for the user's browser: remembers what it was asked to open and,
// when told how, follows redirects to the loopback listener, one after another.
struct FakeBrowser {
    // The browser's own client, apart from the one that the sign-in uses for its token exchange.
    core::HttpClient http;
    QList<QUrl> opened;
    bool canOpen = true;
    // Each builds the query of one redirect from the authorization address's query.
    QList<std::function<QString(const QUrlQuery&)>> redirects;
    // One result for each redirect visited, in the order of the visits, whether it was answered or
    // failed.
    QList<core::HttpResult> pages;
    // Visits not yet finished: raised before the timer is set and lowered after the last page is
    // stored. Once a visit has been scheduled, zero means that pages is complete.
    int visiting = 0;

    // The client must outlive its requests: let the pages in flight arrive.
    ~FakeBrowser() {
        testsupport::waitUntil([this] { return visiting == 0; });
    }

    void open(const QUrl& url, const account::SignInDependencies::OpenFailed& failed) {
        opened.append(url);
        if (!canOpen) {
            // Reported before open() returns, so a test can look at the waiting window straight
            // after starting the grant.
            failed(QStringLiteral("no web browser was found on this computer"));
            return;
        }
        if (!redirects.isEmpty()) {
            const QUrlQuery authorize(url);
            // The redirect address is percent-encoded inside the authorization query; full
            // decoding turns it back into an address to which a query can be appended.
            const QString base = authorize.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
            // The addresses are built now and carried along as a copy, so a test may change
            // redirects for its next attempt while this visit still runs.
            QList<QUrl> urls;
            for (const auto& redirect : std::as_const(redirects)) urls.append(QUrl(base + '?' + redirect(authorize)));
            ++visiting;
            // Starts from the event loop, after open() has returned, so that no redirect arrives
            // while the sign-in is still inside its call to the browser.
            QTimer::singleShot(0, [this, urls] { visitInOrder(urls); });
        }
    }
    // Takes the list by value: the coroutine keeps its own copy across each co_await, when the
    // timer's lambda and its capture may be gone. One page is fetched at a time, so pages[i]
    // belongs to redirect i.
    QCoro::Task<> visitInOrder(QList<QUrl> urls) {
        for (const QUrl& url : urls) {
            core::HttpRequest request;
            request.url = url;
            pages.append(co_await http.send(request));
        }
        --visiting;
    }
};

// Counts what the sign-in tells its waiting window and keeps the two callbacks, so that a test
// presses Cancel or "Open again" by calling cancel() or reopen().
struct FakeWaitingUI : account::SignInWaitingUI {
    int shown = 0;
    int closed = 0;
    QUrl address;
    int waitLimitMs = 0;
    QStringList openFailures;
    std::function<void()> cancel;
    std::function<void()> reopen;
    void showWaiting(const QUrl& a, int limit, std::function<void()> c, std::function<void()> r) override {
        ++shown;
        address = a;
        waitLimitMs = limit;
        cancel = std::move(c);
        reopen = std::move(r);
    }
    void showOpenFailed(const QString& reason) override { openFailures.append(reason); }
    void closeWaiting() override { ++closed; }
};

// The state is base64url text, in which nothing needs percent-encoding, so the default decoding
// returns it unchanged.
QString stateOf(const QUrlQuery& q) { return q.queryItemValue(QStringLiteral("state")); }

// A redirect with the attempt's own state followed by `rest`.
std::function<QString(const QUrlQuery&)> withState(const char* rest) {
    // `rest` is empty or starts with '&', as in "&code=c", because it follows the state directly.
    // The lambda keeps just the pointer, so the text must outlive it, as a string literal does.
    return [rest](const QUrlQuery& q) { return QStringLiteral("state=") + stateOf(q) + QString::fromUtf8(rest); };
}
// Leaves the authorization address out of account, as a redirect from someone who doesn't know the
// attempt's state would.
std::function<QString(const QUrlQuery&)> fixed(const char* query) {
    return [query](const QUrlQuery&) { return QString::fromUtf8(query); };
}

// Starts an attempt that goes on while the test does; how it ended lands in
// `kind` (and `message`).
QCoro::Task<> grantUntilItEnds(GoogleSignIn& signIn, std::optional<SignInError::Kind>& kind,
                               QString* message = nullptr) {
    // A QCoro task starts at once and runs to its first suspension within the caller's statement,
    // so the window and the browser can be checked right after the call. Dropping the returned
    // task doesn't stop it; `kind` and `message` are written later and must outlive the attempt.
    try {
        co_await signIn.grant(true);
    } catch (const SignInError& e) {
        // Success leaves `kind` empty, so a value always means that the attempt ended with a
        // SignInError.
        kind = e.kind();
        if (message) *message = e.description();
    }
}

struct SignIn : ::testing::Test {
    FakeHttpServer google;
    core::HttpClient http;
    // Shared, because deps() copies the pointer into the openBrowser callback: the browser lives
    // on as long as an attempt can still call it.
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    FakeWaitingUI ui;

    void SetUp() override {
        ASSERT_TRUE(google.isListening());
        // The log store belongs to the whole process; entries from earlier tests would spoil the
        // counts made here.
        core::LogStore::shared().clear();
    }

    account::SignInDependencies deps() {
        account::SignInDependencies d;
        d.openBrowser = [b = browser](const QUrl& url, account::SignInDependencies::OpenFailed failed) {
            b->open(url, failed);
        };
        // Plain pointers to members of the fixture, so a GoogleSignIn built from these
        // dependencies must not outlive the test.
        d.waitingUI = &ui;
        d.http = &http;
        // The authorization address is just handed to the fake browser, which takes it apart
        // without requesting it. That is why tests can expect google.requests() to be empty even
        // after the browser was opened.
        d.endpoints = {google.url("/o/oauth2/v2/auth"), google.url("/token"), google.baseUrl()};
        return d;
    }

    // Runs a grant and returns its tokens, or throws what it threw.
    GoogleOAuth::TokenResponse grant(account::SignInDependencies d) {
        GoogleSignIn signIn(kSignInClient, std::move(d));
        // signIn lives in this frame until runTask() returns; destroying it earlier would cancel
        // the grant.
        return runTask(signIn.grant(true));
    }
    GoogleOAuth::TokenResponse grant() { return grant(deps()); }

    SignInError::Kind failureKind() {
        try {
            grant();
        } catch (const SignInError& e) {
            return e.kind();
        }
        // ADD_FAILURE() doesn't leave the function, so a kind must still be returned. The test has
        // failed by then, whatever the caller compares it with.
        ADD_FAILURE() << "the grant succeeded";
        return SignInError::Kind::noIDToken;
    }
};

TEST_F(SignIn, SuccessfulGrantExchangesTheCodeWithTheVerifier) {
    google.route(
        "POST", "/token",
        FakeResponse::json(200, R"({"id_token":"idt","access_token":"at","refresh_token":"rt","expires_in":3599})"));
    // The escaped slash follows the code through both directions: %2F is decoded to 4/0Abc from
    // the callback and must come out the same from the exchange's form body.
    browser->redirects = {withState("&code=4%2F0Abc&scope=openid")};
    const GoogleOAuth::TokenResponse tokens = grant();
    EXPECT_EQ(tokens.idToken, QStringLiteral("idt"));
    EXPECT_EQ(tokens.refreshToken, QStringLiteral("rt"));
    EXPECT_EQ(ui.shown, 1);
    EXPECT_EQ(ui.closed, 1);

    // The browser got Google's page, asking for a loopback redirect on 127.0.0.1.
    ASSERT_EQ(browser->opened.size(), 1);
    const QUrl authorize = browser->opened[0];
    EXPECT_EQ(authorize.path(), QStringLiteral("/o/oauth2/v2/auth"));
    const QUrlQuery asked(authorize);
    const QUrl redirect(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    EXPECT_EQ(redirect.scheme(), QStringLiteral("http"));
    EXPECT_EQ(redirect.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(redirect.path(), QStringLiteral("/oauth2redirect"));
    EXPECT_EQ(stateOf(asked).size(), 43);

    // The browser was told it may close the tab.
    ASSERT_TRUE(testsupport::waitUntil([&] { return browser->visiting == 0; }));
    ASSERT_EQ(browser->pages.size(), 1);
    ASSERT_TRUE(browser->pages[0].hasResponse());
    EXPECT_EQ(browser->pages[0].response()->status, 200);
    EXPECT_TRUE(browser->pages[0].response()->body.contains("You can close this tab"));

    // The exchange proves the verifier behind the challenge and repeats the redirect address.
    const auto sent = google.requests("POST", "/token");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].header("content-type"), "application/x-www-form-urlencoded");
    const QUrlQuery form(QString::fromUtf8(sent[0].body));
    const QString verifier = form.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded);
    EXPECT_EQ(verifier.size(), 86);
    // Hashing the verifier that was sent must give the challenge that the browser got earlier. A
    // second pair made for the exchange would fail here.
    EXPECT_EQ(GoogleOAuth::PKCE(verifier).challenge, asked.queryItemValue(QStringLiteral("code_challenge")));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded), QStringLiteral("4/0Abc"));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded), redirect.toString());
    EXPECT_EQ(form.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
    // The verifier is the proof in this exchange, so no client secret may appear in it.
    EXPECT_FALSE(form.hasQueryItem(QStringLiteral("client_secret")));

    // The listener accepted its one callback and is gone.
    core::HttpRequest again;
    again.url = redirect;
    // A closed port refuses the connection, which gives a transport error. A listener that was
    // still there and merely turned the request down would give an HTTP status instead.
    const core::HttpResult late = runTask(http.send(again));
    ASSERT_FALSE(late.hasResponse());
    EXPECT_EQ(late.error()->kind(), core::TransportErrorKind::cannotConnect);
}

TEST_F(SignIn, AnswerWithoutIdentityTokenIsReturnedAsIs) {
    google.route("POST", "/token", FakeResponse::json(200, R"({"access_token":"at"})"));
    browser->redirects = {withState("&code=c")};
    const GoogleOAuth::TokenResponse tokens = grant();
    // A missing identity token is no error to grant(); its caller has to check idToken.
    EXPECT_FALSE(tokens.idToken.has_value());
    EXPECT_EQ(tokens.accessToken, QStringLiteral("at"));
}

TEST_F(SignIn, CancelInTheWaitingWindowEndsTheAttempt) {
    GoogleSignIn signIn(kSignInClient, deps());
    std::optional<SignInError::Kind> kind;
    QString text;
    // No redirects are set, so the attempt stays suspended in its wait and control comes back
    // here.
    grantUntilItEnds(signIn, kind, &text);
    ASSERT_EQ(ui.shown, 1);
    ASSERT_TRUE(ui.reopen);
    ui.reopen();
    EXPECT_EQ(browser->opened.size(), 2);
    // "Open again" must reuse the address: the listener waits for the state in the first one, and
    // a new state would be answered 400.
    EXPECT_EQ(browser->opened[0], browser->opened[1]);
    ui.cancel();
    ASSERT_TRUE(testsupport::waitUntil([&] { return kind.has_value(); }));
    EXPECT_EQ(*kind, SignInError::Kind::cancelled);
    EXPECT_EQ(text, QStringLiteral("Sign-in was cancelled."));
    EXPECT_TRUE(google.requests().isEmpty());
}

TEST_F(SignIn, DroppingTheAttemptEndsItAsCancelled) {
    // On the heap, so that the test can destroy it while its grant is still waiting.
    auto signIn = std::make_unique<GoogleSignIn>(kSignInClient, deps());
    std::optional<SignInError::Kind> kind;
    grantUntilItEnds(*signIn, kind);
    ASSERT_EQ(browser->opened.size(), 1);
    const QUrl redirect(
        QUrlQuery(browser->opened[0]).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    // Destroying the object must wake the suspended grant with an error instead of leaving it
    // waiting for ever. The checks below see all its traces go: the grant ends, the window closes
    // and the port stops answering.
    signIn.reset();
    ASSERT_TRUE(testsupport::waitUntil([&] { return kind.has_value(); }));
    EXPECT_EQ(*kind, SignInError::Kind::cancelled);
    EXPECT_EQ(ui.closed, 1);

    core::HttpRequest late;
    late.url = redirect;
    const core::HttpResult result = runTask(http.send(late));
    ASSERT_FALSE(result.hasResponse());
    EXPECT_EQ(result.error()->kind(), core::TransportErrorKind::cannotConnect);
}

TEST_F(SignIn, ErrorRedirectsCountOnlyWithTheAttemptsState) {
    struct Case {
        const char* rest;
        SignInError::Kind kind;
        const char* logged;
    };
    // access_denied has a kind of its own. invalid_scope ends as noCode although that redirect
    // also carries a code, so an error takes precedence over a code.
    const Case cases[] = {
        {"&error=access_denied", SignInError::Kind::accessDenied, "Google returned error=access_denied"},
        {"&error=invalid_scope&code=c", SignInError::Kind::noCode, "Google returned error=invalid_scope"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that finding exactly one entry also proves that the two
        // foreign errors were not logged.
        core::LogStore::shared().clear();
        // Errors from whoever found the port come first; they do not end the attempt.
        browser->redirects = {fixed("error=access_denied&state=not-the-state"), fixed("error=access_denied"),
                              withState(c.rest)};
        browser->pages.clear();
        EXPECT_EQ(failureKind(), c.kind) << c.rest;
        const auto entries = core::LogStore::shared().entries();
        ASSERT_EQ(entries.size(), 1u) << c.rest;
        EXPECT_EQ(entries[0].area, core::Log::auth().tag());
        EXPECT_EQ(entries[0].level, core::LogLevel::error);
        EXPECT_EQ(entries[0].message, QString::fromUtf8(c.logged));
        // The grant can fail before the browser has read its last page, so the pages are counted
        // after the visits have ended.
        ASSERT_TRUE(testsupport::waitUntil([&] { return browser->visiting == 0; }));
        ASSERT_EQ(browser->pages.size(), 3);
        EXPECT_EQ(browser->pages[0].response()->status, 400);
        EXPECT_EQ(browser->pages[1].response()->status, 400);
        EXPECT_EQ(browser->pages[2].response()->status, 200);
    }
    EXPECT_TRUE(google.requests().isEmpty());
    EXPECT_EQ(SignInError(SignInError::Kind::accessDenied).description(),
              QStringLiteral("Google denied access. If this app is still in Testing, this account must be added as a "
                             "test user in the Google Cloud console; calendar access also needs app verification."));
}

// Any local program or page can find the port: a redirect without the
// attempt's state is answered 400 and the attempt goes on waiting.
TEST_F(SignIn, RedirectsWithoutTheAttemptsStateDoNotEndIt) {
    google.route("POST", "/token", FakeResponse::json(200, R"({"id_token":"idt"})"));
    // The first four must be refused: a wrong state, no state, an empty query and a state without
    // a value. Just the fifth has the attempt's own state.
    browser->redirects = {fixed("state=forged&code=abc"), fixed("code=abc"), fixed(""), fixed("state&code=abc"),
                          withState("&code=real")};
    EXPECT_EQ(grant().idToken, QStringLiteral("idt"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return browser->visiting == 0; }));
    ASSERT_EQ(browser->pages.size(), 5);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(browser->pages[i].hasResponse()) << i;
        EXPECT_EQ(browser->pages[i].response()->status, 400) << i;
    }
    EXPECT_EQ(browser->pages[4].response()->status, 200);
    const auto sent = google.requests("POST", "/token");
    ASSERT_EQ(sent.size(), 1);
    // The refused redirects carried the code abc, so this shows that none of theirs was exchanged.
    EXPECT_EQ(QUrlQuery(QString::fromUtf8(sent[0].body)).queryItemValue(QStringLiteral("code")),
              QStringLiteral("real"));
}

TEST_F(SignIn, TheAttemptsStateWithoutACodeGivesNoCode) {
    // A matching state ends the wait even without a usable code: the attempt fails with noCode
    // instead of waiting for a better redirect.
    for (const char* rest : {"", "&code", "&scope=openid"}) {
        browser->redirects = {withState(rest)};
        EXPECT_EQ(failureKind(), SignInError::Kind::noCode) << rest;
    }
    EXPECT_TRUE(google.requests().isEmpty());
}

TEST_F(SignIn, NoClientIdentifierRefusesBeforeAnythingIsOpenedOrSent) {
    // The mark that the message was logged lasts as long as the process, so without this reset an
    // earlier test could have used up the one line counted below.
    GoogleOAuth::forgetMissingClientIDLogged();
    // Two attempts, followed by a silent renewal, give the message three chances to be logged; the
    // count at the end allows one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        GoogleSignIn signIn(QString(), deps());
        try {
            runTask(signIn.grant(true));
            ADD_FAILURE() << "the grant succeeded";
        } catch (const SignInError& e) {
            EXPECT_EQ(e.kind(), SignInError::Kind::noClientID);
            EXPECT_EQ(e.description(),
                      QStringLiteral("This build of Quillmere has no Google client identifier, so it "
                                     "can't sign in with Google. Set GOOGLE_CLIENT_ID to the identifier "
                                     "of a Google OAuth desktop client and start Quillmere again."));
        }
    }
    // Silent renewal refuses as well, without a request.
    EXPECT_EQ(runTask(GoogleOAuth::silentIDToken(QString(), QStringLiteral("1//rt"), http, deps().endpoints)),
              GoogleOAuth::SilentSignIn::refused());
    EXPECT_TRUE(browser->opened.isEmpty());
    EXPECT_EQ(ui.shown, 0);
    EXPECT_TRUE(google.requests().isEmpty());
    // Logged once per run, however often it is tried.
    int lines = 0;
    for (const auto& entry : core::LogStore::shared().entries())
        lines += entry.message.contains(QStringLiteral("no Google client identifier")) ? 1 : 0;
    EXPECT_EQ(lines, 1);
}

TEST_F(SignIn, FailedExchangeCarriesGooglesText) {
    browser->redirects = {withState("&code=c")};
    const QByteArray errorBody = R"({"error":"invalid_grant","error_description":"Bad Request"})";
    struct Case {
        FakeResponse answer;
        QString message;
    };
    // The server's text is passed on when it is readable. FF and FE don't occur in UTF-8, so that
    // answer gives a fixed wording instead, and a 200 that isn't JSON is a failed exchange as
    // well.
    const Case cases[] = {
        {FakeResponse::json(400, errorBody),
         QStringLiteral("Couldn't complete Google sign-in: ") + QString::fromUtf8(errorBody)},
        {FakeResponse::text(500, "\xff\xfe"),
         QStringLiteral("Couldn't complete Google sign-in: token exchange failed")},
        {FakeResponse::json(200, "not json"),
         QStringLiteral("Couldn't complete Google sign-in: unreadable token response")},
    };
    // The browser reads redirects anew at every open(), so the one set above serves all these
    // attempts.
    for (const Case& c : cases) {
        google.route("POST", "/token", c.answer);
        try {
            grant();
            ADD_FAILURE() << "the grant succeeded";
        } catch (const SignInError& e) {
            EXPECT_EQ(e.kind(), SignInError::Kind::exchangeFailed);
            EXPECT_EQ(e.description(), c.message);
        }
    }

    // A broken connection isn't turned into a SignInError: it reaches the caller as a
    // TransportError, so callers of grant() have two types to handle.
    google.route("POST", "/token", FakeResponse::cut());
    EXPECT_THROW(grant(), core::TransportError);
}

// A desktop with no browser: the waiting window says so at once and keeps the
// address to copy; Cancel ends the wait, and the callback that comes after it
// is refused. With no window to say it in, the attempt ends at once.
TEST_F(SignIn, BrowserThatCannotOpenIsSaidInTheWaitingWindow) {
    browser->canOpen = false;
    GoogleSignIn signIn(kSignInClient, deps());
    std::optional<SignInError::Kind> kind;
    grantUntilItEnds(signIn, kind);
    ASSERT_EQ(ui.shown, 1);
    EXPECT_EQ(ui.address, browser->opened.value(0));
    // deps() leaves the limit alone, so the window must be told the listener's own default.
    EXPECT_EQ(ui.waitLimitMs, LoopbackRedirectListener::kWaitLimitMs);
    EXPECT_EQ(ui.openFailures, QStringList{QStringLiteral("no web browser was found on this computer")});
    EXPECT_FALSE(kind.has_value()) << "the attempt ended although the address can still be copied";
    EXPECT_EQ(ui.closed, 0);
    bool logged = false;
    for (const core::LogStore::Entry& e : core::LogStore::shared().entries())
        logged |= e.level == core::LogLevel::error && e.area == QStringLiteral("Auth") &&
                  e.message.contains(QStringLiteral("no web browser was found"));
    EXPECT_TRUE(logged);

    // "Open again" tries once more and says so again.
    ui.reopen();
    EXPECT_EQ(browser->opened.size(), 2);
    EXPECT_EQ(ui.openFailures.size(), 2);

    // Taken from the window's address, the one a user could copy into another browser.
    const QUrl redirect(QUrlQuery(ui.address).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    const QString state = QUrlQuery(ui.address).queryItemValue(QStringLiteral("state"));
    ui.cancel();
    ASSERT_TRUE(testsupport::waitUntil([&] { return kind.has_value(); }));
    EXPECT_EQ(*kind, SignInError::Kind::cancelled);
    EXPECT_EQ(ui.closed, 1);
    core::HttpRequest late;
    // Path, state and code are all right, so this callback would have been accepted during the
    // wait. It fails because cancelling closed the listener.
    late.url = QUrl(redirect.toString() + QStringLiteral("?state=%1&code=c").arg(state));
    const core::HttpResult result = runTask(http.send(late));
    ASSERT_FALSE(result.hasResponse());
    EXPECT_EQ(result.error()->kind(), core::TransportErrorKind::cannotConnect);
    EXPECT_TRUE(google.requests().isEmpty());
}

TEST_F(SignIn, BrowserThatCannotOpenWithNoWaitingWindowIsCouldNotPresent) {
    browser->canOpen = false;
    account::SignInDependencies d = deps();
    d.waitingUI = nullptr;
    try {
        grant(std::move(d));
        ADD_FAILURE() << "the grant succeeded";
    } catch (const SignInError& e) {
        EXPECT_EQ(e.kind(), SignInError::Kind::couldNotPresent);
    }
    EXPECT_EQ(SignInError(SignInError::Kind::couldNotPresent).description(),
              QStringLiteral("Couldn't open the Google sign-in window. Open the Quillmere window and try again."));
}

// A sign-in that never comes back ends with the listener's time limit.
TEST_F(SignIn, AWaitThatNothingEndsTimesOut) {
    account::SignInDependencies d = deps();
    // Shortens the wait for the test. The message still says 1 minute for these 200 ms, as it
    // speaks in whole minutes and doesn't go down to 0.
    d.waitLimitMs = 200;
    try {
        grant(std::move(d));
        ADD_FAILURE() << "the grant succeeded";
    } catch (const SignInError& e) {
        EXPECT_EQ(e.kind(), SignInError::Kind::timedOut);
        EXPECT_EQ(e.description(), QStringLiteral("Sign-in stopped: nothing came back from Google within 1 minute. "
                                                  "Press Sign in with Google to try again."));
    }
    EXPECT_EQ(ui.closed, 1);
    // The second argument is the number of minutes as text: "10" takes the plural, while the 1
    // above takes the singular.
    EXPECT_EQ(SignInError(SignInError::Kind::timedOut, QStringLiteral("10")).description(),
              QStringLiteral("Sign-in stopped: nothing came back from Google within 10 minutes. Press Sign in with "
                             "Google to try again."));
}

TEST_F(SignIn, FailingRandomSourceStopsBeforeAnythingIsSent) {
    account::SignInDependencies d = deps();
    // Returning false means that no random bytes were supplied. State and verifier must not be
    // guessable, so the attempt has to stop here rather than go on with whatever the buffer holds.
    d.random = [](std::byte*, std::size_t) { return false; };
    try {
        grant(std::move(d));
        ADD_FAILURE() << "the grant succeeded";
    } catch (const SignInError& e) {
        EXPECT_EQ(e.kind(), SignInError::Kind::noSecureRandom);
    }
    EXPECT_TRUE(browser->opened.isEmpty());
    EXPECT_EQ(ui.shown, 0);
}

TEST(SignInRandom, UrlSafeTextOfTheRightLength) {
    const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]+$"));
    QSet<QString> seen;
    for (int i = 0; i < 10; ++i) {
        // The argument counts bytes, not characters. Base64 puts 6 bits into a character, so
        // without padding 64 bytes (512 bits) take 86 characters and 32 bytes (256 bits) take 43.
        const QString verifier = GoogleSignIn::randomURLSafe(64);
        const QString state = GoogleSignIn::randomURLSafe(32);
        EXPECT_EQ(verifier.size(), 86);
        EXPECT_EQ(state.size(), 43);
        EXPECT_TRUE(alphabet.match(verifier).hasMatch()) << verifier.toStdString();
        EXPECT_TRUE(alphabet.match(state).hasMatch()) << state.toStdString();
        seen.insert(verifier);
    }
    // A repeated verifier would make the set smaller than 10; with 64 random bytes in each, that
    // doesn't happen by chance.
    EXPECT_EQ(seen.size(), 10);
    EXPECT_THROW(GoogleSignIn::randomURLSafe(32, [](std::byte*, std::size_t) { return false; }), SignInError);
}

TEST(RedirectListener, ListensOnLoopbackOnlyAndTakesOneCallback) {
    // The argument is the state that a redirect must carry to be accepted.
    LoopbackRedirectListener listener(QStringLiteral("s"));
    ASSERT_TRUE(listener.listen());
    // Bound to the loopback address alone, so other machines can't connect to the port.
    EXPECT_EQ(listener.serverAddress(), QHostAddress(QHostAddress::LocalHost));
    const QUrl redirect(listener.redirectURI());
    EXPECT_EQ(redirect.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(redirect.path(), QStringLiteral("/oauth2redirect"));

    core::HttpClient http;
    // Gives the HTTP status, or -1 if no response came, which is how the last check recognises a
    // closed port.
    auto status = [&](const QString& address) {
        core::HttpRequest request;
        request.url = QUrl(address);
        const core::HttpResult result = runTask(http.send(request));
        return result.hasResponse() ? result.response()->status : -1;
    };
    // Browsers ask for a favicon of their own accord. Another path gets 404, unlike the 400 for a
    // bad redirect, and must not end the wait either.
    EXPECT_EQ(status(QStringLiteral("http://127.0.0.1:%1/favicon.ico").arg(redirect.port())), 404);
    // Someone else's redirect, or one that lost its state, is refused and changes nothing.
    for (const char* query : {"?state=x&code=c", "?code=c", "?error=access_denied", "?state&code=c", ""})
        EXPECT_EQ(status(listener.redirectURI() + QString::fromUtf8(query)), 400) << query;
    // One 404 and five 400s later the listener must still be waiting.
    EXPECT_FALSE(listener.isFinished());

    const QString callback = listener.redirectURI() + QStringLiteral("?state=s&code=c");
    EXPECT_EQ(status(callback), 200);
    ASSERT_TRUE(listener.isFinished());
    EXPECT_EQ(listener.callbackURL(), QUrl(callback));

    EXPECT_EQ(status(callback), -1);  // no longer listening
}

// Idle connections cannot pile up: the newest 16 are kept and older ones are
// dropped, so a flood of them cannot use up the process's file descriptors.
TEST(RedirectListener, IdleConnectionsAreCapped) {
    LoopbackRedirectListener listener(QStringLiteral("s"));
    ASSERT_TRUE(listener.listen());
    const quint16 port = QUrl(listener.redirectURI()).port();

    // Held by pointer, as a QTcpSocket can be neither copied nor moved when the vector grows.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket& socket = *idle.back();
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        // Each connection is complete before the next one starts. This fixes their order of age,
        // on which the check for the newest ones depends.
        ASSERT_TRUE(testsupport::waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    }
    // Counts the sockets from `from` up to but not including `to` that still see their connection
    // as open.
    auto stillOpen = [&](std::size_t from, std::size_t to) {
        std::size_t n = 0;
        for (std::size_t i = from; i < to; ++i) n += idle[i]->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        return n;
    };
    const std::size_t kept = LoopbackRedirectListener::kMaxUnansweredConnections;
    // A socket learns that it was dropped when the event loop runs, so the count is waited for:
    // with 16 of 100 kept, 84 have to close.
    ASSERT_TRUE(testsupport::waitUntil([&] { return stillOpen(0, idle.size()) == kept; }));
    // The count above covers all sockets and this one just the last places. Equal numbers mean
    // that everything still open is among the newest.
    EXPECT_EQ(stillOpen(idle.size() - kept, idle.size()), kept);  // the newest ones
    EXPECT_EQ(listener.unansweredConnections(), int(kept));

    // The real redirect still gets through.
    core::HttpClient http;
    // One connection more than the listener keeps, so an older idle one has to make room for it.
    core::HttpRequest callback;
    callback.url = QUrl(listener.redirectURI() + QStringLiteral("?state=s&code=c"));
    const core::HttpResult page = runTask(http.send(callback));
    ASSERT_TRUE(page.hasResponse());
    EXPECT_EQ(page.response()->status, 200);
    EXPECT_TRUE(listener.isFinished());
}

// A client gets a few seconds to send its request line and headers.
TEST(RedirectListener, ASilentClientIsDroppedAfterTheTimeOut) {
    LoopbackRedirectListener listener(QStringLiteral("s"));
    listener.setRequestTimeoutMs(300);
    ASSERT_TRUE(listener.listen());
    QTcpSocket silent;
    silent.connectToHost(QHostAddress(QHostAddress::LocalHost), QUrl(listener.redirectURI()).port());
    ASSERT_TRUE(testsupport::waitUntil([&] { return listener.unansweredConnections() == 1; }));
    // This ends the request line but lacks the blank line that closes the headers. Although path,
    // state and code are right, an unfinished request must not count as the callback.
    silent.write("GET /oauth2redirect?state=s&code=c HTTP/1.1\r\n");  // never finished
    ASSERT_TRUE(testsupport::waitUntil([&] { return silent.state() == QAbstractSocket::UnconnectedState; }));
    // The dropped client leaves the count too, so it takes up no place among the connections kept.
    EXPECT_EQ(listener.unansweredConnections(), 0);
    EXPECT_FALSE(listener.isFinished());
}

// A request line and headers sent in pieces within the time are read whole.
TEST(RedirectListener, RequestInPiecesIsAnswered) {
    LoopbackRedirectListener listener(QStringLiteral("s"));
    ASSERT_TRUE(listener.listen());
    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), QUrl(listener.redirectURI()).port());
    // Blocks the thread on which the listener runs as well, yet succeeds, because the system
    // completes the connection before the listener takes it.
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("GET /oauth2redirect?state=s&co");
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    // The condition is never true, so this just runs the event loop for 50 ms and lets the
    // listener read the first piece by itself. Without the pause both pieces could arrive as one.
    testsupport::waitUntil([] { return false; }, 50);
    client.write("de=c HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(testsupport::waitUntil([&] { return listener.isFinished(); }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return client.bytesAvailable() > 0; }));
    EXPECT_TRUE(client.readAll().startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(listener.callbackURL()->query(), QStringLiteral("state=s&code=c"));
}

sockaddr_in loopbackAddress(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The socket calls want network byte order: port 8080 must be stored as the bytes 1F 90
    // whatever the machine's own order is.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Other programs' connections to a port, sending nothing: each thread keeps
// 128 open, opening a new one (non-blocking) as soon as one is closed on it,
// for at most two seconds (so that a listener the flood overwhelms fails the
// test instead of hanging it).
class ConnectionFlood {
public:
    ConnectionFlood(quint16 port, int threads) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this, port] { flood(port); });
    }
    ~ConnectionFlood() {
        // Must come before the joins, or they would wait until the flood's two seconds are over.
        // The joins are needed because destroying a thread that is still joinable ends the
        // program.
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }
    // The threads hold a pointer to this object, so it has to stay where it was built. Deleting
    // the copy operations rules out moves too.
    ConnectionFlood(const ConnectionFlood&) = delete;
    ConnectionFlood& operator=(const ConnectionFlood&) = delete;

private:
    // With the four threads used below, up to 4 * 128 = 512 connections are held at a time.
    static constexpr std::size_t kHeld = 128;

    void flood(quint16 port) {
        const sockaddr_in address = loopbackAddress(port);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::vector<pollfd> open;
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            while (open.size() < kHeld) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                // No socket to be had, for instance because the process has no descriptors left:
                // the thread goes on with those it holds and tries again in the next round.
                if (fd < 0) break;
                ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
                // The result of connect() isn't looked at: a non-blocking one normally reports
                // that it is in progress, and a refusal shows up in the poll below.
                open.push_back({fd, POLLIN, 0});
            }
            ::poll(open.data(), open.size(), 1);
            // Closed or refused on the other side: make room for a new one.
            std::erase_if(open, [](const pollfd& p) {
                // The flood sends no request and expects no answer, so something to read is taken
                // as the listener having closed the connection.
                if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return false;
                ::close(p.fd);
                return true;
            });
        }
        for (const pollfd& p : open) ::close(p.fd);
    }

    // Atomic, because the destructor sets it while the flood's threads read it.
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// What a browser does with the redirect: one write of the request line and
// headers, then the answer read to its end. The answer's status line, or
// nothing when no answer came (each step gives up after 3 s).
std::optional<QByteArray> visitLikeABrowser(quint16 port, const QByteArray& target) {
    // Blocking, unlike the flood's sockets. It must therefore run on a thread other than the
    // listener's, which has to be free to answer.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // Three seconds and no microseconds. On Linux the limit for sending covers connect() as well,
    // so no step can hang.
    const timeval patience{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const sockaddr_in address = loopbackAddress(port);
    std::optional<QByteArray> status;
    // A failure from here on leaves status empty and goes on to the close below, so the descriptor
    // is released on these paths too.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                                   "\r\nUser-Agent: Browser\r\nAccept: text/html\r\n\r\n";
        QByteArray answer;
        // A partial write counts as no visit. MSG_NOSIGNAL turns a connection closed by the
        // listener into a failed send; otherwise SIGPIPE could end the whole test program.
        if (::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
            char chunk[4096];
            // recv() gives 0 when the listener closes the connection and a negative number on a
            // reset or time-out. Either ends the loop, and what was read so far is kept.
            ssize_t n = 0;
            while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, n);
        }
        // Without a line end the status line may have been cut short, so it counts as no answer.
        if (answer.contains("\r\n")) status = answer.left(answer.indexOf("\r\n"));
    }
    ::close(fd);
    return status;
}

// While the program is busy elsewhere (the listener takes no connection),
// the system holds a burst of them for it instead of refusing the newest.
TEST(RedirectListener, ABurstOfConnectionsWaitsForTheListener) {
    // The system cuts the queue length that a listener asks for down to this number; below 200 the
    // burst couldn't be held whatever the listener did. If the file can't be opened, the test runs
    // all the same.
    QFile limit(QStringLiteral("/proc/sys/net/core/somaxconn"));
    if (limit.open(QIODevice::ReadOnly) && limit.readAll().trimmed().toInt() < 200)
        GTEST_SKIP() << "the system caps a listener's queue below 200";
    LoopbackRedirectListener listener(QStringLiteral("s"));
    ASSERT_TRUE(listener.listen());
    const sockaddr_in address = loopbackAddress(QUrl(listener.redirectURI()).port());
    std::vector<pollfd> burst;
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        burst.push_back({fd, POLLOUT, 0});
    }
    // Each is established at once; one the system refused to queue would
    // wait a second before trying again.
    int held = 0;
    // At most 29 pauses of 10 ms, about 0.3 s, stay well below the second after which a refused
    // connection would be tried again. A late success therefore can't pass for a queued one.
    for (int look = 0; look < 30 && held < 200; ++look) {
        // A plain sleep and not waitUntil(): running the event loop would let the listener take
        // connections, and the test would no longer measure the queue.
        if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::poll(burst.data(), nfds_t(burst.size()), 0);
        held = int(std::count_if(burst.begin(), burst.end(), [](const pollfd& p) {
            // A failed connection can be reported as writable too, so POLLOUT counts just when
            // neither error flag comes with it.
            return (p.revents & (POLLOUT | POLLERR | POLLHUP)) == POLLOUT;
        }));
    }
    for (const pollfd& p : burst) ::close(p.fd);
    EXPECT_EQ(held, 200);
}

// Other local programs may flood the listener with connections that send
// nothing; the browser's redirect still gets through, every time.
TEST(RedirectListener, TheRedirectGetsThroughAConnectionFlood) {
    int completed = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE(attempt);
        const QString state = QStringLiteral("state-%1").arg(attempt);
        LoopbackRedirectListener listener(state);
        ASSERT_TRUE(listener.listen());
        const quint16 port = QUrl(listener.redirectURI()).port();
        // Declared after the listener and so destroyed before it: the flood's threads have ended
        // by the time the port closes.
        ConnectionFlood flood(port, 4);
        testsupport::waitUntil([] { return false; }, 100);  // the flood is under way

        // Shared with the browser thread. The status itself isn't atomic, so it may be read here
        // after the join and not before; until then `visited` is what gets polled.
        auto status = std::make_shared<std::optional<QByteArray>>();
        auto visited = std::make_shared<std::atomic<bool>>(false);
        // Needs its own thread: the listener answers from this thread's event loop, so a blocking
        // visit made here would wait for an answer that couldn't be sent.
        std::thread browser([port, target = "/oauth2redirect?state=" + state.toUtf8() + "&code=c", status, visited] {
            *status = visitLikeABrowser(port, target);
            *visited = true;
        });
        // Runs the event loop so that the listener can answer. `visited` is set after a failed
        // visit as well, so this needn't take the full 10 s when no answer comes.
        testsupport::waitUntil([&] { return visited->load(); }, 10000);
        browser.join();
        EXPECT_EQ(status->value_or("no answer").toStdString(), "HTTP/1.1 200 OK");
        EXPECT_TRUE(listener.callbackURL());
        // Counts an attempt when both sides agree: the browser got its 200 and the listener has
        // the callback. A failed expectation above doesn't stop the loop, so the total tells how
        // many of the ten got through.
        if (*status == QByteArray("HTTP/1.1 200 OK") && listener.callbackURL()) ++completed;
    }
    EXPECT_EQ(completed, 10);
}

}  // namespace
