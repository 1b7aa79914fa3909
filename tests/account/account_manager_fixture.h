#pragma once
// A test bed for AccountManager: a virtual clock, a manual wake signal, one
// loopback server playing both the token server (under /api) and Google's token
// endpoint (/google/token), in-memory stores and a scripted Google consent.
#include "account/AccountManager.h"
#include "account/CalendarReauth.h"
#include "account/GoogleCalendarTokenStore.h"
#include "account/SessionJWT.h"
#include "account/TokenStore.h"
#include "core/Clock.h"
#include "core/Http.h"
#include "core/Json.h"
#include "core/Log.h"
#include "fakes/FakeGoogleCalendar.h"
#include "fakes/FakeHttpServer.h"
#include "platform/SleepWakeSignals.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace accounttest {

using account::AccountManager;
using account::AuthResponse;
using account::GoogleCalendarTokenStore;
using account::GoogleOAuth;
using account::GoogleSignIn;
using account::InMemoryTokenStore;
using account::SessionUser;
using fakes::FakeHttpServer;
using fakes::FakeResponse;
using State = AccountManager::State;

inline QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// A session token whose claims name the user and, when given, the expiry.
inline QString sessionToken(const QString& userId, std::optional<double> expUnix, const QString& salt = {}) {
    core::Json claims = core::Json::object();
    claims["userId"] = userId;
    claims["email"] = userId + QStringLiteral("@example.com");
    if (expUnix) claims["exp"] = *expUnix;
    if (!salt.isEmpty()) claims["jti"] = salt;
    return QString::fromLatin1(base64Url(R"({"alg":"HS256","typ":"JWT"})") + '.' +
                               base64Url(QByteArray::fromStdString(core::json::dumpCompact(claims))) + ".c2ln");
}

// Opens when the test says so; a scripted consent can wait for it.
struct Gate {
    bool isOpen = false;
    void open() { isOpen = true; }
};

// One scripted answer of the Google consent.
struct GrantStep {
    std::optional<GoogleOAuth::TokenResponse> response;
    std::optional<GoogleSignIn::SignInError::Kind> error;
    Gate* holdUntil = nullptr;
};

// Google's answer to a consent with calendar access; no identity token when none is given.
[[gnu::noinline]] inline GoogleOAuth::TokenResponse calendarGrant(std::optional<QString> idToken) {
    GoogleOAuth::TokenResponse r;
    r.idToken = idToken;
    r.accessToken = QStringLiteral("google-access");
    r.refreshToken = QStringLiteral("google-refresh");
    r.expiresIn = 3599;
    r.scope = QStringLiteral("openid https://www.googleapis.com/auth/userinfo.email ") +
              QString::fromLatin1(GoogleOAuth::kCalendarScope);
    return r;
}

struct Harness {
    static constexpr double kDay = 86400;

    core::VirtualClock clock;
    core::HttpClient http{clock};
    FakeHttpServer server;
    platform::ManualSleepWakeSignals wake;
    std::shared_ptr<InMemoryTokenStore> store = std::make_shared<InMemoryTokenStore>();
    std::shared_ptr<GoogleCalendarTokenStore> calendar =
        std::make_shared<GoogleCalendarTokenStore>(std::make_shared<InMemoryTokenStore>());
    std::deque<GrantStep> grants;
    int grantCalls = 0;
    QStringList flushedTokens;
    testsupport::LogLines log;

    double now() const { return clock.now().unixSeconds(); }
    QString tokenFor(const QString& user, double secondsLeft, const QString& salt = {}) const {
        return sessionToken(user, now() + secondsLeft, salt);
    }

    account::TokenServerConfig config() const {
        return {server.url(QStringLiteral("/api")), QStringLiteral("1234-abc.apps.googleusercontent.com"),
                QStringLiteral("1.2.3")};
    }
    account::GoogleEndpoints googleEndpoints() const {
        return {server.url(QStringLiteral("/google/auth")), server.url(QStringLiteral("/google/token")),
                server.baseUrl()};
    }

    AccountManager::Dependencies dependencies() {
        AccountManager::Dependencies d;
        d.clock = &clock;
        d.wakeWatcher = &wake;
        d.googleGrant = [this](QString, bool) { return playGrant(this); };
        d.flushCrashReport = [this](const QString& token) { flushedTokens.append(token); };
        return d;
    }

