/*
 * Builds the requests and reads the answers of Google's OAuth grants. For an interactive sign-in,
 * GoogleSignIn sends the user to the authorize address, takes the code from the callback and posts
 * the exchange body itself. The silent path runs here from end to end: it posts a refresh token
 * and sorts the result into a token, a refusal or an unreachable server. The only state kept
 * between calls is the flag that limits the missing-identifier log line.
 */
#include "account/GoogleOAuth.h"

#include "core/Log.h"

#include <QCryptographicHash>
#include <QStringList>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>

namespace account {

GoogleEndpoints GoogleEndpoints::standard() {
    return {QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")),
            QUrl(QStringLiteral("https://oauth2.googleapis.com/token")),
            QUrl(QStringLiteral("https://www.googleapis.com"))};
}

// Uses the URL alphabet, so the result needs no escaping in a query: the bytes FB FF give "-_8"
// where plain base64 gives "+/8=".
QString GoogleOAuth::base64URL(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The challenge goes out with the authorize address and the verifier only with the code exchange.
// Google hashes the verifier and compares, so both must come from the same PKCE value.
GoogleOAuth::PKCE::PKCE(const QString& v)
    : verifier(v),
      challenge(base64URL(QCryptographicHash::hash(v.toUtf8(), QCryptographicHash::Sha256))) {}

// Every field may be missing, since the grants return different sets. Callers must check for the
// one they need, as silentIDToken() does with the identity token.
GoogleOAuth::TokenResponse GoogleOAuth::TokenResponse::fromJson(const core::Json& j) {
    using namespace core::json;
    if (!j.is_object()) throw core::JsonDecodeError("", "expected an object");
    TokenResponse r;
    r.idToken = optional<QString>(j, "id_token");
    r.accessToken = optional<QString>(j, "access_token");
    r.refreshToken = optional<QString>(j, "refresh_token");
    r.expiresIn = optional<std::int64_t>(j, "expires_in");
    r.scope = optional<QString>(j, "scope");
    return r;
}

// Cuts the domain off the identifier and puts it in front with its labels reversed:
// "1234-abc.apps.googleusercontent.com" leaves "1234-abc", and the result is
// "com.googleusercontent.apps.1234-abc". An identifier without that domain is kept whole as the
// last part.
QString GoogleOAuth::redirectScheme(const QString& clientID) {
    const QString domain = QString::fromLatin1(kClientIDDomain);
    const QString leading = clientID.split(QLatin1Char('.') + domain).value(0);
    QStringList labels = domain.split(QLatin1Char('.'));
    std::reverse(labels.begin(), labels.end());
    return labels.join(QLatin1Char('.')) + QLatin1Char('.') + leading;
}

QString GoogleOAuth::redirectAddress(const QString& clientID) {
    return redirectScheme(clientID) + QLatin1Char(':') + QString::fromLatin1(kRedirectPath);
}

QUrl GoogleOAuth::authorizeURL(const QString& clientID, const PKCE& pkce, const QString& state, bool calendarAccess,
                               const QString& redirectURI, const GoogleEndpoints& endpoints) {
    QList<std::pair<QString, QString>> items{
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("redirect_uri"), redirectURI},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"),
         calendarAccess ? QString::fromLatin1(kBaseScopes) + QLatin1Char(' ') + QString::fromLatin1(kCalendarScope)
                        : QString::fromLatin1(kBaseScopes)},
        {QStringLiteral("code_challenge"), pkce.challenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("state"), state},
    };
    if (calendarAccess) {
        // Calendar access has to outlast the access token. Offline access asks for a refresh
        // token, and forcing the consent page makes Google issue one even if the user agreed
        // before. Earlier scopes are included so that the new grant covers them too.
        items.append({QStringLiteral("include_granted_scopes"), QStringLiteral("true")});
        items.append({QStringLiteral("access_type"), QStringLiteral("offline")});
        items.append({QStringLiteral("prompt"), QStringLiteral("consent")});
    } else {
        items.append({QStringLiteral("prompt"), QStringLiteral("select_account")});
    }
    QUrl url = endpoints.authEndpoint;
    // The items are already percent-encoded by formEncoded(), so strict mode takes the text as it
    // is and does not try to repair it.
    url.setQuery(QString::fromLatin1(core::http::formEncoded(items)), QUrl::StrictMode);
    return url;
}

