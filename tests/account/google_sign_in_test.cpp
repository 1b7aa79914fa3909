#include "account/GoogleSignIn.h"
#include "account/LoopbackRedirectListener.h"
#include "account/SignInWaitingDialog.h"
#include "core/Log.h"
#include "fakes/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>

using account::GoogleOAuth;
using account::GoogleSignIn;
using account::LoopbackRedirectListener;
using fakes::FakeHttpServer;
using fakes::FakeResponse;
using testsupport::runTask;
using SignInError = GoogleSignIn::SignInError;

namespace {

const QString kClient = QStringLiteral("1234-abc.apps.googleusercontent.com");

// Stands in for the user's browser: remembers what it was asked to open and,
// when told how, follows Google's redirect to the loopback listener.
struct FakeBrowser {
    core::HttpClient http;
    QList<QUrl> opened;
    bool canOpen = true;
    // Builds the redirect's query from the authorization address's query; empty: never redirects.
    std::function<QString(const QUrlQuery&)> redirectQuery;
    std::optional<core::HttpResult> page;

    bool open(const QUrl& url) {
        opened.append(url);
        if (!canOpen) return false;
        if (redirectQuery) {
            const QUrlQuery authorize(url);
            const QUrl redirect(authorize.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded) +
                                QLatin1Char('?') + redirectQuery(authorize));
            QTimer::singleShot(0, [this, redirect] { visit(redirect); });
        }
        return true;
    }
    void visit(QUrl url) {
        [](FakeBrowser* self, QUrl u) -> QCoro::Task<> {
            core::HttpRequest request;
            request.url = u;
            self->page.emplace(co_await self->http.send(request));
        }(this, std::move(url));
    }
};

struct FakeWaitingUI : account::SignInWaitingUI {
    int shown = 0;
    int closed = 0;
    std::function<void()> cancel;
    std::function<void()> reopen;
    void showWaiting(std::function<void()> c, std::function<void()> r) override {
        ++shown;
        cancel = std::move(c);
        reopen = std::move(r);
    }
    void closeWaiting() override { ++closed; }
};

QString stateOf(const QUrlQuery& q) { return q.queryItemValue(QStringLiteral("state")); }

struct SignIn : ::testing::Test {
    FakeHttpServer google;
    core::HttpClient http;
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    FakeWaitingUI ui;

    void SetUp() override {
        ASSERT_TRUE(google.isListening());
        core::LogStore::shared().clear();
    }

    account::SignInDependencies deps() {
        account::SignInDependencies d;
        d.openBrowser = [b = browser](const QUrl& url) { return b->open(url); };
        d.waitingUI = &ui;
        d.http = &http;
        d.endpoints = {google.url("/o/oauth2/v2/auth"), google.url("/token"), google.baseUrl()};
        return d;
    }

    // Runs a grant and returns its tokens, or throws what it threw.
    GoogleOAuth::TokenResponse grant(account::SignInDependencies d) {
        GoogleSignIn signIn(kClient, std::move(d));
        return runTask(signIn.grant(true));
    }
    GoogleOAuth::TokenResponse grant() { return grant(deps()); }

    SignInError::Kind failureKind() {
        try {
            grant();
        } catch (const SignInError& e) {
            return e.kind();
        }
        ADD_FAILURE() << "the grant succeeded";
        return SignInError::Kind::noIDToken;
    }
};

}  // namespace

TEST_F(SignIn, SuccessfulGrantExchangesTheCodeWithTheVerifier) {
    google.route(
        "POST", "/token",
        FakeResponse::json(200, R"({"id_token":"idt","access_token":"at","refresh_token":"rt","expires_in":3599})"));
    browser->redirectQuery = [](const QUrlQuery& q) {
        return QStringLiteral("state=%1&code=4%2F0Abc&scope=openid").arg(stateOf(q));
    };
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
    ASSERT_TRUE(testsupport::waitUntil([&] { return browser->page.has_value(); }));
    ASSERT_TRUE(browser->page->hasResponse());
    EXPECT_EQ(browser->page->response()->status, 200);
    EXPECT_TRUE(browser->page->response()->body.contains("You can close this tab"));

    // The exchange proves the verifier behind the challenge and repeats the redirect address.
    const auto sent = google.requests("POST", "/token");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].header("content-type"), "application/x-www-form-urlencoded");
    const QUrlQuery form(QString::fromUtf8(sent[0].body));
    const QString verifier = form.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded);
    EXPECT_EQ(verifier.size(), 86);
    EXPECT_EQ(GoogleOAuth::PKCE(verifier).challenge, asked.queryItemValue(QStringLiteral("code_challenge")));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded), QStringLiteral("4/0Abc"));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded), redirect.toString());
    EXPECT_EQ(form.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
    EXPECT_FALSE(form.hasQueryItem(QStringLiteral("client_secret")));

    // The listener accepted its one callback and is gone.
    core::HttpRequest again;
    again.url = redirect;
    const core::HttpResult late = runTask(http.send(again));
    ASSERT_FALSE(late.hasResponse());
    EXPECT_EQ(late.error()->kind(), core::TransportErrorKind::cannotConnect);
}

