/*
 * Checks the HTTP client against a local fake server, and the helpers for addresses, form bodies
 * and UTF-8. A request test sets up routes, sends through the client, then compares the result
 * with what the server recorded. A result holds either a response, whatever its status, or a
 * transport error with a kind, and the tests keep these two apart. Tests that cancel a request or
 * move the virtual clock first wait until the server has received it, so that they act on a
 * request truly under way.
 */
#include "core/Clock.h"
#include "core/Http.h"
#include "fakes/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using core::HttpClient;
using core::HttpRequest;
using core::HttpResult;
using core::TransportErrorKind;
using fakes::FakeHttpServer;
using fakes::FakeResponse;
using testsupport::closedLoopbackPort;
using testsupport::runTask;

namespace {

// Builds a POST request. Tests that use GET leave `method` alone and rely on GET being its
// default.
HttpRequest post(const QUrl& url, const QByteArray& body = {}) {
    HttpRequest r;
    r.method = "POST";
    r.url = url;
    r.body = body;
    return r;
}

}  // namespace

// An error status such as 404 or 503 is still an answer: the client must hand over its status,
// headers and body rather than turn it into a transport error.
TEST(Http, AnswersOfEveryStatusAreResponsesWithTheirBody) {
    FakeHttpServer server;
    ASSERT_TRUE(server.isListening());
    HttpClient client;
    for (int status : {200, 204, 400, 401, 403, 404, 500, 503}) {
        // HTTP allows no body with a 204, so that status expects an empty one; 404, for example,
        // expects "body 404".
        const QByteArray body = status == 204 ? QByteArray() : "body " + QByteArray::number(status);
        // The same path is routed anew for each status, so the newest route has to replace the one
        // before it.
        server.route("POST", "/echo", FakeResponse::text(status, body).withHeader("X-Extra", "yes"));
        HttpRequest request = post(server.url("/echo"), R"({"a":1})");
        request.setHeader("Content-Type", "application/json");
        request.setHeader("X-App-Version", "1.2.3");
        const HttpResult result = runTask(client.send(request));
        // The streamed text is evaluated only when the assertion fails, which is when an error
        // exists to be read.
        ASSERT_TRUE(result.hasResponse()) << status << " " << result.error()->what();
        EXPECT_EQ(result.response()->status, status);
        EXPECT_EQ(result.response()->body, body);
        // The header was set as "X-Extra" and is looked up in lower case, so the lookup must
        // ignore case.
        EXPECT_EQ(result.response()->header("x-extra"), "yes");
    }
    const auto recorded = server.requests("POST", "/echo");
    // One request for each of the eight statuses: a client that retried on 500 or 503 would raise
    // this count.
    ASSERT_EQ(recorded.size(), 8);
    EXPECT_EQ(recorded[0].body, R"({"a":1})");
    EXPECT_EQ(recorded[0].header("content-type"), "application/json");
    EXPECT_EQ(recorded[0].header("X-App-Version"), "1.2.3");
}

// Covers a connection cut without an answer, a body cut short and a refused connection. The first
// two share the kind `other`; only the refusal has a kind of its own here.
TEST(Http, TransportFailuresAreKeptApartFromAnswers) {
    FakeHttpServer server;
    HttpClient client;
    server.route("GET", "/cut", FakeResponse::cut());
    server.route("GET", "/truncated", FakeResponse::truncatedBody(200, "{\"partial"));

    HttpRequest cut;
    cut.url = server.url("/cut");
    HttpResult result = runTask(client.send(cut));
    ASSERT_FALSE(result.hasResponse());
    EXPECT_EQ(result.error()->kind(), TransportErrorKind::other);

    // The status arrived, but the body was cut short: still a transport failure.
    HttpRequest truncated;
    truncated.url = server.url("/truncated");
    result = runTask(client.send(truncated));
    ASSERT_FALSE(result.hasResponse());
    EXPECT_EQ(result.error()->kind(), TransportErrorKind::other);

    HttpRequest refused;
    refused.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(closedLoopbackPort()));
    result = runTask(client.send(refused));
    ASSERT_FALSE(result.hasResponse());
    EXPECT_EQ(result.error()->kind(), TransportErrorKind::cannotConnect);
    EXPECT_EQ(result.error()->description(), QStringLiteral("Could not connect to the server."));
    // The same result can also be turned into an exception, for callers that do not inspect it.
    EXPECT_THROW(result.valueOrThrow(), core::TransportError);
}

