/*
 * Runs the native functions that scripts call (random bytes, key derivation, libsodium primitives,
 * JSON parsing and fetches) inside a real SyncRuntime loaded with the probe scripts. A test names
 * a probe operation, the probe calls the native function and wraps the result in an envelope, and
 * the runtime hands back its "ok" value as JSON. Fetches go on through a transport to a local fake
 * server, whose record of requests shows what was really sent. The fixture starts the runtime
 * without a transport, so a test that expects answers from the server must set one first.
 */
#include "SyncTestSupport.h"

#include "core/Base64.h"
#include "fakes/FakeHttpServer.h"
#include "server/SyncTransport.h"
#include "support/LogLines.h"
#include "support/PrintQString.h"
#include "sync/NativeArgon2.h"
#include "sync/SyncRuntime.h"

#include <gtest/gtest.h>

#include <sodium.h>

using fakes::FakeHttpServer;
using fakes::FakeResponse;
using syncing::SyncRuntime;
using synctest::kProbeCore;
using synctest::kProbeHost;
using synctest::SyncScriptSet;
using testsupport::runTask;

namespace {

class BridgesTest : public ::testing::Test {
protected:
    // The runtime is started before the test body runs, so that each test can call operations at
    // once.
    BridgesTest() { runTask(runtime.start()); }

    // A transport to the fake server; `token` nothing: signed out.
    std::shared_ptr<const server::SyncTransport>
    transportToServer(std::optional<QString> token = QStringLiteral("tok")) {
        // The base ends in "/api/", so a relative path such as "missing" arrives at the server as
        // "/api/missing".
        account::TokenServerConfig config;
        config.baseURL = server.url(QStringLiteral("/api/"));
        config.appVersion = QStringLiteral("1.0");
        // No client given: the runtime's thread uses its own.
        return std::make_shared<server::TokenServerSyncTransport>(
            config, [token] { return token; }, QStringLiteral("DEV"));
    }

    // The id is the key under which the probe keeps the waiting promise, and it comes back in the
    // answer. A spec that is a string reaches the bridge unchanged, which lets a test send text
    // that is not JSON; other specs are stringified first.
    core::Json fetch(std::int64_t id, const core::Json& spec) {
        return runTask(runtime.callAsync(QStringLiteral("fetch"), core::Json{{"id", id}, {"spec", spec}}));
    }
    // The body handed beside the request rather than inside it.
    core::Json fetch(std::int64_t id, const core::Json& spec, const std::string& body) {
        // The probe passes a third argument to __qlmFetch just when "body" is present, so this
        // overload takes the other form of the native call.
        return runTask(
            runtime.callAsync(QStringLiteral("fetch"), core::Json{{"id", id}, {"spec", spec}, {"body", body}}));
    }

    // The numbers are doubles, as in JavaScript, so that tests can pass fractions, negative values
    // and values past 32 bits. A refusal comes back as an empty array, not as an exception.
    core::Json kek(const core::Json& pass, const core::Json& salt, double t, double m, double p, double dkLen) {
        return runTask(
            runtime.call(QStringLiteral("kek"),
                         core::Json{{"pass", pass}, {"salt", salt}, {"t", t}, {"m", m}, {"p", p}, {"dkLen", dkLen}}));
    }

    // The order of these members matters: the runtime takes its options from the scripts folder,
    // so the folder must exist first. Destruction runs the other way, so the runtime ends while
    // the folder and the server still exist.
    FakeHttpServer server;
    SyncScriptSet scripts{kProbeCore, kProbeHost};
    SyncRuntime runtime{nullptr, scripts.options()};
};

core::Json bytesJson(const QByteArray& bytes) {
    core::Json list = core::Json::array();
    // Going through unsigned char gives 0 to 255, as the bridge does; where char is signed, 0xff
    // would otherwise become -1 and match nothing.
    for (char c : bytes) list.push_back(int(static_cast<unsigned char>(c)));
    return list;
}

const core::Json kSalt16 = core::Json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});

TEST_F(BridgesTest, RandomBytesStayWithinTheirBounds) {
    struct Case {
        double n;
        int length;
    };
    // 1048576 (2^20) bytes are still delivered and one more gives none. Zero, negative and too
    // large counts give an empty array rather than undefined or an exception.
    const Case cases[] = {{0, 0}, {-3, 0}, {1048577, 0}, {1, 1}, {32, 32}, {1048576, 1048576}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const core::Json got = runTask(runtime.call(QStringLiteral("random"), core::Json{{"n", c.n}}));
        EXPECT_EQ(got["length"], c.length);
        // This holds trivially for an empty array, since the probe starts from true; there the
        // length and isArray checks do the work.
        EXPECT_EQ(got["bytes"], true);
        EXPECT_EQ(got["isArray"], true);
    }
}

