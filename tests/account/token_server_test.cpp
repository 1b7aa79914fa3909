/*
 * Tests the token-server side of the account: how a configuration is resolved, how the client
 * calls its sign-in and renewal endpoints, and how claims are read from a session token. The
 * endpoint tests share a fixture whose fake server must be listening before its address goes into
 * the config that clients are built from. A test there scripts an answer, runs the call to its
 * end, then checks the result or the exception and, on success, the request the server recorded.
 * An answer that arrives but cannot be used throws ClientError; a broken or timed-out exchange
 * throws TransportError. The claims tests need no server.
 */
#include "account/SessionJWT.h"
#include "account/TokenServerClient.h"
#include "account/TokenServerConfig.h"
#include "core/Log.h"
#include "fakes/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using account::AuthResponse;
using account::SessionJWT;
using account::TokenServerClient;
using account::TokenServerConfig;
using fakes::FakeHttpServer;
using fakes::FakeResponse;
using testsupport::runTask;
using ClientError = account::TokenServerClient::ClientError;

// ---- configuration ---------------------------------------------------------------

TEST(TokenServerConfig, ResolvesFromEnvironmentAndBundle) {
    // Both built-in values are asked of the code under test, so the table checks which source wins
    // and stays right when a built-in value changes.
    const QString builtIn = TokenServerConfig::builtInGoogleClientID();
    const QString prod = TokenServerConfig::prodBaseURL().toString();
    const account::BundleInfo bundle{{"CFBundleShortVersionString", "2.5.1"}, {"GoogleOAuthClientID", "bundle-id"}};

    struct Case {
        const char* name;
        account::Environment env;
        account::BundleInfo bundle;
        QString baseURL;
        QString clientID;
        QString version;
    };
    // An override URL counts if it is https, or http to a loopback host; the other values here
    // fall back to prod. A client id variable that is set wins even when empty:
    // GOOGLE_CLIENT_ID="" gives the built-in id although the bundle has "bundle-id". Without the
    // variable the bundle's id is used, unless it is missing, empty or not text. The version
    // differs: empty text stays empty, and a missing or non-text one becomes 0.0.0.
    const Case cases[] = {
        {"nothing set", {}, bundle, prod, "bundle-id", "2.5.1"},
        {"loopback http with port",
         {{"QUILLMERE_TOKEN_SERVER_URL", "http://127.0.0.1:8787"}},
         bundle,
         "http://127.0.0.1:8787",
         "bundle-id",
         "2.5.1"},
        {"localhost http",
         {{"QUILLMERE_TOKEN_SERVER_URL", "http://localhost:3000"}},
         bundle,
         "http://localhost:3000",
         "bundle-id",
         "2.5.1"},
        {"https with a base path",
         {{"QUILLMERE_TOKEN_SERVER_URL", "https://staging.example.test/api"}},
         bundle,
         "https://staging.example.test/api",
         "bundle-id",
         "2.5.1"},
        {"empty value", {{"QUILLMERE_TOKEN_SERVER_URL", ""}}, bundle, prod, "bundle-id", "2.5.1"},
        {"relative value", {{"QUILLMERE_TOKEN_SERVER_URL", "/just/a/path"}}, bundle, prod, "bundle-id", "2.5.1"},
        {"host without scheme",
         {{"QUILLMERE_TOKEN_SERVER_URL", "staging.example.test"}},
         bundle,
         prod,
         "bundle-id",
         "2.5.1"},
        {"unparseable",
         {{"QUILLMERE_TOKEN_SERVER_URL", "http://exa mple.test:port"}},
         bundle,
         prod,
         "bundle-id",
         "2.5.1"},
        {"not http", {{"QUILLMERE_TOKEN_SERVER_URL", "ftp://files.example.test"}}, bundle, prod, "bundle-id", "2.5.1"},
        {"plain http to a remote host",
         {{"QUILLMERE_TOKEN_SERVER_URL", "http://staging.example.test"}},
         bundle,
         prod,
         "bundle-id",
         "2.5.1"},
        {"no host", {{"QUILLMERE_TOKEN_SERVER_URL", "https://"}}, bundle, prod, "bundle-id", "2.5.1"},
        {"client id from the environment", {{"GOOGLE_CLIENT_ID", "env-id"}}, bundle, prod, "env-id", "2.5.1"},
        {"empty client id selects the built-in one", {{"GOOGLE_CLIENT_ID", ""}}, bundle, prod, builtIn, "2.5.1"},
        {"bundle without a client id", {}, {{"CFBundleShortVersionString", "2.5.1"}}, prod, builtIn, "2.5.1"},
        {"bundle client id that is not text", {}, {{"GoogleOAuthClientID", 42}}, prod, builtIn, "0.0.0"},
        {"empty bundle client id", {}, {{"GoogleOAuthClientID", ""}}, prod, builtIn, "0.0.0"},
        {"empty version kept", {}, {{"CFBundleShortVersionString", ""}}, prod, builtIn, ""},
        {"version that is not text", {}, {{"CFBundleShortVersionString", 3}}, prod, builtIn, "0.0.0"},
    };
    for (const Case& c : cases) {
        const TokenServerConfig config = TokenServerConfig::fromEnvironment(c.env, c.bundle);
        // The row's name goes into the message because a failure reports the same source line for
        // every row.
        EXPECT_EQ(config.baseURL.toString(), c.baseURL) << c.name;
        EXPECT_EQ(config.googleClientID, c.clientID) << c.name;
        EXPECT_EQ(config.appVersion, c.version) << c.name;
    }
}