TEST_F(SignIn, AnswerWithoutIdentityTokenIsReturnedAsIs) {
    google.route("POST", "/token", FakeResponse::json(200, R"({"access_token":"at"})"));
    browser->redirectQuery = [](const QUrlQuery& q) { return QStringLiteral("state=%1&code=c").arg(stateOf(q)); };
    const GoogleOAuth::TokenResponse tokens = grant();
    EXPECT_FALSE(tokens.idToken.has_value());
    EXPECT_EQ(tokens.accessToken, QStringLiteral("at"));
}

TEST_F(SignIn, CancelInTheWaitingWindowEndsTheAttempt) {
    GoogleSignIn signIn(kClient, deps());
    std::optional<SignInError::Kind> kind;
    QString text;
    [](GoogleSignIn& s, std::optional<SignInError::Kind>& out, QString& message) -> QCoro::Task<> {
        try {
            co_await s.grant(true);
        } catch (const SignInError& e) {
            out = e.kind();
            message = e.message();
        }
    }(signIn, kind, text);
    ASSERT_EQ(ui.shown, 1);
    ASSERT_TRUE(ui.reopen);
    ui.reopen();
    EXPECT_EQ(browser->opened.size(), 2);
    EXPECT_EQ(browser->opened[0], browser->opened[1]);
    ui.cancel();
    ASSERT_TRUE(testsupport::waitUntil([&] { return kind.has_value(); }));
    EXPECT_EQ(*kind, SignInError::Kind::cancelled);
    EXPECT_EQ(text, QStringLiteral("Sign-in was cancelled."));
    EXPECT_TRUE(google.requests().isEmpty());
}