TEST(Http, SilenceBeyondTheTimeOutIsTimedOutNotCancelled) {
    FakeHttpServer server;
    // The client takes its time from this clock, so a time-out of a minute is tested without
    // waiting a minute.
    core::VirtualClock clock;
    HttpClient client(clock);
    server.route("POST", "/slow", FakeResponse::hang());
    HttpRequest request = post(server.url("/slow"), "x");
    request.timeoutMs = 60000;
    std::optional<HttpResult> result;
    // The lambda captures nothing and takes the request by value: the closure is gone once this
    // statement ends, while the coroutine is still suspended. The client and `result` are held by
    // reference and must outlive it.
    [](HttpClient& c, HttpRequest r, std::optional<HttpResult>& out) -> QCoro::Task<> {
        out.emplace(co_await c.send(std::move(r)));
    }(client, request, result);
    // The clock moves only after the request has arrived, so the silence being measured is the
    // server's.
    ASSERT_TRUE(server.waitForRequests(1));
    clock.advance(59000);
    // The predicate never holds, so this waits out its limit. A time-out that fired too early, at
    // 59000 of 60000, gets the chance to show itself before the check.
    testsupport::waitUntil([] { return false; }, 50);
    EXPECT_FALSE(result.has_value());
    // Upload progress may re-arm the inactivity timer late on a loaded machine,
    // so move on in steps until the timer fires.
    for (int step = 0; step < 120 && !result; ++step) {
        clock.advance(1000);
        testsupport::waitUntil([&] { return result.has_value(); }, 20);
    }
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->hasResponse());
    EXPECT_EQ(result->error()->kind(), TransportErrorKind::timedOut);
    EXPECT_EQ(result->error()->description(), QStringLiteral("The request timed out."));
}

TEST(Http, CancellationEndsARequestAsCancelled) {
    FakeHttpServer server;
    HttpClient client;
    server.route("GET", "/slow", FakeResponse::hang());
    HttpRequest request;
    request.url = server.url("/slow");
    // The token is shared: the coroutine gets a copy of the request, but the copy points to the
    // same object, so cancelling through this one reaches the request under way.
    request.cancellation = std::make_shared<core::HttpCancellation>();
    std::optional<HttpResult> result;
    [](HttpClient& c, HttpRequest r, std::optional<HttpResult>& out) -> QCoro::Task<> {
        out.emplace(co_await c.send(std::move(r)));
    }(client, request, result);
    ASSERT_TRUE(server.waitForRequests(1));
    request.cancellation->cancel();
    ASSERT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->hasResponse());
    EXPECT_EQ(result->error()->kind(), TransportErrorKind::cancelled);

    // Cancelled before it is sent: nothing reaches the server.
    const HttpResult early = runTask(client.send(request));
    EXPECT_EQ(early.error()->kind(), TransportErrorKind::cancelled);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(Http, AClientThatGoesEndsItsRequestsAsCancelledAtOnce) {
    // One still waiting on the server, one cancelled whose caller has not resumed yet.
    FakeHttpServer server;
    server.route("GET", "/slow", FakeResponse::hang());
    auto client = std::make_unique<HttpClient>();
    HttpRequest waiting;
    waiting.url = server.url("/slow");
    // Copied before the token is set, so `waiting` has none and can end only because the client
    // goes.
    HttpRequest cancelled = waiting;
    cancelled.cancellation = std::make_shared<core::HttpCancellation>();
    // Declared outside the coroutines because they write here through references, the last time
    // while the client is being destroyed.
    std::optional<HttpResult> results[2];
    const auto send = [](HttpClient& c, HttpRequest r, std::optional<HttpResult>& out) -> QCoro::Task<> {
        out.emplace(co_await c.send(std::move(r)));
    };
    send(*client, waiting, results[0]);
    send(*client, cancelled, results[1]);
    ASSERT_TRUE(server.waitForRequests(2));
    cancelled.cancellation->cancel();
    // Nothing between the cancel and this line lets the event loop run, and nothing waits after
    // it. Both results must therefore be filled in by the time the destructor returns; otherwise a
    // suspended coroutine would be left with a client that is gone.
    client.reset();
    for (const std::optional<HttpResult>& result : results) {
        ASSERT_TRUE(result.has_value());
        ASSERT_FALSE(result->hasResponse());
        EXPECT_EQ(result->error()->kind(), TransportErrorKind::cancelled);
    }
}

