// Minting the attested-session token at the token server.
#include "fakes/FakeHttpServer.h"
#include "llm/AttestedJWT.h"
#include "llm/LlmTestSupport.h"

#include <gtest/gtest.h>

using fakes::FakeHttpServer;
using fakes::FakeResponse;
using llm::AttestedJWT;
using testsupport::runTask;

namespace {

// The coroutine reads `value` from the closure, not from its own frame, so the returned function
// object has to stay alive until the task has finished. A nullopt plays the part of a signed-out
// user.
AttestedJWT::SessionTokenSource token(std::optional<QString> value) {
    return [value]() -> QCoro::Task<std::optional<QString>> { co_return value; };
}

// Turns every outcome into one string, so that a test can compare a minted token and a failure in
// the same way. The result is the JWT, "transport error", or the text of the exception built by
// one of the two callbacks.
QString mint(core::HttpClient& client, const QUrl& base,
             std::optional<QString> session = QStringLiteral("session-token")) {
    llm::AttestedConfig config;
    config.tokenServerBaseURL = base;
    const std::function<std::exception_ptr()> notSignedIn = [] {
        return std::make_exception_ptr(std::runtime_error("not signed in"));
    };
    const std::function<std::exception_ptr(int)> failed = [](int status) {
        return std::make_exception_ptr(std::runtime_error("failed " + std::to_string(status)));
    };
    try {
        return runTask(AttestedJWT::mint(config, token(session), client, notSignedIn, failed));
    } catch (const core::TransportError&) {
        // A fixed word, because the details of a connection failure are not what the tests
        // compare. This handler stands before the general one so that the type decides and not the
        // message.
        return QStringLiteral("transport error");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

}  // namespace

// The base URL has a path of its own, and the route must be appended to it: "/api" becomes
// "/api/attestedSession/issueJwt". Replacing the path would miss the only route the server has.
TEST(AttestedJWT, MintsWithTheSessionTokenUnderTheBasePath) {
    FakeHttpServer server;
    core::HttpClient client;
    server.route("POST", "/api/attestedSession/issueJwt",
                 FakeResponse::json(200, R"({"jwt":"abc.def.ghi","ttl":300})"));
    EXPECT_EQ(mint(client, server.url("/api")), QStringLiteral("abc.def.ghi"));
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].path, QStringLiteral("/api/attestedSession/issueJwt"));
    EXPECT_EQ(sent[0].header("authorization"), "Bearer session-token");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].body, "{}");
}

TEST(AttestedJWT, RefusalsAndUnusableAnswersFailWithTheStatus) {
    const struct {
        // Both the status and the body count. A 200 without a non-empty string under "jwt" fails
        // with 200, and a 401 fails even though its body holds a usable "jwt".
        FakeResponse answer;
        const char* outcome;
    } cases[] = {
        {FakeResponse::json(200, R"({"jwt":""})"), "failed 200"},
        {FakeResponse::json(200, R"({"jwt":7})"), "failed 200"},
        {FakeResponse::json(200, R"({"token":"x"})"), "failed 200"},
        {FakeResponse::json(200, R"(["jwt"])"), "failed 200"},
        {FakeResponse::text(200, "jwt=abc"), "failed 200"},
        {FakeResponse::json(401, R"({"jwt":"still"})"), "failed 401"},
        {FakeResponse::json(503, "{}"), "failed 503"},
    };
    core::HttpClient client;
    for (const auto& c : cases) {
        FakeHttpServer server;
        server.route("POST", "/attestedSession/issueJwt", c.answer);
        EXPECT_EQ(mint(client, server.baseUrl()), QString::fromLatin1(c.outcome));
    }
}

TEST(AttestedJWT, NothingIsSentWhenSignedOutAndTransportFailuresPassThrough) {
    FakeHttpServer server;
    core::HttpClient client;
    // Without a session token the notSignedIn callback supplies the error before any request goes
    // out, which the empty request list confirms.
    EXPECT_EQ(mint(client, server.baseUrl(), std::nullopt), QStringLiteral("not signed in"));
    EXPECT_TRUE(server.requests().isEmpty());

    // Nothing answers on this port, so there is no status to hand to the failed callback, and the
    // client's TransportError has to reach the caller as it is.
    const QUrl closed(QStringLiteral("http://127.0.0.1:%1").arg(testsupport::closedLoopbackPort()));
    EXPECT_EQ(mint(client, closed), QStringLiteral("transport error"));
}