TEST_F(BridgesTest, DerivationRefusesOutOfRangeArgumentsSilently) {
    testsupport::LogLines log;
    const core::Json pass = core::Json::array({112, 119});
    struct Case {
        double t, m, p, dkLen;
    };
    // Each case puts one argument out of range: a zero, a negative, a fraction, or a key of 1025
    // bytes, one past the longest allowed. The rest would derive a key, so the empty array must
    // come from that argument.
    const Case cases[] = {
        {1, 8, 1, 0},   {1, 8, 1, 1025}, {0, 8, 1, 32},  {1, 0, 1, 32},   {1, 8, 0, 32},
        {-1, 8, 1, 32}, {1, -8, 1, 32},  {1, 8, -1, 32}, {1.5, 8, 1, 32}, {1, 8, 1, 31.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.t << " " << c.m << " " << c.p << " " << c.dkLen);
        EXPECT_EQ(kek(pass, kSalt16, c.t, c.m, c.p, c.dkLen), core::Json::array());
    }
    // These refusals leave no log line, unlike those in the next two tests.
    EXPECT_TRUE(log.messages(QStringLiteral("Sync")).isEmpty());
}

TEST_F(BridgesTest, DerivationLogsWhatTheLibraryRefuses) {
    struct Case {
        const char* name;
        core::Json salt;
        double dkLen;
        const char* line;
    };
    // Both cases pass the bridge's own range checks and fail in the library: 3 bytes is a
    // permitted length to the bridge, but Argon2 needs at least 4, and its salt at least 8. The
    // doubled prefix is the bridge's words followed by the failure's own description.
    const Case cases[] = {
        {"output too short", kSalt16, 3, "native Argon2id failed: Argon2id failed: Output is too short (-2)"},
        {"salt too short", core::Json::array({1, 2, 3, 4, 5, 6, 7}), 32,
         "native Argon2id failed: Argon2id failed: Salt is too short (-6)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new collector for each case, so that comparing the whole list proves that this call
        // wrote exactly one line.
        testsupport::LogLines log;
        EXPECT_EQ(kek(core::Json::array({1}), c.salt, 1, 8, 1, c.dkLen), core::Json::array());
        EXPECT_EQ(log.messages(QStringLiteral("Sync")), QStringList{QString::fromUtf8(c.line)});
    }
}

TEST_F(BridgesTest, DerivationRefusesCostsBeyondThisDevice) {
    struct Case {
        double t, m, p;
        const char* line;
    };
    // One cost at a time is too high: 5 passes, 1 KiB more than 256 MiB, or 5 lanes. The last
    // memory value is 2^32, which would become 0 if cut to 32 bits; the line must show it whole,
    // so the check has to come before any narrowing.
    const Case cases[] = {
        {5, 8, 1, "native Argon2id refused: parameters beyond this device's limit (t=5, m=8 KiB, p=1)"},
        {1, 262145, 1, "native Argon2id refused: parameters beyond this device's limit (t=1, m=262145 KiB, p=1)"},
        {1, 64, 5, "native Argon2id refused: parameters beyond this device's limit (t=1, m=64 KiB, p=5)"},
        {1, 4294967296.0, 1,
         "native Argon2id refused: parameters beyond this device's limit (t=1, m=4294967296 KiB, p=1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        testsupport::LogLines log;
        EXPECT_EQ(kek(core::Json::array({1}), kSalt16, c.t, c.m, c.p, 32), core::Json::array());
        EXPECT_EQ(log.messages(QStringLiteral("Sync")), QStringList{QString::fromUtf8(c.line)});
    }
}

TEST_F(BridgesTest, DerivationTakesEachElementsLowEightBits) {
    // Modulo 256, the elements 256, -1, 65 and 511 become 0, 255, 65 and 255, the list used for
    // the plain key.
    const core::Json wrapped = kek(core::Json::array({256, -1, 65, 511}), kSalt16, 1, 8, 1, 32);
    const core::Json plain = kek(core::Json::array({0, 255, 65, 255}), kSalt16, 1, 8, 1, 32);
    // Checked first because two refused derivations would both be empty arrays and compare equal.
    ASSERT_EQ(wrapped.size(), 32u);
    EXPECT_EQ(wrapped, plain);
    // The same input given to the native function directly, so the bridge is compared with more
    // than itself. The passphrase's length is explicit because it starts with a zero byte.
    const QByteArray expected = syncing::NativeArgon2::deriveKey(
        QByteArray("\x00\xff\x41\xff", 4), QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10"), 1, 8, 1, 32);
    EXPECT_EQ(plain, bytesJson(expected));
    // A fourth lane fits the device's bounds.
    EXPECT_EQ(kek(core::Json::array({1}), kSalt16, 4, 64, 4, 16).size(), 16u);
}

TEST_F(BridgesTest, LibsodiumPrimitivesWorkOnBase64Text) {
    // Message, key and nonce travel as base64, but the plaintext is ordinary text; its non-ASCII
    // letters show that it survives sealing and opening as UTF-8.
    const core::Json got = runTask(runtime.call(
        QStringLiteral("crypto"), core::Json{{"message", "aGVsbG8="},
                                             {"otherMessage", "aGVsbG9v"},
                                             {"key", core::base64::encode(QByteArray(32, 'k')).toStdString()},
                                             {"nonce", core::base64::encode(QByteArray(24, 'n')).toStdString()},
                                             {"plaintext", "Grüße {\"a\":1}"}}));
    // True only if both sides compute the same secret and it is not null; without the second
    // condition two failures would count as agreement.
    EXPECT_EQ(got["agreed"], true);
    EXPECT_TRUE(got["zeroPeer"].is_null());
    EXPECT_EQ(got["verified"], true);
    EXPECT_EQ(got["otherMessage"], false);
    unsigned char digest[32];
    // The expected hash comes from libsodium itself: 32 bytes without a key, over the five bytes
    // that the base64 message stands for.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>("hello"), 5, nullptr, 0);
    EXPECT_EQ(got["blake"],
              core::base64::encode(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest)).toStdString());
    EXPECT_EQ(got["keyedBlake"], true);
    // Null, because the probe asks for 8 bytes and libsodium's generic hash gives no fewer than
    // 16.
    EXPECT_TRUE(got["shortBlake"].is_null());
    EXPECT_EQ(got["opened"], "Grüße {\"a\":1}");
    // Sealed with the associated data "ad" and opened with "other": authentication fails and the
    // result is null, not damaged text.
    EXPECT_TRUE(got["wrongAd"].is_null());
    EXPECT_TRUE(got["badKey"].is_null());
}

TEST_F(BridgesTest, FetchesAreAnsweredAfterTheCallReturns) {
    runtime.setTransport(transportToServer());
    server.route("GET", "/api/sync/devices", FakeResponse::json(200, R"({"devices":[]})"));
    server.route("GET", "/api/missing", FakeResponse::json(404, R"({"error":"nope"})"));
    struct Case {
        const char* name;
        core::Json spec;
        core::Json answer;  // the members expected besides id and sync
    };
    const Case cases[] = {
        {"an answer", {{"path", "sync/devices"}}, {{"status", 200}, {"body", R"({"devices":[]})"}}},
        {"a 404 is an answer", {{"path", "missing"}}, {{"status", 404}, {"body", R"({"error":"nope"})"}}},
        {"no path", {{"method", "GET"}}, {{"error", "bad request spec"}}},
        {"not JSON", "{nope", {{"error", "bad request spec"}}},
        {"a header with CR", {{"path", "x"}, {"headers", {{"X-A", "b\rc"}}}}, {{"error", "bad request spec"}}},
        {"another origin",
         {{"path", "https://evil.example/x"}},
         {{"error", "Malformed sync path: https://evil.example/x"}}},
        {"another host", {{"path", "//evil.example/x"}}, {{"error", "Malformed sync path: //evil.example/x"}}},
    };
    std::int64_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole object is compared, so an unexpected extra member fails too. "sync" is false
        // when the answer came after __qlmFetch had returned, which must hold for refused specs as
        // well as for real answers.
        core::Json expected = c.answer;
        expected["id"] = ++id;
        expected["sync"] = false;
        EXPECT_EQ(fetch(id, c.spec), expected);
    }
    // This very server by its absolute address is refused too: the token stays home.
    const std::string self = server.url(QStringLiteral("/api/sync/devices")).toString().toStdString();
    EXPECT_EQ(fetch(99, {{"path", self}}),
              core::Json({{"id", 99}, {"sync", false}, {"error", "Malformed sync path: " + self}}));
    // Just the first two cases reached the server; the others were refused before anything was
    // sent, so no token went out with them.
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer tok");
    EXPECT_EQ(sent[0].header("x-device-id"), "DEV");
}

TEST_F(BridgesTest, ABodyBesideTheRequestGoesOutAsItIs) {
    runtime.setTransport(transportToServer());
    server.route("POST", "/api/sync/records", FakeResponse::json(200, R"({"accepted":1,"ignored":0})"));
    // Quotes and escapes stay as written; the request's own body gives way.
    const std::string body = R"({"records":[{"ct":"a"b\c","editedAt":"2026-03-04T10:00:00.000Z"}]})";
    const core::Json request = {{"path", "sync/records"}, {"method", "POST"}, {"body", "the request's own"}};
    EXPECT_EQ(fetch(5, request, body),
              core::Json({{"id", 5}, {"sync", false}, {"status", 200}, {"body", R"({"accepted":1,"ignored":0})"}}));
    // A body beside the request does not make up for a missing path, and the count of one below
    // shows that nothing was sent for it.
    EXPECT_EQ(fetch(6, {{"method", "POST"}}, body)["error"], "bad request spec");
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].body, QByteArray::fromStdString(body));
    EXPECT_EQ(sent[0].header("authorization"), "Bearer tok");
}