// A token is bound to an origin, and the test tries it on the same origin, on another one, and
// across a redirect. The two servers share a host but listen on different ports, which is enough
// to make them different origins.
TEST(Http, BearerTokenGoesOnlyToTheTrustedOrigin) {
    FakeHttpServer trusted;
    FakeHttpServer other;
    HttpClient client;
    trusted.route("GET", "/me", FakeResponse::empty(204));
    const QUrl otherUrl = other.url("/steal");
    trusted.route("GET", "/moved", FakeResponse::empty(302).withHeader("Location", otherUrl.toEncoded()));
    other.route("GET", "/steal", FakeResponse::empty(200));

    HttpRequest same;
    same.url = trusted.url("/me");
    // The trusted address has the path /api and the request goes to /me: the path plays no part in
    // the comparison.
    same.setBearerToken(QStringLiteral("tok-1"), trusted.url("/api"));
    EXPECT_EQ(runTask(client.send(same)).response()->status, 204);
    EXPECT_EQ(trusted.requests().value(0).header("authorization"), "Bearer tok-1");

    HttpRequest elsewhere;
    elsewhere.url = otherUrl;
    elsewhere.setBearerToken(QStringLiteral("tok-1"), trusted.baseUrl());
    // The route would have answered 200, so the missing response shows that the whole request is
    // refused, not sent on without its token.
    const HttpResult refused = runTask(client.send(elsewhere));
    ASSERT_FALSE(refused.hasResponse());
    EXPECT_EQ(refused.error()->kind(), TransportErrorKind::other);

    HttpRequest redirected;
    redirected.url = trusted.url("/moved");
    redirected.setBearerToken(QStringLiteral("tok-1"), trusted.baseUrl());
    // The result is ignored, because either refusing the redirect or following it without the
    // token would do. What counts is that the other server never sees the header.
    runTask(client.send(redirected));
    for (const auto& r : other.requests()) EXPECT_FALSE(r.hasHeader("authorization"));
}

TEST(Http, StreamedBodiesArriveInPieces) {
    FakeHttpServer server;
    HttpClient client;
    server.route("GET", "/chunks", FakeResponse::chunkedBody(200, {"one,", "two,", "three"}, 5));
    // Each event lists its data, then its name, then its id. The second has no name or id, and its
    // data spans two lines.
    server.route("GET", "/events", FakeResponse::sse({{"hello", "greeting", "1"}, {"a\nb", {}, {}}}));
    server.route("GET", "/broken", [](const fakes::RecordedRequest&) {
        FakeResponse r = FakeResponse::chunkedBody(200, {"first"});
        r.cutAfterChunks = true;
        return r;
    });

    HttpRequest chunks;
    chunks.url = server.url("/chunks");
    QByteArray streamed;
    // With `onData` set the pieces go to the callback, and the response's own body stays empty, as
    // checked below.
    chunks.onData = [&](const QByteArray& piece) { streamed += piece; };
    const HttpResult result = runTask(client.send(chunks));
    ASSERT_TRUE(result.hasResponse());
    EXPECT_EQ(streamed, "one,two,three");
    EXPECT_TRUE(result.response()->body.isEmpty());

    // Longer than a streamed answer may hold unread: the socket waits for
    // the reader rather than dropping or ending the body.
    QByteArray large(qsizetype(12) << 20, Qt::Uninitialized);
    // A repeating alphabet instead of one constant byte, so that pieces lost or swapped show up as
    // a difference and not just as a wrong length.
    for (qsizetype i = 0; i < large.size(); ++i) large[i] = char('a' + i % 26);
    server.route("GET", "/large", FakeResponse::text(200, large));
    HttpRequest big;
    big.url = server.url("/large");
    QByteArray whole;
    big.onData = [&](const QByteArray& piece) { whole += piece; };
    ASSERT_TRUE(runTask(client.send(big)).hasResponse());
    // Compared inside EXPECT_TRUE so that a failure prints the size received, not two bodies of 12
    // MiB.
    EXPECT_TRUE(whole == large) << whole.size();

    HttpRequest events;
    events.url = server.url("/events");
    // Without `onData` even an event stream is collected into the body. The line break in "a\nb"
    // becomes two data lines, and a blank line ends each event.
    const HttpResult sse = runTask(client.send(events));
    ASSERT_TRUE(sse.hasResponse());
    EXPECT_EQ(sse.response()->header("content-type"), "text/event-stream");
    EXPECT_EQ(sse.response()->body, "event: greeting\nid: 1\ndata: hello\n\ndata: a\ndata: b\n\n");

    HttpRequest broken;
    broken.url = server.url("/broken");
    // A chunk and the status did arrive, but the body has no proper end, so this must not pass for
    // a complete answer.
    const HttpResult cutStream = runTask(client.send(broken));
    ASSERT_FALSE(cutStream.hasResponse());
}