TEST_F(SignIn, DroppingTheAttemptEndsItAsCancelled) {
    auto signIn = std::make_unique<GoogleSignIn>(kClient, deps());
    std::optional<SignInError::Kind> kind;
    [](GoogleSignIn& s, std::optional<SignInError::Kind>& out) -> QCoro::Task<> {
        try {
            co_await s.grant(true);
        } catch (const SignInError& e) {
            out = e.kind();
        }
    }(*signIn, kind);
    ASSERT_EQ(browser->opened.size(), 1);
    const QUrl redirect(
        QUrlQuery(browser->opened[0]).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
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

TEST_F(SignIn, ErrorRedirectsAreReportedBeforeTheStateIsChecked) {
    struct Case {
        const char* query;
        SignInError::Kind kind;
        const char* logged;
    };
    const Case cases[] = {
        {"error=access_denied&state=not-the-state", SignInError::Kind::accessDenied,
         "Google returned error=access_denied"},
        {"error=invalid_scope", SignInError::Kind::noCode, "Google returned error=invalid_scope"},
    };
    for (const Case& c : cases) {
        core::LogStore::shared().clear();
        const QString query = QString::fromUtf8(c.query);
        browser->redirectQuery = [query](const QUrlQuery&) { return query; };
        EXPECT_EQ(failureKind(), c.kind) << c.query;
        const auto entries = core::LogStore::shared().entries();
        ASSERT_EQ(entries.size(), 1u) << c.query;
        EXPECT_EQ(entries[0].area, core::Log::auth().tag());
        EXPECT_EQ(entries[0].level, core::LogLevel::error);
        EXPECT_EQ(entries[0].message, QString::fromUtf8(c.logged));
    }
    EXPECT_TRUE(google.requests().isEmpty());
    EXPECT_EQ(SignInError(SignInError::Kind::accessDenied).message(),
              QStringLiteral("Google denied access. If this app is still in Testing, this account must be added as a "
                             "test user in the Google Cloud console; calendar access also needs app verification."));
}

TEST_F(SignIn, MismatchedOrMissingStateGivesNoCode) {
    for (const char* query : {"state=forged&code=abc", "code=abc", ""}) {
        const QString q = QString::fromUtf8(query);
        browser->redirectQuery = [q](const QUrlQuery&) { return q; };
        EXPECT_EQ(failureKind(), SignInError::Kind::noCode) << query;
    }
    EXPECT_TRUE(google.requests().isEmpty());
}

TEST_F(SignIn, FailedExchangeCarriesGooglesText) {
    browser->redirectQuery = [](const QUrlQuery& q) { return QStringLiteral("state=%1&code=c").arg(stateOf(q)); };
    const QByteArray errorBody = R"({"error":"invalid_grant","error_description":"Bad Request"})";
    struct Case {
        FakeResponse answer;
        QString message;
    };
    const Case cases[] = {
        {FakeResponse::json(400, errorBody),
         QStringLiteral("Couldn't complete Google sign-in: ") + QString::fromUtf8(errorBody)},
        {FakeResponse::text(500, "\xff\xfe"),
         QStringLiteral("Couldn't complete Google sign-in: token exchange failed")},
        {FakeResponse::json(200, "not json"),
         QStringLiteral("Couldn't complete Google sign-in: unreadable token response")},
    };
    for (const Case& c : cases) {
        google.route("POST", "/token", c.answer);
        try {
            grant();
            ADD_FAILURE() << "the grant succeeded";
        } catch (const SignInError& e) {
            EXPECT_EQ(e.kind(), SignInError::Kind::exchangeFailed);
            EXPECT_EQ(e.message(), c.message);
        }
    }

    google.route("POST", "/token", FakeResponse::cut());
    EXPECT_THROW(grant(), core::TransportError);
}

TEST_F(SignIn, BrowserThatCannotOpenIsCouldNotPresent) {
    browser->canOpen = false;
    EXPECT_EQ(failureKind(), SignInError::Kind::couldNotPresent);
    EXPECT_EQ(ui.closed, 1);
    EXPECT_EQ(SignInError(SignInError::Kind::couldNotPresent).message(),
              QStringLiteral("Couldn't open the Google sign-in window. Open the Quillmere window and try again."));
}

TEST_F(SignIn, FailingRandomSourceStopsBeforeAnythingIsSent) {
    account::SignInDependencies d = deps();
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
        const QString verifier = GoogleSignIn::randomURLSafe(64);
        const QString state = GoogleSignIn::randomURLSafe(32);
        EXPECT_EQ(verifier.size(), 86);
        EXPECT_EQ(state.size(), 43);
        EXPECT_TRUE(alphabet.match(verifier).hasMatch()) << verifier.toStdString();
        EXPECT_TRUE(alphabet.match(state).hasMatch()) << state.toStdString();
        seen.insert(verifier);
    }
    EXPECT_EQ(seen.size(), 10);
    EXPECT_THROW(GoogleSignIn::randomURLSafe(32, [](std::byte*, std::size_t) { return false; }), SignInError);
}

TEST(RedirectListener, ListensOnLoopbackOnlyAndTakesOneCallback) {
    LoopbackRedirectListener listener;
    ASSERT_TRUE(listener.listen());
    EXPECT_EQ(listener.serverAddress(), QHostAddress(QHostAddress::LocalHost));
    const QUrl redirect(listener.redirectURI());
    EXPECT_EQ(redirect.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(redirect.path(), QStringLiteral("/oauth2redirect"));

    core::HttpClient http;
    core::HttpRequest other;
    other.url = QUrl(QStringLiteral("http://127.0.0.1:%1/favicon.ico").arg(redirect.port()));
    const core::HttpResult notFound = runTask(http.send(other));
    ASSERT_TRUE(notFound.hasResponse());
    EXPECT_EQ(notFound.response()->status, 404);
    EXPECT_FALSE(listener.isFinished());

    core::HttpRequest callback;
    callback.url = QUrl(listener.redirectURI() + QStringLiteral("?state=s&code=c"));
    const core::HttpResult page = runTask(http.send(callback));
    ASSERT_TRUE(page.hasResponse());
    EXPECT_EQ(page.response()->status, 200);
    ASSERT_TRUE(listener.isFinished());
    EXPECT_EQ(listener.callbackURL(), callback.url);

    const core::HttpResult second = runTask(http.send(callback));
    ASSERT_FALSE(second.hasResponse());
    EXPECT_EQ(second.error()->kind(), core::TransportErrorKind::cannotConnect);
}

TEST(SignInWaitingDialog, CancelAndClosingTheWindowCancelOnce) {
    account::SignInWaitingDialog dialog;
    int cancels = 0;
    int reopens = 0;
    dialog.showWaiting([&] { ++cancels; }, [&] { ++reopens; });
    EXPECT_TRUE(dialog.isVisible());
    dialog.reopenButton()->click();
    EXPECT_EQ(reopens, 1);
    dialog.cancelButton()->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(dialog.isVisible());

    // Closed by the attempt itself: no cancel.
    dialog.showWaiting([&] { ++cancels; }, [] {});
    dialog.closeWaiting();
    dialog.reject();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(dialog.isVisible());
}