TEST(TokenServerConfig, BuiltInValuesAreSecureAndExplainedWhenAnOverrideIsRefused) {
    const QUrl prod = TokenServerConfig::prodBaseURL();
    EXPECT_EQ(prod.scheme(), QStringLiteral("https"));
    EXPECT_FALSE(prod.host().isEmpty());
    EXPECT_EQ(account::builtInBundleInfo().value("CFBundleShortVersionString").toString(),
              QStringLiteral(QUILLMERE_VERSION));

    // The log store is shared by the whole process and the table above refuses overrides too, so
    // entries left from it would upset the count of one.
    core::LogStore::shared().clear();
    // The returned config is dropped, since only the log matters here. Falling back silently would
    // leave a developer wondering why the override has no effect, so the entry must name the
    // variable and the loopback rule.
    TokenServerConfig::fromEnvironment({{"QUILLMERE_TOKEN_SERVER_URL", "http://staging.example.test"}}, {});
    const auto entries = core::LogStore::shared().entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].area, core::Log::auth().tag());
    EXPECT_TRUE(entries[0].message.contains(QStringLiteral("QUILLMERE_TOKEN_SERVER_URL")));
    EXPECT_TRUE(entries[0].message.contains(QStringLiteral("loopback")));
}

// ---- the two endpoints -------------------------------------------------------------

namespace {

// The keys "extra" and "more" are ones the client does not read, and "picture" is absent; neither
// may spoil a good answer.
constexpr char kGoodAnswer[] =
    R"({"token":"sess-1","user":{"id":"u1","email":"a@example.test","name":"Ann","extra":1},"isNewUser":true,"more":[]})";

struct Endpoints : ::testing::Test {
    FakeHttpServer server;
    core::HttpClient http;
    // The base URL stays empty until SetUp(), when the server can give its own address. 9.8.7 is
    // the version to look for in the request headers.
    TokenServerConfig config{QUrl(), QStringLiteral("client"), QStringLiteral("9.8.7")};