TEST(Http, TheHeadComesOnceBeforeTheFirstBodyByte) {
    FakeHttpServer server;
    HttpClient client;
    server.route("GET", "/chunks", FakeResponse::chunkedBody(201, {"one,", "two"}, 5).withHeader("X-Kind", "k"));
    server.route("GET", "/none", FakeResponse::empty(404));
    for (const QString& path : {QStringLiteral("/chunks"), QStringLiteral("/none")}) {
        // Records both callbacks in one list, which makes their order visible: "head 201 k" must
        // stand before "one,".
        QStringList seen;
        HttpRequest request;
        request.url = server.url(path);
        request.onHead = [&](const core::HttpResponse& head) {
            seen.append(QStringLiteral("head %1 %2").arg(head.status).arg(QString::fromLatin1(head.header("x-kind"))));
        };
        request.onData = [&](const QByteArray& piece) { seen.append(QString::fromLatin1(piece)); };
        ASSERT_TRUE(runTask(client.send(request)).hasResponse());
        ASSERT_FALSE(seen.isEmpty());
        // The 404 has no X-Kind header, so its entry ends in a space with nothing after it. It
        // also has no body, which shows that the head is reported even when no data follows.
        EXPECT_EQ(seen.first(),
                  path == QLatin1String("/none") ? QStringLiteral("head 404 ") : QStringLiteral("head 201 k"));
        // None of the body pieces contains "head", so the filter counts calls of `onHead` alone.
        EXPECT_EQ(seen.filter(QStringLiteral("head")).size(), 1);
    }
}

TEST(Http, RedirectsCanBeAnsweredInsteadOfFollowed) {
    FakeHttpServer server;
    HttpClient client;
    server.route("GET", "/moved", FakeResponse::empty(302).withHeader("Location", server.url("/target").toEncoded()));
    server.route("GET", "/target", FakeResponse::text(200, "there"));
    HttpRequest request;
    request.url = server.url("/moved");
    // The 302 itself becomes the response, and the target is never asked. The token does not stand
    // in the way later, since the redirect stays on the same origin.
    request.followRedirects = false;
    request.setBearerToken(QStringLiteral("tok"), server.baseUrl());
    const HttpResult result = runTask(client.send(request));
    ASSERT_TRUE(result.hasResponse());
    EXPECT_EQ(result.response()->status, 302);
    EXPECT_TRUE(server.requests("GET", "/target").isEmpty());

    request.followRedirects = true;
    EXPECT_EQ(runTask(client.send(request)).response()->status, 200);
}

