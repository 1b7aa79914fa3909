/*
 * Pins down the request texts and answer parsing of the Google OAuth exchange, then the silent
 * renewal that combines them. Most tests pass fixed inputs to static functions and compare whole
 * strings or ordered lists, so a parameter that moves or is escaped differently fails. The last
 * test sends real HTTP requests to a local fake server and changes the answer of one route from
 * case to case.
 */
#include "account/GoogleOAuth.h"
#include "fakes/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using account::GoogleEndpoints;
using account::GoogleOAuth;
using fakes::FakeHttpServer;
using fakes::FakeResponse;
using testsupport::runTask;
using Silent = GoogleOAuth::SilentSignIn;

namespace {
const QString kClient = QStringLiteral("1234-abc.apps.googleusercontent.com");
const QString kRedirect = QStringLiteral("http://127.0.0.1:5555/oauth2redirect");

// Returns pairs in a list rather than a map, so that a comparison also covers the order of the
// items and repeated names.
QList<std::pair<QString, QString>> itemsOf(const QUrl& url) {
    QList<std::pair<QString, QString>> out;
    for (const auto& item : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) out.append({item.first, item.second});
    return out;
}
}  // namespace

TEST(GoogleOAuth, PkceIsS256OfTheVerifier) {
    // The example pair of RFC 7636, appendix B.
    const GoogleOAuth::PKCE rfc(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"));
    EXPECT_EQ(rfc.challenge, QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));

    // A SHA-256 digest has 32 bytes, which base64 writes as 43 characters and one '='; without the
    // padding 43 remain. The 20 verifiers, from 86 times 'a' to 86 times 't', give the standard
    // alphabet's '+' and '/' many chances to show up.
    for (int i = 0; i < 20; ++i) {
        const GoogleOAuth::PKCE pkce(QString(86, QChar(u'a' + i)));
        EXPECT_EQ(pkce.challenge.size(), 43);
        EXPECT_FALSE(pkce.challenge.contains(QLatin1Char('+')) || pkce.challenge.contains(QLatin1Char('/')) ||
                     pkce.challenge.contains(QLatin1Char('=')));
    }
}

TEST(GoogleOAuth, RedirectSchemeIsTheReversedClientID) {
    EXPECT_EQ(GoogleOAuth::redirectScheme(kClient), QStringLiteral("com.googleusercontent.apps.1234-abc"));
    // An identifier without the usual suffix has nothing to cut off and still gets the prefix.
    EXPECT_EQ(GoogleOAuth::redirectScheme(QStringLiteral("plain-id")),
              QStringLiteral("com.googleusercontent.apps.plain-id"));
    EXPECT_EQ(GoogleOAuth::redirectAddress(kClient),
              QStringLiteral("com.googleusercontent.apps.1234-abc:/oauth2redirect"));
}

TEST(GoogleOAuth, AuthorizeURLCarriesItsItemsInOrder) {
    const GoogleOAuth::PKCE pkce(QStringLiteral("verifier-verifier-verifier-verifier-verifier-0123456789"));
    const GoogleEndpoints endpoints = GoogleEndpoints::standard();
    using Items = QList<std::pair<QString, QString>>;
    // Both cases start with these items; the rest is appended to them, so the joined list fixes
    // the order of the whole query.
    const Items common{
        {"client_id", kClient},
        {"redirect_uri", kRedirect},
        {"response_type", "code"},
    };
    struct Case {
        // Asking for the calendar adds its scope, include_granted_scopes and offline access, and
        // prompts for consent instead of the choice of account.
        bool calendar;
        Items expected;
    };
    const Case cases[] = {
        {false, common + Items{{"scope", "openid email profile"},
                               {"code_challenge", pkce.challenge},
                               {"code_challenge_method", "S256"},
                               {"state", "st-1"},
                               {"prompt", "select_account"}}},
        {true,
         common + Items{{"scope", "openid email profile https://www.googleapis.com/auth/calendar.events.readonly"},
                        {"code_challenge", pkce.challenge},
                        {"code_challenge_method", "S256"},
                        {"state", "st-1"},
                        {"include_granted_scopes", "true"},
                        {"access_type", "offline"},
                        {"prompt", "consent"}}},
    };
    for (const Case& c : cases) {
        const QUrl url = GoogleOAuth::authorizeURL(kClient, pkce, QStringLiteral("st-1"), c.calendar, kRedirect);
        EXPECT_EQ(itemsOf(url), c.expected) << c.calendar;
        EXPECT_EQ(url.host(), endpoints.authEndpoint.host());
        EXPECT_EQ(url.path(), QStringLiteral("/o/oauth2/v2/auth"));
        // The decoded items can't show how a character was escaped, so the raw bytes are looked at
        // too: a space must be %20 and not '+', and the ':' and '/' of the redirect address must
        // be percent-encoded.
        const QByteArray encoded = url.toEncoded();
        EXPECT_TRUE(encoded.contains("scope=openid%20email%20profile")) << encoded.constData();
        EXPECT_TRUE(encoded.contains("redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Foauth2redirect"))
            << encoded.constData();
    }
}

