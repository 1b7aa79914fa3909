// The host services our scripts get: random bytes, requests, streams, timers
// and signature checks, driven through a probe script set.
#include "llm/ProbeScripts.h"
#include "llm/RuntimeTestSupport.h"
#include "llm/ScriptRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

#include <gtest/gtest.h>

using fakes::FakeHttpServer;
using fakes::FakeResponse;
using llm::AttestedRuntime;
using testsupport::runTask;

namespace {

// Starts a runtime on the probe scripts for each test. A test sends a command as JSON text through
// attestedChat, the script carries it out with the host services, and its report comes back as a
// JSON object. Requests go to a server owned by the fixture, so a test can also see what really
// left.
class ScriptHost : public ::testing::Test {
protected:
    ScriptHost() : scripts_(llmtest::kProbeHost, llmtest::kProbeCore, llmtest::kProbeSession) {}
    void SetUp() override {
        AttestedRuntime::Options options = scripts_.options();
        // Read here and not in the constructor, because a derived fixture sets the flag in its own
        // constructor, which runs before SetUp.
        if (virtualTimers_) options.clock = &clock_;
        runtime_ = std::make_unique<AttestedRuntime>(options);
        runTask(runtime_->start());
    }

    QJsonObject probe(const QJsonObject& command) {
        const QString reply =
            runTask(runtime_->attestedChat(QString::fromUtf8(QJsonDocument(command).toJson())), 30000);
        // A reply that isn't a JSON object turns into an empty one, whose values read as 0, false
        // or an empty string.
        return QJsonDocument::fromJson(reply.toUtf8()).object();
    }
    // The counter gives each fetch and stream command of a test its own id. The spec is a JSON
    // value, not an object, so that malformed specs can be sent too.
    QJsonObject fetch(const QJsonValue& spec) { return probe({{"op", "fetch"}, {"id", ++id_}, {"spec", spec}}); }
    QJsonObject stream(const QJsonValue& spec, const QJsonObject& extra = {}) {
        QJsonObject command{{"op", "stream"}, {"id", ++id_}, {"spec", spec}};
        // A key in extra replaces one of the same name in the command.
        for (auto it = extra.begin(); it != extra.end(); ++it) command.insert(it.key(), it.value());
        return probe(command);
    }
    static QStringList events(const QJsonObject& result) {
        QStringList out;
        for (const QJsonValue& v : result.value("events").toArray()) out.append(v.toString());
        return out;
    }
    // Sizes are taken after decoding: a 4096-byte chunk travels as 5464 base64 characters.
    static QList<qsizetype> chunkSizes(const QJsonObject& result) {
        QList<qsizetype> out;
        for (const QJsonValue& v : result.value("chunks").toArray())
            out.append(QByteArray::fromBase64(v.toString().toLatin1()).size());
        return out;
    }

    FakeHttpServer server_;
    // The runtime keeps a plain pointer to this clock. Members are destroyed in reverse order, so
    // the clock must stay declared before runtime_ to outlive it.
    core::VirtualClock clock_;
    bool virtualTimers_ = false;
    llmtest::ScriptSet scripts_;
    std::unique_ptr<AttestedRuntime> runtime_;
    int id_ = 0;
};

// The smallest usable spec: with only a URL, the request is a GET without a body.
QJsonObject spec(const QUrl& url) { return {{"url", url.toString()}}; }

TEST_F(ScriptHost, RequestSpecsSetMethodHeadersAndBody) {
    server_.route("*", "/echo", FakeResponse::text(200, "ok"));
    // A field of the wrong type or form is ignored, and the request is still sent. Method 7
    // becomes GET. One header value that isn't a string drops all the headers, so "a" is missing
    // when "b" is 2. Base64 must be strict: "aGVsbG8=" gives "hello", but without its padding the
    // body is empty.
    const struct {
        QJsonObject extra;
        QByteArray method;
        bool hasHeaderA;
        QByteArray body;
    } cases[] = {
        {{}, "GET", false, {}},
        {{{"method", "POST"}, {"headers", QJsonObject{{"a", "1"}}}, {"bodyB64", "aGVsbG8="}}, "POST", true, "hello"},
        {{{"method", 7}, {"headers", QJsonObject{{"a", "1"}, {"b", 2}}}}, "GET", false, {}},
        {{{"method", "PUT"}, {"headers", "a: 1"}, {"bodyB64", ""}}, "PUT", false, {}},
        {{{"method", "POST"}, {"bodyB64", "aGVsbG8"}}, "POST", false, {}},
        {{{"method", "POST"}, {"bodyB64", "not base64!"}}, "POST", false, {}},
    };
    for (const auto& c : cases) {
        // Forgets the previous case's request, so the one checked below belongs to this case.
        server_.clearRequests();
        QJsonObject s = spec(server_.url("/echo"));
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it) s.insert(it.key(), it.value());
        const QJsonObject result = fetch(s);
        EXPECT_EQ(result.value("status").toInt(), 200);
        // The base64 form of "ok".
        EXPECT_EQ(result.value("body").toString(), QStringLiteral("b2s="));
        ASSERT_EQ(server_.requests().size(), 1);
        const fakes::RecordedRequest sent = server_.requests()[0];
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.hasHeader("a"), c.hasHeaderA);
        EXPECT_EQ(sent.body, c.body);
    }
}