TEST_F(BridgesTest, FetchesWithoutTransportOrTokenAreRejected) {
    // The steps follow the runtime's states: no transport yet, a transport without a token, and
    // the transport taken away again. Each fetch is answered with an error at the script's
    // callback, so a waiting promise does not hang.
    EXPECT_EQ(fetch(1, {{"path", "/x"}}),
              core::Json({{"id", 1}, {"sync", false}, {"error", "no sync transport attached"}}));
    runtime.setTransport(transportToServer(std::nullopt));
    EXPECT_EQ(fetch(2, {{"path", "/x"}}),
              core::Json({{"id", 2}, {"sync", false}, {"error", "Not signed in - sync is paused."}}));
    runtime.setTransport(nullptr);
    EXPECT_EQ(fetch(3, {{"path", "/x"}})["error"], "no sync transport attached");
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(BridgesTest, AnswersArriveInTheOrderTheyComplete) {
    runtime.setTransport(transportToServer());
    // The slow route is requested first but held back 400 ms, so its answer comes second unless
    // requests wait for one another.
    server.route("GET", "/api/slow", FakeResponse::json(200, "slow").withDelay(400));
    server.route("GET", "/api/fast", FakeResponse::json(200, "fast"));
    const core::Json got = runTask(runtime.callAsync(
        QStringLiteral("fetchMany"),
        core::Json{{"specs", {{{"id", 1}, {"spec", {{"path", "slow"}}}}, {{"id", 2}, {"spec", {{"path", "fast"}}}}}}}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["id"], 2);
    EXPECT_EQ(got[0]["body"], "fast");
    EXPECT_EQ(got[1]["id"], 1);
    EXPECT_EQ(got[1]["body"], "slow");

    // The same id twice: each request is answered with it.
    const core::Json same =
        runTask(runtime.callAsync(QStringLiteral("fetchSameId"), core::Json{{"id", 7}, {"spec", {{"path", "fast"}}}}));
    // The probe keeps its entry for id 7 after the first answer and resolves on the second, so a
    // lost answer would leave this call unfinished.
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[0]["id"], 7);
    EXPECT_EQ(same[1]["id"], 7);
}

TEST_F(BridgesTest, AnAnswerWithNobodyToTakeItIsDropped) {
    runtime.setTransport(transportToServer());
    server.route("GET", "/api/x", FakeResponse::json(200, "{}"));
    // The operation removes the script's resolve callback before it fetches, and returns "sent"
    // without waiting for the answer.
    EXPECT_EQ(runTask(runtime.callAsync(QStringLiteral("fetchUnanswerable"),
                                        core::Json{{"id", 5}, {"spec", {{"path", "x"}}}})),
              "sent");
    ASSERT_TRUE(server.waitForRequests(1));
    // The answer came back to a core that cannot take it; the core carries on.
    QThread::msleep(100);
    // The sleep blocked this thread's event loop, so whatever was posted to it meanwhile runs
    // here, before the runtime is used again.
    QCoreApplication::processEvents();
    // The probe counts from 0 and nothing has called "count" before, so a working core answers 1.
    EXPECT_EQ(runTask(runtime.call(QStringLiteral("count"), core::Json::object())), 1);
    EXPECT_EQ(runTask(runtime.call(QStringLiteral("text"), core::Json{{"text", R"({"ok":true})"}})), true);
}

TEST(BridgesShutdown, ARuntimeGoingAwayWithAFetchInFlightFailsItsCaller) {
    FakeHttpServer server;
    server.route("GET", "/api/hang", FakeResponse::hang());
    SyncScriptSet scripts(kProbeCore, kProbeHost);
    // Held by pointer, unlike the fixture's runtime, so that the test can destroy it while the
    // fetch is still open.
    auto runtime = std::make_unique<SyncRuntime>(nullptr, scripts.options());
    runTask(runtime->start());
    account::TokenServerConfig config;
    config.baseURL = server.url(QStringLiteral("/api/"));
    runtime->setTransport(std::make_shared<server::TokenServerSyncTransport>(
        config, [] { return std::optional<QString>(QStringLiteral("tok")); }, QStringLiteral("DEV")));
    bool done = false;
    QString failure;
    const syncing::SyncArgs args(core::Json{{"id", 1}, {"spec", {{"path", "hang"}}}});
    // Everything the coroutine needs comes in as a parameter, not a capture: the lambda is a
    // temporary that is gone once this statement ends, while the coroutine's frame lives on with
    // its parameters. The two references name locals that outlast the wait below.
    [](SyncRuntime& runtime, syncing::SyncArgs args, bool& done, QString& failure) -> QCoro::Task<> {
        try {
            co_await runtime.callAsync(QStringLiteral("fetch"), std::move(args));
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        done = true;
    }(*runtime, args, done, failure);
    // Without this wait the runtime could go before the request was sent, and the test would not
    // cover a fetch in flight.
    ASSERT_TRUE(server.waitForRequests(1));
    runtime.reset();
    // The caller may be resumed after reset() has returned, so the test waits for it instead of
    // reading the result at once.
    ASSERT_TRUE(testsupport::waitUntil([&] { return done; }));
    EXPECT_EQ(failure, QStringLiteral("Sync runtime error: the sync runtime stopped"));
}

TEST_F(BridgesTest, NativeParsingGivesWhatJsonParseGives) {
    const std::string ct(100000, 'A');
    struct Case {
        std::string text;
        core::Json expected;
    };
    // The probe turns an undefined result into the text "undefined", since JSON has no such value.
    // A bare number, broken or unfinished text and text after the end all give it.
    const Case cases[] = {
        {R"({"a":1,"b":[true,null,"x\"y"],"c":{"d":-2.5},"ct":")" + ct + R"("})",
         {{"a", 1}, {"b", {true, nullptr, "x\"y"}}, {"c", {{"d", -2.5}}}, {"ct", ct}}},
        {R"([1,"é"])", {1, "é"}},
        {"3", "undefined"},
        {"not json", "undefined"},
        {R"({"a":1)", "undefined"},
        {R"({"a":1} x)", "undefined"},
        // The last of repeated keys, escapes of every kind.
        {R"({"a":1,"a":2,"e":"\u00e9\ud83d\ude00\n"})", {{"a", 2}, {"e", "é😀\n"}}},
        // Left to the engine's parser: a prototype key, nesting past the limit.
        {R"({"__proto__":{"x":1}})", "undefined"},
        {std::string(1100, '[') + std::string(1100, ']'), "undefined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(runTask(runtime.call(QStringLiteral("parse"), core::Json{{"text", c.text}})), c.expected);
    }
}