// Base and path are joined by exactly one slash, whether both, one or neither brings its own, and
// a trailing slash is dropped: "/api" with "notes/" gives "/api/notes".
TEST(HttpAddresses, AppendingPathKeepsTheBasePath) {
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"https://h.example", "/auth/google", "https://h.example/auth/google"},
        {"https://h.example/", "auth/google", "https://h.example/auth/google"},
        {"https://h.example/api", "auth/google", "https://h.example/api/auth/google"},
        {"https://h.example/api/", "/auth/refresh", "https://h.example/api/auth/refresh"},
        {"http://127.0.0.1:8080/v1", "diagnostics/crash", "http://127.0.0.1:8080/v1/diagnostics/crash"},
        {"https://h.example/api", "notes/", "https://h.example/api/notes"},
    };
    for (const Case& c : cases) {
        const QUrl url = core::http::appendingPath(QUrl(QString::fromUtf8(c.base)), QString::fromUtf8(c.path));
        EXPECT_EQ(url.toString(), QString::fromUtf8(c.expected)) << c.base << " + " << c.path;
    }
    // A part that would leave the base gives no address.
    for (const char* path : {"notes/..", "../admin", "./notes"})
        EXPECT_FALSE(
            core::http::appendingPath(QUrl(QStringLiteral("https://h.example/api")), QString::fromUtf8(path)).isValid())
            << path;
}