TEST_F(ScriptHost, EveryHttpAnswerResolvesAndOnlyTransportFailuresReject) {
    server_.route("GET", "/missing", FakeResponse::text(404, "nope"));
    QJsonObject result = fetch(spec(server_.url("/missing")));
    EXPECT_EQ(result.value("status").toInt(), 404);
    EXPECT_EQ(QByteArray::fromBase64(result.value("body").toString().toLatin1()), "nope");

    // Nothing listens on this port, so the connection fails before there is any HTTP answer. The
    // script then gets an error and no status.
    const quint16 closed = testsupport::closedLoopbackPort();
    result = fetch(spec(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closed))));
    EXPECT_TRUE(result.value("error").toString().contains(QLatin1String("connect"), Qt::CaseInsensitive))
        << result.value("error").toString().toStdString();
    EXPECT_FALSE(result.contains("status"));
}

TEST_F(ScriptHost, UnusableSpecsAndDestinationsAreRefusedAfterTheCallReturns) {
    // Two kinds of refusal: this one for a spec that can't be turned into a request, the next for
    // a readable URL whose destination isn't allowed.
    const QString bad = QStringLiteral("bad request spec");
    const QString blocked = QStringLiteral("blocked: only https (or http to this computer)");
    const QString ok = server_.url("/x").toString();
    // A line break inside a header or a method would end its line early and add further lines to
    // the request, so such specs are refused as a whole. "relative/path" can be read as a URL but
    // has no scheme, so it is blocked, not bad.
    const struct {
        QJsonValue spec;
        QString error;
    } cases[] = {
        {QStringLiteral("not json"), bad},
        {QStringLiteral("[1]"), bad},
        {QJsonObject{{"method", "GET"}}, bad},
        {QJsonObject{{"url", 5}}, bad},
        {QJsonObject{{"url", "http://[::1"}}, bad},
        {QJsonObject{{"url", ok}, {"headers", QJsonObject{{"X-A", "1\r\nX-Injected: yes"}}}}, bad},
        {QJsonObject{{"url", ok}, {"headers", QJsonObject{{"X-A\n", "1"}}}}, bad},
        {QJsonObject{{"url", ok}, {"headers", QJsonObject{{"X-A", QStringLiteral("1") + QChar(0)}}}}, bad},
        {QJsonObject{{"url", ok}, {"method", "GET /evil HTTP/1.1\r\nX:"}}, bad},
        {QJsonObject{{"url", "file:///etc/passwd"}}, blocked},
        {QJsonObject{{"url", "ftp://127.0.0.1/file"}}, blocked},
        {QJsonObject{{"url", "http://example.com/"}}, blocked},
        {QJsonObject{{"url", "relative/path"}}, blocked},
    };
    for (const auto& c : cases) {
        const QJsonObject oneShot = fetch(c.spec);
        EXPECT_EQ(oneShot.value("error").toString(), c.error)
            << QJsonDocument(QJsonObject{{"s", c.spec}}).toJson().toStdString();
        // The refusal has to reach the script later, like any other failure, and not during the
        // call itself.
        EXPECT_FALSE(oneShot.value("sync").toBool());
        const QJsonObject streamed = stream(c.spec);
        // A refused stream reports its error alone, without a head before it.
        EXPECT_EQ(events(streamed), QStringList{QStringLiteral("error")});
        EXPECT_EQ(streamed.value("error").toString(), c.error);
        EXPECT_FALSE(streamed.value("sync").toBool());
    }
    // Several of the bad specs point at this server, so an empty list proves they were stopped
    // before sending.
    EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(ScriptHost, RedirectsAreAnsweredNotFollowed) {
    // The target would answer 200, so a followed redirect would show both in the status and in the
    // target's list of requests.
    server_.route("GET", "/moved", FakeResponse::empty(302).withHeader("Location", server_.url("/target").toEncoded()));
    server_.route("GET", "/target", FakeResponse::text(200, "followed"));
    EXPECT_EQ(fetch(spec(server_.url("/moved"))).value("status").toInt(), 302);
    EXPECT_EQ(events(stream(spec(server_.url("/moved")))), (QStringList{"head 302", "end 302"}));
    EXPECT_TRUE(server_.requests("GET", "/target").isEmpty());
}

TEST_F(ScriptHost, OneShotBodiesAreBounded) {
    // 16777217 bytes, one more than 16 MiB. The script gets an error in place of the body, not a
    // shortened body.
    server_.route("GET", "/huge", FakeResponse::text(200, QByteArray(16 * 1024 * 1024 + 1, 'x')));
    EXPECT_EQ(fetch(spec(server_.url("/huge"))).value("error").toString(), QStringLiteral("response too large"));
}

// Chunks are regrouped whatever the sizes on the wire: 10000 bytes give 4096 + 4096 + 1808.
// Exactly 4096 bytes give one chunk with no empty one after it, and an empty body gives only head
// and end.
TEST_F(ScriptHost, StreamsArriveInChunksOf4096AfterTheirHead) {
    const struct {
        qsizetype bytes;
        QList<qsizetype> chunks;
    } cases[] = {{10000, {4096, 4096, 1808}}, {4096, {4096}}, {0, {}}};
    for (const auto& c : cases) {
        QByteArray body(c.bytes, Qt::Uninitialized);
        // The pattern repeats every 26 bytes, which doesn't divide 4096, so the three chunks start
        // with "a", "o" and "c" and a swapped or repeated one would show.
        for (qsizetype i = 0; i < body.size(); ++i) body[i] = char('a' + i % 26);
        // Sent in pieces that do not line up with the chunks.
        QList<QByteArray> pieces;
        for (qsizetype i = 0; i < body.size(); i += 999) pieces.append(body.mid(i, 999));
        server_.route("GET", "/stream", FakeResponse::chunkedBody(201, pieces));
        const QJsonObject result = stream(spec(server_.url("/stream")));
        // A status other than 200 shows that head and end pass on the server's own.
        QStringList expected{QStringLiteral("head 201")};
        for (qsizetype i = 0; i < c.chunks.size(); ++i) expected.append(QStringLiteral("chunk"));
        expected.append(QStringLiteral("end 201"));
        EXPECT_EQ(events(result), expected) << c.bytes;
        EXPECT_EQ(chunkSizes(result), c.chunks);
        QByteArray received;
        for (const QJsonValue& v : result.value("chunks").toArray())
            received += QByteArray::fromBase64(v.toString().toLatin1());
        EXPECT_EQ(received, body);
    }
}

TEST_F(ScriptHost, AStreamThatBreaksKeepsWhatWasDeliveredAndDropsTheRest) {
    // Of these 5000 bytes the first 4096 fill a chunk and are delivered. The other 904 are still
    // waiting for more when the connection breaks, and are dropped.
    FakeResponse broken = FakeResponse::chunkedBody(200, {QByteArray(5000, 'z')});
    broken.cutAfterChunks = true;
    server_.route("GET", "/broken", broken);
    const QJsonObject result = stream(spec(server_.url("/broken")));
    EXPECT_EQ(events(result), (QStringList{"head 200", "chunk", "error"}));
    EXPECT_EQ(chunkSizes(result), QList<qsizetype>{4096});
    EXPECT_FALSE(result.value("error").toString().isEmpty());
}

TEST_F(ScriptHost, AScriptCanStopAStream) {
    FakeResponse endless = FakeResponse::chunkedBody(200, QList<QByteArray>(20, QByteArray(4096, 'q')), 20);
    // The response never finishes by itself, so only the script's stop can bring the result back.
    endless.endStream = false;
    server_.route("GET", "/endless", endless);
    // The report ends at "stopped", with no end or error after it. Stopping at the head, below,
    // comes before any chunk.
    EXPECT_EQ(events(stream(spec(server_.url("/endless")), {{"stopAfter", 2}})),
              (QStringList{"head 200", "chunk", "chunk", "stopped"}));
    EXPECT_EQ(events(stream(spec(server_.url("/endless")), {{"stopAt", "head"}})),
              (QStringList{"head 200", "stopped"}));
}

TEST_F(ScriptHost, RandomBytesAreBounded) {
    // A count outside 0 to 1048576 gives an empty array, not an error: 1048576 is still served in
    // full, one more gives nothing.
    const struct {
        double n;
        int length;
    } cases[] = {{0, 0}, {-1, 0}, {1048577, 0}, {32, 32}, {1048576, 1048576}};
    for (const auto& c : cases) {
        const QJsonObject result = probe({{"op", "random"}, {"n", c.n}});
        EXPECT_EQ(result.value("length").toInt(), c.length) << c.n;
        // Tells a real but empty array from a missing answer, whose length would read as 0 too.
        EXPECT_TRUE(result.value("bytes").toBool());
    }
}

TEST_F(ScriptHost, Ed25519SignaturesAreChecked) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    const QByteArray message = "{\"v\":1}";
    unsigned char sig[crypto_sign_BYTES];
    // No place for the length is passed, because a detached Ed25519 signature always has
    // crypto_sign_BYTES bytes.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.constData()), message.size(), sk);
    const QString key = QString::fromLatin1(QByteArray(reinterpret_cast<char*>(pk), sizeof pk).toHex());
    const QString signature = QString::fromLatin1(QByteArray(reinterpret_cast<char*>(sig), sizeof sig).toBase64());
    // The key travels as hex, the message and the signature as base64.
    auto verify = [&](const QString& k, const QByteArray& m, const QString& s) {
        return probe({{"op", "verify"}, {"key", k}, {"message", QString::fromLatin1(m.toBase64())}, {"signature", s}})
            .value("valid")
            .toBool();
    };
    EXPECT_TRUE(verify(key, message, signature));
    EXPECT_FALSE(verify(key, "{\"v\":2}", signature));
    // Malformed input counts as not valid and raises no error: here a key of 31 bytes, then 64
    // characters that aren't hex, then a signature of only 30 bytes.
    EXPECT_FALSE(verify(key.left(62), message, signature));
    EXPECT_FALSE(verify(QString(64, u'z'), message, signature));
    EXPECT_FALSE(verify(key, message, signature.left(40)));
}