    void SetUp() override {
        // A fatal failure in SetUp() keeps the test body from running, so no test calls a server
        // that is not there.
        ASSERT_TRUE(server.isListening());
        // The client has to keep a base path: a sign-in must arrive at /api/auth/google, not at
        // /auth/google.
        config.baseURL = server.url("/api");
    }
    // Builds a new client for each call from the config as SetUp() left it. In
    // runTask(client().refreshSession(...)) the temporary client lives until the full expression
    // ends, so it outlasts the call that runTask completes.
    TokenServerClient client() { return TokenServerClient(config, http); }
};

// There is no session yet at sign-in, so the identity token travels in the JSON body and no
// authorization header may go out.
TEST_F(Endpoints, SignInSendsTheIdentityTokenAndReadsTheAnswer) {
    server.route("POST", "/api/auth/google", FakeResponse::json(200, kGoodAnswer));
    const AuthResponse answer = runTask(client().authenticateGoogle(QStringLiteral("google-id-token")));
    EXPECT_EQ(answer.token, QStringLiteral("sess-1"));
    EXPECT_EQ(answer.user.id, QStringLiteral("u1"));
    EXPECT_EQ(answer.user.email, QStringLiteral("a@example.test"));
    EXPECT_EQ(answer.user.name, QStringLiteral("Ann"));
    EXPECT_FALSE(answer.user.picture.has_value());
    EXPECT_EQ(answer.isNewUser, true);

    const auto sent = server.requests("POST", "/api/auth/google");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].header("x-app-version"), "9.8.7");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_FALSE(sent[0].hasHeader("authorization"));
    // Compared as parsed JSON, so spacing does not matter but an additional key would fail.
    EXPECT_EQ(core::json::parse(sent[0].body), core::json::parse(std::string_view(R"({"idToken":"google-id-token"})")));
}

// Renewal works the other way round from sign-in: the token goes into a header and the body stays
// empty. The answer is the smallest one that reads, a token and a user with an id.
TEST_F(Endpoints, RenewalSendsTheSessionTokenAsBearer) {
    server.route("POST", "/api/auth/refresh", FakeResponse::json(200, R"({"token":"sess-2","user":{"id":"u1"}})"));
    const AuthResponse answer = runTask(client().refreshSession(QStringLiteral("sess-1")));
    EXPECT_EQ(answer.token, QStringLiteral("sess-2"));
    // An absent isNewUser stays unset instead of becoming false, so a caller can tell "not said"
    // from "no".
    EXPECT_FALSE(answer.isNewUser.has_value());

    const auto sent = server.requests("POST", "/api/auth/refresh");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer sess-1");
    EXPECT_EQ(sent[0].header("x-app-version"), "9.8.7");
    EXPECT_TRUE(sent[0].body.isEmpty());
}

TEST_F(Endpoints, AnswersThatDoNotReadAreDecodingErrors) {
    // The status is 200 each time, so only the body can cause the error: it is not a JSON object,
    // lacks token, user or user.id, or has a value of the wrong type. isNewUser may be absent, but
    // "yes" in place of a boolean fails the whole answer.
    const char* bodies[] = {
        "not json",
        "[]",
        R"({"user":{"id":"u1"}})",
        R"({"token":"t"})",
        R"({"token":"t","user":{"email":"a@example.test"}})",
        R"({"token":7,"user":{"id":"u1"}})",
        R"({"token":"t","user":"u1"})",
        R"({"token":"t","user":{"id":"u1"},"isNewUser":"yes"})",
        R"({"token":null,"user":{"id":"u1"}})",
    };
    for (const char* body : bodies) {
        for (const char* path : {"/api/auth/google", "/api/auth/refresh"}) {
            // Each round registers the same two paths again and counts on the new answer replacing
            // the previous one.
            server.route("POST", path, FakeResponse::json(200, body));
        }
        try {
            runTask(client().authenticateGoogle(QStringLiteral("g")));
            // Reached only when nothing was thrown; without it an accepted body would pass
            // unnoticed.
            ADD_FAILURE() << "sign-in accepted " << body;
        } catch (const ClientError& e) {
            EXPECT_EQ(e.kind(), ClientError::Kind::decoding) << body;
            EXPECT_EQ(e.description(), QStringLiteral("Unexpected response from the server."));
        }
        try {
            runTask(client().refreshSession(QStringLiteral("s")));
            ADD_FAILURE() << "renewal accepted " << body;
        } catch (const ClientError& e) {
            EXPECT_EQ(e.kind(), ClientError::Kind::decoding) << body;
        }
    }
}

