/*
 * Drives the sync transport over real HTTP against a fake server in the same process and checks
 * both what the server recorded and what the caller got back. A request goes through URL
 * resolution, header assembly and the HTTP client; HTTP statuses come back as answers, while
 * refusals, time-outs, cancellation and oversized bodies come out as exceptions. The fixture's
 * server, client and transport factory are shared by most tests, which add routes for the answers
 * they need. The last test needs no server and checks how a request is decoded from JSON.
 */
#include "TransportFailure.h"
#include "account/TokenServerClient.h"
#include "core/Clock.h"
#include "fakes/FakeHttpServer.h"
#include "server/SyncTransport.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using fakes::FakeHttpServer;
using fakes::FakeResponse;
using server::SyncRequest;
using server::SyncResponse;
using server::TokenServerSyncTransport;
using testsupport::runTask;
using SyncTransportError = server::TokenServerSyncTransport::TransportError;

namespace {

// Holds the server and client that the transports point to, so a transport must not be used after
// its test ends.
class TransportTest : public ::testing::Test {
protected:
    TransportTest() {
        // Answers any method and path with 200. Tests that need another answer add a route for
        // their own path and count on it winning over this one.
        server.route("*", "*", [](const fakes::RecordedRequest& r) {
            return FakeResponse::json(200, "{\"path\":\"" + r.path.toUtf8() + "\"}");
        });
    }

    // The defaults give a signed-in transport at the server's root. A token of nullopt means
    // signed out, and a null session means the fixture's client, not the one the transport would
    // choose itself.
    TokenServerSyncTransport transport(const QString& basePath = {},
                                       std::optional<QString> token = QStringLiteral("tok"),
                                       core::HttpClient* session = nullptr) {
        account::TokenServerConfig config;
        config.baseURL = server.url(basePath);
        config.appVersion = QStringLiteral("3.1.4");
        // The token is captured by value because the transport calls the lambda during a later
        // send, when this function's parameter no longer exists.
        return TokenServerSyncTransport(
            config, [token] { return token; }, QStringLiteral("DEVICE-1"), session ? session : &client);
    }

    SyncResponse send(const TokenServerSyncTransport& t, SyncRequest request) {
        return runTask(t.send(std::move(request)));
    }

    // The failure of a send, rethrown so that a test can look at its type.
    std::exception_ptr failureOf(const TokenServerSyncTransport& t, SyncRequest request) {
        try {
            send(t, std::move(request));
        } catch (...) {
            // The pointer keeps the exception alive after the handler ends, so the caller can
            // rethrow it and catch it by type.
            return std::current_exception();
        }
        // Null means the send was answered. Callers must check for it, since rethrowing a null
        // pointer is undefined.
        return nullptr;
    }