// The same fixture with the runtime's timers on the virtual clock, so a minute's delay passes as
// soon as the test advances it.
class ScriptTimers : public ScriptHost {
protected:
    ScriptTimers() { virtualTimers_ = true; }
};

TEST_F(ScriptTimers, DelaysAreClampedTo0Through60000Milliseconds) {
    bool early = false;
    bool late = false;
    auto fired = [](bool& flag) { return [&flag](const QString&) { flag = true; }; };
    // Sends a timer command without waiting for it, since the answer comes only after the test has
    // moved the clock.
    auto start = [this](int id, double ms, std::function<void(const QString&)> then) {
        const QString command =
            QString::fromUtf8(QJsonDocument(QJsonObject{{"op", "timer"}, {"id", id}, {"ms", ms}}).toJson());
        // The lambda captures nothing and takes everything as parameters. Parameters are copied
        // into the coroutine's frame, while captures would vanish with the temporary lambda at the
        // first suspension. The task is started at once and keeps running although its handle is
        // dropped.
        [](AttestedRuntime* runtime, QString command, std::function<void(const QString&)> then) -> QCoro::Task<> {
            then(co_await runtime->attestedChat(command));
        }(runtime_.get(), command, std::move(then));
    };
    // Counts are compared with this starting number, so timers already pending don't matter.
    const std::size_t before = clock_.pendingTimers();
    start(1, -5, fired(early));
    // The command reaches the script through the event loop. Advancing the clock before the timer
    // exists would leave it waiting.
    ASSERT_TRUE(testsupport::waitUntil([&] { return clock_.pendingTimers() == before + 1; }));
    // Moving by nothing is enough, because -5 was raised to 0 and the timer is already due.
    clock_.advance(0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return early; }));

    start(2, 90000, fired(late));
    ASSERT_TRUE(testsupport::waitUntil([&] { return clock_.pendingTimers() == before + 1; }));
    // 90000 was cut to 60000, so the timer is still pending at 59999 and fires one millisecond
    // later.
    clock_.advance(59999);
    EXPECT_EQ(clock_.pendingTimers(), before + 1);
    clock_.advance(1);
    EXPECT_TRUE(testsupport::waitUntil([&] { return late; }));
}

TEST(ScriptTimerDelay, IsClampedWithoutRounding) {
    EXPECT_EQ(llm::clampedTimerDelayMs(-5), 0);
    // NaN fails every ordered comparison and has no defined conversion to an integer, so it needs
    // a fixed result of its own.
    EXPECT_EQ(llm::clampedTimerDelayMs(std::nan("")), 0);
    // The fraction is cut off: rounding would give 13.
    EXPECT_EQ(llm::clampedTimerDelayMs(12.9), 12);
    EXPECT_EQ(llm::clampedTimerDelayMs(60000), 60000);
    EXPECT_EQ(llm::clampedTimerDelayMs(90000), 60000);
}

}  // namespace