TEST(GoogleOAuth, FormBodies) {
    const GoogleOAuth::PKCE pkce(QStringLiteral("the-verifier_0"));
    // The code holds characters that a form body would misread: '/' becomes %2F, '+' becomes %2B
    // (a bare '+' would be read as a space) and the space becomes %20. The '-' and '_' of the
    // verifier stay as they are.
    EXPECT_EQ(GoogleOAuth::tokenExchangeBody(kClient, QStringLiteral("4/0Ab+c d"), pkce, kRedirect),
              "client_id=1234-abc.apps.googleusercontent.com&code=4%2F0Ab%2Bc%20d&code_verifier=the-verifier_0"
              "&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Foauth2redirect");
    EXPECT_EQ(GoogleOAuth::refreshBody(kClient, QStringLiteral("1//refresh")),
              "client_id=1234-abc.apps.googleusercontent.com&refresh_token=1%2F%2Frefresh&grant_type=refresh_token");
}

TEST(GoogleOAuth, CallbackYieldsTheCodeOnlyForTheExpectedState) {
    struct Case {
        const char* callback;
        // No value means that the callback gives no code; an empty string is a code that was sent
        // empty, as in state=s1&code=.
        std::optional<QString> code;
    };
    // For a repeated name the first item with a value decides: state=other&state=s1 is refused,
    // state=s1&state=other is accepted, and code=first&code=second gives first. A bare name is
    // passed over, so state&state=s1 still matches.
    const Case cases[] = {
        {"http://127.0.0.1:1/oauth2redirect?state=s1&code=abc", QStringLiteral("abc")},
        {"http://127.0.0.1:1/oauth2redirect?code=abc&state=s1&scope=openid", QStringLiteral("abc")},
        {"http://127.0.0.1:1/oauth2redirect?state=s1&code=", QStringLiteral("")},
        {"http://127.0.0.1:1/oauth2redirect?state=s1&code=a%2Fb", QStringLiteral("a/b")},
        {"http://127.0.0.1:1/oauth2redirect?state=s1&code=first&code=second", QStringLiteral("first")},
        {"http://127.0.0.1:1/oauth2redirect?state=other&code=abc", std::nullopt},
        {"http://127.0.0.1:1/oauth2redirect?state=other&state=s1&code=abc", std::nullopt},
        {"http://127.0.0.1:1/oauth2redirect?state=s1&state=other&code=abc", QStringLiteral("abc")},
        {"http://127.0.0.1:1/oauth2redirect?code=abc", std::nullopt},
        {"http://127.0.0.1:1/oauth2redirect?state=&code=abc", std::nullopt},
        {"http://127.0.0.1:1/oauth2redirect?state=s1", std::nullopt},
        // An item without "=" has no value: it counts as absent.
        {"http://127.0.0.1:1/oauth2redirect?state=s1&code", std::nullopt},
        {"http://127.0.0.1:1/oauth2redirect?state=s1&code&code=abc", QStringLiteral("abc")},
        {"http://127.0.0.1:1/oauth2redirect?state&code=abc", std::nullopt},
        {"http://127.0.0.1:1/oauth2redirect?state&state=s1&code=abc", QStringLiteral("abc")},
        {"http://127.0.0.1:1/oauth2redirect?error=access_denied&state=s1", std::nullopt},
        {"http://127.0.0.1:1/oauth2redirect", std::nullopt},
        {"com.googleusercontent.apps.x:/oauth2redirect?state=s1&code=abc", QStringLiteral("abc")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GoogleOAuth::code(QUrl(QString::fromUtf8(c.callback)), QStringLiteral("s1")), c.code) << c.callback;
    }
}

