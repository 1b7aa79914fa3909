#pragma once
// Google's OAuth 2.0 for installed applications: PKCE (S256), the authorization
// address, the form bodies of the code and refresh grants, reading the
// callback, the token answer, and silent renewal of the identity token.
// No client secret is ever sent: PKCE protects the code.
#include "core/Http.h"
#include "core/Json.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <QCoroTask>

#include <cstdint>
#include <optional>

namespace account {

// Google's addresses; tests point them at a loopback fake.
struct GoogleEndpoints {
    QUrl authEndpoint;   // ".../o/oauth2/v2/auth"
    QUrl tokenEndpoint;  // ".../token"
    QUrl apiBase;        // Google's API host (calendar)

    static GoogleEndpoints standard();
};

class GoogleOAuth {
public:
    struct PKCE {
        QString verifier;
        QString challenge;  // base64url(SHA-256(verifier)) without padding
        explicit PKCE(const QString& verifier);
    };

    struct TokenResponse {
        std::optional<QString> idToken;         // "id_token"
        std::optional<QString> accessToken;     // "access_token"
        std::optional<QString> refreshToken;    // "refresh_token"
        std::optional<std::int64_t> expiresIn;  // "expires_in", seconds
        std::optional<QString> scope;           // "scope", blank-separated

        friend bool operator==(const TokenResponse&, const TokenResponse&) = default;
        static TokenResponse fromJson(const core::Json& j);  // throws core::JsonDecodeError
    };

    // The outcome of a silent renewal.
    struct SilentSignIn {
        enum class Kind { idToken, refused, unreachable };
        Kind kind = Kind::unreachable;
        QString idToken;  // for Kind::idToken

        static SilentSignIn withIDToken(QString token) { return {Kind::idToken, std::move(token)}; }
        static SilentSignIn refused() { return {Kind::refused, {}}; }
        static SilentSignIn unreachable() { return {Kind::unreachable, {}}; }
        friend bool operator==(const SilentSignIn&, const SilentSignIn&) = default;
    };

    static constexpr const char* kClientIDDomain = "apps.googleusercontent.com";
    static constexpr const char* kBaseScopes = "openid email profile";
    static constexpr const char* kCalendarScope = "https://www.googleapis.com/auth/calendar.events.readonly";
    static constexpr const char* kRedirectPath = "/oauth2redirect";
    static constexpr std::int64_t kTimeoutMs = 60000;

    // Google's reversed client identifier, e.g. "com.googleusercontent.apps.1234-abc".
    static QString redirectScheme(const QString& clientID);
    // The reversed-scheme redirect address, scheme + ":/oauth2redirect". The
    // desktop sign-in uses a loopback address instead (GoogleSignIn).
    static QString redirectAddress(const QString& clientID);

    static QUrl authorizeURL(const QString& clientID, const PKCE& pkce, const QString& state, bool calendarAccess,
                             const QString& redirectURI,
                             const GoogleEndpoints& endpoints = GoogleEndpoints::standard());
    static QByteArray tokenExchangeBody(const QString& clientID, const QString& code, const PKCE& pkce,
                                        const QString& redirectURI);
    static QByteArray refreshBody(const QString& clientID, const QString& refreshToken);

    // The value of the first `name` item that has one: an item without "="
    // ("...&code") has no value and counts as absent; "code=" is the empty text.
    static std::optional<QString> queryValue(const QUrlQuery& query, const QString& name);
    // Whether a callback's "state" is `expectedState`.
    static bool hasState(const QUrl& callback, const QString& expectedState);
    // The "code" of a callback whose "state" equals `expectedState`.
    static std::optional<QString> code(const QUrl& callback, const QString& expectedState);

    // Without a client identifier Google can only refuse, so nothing is sent.
    // The sentence for the user, and a log line the first time it is needed.
    static QString missingClientIDMessage();
    static void logMissingClientIDOnce();
    static void forgetMissingClientIDLogged();  // for tests: the next call logs again

    // Never throws: every failure is `refused` or `unreachable`.
    static QCoro::Task<SilentSignIn> silentIDToken(QString clientID, QString refreshToken, core::HttpClient& session,
                                                   GoogleEndpoints endpoints = GoogleEndpoints::standard());

    // base64url without padding.
    static QString base64URL(const QByteArray& bytes);

    GoogleOAuth() = delete;
};

}  // namespace account