// One segment reaches the server as one segment below the base, or nothing is sent.
TEST(HttpAddresses, AppendingASegmentNeverLeavesTheBase) {
    FakeHttpServer server;
    // The wildcard route answers whatever arrives, so a case without a response means that nothing
    // was sent, not that a route was missing.
    server.route("*", QStringLiteral("*"), FakeResponse::empty(200));
    HttpClient client;
    struct Case {
        const char* segment;
        QByteArray rawTarget;  // empty: nothing is sent
    };
    // The segment is taken as plain text and encoded once. "a/b" keeps its slash as %2F, and "%2e"
    // becomes "%252e", which a server decodes back to "%2e" and not to a dot. Three dots are an
    // ordinary name, unlike one or two.
    const Case cases[] = {
        {"", {}},
        {".", {}},
        {"..", {}},
        {"a/b", "/api/notes/a%2Fb"},
        {"%2e", "/api/notes/%252e"},
        {"ok", "/api/notes/ok"},
        {"a/b c?", "/api/notes/a%2Fb%20c%3F"},
        {"...", "/api/notes/..."},
        // Dot segments between slashes: a server that reads "%2F" as "/" would climb.
        {"../..", {}},
        {"a/../b", {}},
        {"a/.../b", "/api/notes/a%2F...%2Fb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segment);
        // Leaves only this case's requests in the record, so that it can be compared as a whole
        // list.
        server.clearRequests();
        HttpRequest request;
        request.method = "DELETE";
        request.url =
            core::http::appendingPathSegment(server.url(QStringLiteral("/api/notes")), QString::fromUtf8(c.segment));
        const HttpResult result = runTask(client.send(request));
        EXPECT_EQ(result.hasResponse(), !c.rawTarget.isEmpty());
        std::vector<std::string> sent;
        for (const auto& recorded : server.requests()) sent.push_back(recorded.rawTarget.toStdString());
        // Comparing the whole list also catches a request sent twice. The raw target is used
        // because a decoded path would hide whether a slash had been sent as %2F.
        EXPECT_EQ(sent, c.rawTarget.isEmpty() ? std::vector<std::string>() : std::vector{c.rawTarget.toStdString()});
    }
}

TEST(HttpAddresses, ServiceAddressesMustBeAbsoluteAndSecureUnlessLoopback) {
    struct Case {
        const char* url;
        bool acceptable;
    };
    const Case cases[] = {
        {"https://api.example.com", true},
        {"https://api.example.com:8443/base", true},
        {"http://127.0.0.1:9999", true},
        {"http://localhost:3000/api", true},
        {"http://[::1]:3000", true},
        {"http://127.5.6.7", true},
        {"http://api.example.com", false},
        {"ftp://api.example.com", false},
        {"/relative/path", false},
        {"api.example.com", false},
        {"https://", false},
        {"", false},
    };
    for (const Case& c : cases) {
        QString why;
        EXPECT_EQ(core::http::isAcceptableServiceURL(QUrl(QString::fromUtf8(c.url)), &why), c.acceptable) << c.url;
        // The reason is filled in exactly when the address is refused. It is declared inside the
        // loop so that no text from an earlier case remains.
        EXPECT_EQ(why.isEmpty(), c.acceptable) << c.url;
    }
}

TEST(HttpAddresses, FormEncodingAndStrictUtf8) {
    // A space becomes %20 and not "+", a literal "+" becomes %2B, and an empty value keeps its
    // "=". The pairs stay in the order given.
    EXPECT_EQ(core::http::formEncoded({{"a b", "x+y/z"}, {"empty", ""}, {"safe", "A-z_0.9~"}}),
              "a%20b=x%2By%2Fz&empty=&safe=A-z_0.9~");
    EXPECT_EQ(core::http::formEncoded({}), "");
    EXPECT_EQ(core::http::strictUtf8("caf\xc3\xa9"), QString::fromUtf8("café"));
    // Invalid input yields no string at all, instead of one with replacement characters.
    EXPECT_FALSE(core::http::strictUtf8("bad \xff\xfe").has_value());
}

// Taken piece by piece, split anywhere (inside a sequence, a byte order mark
// or an invalid run), a body decodes as it does whole.
TEST(HttpHelpers, StrictUtf8PieceByPieceIsStrictUtf8OfTheWhole) {
    // The bodies mix valid text with sequences that are incomplete, overlong or out of place. The
    // empty body is valid and decodes to an empty string, not to a refusal.
    const QByteArray bodies[] = {
        "plain ascii",
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 end",
        "\xef\xbb\xbfstarts with a mark",
        "a mark \xef\xbb\xbf inside",
        "bad \xff\xfe",
        "cut short \xe2\x82",
        "overlong \xc0\xaf",
        "lone \x80 continuation",
        "\xf0\x9f\x98",
        "",
    };
    for (const QByteArray& whole : bodies) {
        const std::optional<QString> expected = core::http::strictUtf8(whole);
        // Runs from 0 up to and including the size, so the first or the second piece is also tried
        // empty.
        for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
            SCOPED_TRACE(whole.toStdString() + " cut at " + std::to_string(cut));
            core::http::StrictUtf8Decoder decoder;
            decoder.expect(cut);  // a declared length, right or wrong, changes nothing
            decoder.add(QByteArrayView(whole).first(cut));
            decoder.add(QByteArrayView(whole).sliced(cut));
            EXPECT_EQ(decoder.finish(), expected);
        }
        core::http::StrictUtf8Decoder byteByByte;
        // The view points at the loop's own copy of the byte, which is gone in the next round. The
        // decoder must therefore keep what it needs of an unfinished sequence itself; the four
        // bytes of an emoji take four calls.
        for (const char c : whole) byteByByte.add(QByteArrayView(&c, 1));
        EXPECT_EQ(byteByByte.finish(), expected) << whole.toStdString();

        // Kept as UTF-8 after a head: the bytes of that same text.
        const std::optional<QByteArray> expectedUtf8 =
            expected ? std::optional<QByteArray>("head:" + expected->toUtf8()) : std::nullopt;
        for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
            SCOPED_TRACE(whole.toStdString() + " kept as UTF-8, cut at " + std::to_string(cut));
            auto kept = core::http::StrictUtf8Decoder::keepingUtf8("head:");
            kept.expect(cut);
            kept.add(QByteArrayView(whole).first(cut));
            kept.add(QByteArrayView(whole).sliced(cut));
            // For an invalid body both sides are nullopt: not even the head comes back.
            EXPECT_EQ(kept.finishUtf8(), expectedUtf8);
        }
    }
    // Checked in slices: a long body with sequences across their edges, and
    // one bad byte far in.
    QByteArray longBody;
    while (longBody.size() < 300 * 1024) longBody += "x\xe2\x82\xac\xf0\x9f\x98\x80";
    auto kept = core::http::StrictUtf8Decoder::keepingUtf8({});
    kept.add(longBody);
    EXPECT_EQ(kept.finishUtf8(), longBody);
    QByteArray spoiled = longBody;
    // Each repeat is 8 bytes long (1 + 3 + 4), so offset 204801 is the second byte of a repeat,
    // the start of the euro sign. The byte 0xff never occurs in UTF-8, so this one change must
    // refuse the whole body.
    spoiled[200 * 1024 + 1] = '\xff';
    auto refused = core::http::StrictUtf8Decoder::keepingUtf8({});
    refused.add(spoiled);
    EXPECT_EQ(refused.finishUtf8(), std::nullopt);
}