    // Declared before the client, so it is destroyed after it and outlives the client's
    // connections.
    FakeHttpServer server;
    core::HttpClient client;
};

// Leaves the other fields at their defaults; the first test below sees such a request arrive as
// GET.
SyncRequest requestTo(const QString& path) {
    SyncRequest r;
    r.path = path;
    return r;
}

// Paths follow the usual rules for URL references. A leading slash replaces the base path, so
// "/api/" with "/sync/devices" gives "/sync/devices". Without one, the path replaces whatever
// follows the base's last slash: "/api/" with "sync/devices" gives "/api/sync/devices", but
// "/api/v1" with "devices" gives "/api/devices", dropping v1.
TEST_F(TransportTest, ResolvesPathsAgainstTheBaseAddress) {
    struct Case {
        const char* base;
        const char* path;
        const char* sentPath;
        const char* query;
    };
    const Case cases[] = {
        {"", "/sync/devices", "/sync/devices", ""},
        {"/", "/sync/devices", "/sync/devices", ""},
        {"/api/", "/sync/devices", "/sync/devices", ""},
        {"/api/", "sync/devices", "/api/sync/devices", ""},
        {"/api/v1", "devices", "/api/devices", ""},
        {"", "/sync/records?since=c%2F1&limit=5", "/sync/records", "since=c%2F1&limit=5"},
        {"/api/", "records?since=abc", "/api/records", "since=abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.path);
        // Earlier rows also sent requests; clearing them makes the count of 1 and the index 0
        // refer to this row.
        server.clearRequests();
        const SyncResponse answer = send(transport(QString::fromUtf8(c.base)), requestTo(QString::fromUtf8(c.path)));
        EXPECT_EQ(answer.status, 200);
        ASSERT_EQ(server.requests().size(), 1);
        const fakes::RecordedRequest sent = server.requests()[0];
        EXPECT_EQ(sent.path, QString::fromUtf8(c.sentPath));
        // Compared in encoded form, because the escape must survive: "c%2F1" and "c/1" could look
        // alike once decoded.
        EXPECT_EQ(sent.query.toString(QUrl::FullyEncoded), QString::fromUtf8(c.query));
        EXPECT_EQ(sent.method, "GET");
    }
}

TEST_F(TransportTest, SendsItsHeadersWithTheCallersLast) {
    struct Case {
        const char* name;
        std::optional<QString> body;
        QMap<QString, QString> headers;
        QByteArray authorization;
        QByteArray deviceId;
        std::optional<QByteArray> contentType;  // nothing: no such field
    };
    // The caller's headers replace the transport's own X-Device-Id and Authorization. For the
    // content type the spelling matters: "Content-Type" replaces the JSON default, while
    // "content-type" in lower case does not, and the server still sees application/json.
    const Case cases[] = {
        {"no body", std::nullopt, {}, "Bearer tok", "DEVICE-1", std::nullopt},
        {"a body", QStringLiteral("{\"a\":1}"), {}, "Bearer tok", "DEVICE-1", QByteArray("application/json")},
        {"a body and the exact name",
         QStringLiteral("{}"),
         {{QStringLiteral("Content-Type"), QStringLiteral("text/x-own")}},
         "Bearer tok",
         "DEVICE-1",
         QByteArray("text/x-own")},
        {"a body and the name in lower case",
         QStringLiteral("{}"),
         {{QStringLiteral("content-type"), QStringLiteral("text/x-own")}},
         "Bearer tok",
         "DEVICE-1",
         QByteArray("application/json")},
        {"the caller's device identifier",
         std::nullopt,
         {{QStringLiteral("X-Device-Id"), QStringLiteral("OTHER")}},
         "Bearer tok",
         "OTHER",
         std::nullopt},
        {"the caller's authorization",
         std::nullopt,
         {{QStringLiteral("Authorization"), QStringLiteral("Basic abc")}},
         "Basic abc",
         "DEVICE-1",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        SyncRequest request = requestTo(QStringLiteral("/me/devices"));
        request.method = c.body ? QStringLiteral("POST") : QStringLiteral("GET");
        request.body = c.body;
        request.headers = c.headers;
        send(transport(), request);
        ASSERT_EQ(server.requests().size(), 1);
        const fakes::RecordedRequest sent = server.requests()[0];
        EXPECT_EQ(sent.header("authorization"), c.authorization);
        EXPECT_EQ(sent.header("x-app-version"), "3.1.4");
        EXPECT_EQ(sent.header("x-device-id"), c.deviceId);
        // Presence is checked apart from the value: a request without a body must carry no content
        // type at all, not an empty one.
        EXPECT_EQ(sent.hasHeader("content-type"), c.contentType.has_value());
        if (c.contentType) {
            EXPECT_EQ(sent.header("content-type"), *c.contentType);
        }
        EXPECT_EQ(sent.body, c.body.value_or(QString()).toUtf8());
    }
    // A body already encoded goes out as its bytes, typed as JSON.
    server.clearRequests();
    SyncRequest encoded = requestTo(QStringLiteral("/me/devices"));
    encoded.method = QStringLiteral("PUT");
    // The title has characters outside ASCII, so characters and bytes differ: "Café ☕" is 6
    // characters but 9 bytes in UTF-8. Encoding the bytes a second time, or counting characters
    // for the length, would change what arrives.
    encoded.utf8Body = QStringLiteral("{\"title\":\"Café ☕\"}").toUtf8();
    send(transport(), encoded);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].body, *encoded.utf8Body);
    EXPECT_EQ(server.requests()[0].header("content-type"), "application/json");
}

// A status such as 404 or 500 is not an exception: the caller gets it with its body and decides
// what it means.
TEST_F(TransportTest, ReturnsEveryStatusAsAnAnswer) {
    struct Case {
        FakeResponse answer;
        int status;
        QString body;
    };
    const Case cases[] = {
        {FakeResponse::json(404, R"({"error":"no such device"})"), 404,
         QStringLiteral(R"({"error":"no such device"})")},
        {FakeResponse::text(500, "boom"), 500, QStringLiteral("boom")},
        {FakeResponse::empty(204), 204, QString()},
        // Not UTF-8: the status stays, the body is empty.
        {FakeResponse::text(200, QByteArray("ok \xff\xfe", 5)), 200, QString()},
        {FakeResponse::text(409, QByteArray("caf\xc3\xa9")), 409, QStringLiteral("café")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.route("*", "/answer", c.answer);
        EXPECT_EQ(send(transport(), requestTo(QStringLiteral("/answer"))), (SyncResponse{c.status, c.body}));
        // Asked for as UTF-8 after a head: the same body, never as text.
        SyncRequest asUtf8 = requestTo(QStringLiteral("/answer"));
        // With a head set, the answer comes back in utf8 with the head in front, and the text body
        // stays empty.
        asUtf8.utf8Head = QByteArray("head:");
        SyncResponse expected{c.status, {}};
        // Tells an empty body from an unreadable one, as both have empty text in the table. The
        // 204 sent no bytes, so utf8 is just "head:". The body ending in ff fe sent bytes that are
        // not UTF-8, so utf8 stays unset. The 409 gives "head:" followed by the bytes of "café".
        if (c.answer.body.isEmpty() || !c.body.isEmpty()) expected.utf8 = "head:" + c.body.toUtf8();
        EXPECT_EQ(send(transport(), asUtf8), expected);
    }
}

// Each row must fail before a request leaves, so that the token isn't sent to an address the path
// chose and no header or method can add lines to the request.
TEST_F(TransportTest, RefusesBeforeSendingAnything) {
    // The server's real address, to show that an absolute URL is refused for its form, even when
    // it names the right host.
    const QString self = server.url(QStringLiteral("/sync/devices")).toString();
    struct Case {
        const char* name;
        std::optional<QString> token;
        QString path;
        QMap<QString, QString> headers;
        QString method = QStringLiteral("GET");
        std::optional<SyncTransportError::Kind> kind;
    };
    // The second row is both signed out and badly addressed and expects notSignedIn, so the token
    // is checked before the path. Bad headers and methods share the kind badPath, and their
    // message still quotes the path: the CR row reads "Malformed sync path: /x". The escaped dots
    // %2E%2E count as "..", like the plain ones.
    const Case cases[] = {
        {"signed out",
         std::nullopt,
         QStringLiteral("/sync/devices"),
         {},
         QStringLiteral("GET"),
         SyncTransportError::Kind::notSignedIn},
        {"signed out, any path",
         std::nullopt,
         QStringLiteral("https://evil.example/x"),
         {},
         QStringLiteral("GET"),
         SyncTransportError::Kind::notSignedIn},
        {"an absolute URL to this very server",
         QStringLiteral("tok"),
         self,
         {},
         QStringLiteral("GET"),
         SyncTransportError::Kind::badPath},
        {"an absolute URL elsewhere",
         QStringLiteral("tok"),
         QStringLiteral("https://evil.example/x"),
         {},
         QStringLiteral("GET"),
         SyncTransportError::Kind::badPath},
        {"a host of its own",
         QStringLiteral("tok"),
         QStringLiteral("//evil.example/x"),
         {},
         QStringLiteral("GET"),
         SyncTransportError::Kind::badPath},
        {"no URI reference",
         QStringLiteral("tok"),
         QStringLiteral("/a b"),
         {},
         QStringLiteral("GET"),
         SyncTransportError::Kind::badPath},
        {"a dot segment, escaped",
         QStringLiteral("tok"),
         QStringLiteral("/agent-mirror/records/%2E%2E"),
         {},
         QStringLiteral("DELETE"),
         SyncTransportError::Kind::badPath},
        {"a dot segment",
         QStringLiteral("tok"),
         QStringLiteral("/sync/records/../devices"),
         {},
         QStringLiteral("GET"),
         SyncTransportError::Kind::badPath},
        {"CR in a header value",
         QStringLiteral("tok"),
         QStringLiteral("/x"),
         {{QStringLiteral("X-Note"), QStringLiteral("a\r\nX-Injected: 1")}},
         QStringLiteral("GET"),
         SyncTransportError::Kind::badPath},
        {"LF in a header name",
         QStringLiteral("tok"),
         QStringLiteral("/x"),
         {{QStringLiteral("X-\nNote"), QStringLiteral("a")}},
         QStringLiteral("GET"),
         SyncTransportError::Kind::badPath},
        {"a method that is no token",
         QStringLiteral("tok"),
         QStringLiteral("/x"),
         {},
         QStringLiteral("GET /other HTTP/1.1\r\n"),
         SyncTransportError::Kind::badPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncRequest request = requestTo(c.path);
        request.headers = c.headers;
        request.method = c.method;
        const std::exception_ptr failure = failureOf(transport({}, c.token), request);
        // Must stop the test here, since rethrow_exception needs a pointer that is not null.
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const SyncTransportError& e) {
            EXPECT_EQ(e.kind(), *c.kind);
            EXPECT_EQ(e.description(), c.kind == SyncTransportError::Kind::notSignedIn
                                           ? QStringLiteral("Not signed in - sync is paused.")
                                           : QStringLiteral("Malformed sync path: ") + c.path);
        } catch (...) {
            // Another exception type is recorded as a failure of this row, and the loop goes on to
            // the next.
            ADD_FAILURE() << "another failure";
        }
    }
    // Lets queued network work run first, so a request sent by mistake could still show up. The
    // list is not cleared between rows, so the check covers the whole table.
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(TransportTest, AnEmptyTokenIsStillAToken) {
    // QString() is a null string inside an optional that is set, so the user counts as signed in.
    // Only nullopt means signed out.
    send(transport({}, QString()), requestTo(QStringLiteral("/x")));
    ASSERT_EQ(server.requests().size(), 1);
    // The fake trims the value it records.
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer");
}

TEST_F(TransportTest, SilenceForSixtySecondsIsATimeOut) {
    // Time moves only when the test advances it, so sixty seconds pass without waiting. Declared
    // before the client that uses it, so it is destroyed later.
    core::VirtualClock clock;
    core::HttpClient slowClient(clock);
    server.route("GET", "/slow", FakeResponse::hang());
    auto t = transport({}, QStringLiteral("tok"), &slowClient);
    bool done = false;
    std::exception_ptr failure;
    // The coroutine takes its values as parameters, not captures: the lambda object dies at the
    // end of this statement while the coroutine is still suspended, and captures would die with
    // it. Parameters passed by value live in the coroutine's frame; done and failure are
    // references, so they must outlive the send.
    [](TokenServerSyncTransport t, bool& done, std::exception_ptr& failure) -> QCoro::Task<> {
        try {
            co_await t.send(requestTo(QStringLiteral("/slow")));
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    }(t, done, failure);
    // The clock may move only once the request is under way, or the advance could pass before the
    // time-out has started.
    ASSERT_TRUE(server.waitForRequests(1));
    // 59000 ms is one second short. The send must still be pending after events are processed, and
    // the next 1000 ms bring it to exactly 60000.
    clock.advance(59000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    clock.advance(1000);
    ASSERT_TRUE(testsupport::waitUntil([&] { return done; }));
    EXPECT_EQ(synctest::transportErrorKind(failure), core::TransportErrorKind::timedOut);
}

TEST_F(TransportTest, ACancelledSendFailsAsCancelled) {
    server.route("GET", "/slow", FakeResponse::hang());
    // Shared with the coroutine, which moves its own copy into send(); the test keeps this one to
    // cancel with.
    auto cancel = std::make_shared<core::HttpCancellation>();
    auto t = transport();
    bool done = false;
    std::exception_ptr failure;
    [](TokenServerSyncTransport t, std::shared_ptr<core::HttpCancellation> cancel, bool& done,
       std::exception_ptr& failure) -> QCoro::Task<> {
        try {
            co_await t.send(requestTo(QStringLiteral("/slow")), std::move(cancel));
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    }(t, cancel, done, failure);
    // Waits until the server has the request, so the test covers cancelling a send in flight, not
    // one that hasn't started.
    ASSERT_TRUE(server.waitForRequests(1));
    cancel->cancel();
    ASSERT_TRUE(testsupport::waitUntil([&] { return done; }));
    EXPECT_EQ(synctest::transportErrorKind(failure), core::TransportErrorKind::cancelled);
}

TEST_F(TransportTest, AnAnswerBeyondTheLimitFails) {
    // 257 MiB is 269,484,032 bytes. Together with the 3 MiB answer below, this shows only that the
    // limit lies between the two sizes.
    constexpr qint64 k257MiB = qint64(257) * 1024 * 1024;
    // With a declared length the excess is known from the headers; a chunked answer gives no
    // total, so it shows only as the bytes are counted. Both must fail in the same way.
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with a length");
        server.route("GET", "/huge", FakeResponse::filler(200, k257MiB, chunked));
        try {
            runTask(transport().send(requestTo(QStringLiteral("/huge"))), 60000);
            ADD_FAILURE() << "answered";
        } catch (const core::TransportError& e) {
            // This is the HTTP client's error type, not the transport's own SyncTransportError,
            // which the refusals above use.
            EXPECT_EQ(e.description(), QStringLiteral("response too large"));
        }
    }
    // An answer within the limit still arrives whole.
    server.route("GET", "/big", FakeResponse::filler(200, 3 * 1024 * 1024));
    EXPECT_EQ(send(transport(), requestTo(QStringLiteral("/big"))).body.size(), 3 * 1024 * 1024);
}

TEST_F(TransportTest, UsesTheCallingThreadsClientWhenGivenNone) {
    account::TokenServerConfig config;
    config.baseURL = server.url({});
    TokenServerSyncTransport t(
        config, [] { return std::optional<QString>(QStringLiteral("tok")); }, QStringLiteral("D"));
    EXPECT_EQ(runTask(t.send(requestTo(QStringLiteral("/here")))).status, 200);
    // Compares addresses: on the test's thread, the client for the current thread is the shared
    // object itself.
    EXPECT_EQ(&core::HttpClient::forCurrentThread(), &core::HttpClient::shared());
}

TEST(TransportRequestSpec, DecodesTheCoresDescription) {
    struct Case {
        const char* json;
        std::optional<SyncRequest> expected;
    };
    // The defaults of SyncRequest are the expected result both for missing keys and for keys set
    // to null.
    SyncRequest onlyPath;
    onlyPath.path = QStringLiteral("/sync/vault");
    SyncRequest full;
    full.path = QStringLiteral("/sync/records?since=1");
    full.method = QStringLiteral("PUT");
    full.body = QStringLiteral("{\"a\":[1]}");
    full.headers = {{QStringLiteral("If-Match"), QStringLiteral("e1")}};
    // Null and unknown keys are tolerated, but a wrong type refuses the whole description: a body
    // must be a string, not an object, and header values must be strings. A header value with CR
    // or LF is refused here already, before any transport sees it.
    const Case cases[] = {
        {R"({"path":"/sync/vault"})", onlyPath},
        {R"({"path":"/sync/vault","method":null,"body":null,"headers":null,"extra":5})", onlyPath},
        {R"({"path":"/sync/records?since=1","method":"PUT","body":"{\"a\":[1]}","headers":{"If-Match":"e1"}})", full},
        {R"({"method":"GET"})", std::nullopt},
        {R"({"path":7})", std::nullopt},
        {R"({"path":"/x","body":{"a":1}})", std::nullopt},
        {R"({"path":"/x","headers":{"A":1}})", std::nullopt},
        {R"({"path":"/x","headers":["A"]})", std::nullopt},
        {R"({"path":"/x","method":5})", std::nullopt},
        {R"({"path":"/x","headers":{"A":"b\r\nC: d"}})", std::nullopt},
        {R"(["/x"])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const std::optional<SyncRequest> got = SyncRequest::fromJSON(QByteArray(c.json));
        // Both must be present or both absent. After this check, leaving early when got is empty
        // makes the dereferences below valid for both.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->path, c.expected->path);
        EXPECT_EQ(got->method, c.expected->method);
        EXPECT_EQ(got->body, c.expected->body);
        EXPECT_EQ(got->headers, c.expected->headers);
    }
}

}  // namespace