// An outline keeps what the page's checks read of a long text: that it is
// one, and whether it is over the limit, counted in UTF-16 units.
TEST_F(BridgesTest, AnOutlineStandsInForLongTextsUpToItsLimit) {
    const std::string ascii(5000, 'A');
    std::string accented;  // 3,000 units in 6,000 bytes
    for (int i = 0; i < 3000; ++i) accented += "\xc3\xa9";
    std::string faces;  // 4,000 units in 8,000 bytes
    for (int i = 0; i < 2000; ++i) faces += "\xf0\x9f\x98\x80";
    const core::Json standIn = "(long text)";
    struct Case {
        std::string text;
        double keepOver;
        core::Json expected;
    };
    const Case cases[] = {
        {R"({"ct":")" + ascii + R"(","n":1})", 5000, {{"ct", standIn}, {"n", 1}}},
        {R"({"ct":")" + ascii + R"("})", 4999, {{"ct", ascii}}},
        {R"(["short"])", 10, {"short"}},
        {R"(["x",")" + accented + R"("])", 3000, {"x", standIn}},
        {R"([")" + accented + R"("])", 2999, {accented}},
        // Spelled out: a braced single Json is a copy to clang and an array to GCC.
        {R"([")" + faces + R"("])", 4000, core::Json::array({standIn})},
        {R"([")" + faces + R"("])", 3999, {faces}},
        {R"({"a":1})", 0, "undefined"},
        {R"({"a":1})", 1.5, "undefined"},
        {"not json", 5000, "undefined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 12) + " " + std::to_string(c.keepOver));
        EXPECT_EQ(
            runTask(runtime.call(QStringLiteral("outline"), core::Json{{"text", c.text}, {"keepOver", c.keepOver}})),
            c.expected);
    }
}

}  // namespace