    std::unique_ptr<AccountManager> makeManager(std::shared_ptr<account::TokenStore> tokenStore = nullptr) {
        if (!tokenStore) tokenStore = store;
        return std::make_unique<AccountManager>(tokenStore, account::TokenServerClient(config(), http), dependencies());
    }

    // Keeps the manager fresh with the calendar connection's refresh token.
    void startKeepingFresh(AccountManager& manager, std::int64_t intervalMs = 3600000) {
        manager.startKeepingSessionFresh(
            account::calendarReauth(calendar, config().googleClientID, http, googleEndpoints()), intervalMs);
    }

    // The token server: refreshing answers a renewed token (valid for `renewedFor`)
    // for the user named by the bearer token; signing in maps an identity token
    // "google-id:<user>" to that user.
    void serveTokenServer(double renewedFor = 7 * kDay) {
        server.route("POST", QStringLiteral("/api/auth/refresh"), [this, renewedFor](const fakes::RecordedRequest& r) {
            const QString bearer = QString::fromUtf8(r.header("authorization")).mid(7);
            auto claims = account::SessionJWT::claims(bearer);
            return authAnswer(claims ? claims->userId : QStringLiteral("?"), renewedFor, QStringLiteral("renewed"));
        });
        server.route("POST", QStringLiteral("/api/auth/google"), [this](const fakes::RecordedRequest& r) {
            const QString idToken = QString::fromStdString(core::json::parse(r.body)["idToken"].get<std::string>());
            return authAnswer(idToken.section(QLatin1Char(':'), 1), 7 * kDay, QStringLiteral("signin"));
        });
    }
    FakeResponse authAnswer(const QString& user, double validFor, const QString& salt) {
        AuthResponse answer{tokenFor(user, validFor, salt + QString::number(++issued)),
                            SessionUser{user, user + QStringLiteral("@example.com"), QStringLiteral("Name ") + user,
                                        std::nullopt, std::nullopt},
                            std::nullopt};
        return FakeResponse::json(200, QByteArray::fromStdString(core::json::dumpCompact(answer.toJson())));
    }
    int issued = 0;

    // Google's token endpoint answering a refresh grant with an identity token for `user`.
    void serveGoogle(const QString& user) {
        server.route("POST", QStringLiteral("/google/token"),
                     FakeResponse::json(
                         200, QStringLiteral(R"({"id_token":"google-id:%1","access_token":"a"})").arg(user).toUtf8()));
    }

    // Google's token endpoint handing out "access-1", and an empty primary calendar.
    void serveEmptyCalendar() {
        server.route("POST", QStringLiteral("/google/token"),
                     fakes::FakeGoogleCalendar::tokenAnswer(QStringLiteral("access-1")));
        server.route("GET", fakes::FakeGoogleCalendar::eventsPath(), fakes::FakeGoogleCalendar::eventsAnswer({}));
    }

    int requests(const char* path) const { return int(server.requests("POST", QString::fromLatin1(path)).size()); }

    // Starts keeping fresh and lets the first pass (with any recovery) finish.
    void keepFresh(AccountManager& manager) {
        startKeepingFresh(manager);
        EXPECT_TRUE(settle([&] { return !manager.isRenewing(); }));
    }

    // Runs one keep-fresh pass to its end.
    void pass(AccountManager& manager) { testsupport::runTask(manager.renewSessionIfNeeded(clock.now())); }

    // Lets queued work and loopback requests settle until `done`.
    static bool settle(const std::function<bool()>& done) { return testsupport::waitUntil(done); }

    int logCount(const QString& message) const { return log.count(QStringLiteral("Auth"), message); }

    static QCoro::Task<GoogleOAuth::TokenResponse> playGrant(Harness* h) {
        ++h->grantCalls;
        if (h->grants.empty()) throw GoogleSignIn::SignInError(GoogleSignIn::SignInError::Kind::noCode);
        GrantStep step = h->grants.front();
        h->grants.pop_front();
        while (step.holdUntil && !step.holdUntil->isOpen) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (step.error) throw GoogleSignIn::SignInError(*step.error);
        co_return *step.response;
    }
};

}  // namespace accounttest