TEST_F(Endpoints, FailureStatusesCarryTheStatusAndBody) {
    struct Case {
        int status;
        QByteArray body;
        QString message;
        std::optional<QString> expectedBody;
    };
    // 401 has a message of its own, on sign-in as well as on renewal; the others put the status
    // and body into the text. An empty body is still a body, so it gives "Server error 500: .",
    // while bytes that are not UTF-8 leave body() unset and the text stops after the number:
    // "Server error 500."
    const Case cases[] = {
        {401, R"({"error":"expired"})", "Session expired. Please sign in again.", R"({"error":"expired"})"},
        {403, "forbidden", "Server error 403: forbidden.", "forbidden"},
        {500, "boom", "Server error 500: boom.", "boom"},
        {500, "", "Server error 500: .", ""},
        {500, "bad \xff\xfe bytes", "Server error 500.", std::nullopt},
    };
    for (const Case& c : cases) {
        for (const char* path : {"/api/auth/google", "/api/auth/refresh"}) {
            server.route("POST", path, FakeResponse::text(c.status, c.body));
        }
        for (int endpoint = 0; endpoint < 2; ++endpoint) {
            try {
                if (endpoint == 0) {
                    runTask(client().authenticateGoogle(QStringLiteral("g")));
                } else {
                    runTask(client().refreshSession(QStringLiteral("s")));
                }
                ADD_FAILURE() << c.status << " accepted";
            } catch (const ClientError& e) {
                EXPECT_EQ(e.kind(), ClientError::Kind::http);
                EXPECT_EQ(e.status(), c.status);
                EXPECT_EQ(e.body(), c.expectedBody);
                EXPECT_EQ(e.description(), c.message);
            }
        }
    }
}

TEST_F(Endpoints, TransportFailuresArePassedOnUnchanged) {
    server.route("POST", "/api/auth/google", FakeResponse::cut());
    try {
        runTask(client().authenticateGoogle(QStringLiteral("g")));
        ADD_FAILURE() << "a cut connection succeeded";
    } catch (const core::TransportError& e) {
        EXPECT_EQ(e.kind(), core::TransportErrorKind::other);
    }

    // The timeout runs on a virtual clock, so it costs no real waiting. That takes a second
    // HttpClient, as the fixture's own was not given this clock.
    core::VirtualClock clock;
    core::HttpClient slowHttp(clock);
    server.route("POST", "/api/auth/refresh", FakeResponse::hang());
    bool done = false;
    std::optional<core::TransportErrorKind> kind;
    // The call has to stay pending while the test moves the clock, so runTask does not fit. The
    // lambda captures nothing and takes parameters instead: captures would die with the temporary
    // lambda at the end of this statement, while parameters live in the coroutine's frame. The two
    // references point at locals declared above.
    [](TokenServerClient c, bool& finished, std::optional<core::TransportErrorKind>& out) -> QCoro::Task<> {
        try {
            co_await c.refreshSession(QStringLiteral("s"));
        } catch (const core::TransportError& e) {
            out = e.kind();
        }
        finished = true;
    }(TokenServerClient(config, slowHttp), done, kind);
    // The request must have reached the server before the clock moves. Advancing earlier could use
    // up the time before the timeout has started, and the call would then hang.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !server.requests("POST", "/api/auth/refresh").isEmpty(); }));
    clock.advance(TokenServerClient::kTimeoutMs);
    ASSERT_TRUE(testsupport::waitUntil([&] { return done; }));
    EXPECT_EQ(kind, core::TransportErrorKind::timedOut);
}

// ---- claims ---------------------------------------------------------------------

QString tokenWithPayload(const QByteArray& json) {
    // Session tokens carry base64url without "=" padding, so the reader has to cope with the
    // missing characters. The first and last pieces are the same for every payload; only the
    // middle one varies.
    const QByteArray payload = json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + QString::fromLatin1(payload) + QStringLiteral(".c2lnbmF0dXJl");
}