// The redirect address must equal the one sent in authorizeURL(), and the verifier must belong to
// that address's challenge, or Google refuses the code.
QByteArray GoogleOAuth::tokenExchangeBody(const QString& clientID, const QString& code, const PKCE& pkce,
                                          const QString& redirectURI) {
    return core::http::formEncoded({
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("code"), code},
        {QStringLiteral("code_verifier"), pkce.verifier},
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("redirect_uri"), redirectURI},
    });
}

QByteArray GoogleOAuth::refreshBody(const QString& clientID, const QString& refreshToken) {
    return core::http::formEncoded({
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
    });
}

// Names and values are compared and returned percent-decoded. An item without a value does not end
// the search: "state&state=ab" gives "ab".
std::optional<QString> GoogleOAuth::queryValue(const QUrlQuery& query, const QString& name) {
    // QUrlQuery gives a null value for an item without "=" and an empty one for "name=".
    for (const auto& [itemName, value] : query.queryItems(QUrl::FullyDecoded))
        if (itemName == name && !value.isNull()) return value;
    return std::nullopt;
}

bool GoogleOAuth::hasState(const QUrl& callback, const QString& expectedState) {
    if (!callback.isValid() || !callback.hasQuery()) return false;
    const std::optional<QString> state = queryValue(QUrlQuery(callback), QStringLiteral("state"));
    return state && *state == expectedState;
}

// The state is checked before the code is read, so a callback from another attempt yields nothing.
// An empty result therefore means either a wrong state or no code; call hasState() to tell them
// apart.
std::optional<QString> GoogleOAuth::code(const QUrl& callback, const QString& expectedState) {
    if (!hasState(callback, expectedState)) return std::nullopt;
    return queryValue(QUrlQuery(callback), QStringLiteral("code"));
}

QString GoogleOAuth::missingClientIDMessage() {
    return QStringLiteral(
        "This build of Quillmere has no Google client identifier, so it can't sign in with Google. Set "
        "GOOGLE_CLIENT_ID to the identifier of a Google OAuth desktop client and start Quillmere again.");
}

namespace {
std::atomic<bool> missingClientIDLogged{false};
}  // namespace

void GoogleOAuth::logMissingClientIDOnce() {
    // The exchange sets the flag and returns its old value in one step, so only one caller logs
    // even when several arrive together.
    if (missingClientIDLogged.exchange(true)) return;
    core::Log::auth().error(
        QStringLiteral("Google sign-in is unavailable: no Google client identifier was built in and GOOGLE_CLIENT_ID "
                       "is not set."));
}

void GoogleOAuth::forgetMissingClientIDLogged() { missingClientIDLogged = false; }

// The split between the two failures matters to AccountManager: `refused` ends the session and
// asks the user to sign in, while `unreachable` keeps it and schedules a retry.
QCoro::Task<GoogleOAuth::SilentSignIn> GoogleOAuth::silentIDToken(QString clientID, QString refreshToken,
                                                                  core::HttpClient& session,
                                                                  GoogleEndpoints endpoints) {
    if (clientID.isEmpty()) {
        logMissingClientIDOnce();
        co_return SilentSignIn::refused();
    }
    core::HttpRequest request;
    request.method = "POST";
    request.url = endpoints.tokenEndpoint;
    request.timeoutMs = kTimeoutMs;
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = refreshBody(clientID, refreshToken);
    const core::HttpResult result = co_await session.send(std::move(request));

    const core::HttpResponse* response = result.response();
    // No response, or one without a real status, means that Google gave no verdict on the token.
    if (!response || response->status <= 0) co_return SilentSignIn::unreachable();
    // Google answers a revoked or expired refresh token with 400 and a client it does not accept
    // with 401; repeating the request would not help. Other failures, such as 429 or 503, may pass
    // and count as unreachable below.
    if (response->status == 400 || response->status == 401) co_return SilentSignIn::refused();
    if (!response->isSuccess()) co_return SilentSignIn::unreachable();
    try {
        const TokenResponse answer = TokenResponse::fromJson(core::json::parse(response->body));
        // A successful answer without an identity token counts as refused, because the token
        // server has nothing to check.
        if (!answer.idToken) co_return SilentSignIn::refused();
        co_return SilentSignIn::withIDToken(*answer.idToken);
    } catch (const core::JsonDecodeError&) {
        co_return SilentSignIn::refused();
    }
}

}  // namespace account