TEST(GoogleOAuth, TokenResponseReadsOptionalFields) {
    const auto full = GoogleOAuth::TokenResponse::fromJson(core::json::parse(std::string_view(
        R"({"id_token":"id","access_token":"at","refresh_token":"rt","expires_in":3599,"scope":"openid email","token_type":"Bearer"})")));
    EXPECT_EQ(full.idToken, QStringLiteral("id"));
    EXPECT_EQ(full.refreshToken, QStringLiteral("rt"));
    EXPECT_EQ(full.expiresIn, 3599);
    // An explicit null reads as no value, while a value of the wrong type, such as text in
    // expires_in, makes the whole decoding throw.
    const auto sparse = GoogleOAuth::TokenResponse::fromJson(
        core::json::parse(std::string_view(R"({"access_token":"at","id_token":null})")));
    EXPECT_FALSE(sparse.idToken.has_value());
    EXPECT_EQ(sparse.accessToken, QStringLiteral("at"));
    EXPECT_THROW(GoogleOAuth::TokenResponse::fromJson(core::json::parse(std::string_view(R"({"expires_in":"soon"})"))),
                 core::JsonDecodeError);
}

TEST(GoogleOAuth, SilentRenewalClassifiesGooglesAnswers) {
    FakeHttpServer server;
    ASSERT_TRUE(server.isListening());
    core::HttpClient http;
    // Just /token gets an answer below: renewal is a single POST and opens no authorization page.
    const GoogleEndpoints endpoints{server.url("/o/oauth2/v2/auth"), server.url("/token"), server.baseUrl()};
    struct Case {
        const char* name;
        FakeResponse answer;
        // By these cases, 400, 401 and a 200 without a readable id_token count as refused, while
        // 403, 500, 503 and a cut connection count as unreachable. A caller can so tell a
        // turned-down token from a renewal that may work later.
        Silent expected;
    };
    const Case cases[] = {
        {"2xx with id_token", FakeResponse::json(200, R"({"id_token":"fresh","access_token":"at"})"),
         Silent::withIDToken(QStringLiteral("fresh"))},
        {"2xx without id_token", FakeResponse::json(200, R"({"access_token":"at"})"), Silent::refused()},
        {"2xx with bad JSON", FakeResponse::json(200, "<html>"), Silent::refused()},
        {"2xx with a wrongly typed field", FakeResponse::json(200, R"({"id_token":5})"), Silent::refused()},
        {"400 invalid_grant", FakeResponse::json(400, R"({"error":"invalid_grant"})"), Silent::refused()},
        {"401", FakeResponse::json(401, R"({"error":"invalid_client"})"), Silent::refused()},
        {"403", FakeResponse::json(403, "{}"), Silent::unreachable()},
        {"500", FakeResponse::text(500, "oops"), Silent::unreachable()},
        {"503", FakeResponse::text(503, "later"), Silent::unreachable()},
        {"cut connection", FakeResponse::cut(), Silent::unreachable()},
    };
    for (const Case& c : cases) {
        // Replaces the answer of the case before, so that the address stays the same throughout.
        server.route("POST", "/token", c.answer);
        const Silent result = runTask(GoogleOAuth::silentIDToken(kClient, QStringLiteral("1//rt"), http, endpoints));
        EXPECT_EQ(result, c.expected) << c.name;
    }
    // value(0) gives an empty request if none arrived, so the checks below fail instead of reading
    // past the end of the list.
    const auto sent = server.requests("POST", "/token").value(0);
    EXPECT_EQ(sent.header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.body, GoogleOAuth::refreshBody(kClient, QStringLiteral("1//rt")));
    // The client is named by client_id in the body, not by a header.
    EXPECT_FALSE(sent.hasHeader("authorization"));
}