TEST(SessionJWT, ReadsClaimsWithEveryPaddingRemainder) {
    // Lengths chosen so the base64url payload leaves remainders 0, 2 and 3.
    for (const QByteArray& json :
         {QByteArray(R"({"userId":"u1","exp":1700000000.5})"), QByteArray(R"({"userId":"u1","exp":1700000000.5} )"),
          QByteArray(R"({"userId":"u1","exp":1700000000.5}  )")}) {
        // The JSON has 34 bytes, 11 groups of three and one over, which gives 46 characters and
        // remainder 2. One trailing space makes 35 bytes and 47 characters, remainder 3; two make
        // 36 and 48, remainder 0. The spaces do not change the claims.
        const auto claims = SessionJWT::claims(tokenWithPayload(json));
        ASSERT_TRUE(claims.has_value()) << json.constData();
        EXPECT_EQ(claims->userId, QStringLiteral("u1"));
        // One half is exact in binary floating point, so plain equality holds and shows that the
        // fraction is kept.
        EXPECT_EQ(claims->exp, 1700000000.5);
        EXPECT_FALSE(claims->email.has_value());
    }
    QSet<int> remainders;
    for (int pad = 0; pad < 3; ++pad)
        remainders.insert(tokenWithPayload(QByteArray(R"({"userId":"u1","exp":1700000000.5})") + QByteArray(pad, ' '))
                              .split('.')[1]
                              .size() %
                          4);
    EXPECT_EQ(remainders, (QSet<int>{0, 2, 3}));

    // Characters that base64url writes differently from base64.
    const QByteArray odd = R"({"userId":"u?>~","name":"\u00ff\u00fe?>>","handle":"h","picture":"p","email":"e"})";
    const QString token = tokenWithPayload(odd);
    // The fixed first and last pieces contain neither character, so a hit must come from the
    // payload. Without one, the checks below would say nothing about the url alphabet.
    ASSERT_TRUE(token.contains(QLatin1Char('-')) || token.contains(QLatin1Char('_')));
    const auto claims = SessionJWT::claims(token);
    ASSERT_TRUE(claims.has_value());
    EXPECT_EQ(claims->userId, QStringLiteral("u?>~"));
    EXPECT_EQ(claims->handle, QStringLiteral("h"));
    // exp may be absent, but one that is present and not a number rejects the token, as "soon"
    // does in the next test.
    EXPECT_FALSE(claims->exp.has_value());
}

TEST(SessionJWT, RejectsMalformedTokens) {
    const QString good = tokenWithPayload(R"({"userId":"u1"})");
    const QStringList pieces = good.split(QLatin1Char('.'));
    // No encoder produces remainder 1, because a lone character holds 6 bits, less than a byte.
    // {"userId":"u1"} is 15 bytes and so 20 characters; one added A makes 21.
    QString remainderOne = pieces[1];
    while (remainderOne.size() % 4 != 1) remainderOne += QLatin1Char('A');
    const QString cases[] = {
        QString(),
        pieces[0] + QStringLiteral("..") + pieces[2],  // empty middle: two pieces
        good + QStringLiteral(".extra"),               // four pieces
        pieces[0] + QLatin1Char('.') + pieces[1],      // two pieces
        pieces[0] + QLatin1Char('.') + remainderOne + QLatin1Char('.') + pieces[2],
        pieces[0] + QStringLiteral(".e30*.") + pieces[2],  // outside the alphabet
        tokenWithPayload("not json"),
        tokenWithPayload(R"({"email":"a@example.test"})"),  // no userId
        tokenWithPayload(R"({"userId":5})"),
        tokenWithPayload(R"({"userId":"u","exp":"soon"})"),
        tokenWithPayload("[1,2]"),
    };
    for (const QString& token : cases) EXPECT_FALSE(SessionJWT::claims(token).has_value()) << token.toStdString();
    // Empty pieces are dropped before the count: the outer dots add two of them and three full
    // pieces remain. By the same rule the empty middle above leaves only two.
    EXPECT_TRUE(SessionJWT::claims(QStringLiteral(".") + good + QStringLiteral(".")).has_value());
}

}  // namespace
