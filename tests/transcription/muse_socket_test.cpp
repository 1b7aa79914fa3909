// The cloud speech socket over QWebSocket, against the loopback relay. These
// tests also pin how Qt reports refusals and drops, so that a Qt upgrade that
// changes it fails here rather than turning refusals into clean ends.
#include "transcription/MuseEndpoint.h"
#include "transcription/QtMuseSocket.h"

#include "fakes/FakeMuseRelay.h"
#include "support/TestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

using namespace transcription;
using fakes::FakeMuseRelay;
using fakes::RelayAction;
using fakes::RelayPolicy;
using fakes::RelayScript;
using fakes::RelayTrigger;

namespace {

// Both fields stay optional so a test can tell a connection that ended without a close code from
// one that reported a number.
struct Close {
    std::optional<int> code;
    std::optional<QString> reason;
};

// Collects what a socket reports on its own thread.
class Probe {
public:
    // The handlers keep a raw pointer to this probe, so it has to outlive the socket's callbacks.
    // Attach before open(), as the tests do: the handlers are assigned without a lock, and a
    // report made earlier would be lost.
    void attach(MuseSocket& socket) {
        socket.onText = [this](const QString& text) {
            std::lock_guard lock(mutex_);
            texts_.append(text);
            // Sticky: one callback on the application's main thread turns the flag false for good,
            // whatever comes later.
            onNetThread_ = onNetThread_ && QThread::currentThread() != qApp->thread();
        };
        socket.onClose = [this](std::optional<int> code, std::optional<QString> reason) {
            std::lock_guard lock(mutex_);
            closes_.push_back({code, reason});
            onNetThread_ = onNetThread_ && QThread::currentThread() != qApp->thread();
        };
    }
    // Returns a copy made under the lock, so the test thread can read it while the net thread goes
    // on appending.
    QStringList texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::vector<Close> closes() const {
        std::lock_guard lock(mutex_);
        return closes_;
    }
    // Polls through closes(), which takes the lock for each look and releases it, so waiting does
    // not hold up the callback it waits for.
    bool waitForClose(int timeoutMs = 5000) const {
        return testsupport::waitUntil([this] { return !closes().empty(); }, timeoutMs);
    }
    bool calledOnNetThread() const {
        std::lock_guard lock(mutex_);
        return onNetThread_;
    }

private:
    mutable std::mutex mutex_;
    QStringList texts_;
    std::vector<Close> closes_;
    // Starts true so that the callbacks can only clear it. It proves nothing until a callback has
    // run, so wait for a report before checking it.
    bool onNetThread_ = true;
};

class MuseSocketTest : public ::testing::Test {
protected:
    // Sockets made here all report to the shared probe. A test that needs a second socket's
    // reports apart must build that socket itself with its own Probe, as the idle timeout case
    // does.
    std::shared_ptr<QtMuseSocket> makeSocket(QtMuseSocket::Timeouts timeouts = {}) {
        const auto endpoint = MuseEndpoint::relay(relay.tokenServerURL(), QStringLiteral("tok"));
        EXPECT_TRUE(endpoint.has_value());
        auto socket = std::make_shared<QtMuseSocket>(endpoint->request(), net, core::Clock::system(), timeouts);
        probe.attach(*socket);
        return socket;
    }

    FakeMuseRelay relay;
    std::shared_ptr<MuseNetThread> net = std::make_shared<MuseNetThread>();
    Probe probe;
};

// A refused upgrade never becomes a websocket, so there is no close frame to read a code from. The
// socket has to derive one from the HTTP status: 503 and 403 become 1008 (policy violation), while
// 502, 429, 500 and 504 become 1013 (try again later).
TEST_F(MuseSocketTest, RefusedUpgradesMapTheirStatus) {
    struct Case {
        int status;
        int code;
    };
    for (const Case c :
         {Case{503, 1008}, Case{403, 1008}, Case{502, 1013}, Case{429, 1013}, Case{500, 1013}, Case{504, 1013}}) {
        // A fresh probe for each status keeps the count of exactly one close meaningful. It is
        // declared before the socket, so it is destroyed after it.
        Probe caseProbe;
        relay.setPolicy(RelayPolicy::refuse(c.status));
        const auto endpoint = MuseEndpoint::relay(relay.tokenServerURL(), QStringLiteral("tok"));
        auto socket = std::make_shared<QtMuseSocket>(endpoint->request(), net);
        caseProbe.attach(*socket);
        socket->open();
        ASSERT_TRUE(caseProbe.waitForClose()) << c.status;
        const auto closes = caseProbe.closes();
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_EQ(closes[0].code, c.code) << c.status;
        EXPECT_EQ(closes[0].reason, QStringLiteral("HTTP %1").arg(c.status));
    }
}

// Sends made before open() are discarded, while sends made between open() and the finished upgrade
// are queued and go out in order, text and binary mixed.
TEST_F(MuseSocketTest, UpgradeRequestCarriesTheOneBearerHeaderAndSendsWaitForTheConnection) {
    relay.setScript(RelayScript());  // never answers, never closes
    auto socket = makeSocket();
    socket->sendText(QStringLiteral("before open"));  // dropped
    socket->open();
    socket->sendText(QStringLiteral("handshake"));
    socket->sendData(QByteArray("\x01\x02", 2));
    socket->sendText(QStringLiteral("second"));
    ASSERT_TRUE(relay.waitForConnections(1));
    // Waits for at least three messages, and the exact count is asserted below. If the early text
    // had been queued as well, it would show up as the handshake and as a fourth message.
    ASSERT_TRUE(testsupport::waitUntil([&] { return relay.connection(0).messages.size() >= 3; }));

    const auto& upgrade = relay.connection(0).upgrade;
    EXPECT_EQ(upgrade.path, "/stt/muse/realtime");
    EXPECT_TRUE(upgrade.query.isEmpty());
    // Comparing the whole list of values also fails on a second authorization header, not just on
    // a wrong one.
    EXPECT_EQ(upgrade.values("authorization"), QList<QByteArray>{"Bearer tok"});
    EXPECT_TRUE(upgrade.values("cookie").isEmpty());

    const auto& messages = relay.connection(0).messages;
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(relay.connection(0).handshake, "handshake");
    EXPECT_TRUE(messages[1].binary);
    EXPECT_EQ(messages[1].bytes, QByteArray("\x01\x02", 2));
    EXPECT_EQ(messages[2].bytes, "second");
}

TEST_F(MuseSocketTest, ServerCloseReportsItsCodeAndReason) {
    // 4000 lies in the range that websockets leave to applications, so the value can only have
    // come from the relay's close frame.
    relay.setScript(RelayScript().on(RelayTrigger::afterHandshake(), RelayAction::close(4000, QStringLiteral("bye"))));
    auto socket = makeSocket();
    socket->open();
    socket->sendText(QStringLiteral("hello"));
    ASSERT_TRUE(probe.waitForClose());
    ASSERT_EQ(probe.closes().size(), 1u);
    EXPECT_EQ(probe.closes()[0].code, 4000);
    EXPECT_EQ(probe.closes()[0].reason, "bye");
    EXPECT_TRUE(probe.calledOnNetThread());
}

// A connection cut without a close frame has no code to pass on. Only the presence of a
// description is checked, not its wording.
TEST_F(MuseSocketTest, TcpDropReportsNoCodeAndADescription) {
    relay.setScript(RelayScript().on(RelayTrigger::afterHandshake(), RelayAction::drop()));
    auto socket = makeSocket();
    socket->open();
    socket->sendText(QStringLiteral("hello"));
    ASSERT_TRUE(probe.waitForClose());
    ASSERT_EQ(probe.closes().size(), 1u);
    EXPECT_EQ(probe.closes()[0].code, std::nullopt);
    ASSERT_TRUE(probe.closes()[0].reason.has_value());
    EXPECT_FALSE(probe.closes()[0].reason->isEmpty());
}

TEST_F(MuseSocketTest, FailuresWhileSendingReportOnce) {
    // The relay drops as soon as it has one byte of audio, so the sends that follow run into a
    // connection that is going down.
    relay.setScript(RelayScript().on(RelayTrigger::afterAudio(1), RelayAction::drop()));
    auto socket = makeSocket();
    socket->open();
    socket->sendText(QStringLiteral("hello"));
    const QByteArray frame(2560, 'x');
    // At most 200 frames with 5 ms pauses, about a second of sending, and it stops as soon as the
    // close is seen.
    for (int i = 0; i < 200 && probe.closes().empty(); ++i) {
        socket->sendData(frame);
        testsupport::waitUntil([] { return false; }, 5);
    }
    ASSERT_TRUE(probe.waitForClose());
    // The condition is never true, so this is a plain pause that gives a second, unwanted report
    // time to arrive.
    testsupport::waitUntil([] { return false; }, 200);
    EXPECT_EQ(probe.closes().size(), 1u);
}

TEST_F(MuseSocketTest, CancelClosesWithGoingAwayAndReportsNothing) {
    relay.setScript(RelayScript::standard());
    auto socket = makeSocket();
    socket->open();
    socket->sendText(QStringLiteral("hello"));
    // Cancel only once the connection is known to be up, otherwise there might be no websocket on
    // which to send a close code.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !probe.texts().isEmpty(); }));  // the acknowledgement
    socket->cancel();
    // Must not reach the relay: the list of texts at the end holds "hello" alone.
    socket->sendText(QStringLiteral("after cancel"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return relay.connection(0).closed; }));
    testsupport::waitUntil([] { return false; }, 200);
    EXPECT_TRUE(probe.closes().empty());
    EXPECT_EQ(relay.connection(0).clientCloseCode, 1001);
    EXPECT_EQ(relay.connection(0).texts(), QStringList{"hello"});
}

TEST_F(MuseSocketTest, DataMessagesArriveAsTextWithReplacementCharacters) {
    // 0xFF and 0xFE can't occur in valid UTF-8, so these two bytes must become two replacement
    // characters while the text around them survives.
    relay.setScript(
        RelayScript().on(RelayTrigger::afterHandshake(), RelayAction::sendData(QByteArray("ok \xff\xfe!"))));
    auto socket = makeSocket();
    socket->open();
    socket->sendText(QStringLiteral("hello"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !probe.texts().isEmpty(); }));
    EXPECT_EQ(probe.texts()[0], QStringLiteral("ok \uFFFD\uFFFD!"));
}

TEST_F(MuseSocketTest, OversizedMessageClosesTheSocket) {
    // One ASCII character is one byte in UTF-8, so this message is exactly one byte over the
    // limit.
    const QString big(int(QtMuseSocket::kMaxIncomingMessageBytes) + 1, QLatin1Char('a'));
    relay.setScript(RelayScript()
                        .on(RelayTrigger::afterHandshake(), RelayAction::send(QStringLiteral("small")))
                        .on(RelayTrigger::afterHandshake(), RelayAction::send(big)));
    auto socket = makeSocket();
    socket->open();
    socket->sendText(QStringLiteral("hello"));
    ASSERT_TRUE(probe.waitForClose());
    // The small message shows that the connection worked, and its being the only text shows that
    // the big one was not passed on, not even in part.
    EXPECT_EQ(probe.texts(), QStringList{"small"});
    ASSERT_EQ(probe.closes().size(), 1u);
    EXPECT_EQ(probe.closes()[0].code, 1009);  // Qt closes with "too much data"
}

TEST_F(MuseSocketTest, ConnectAndIdleTimeoutsReportTimedOut) {
    relay.setPolicy(RelayPolicy::hang());
    // With the idle limit at a minute, only the connect timeout can fire within the wait. The
    // second half swaps the two values for the same reason.
    auto hanging = makeSocket({.connectMs = 200, .idleMs = 60000});
    hanging->open();
    ASSERT_TRUE(probe.waitForClose());
    EXPECT_EQ(probe.closes()[0].code, std::nullopt);
    EXPECT_EQ(probe.closes()[0].reason, "timed out");

    // The shared probe already holds the first socket's close, so waiting on it would succeed at
    // once.
    Probe idleProbe;
    relay.setPolicy(RelayPolicy::accept());
    // An empty script accepts the handshake and then stays silent, which leaves the idle timer as
    // the only thing that ends this connection.
    relay.setScript(RelayScript());
    const auto endpoint = MuseEndpoint::relay(relay.tokenServerURL(), QStringLiteral("tok"));
    auto idle = std::make_shared<QtMuseSocket>(endpoint->request(), net, core::Clock::system(),
                                               QtMuseSocket::Timeouts{.connectMs = 60000, .idleMs = 200});
    idleProbe.attach(*idle);
    idle->open();
    ASSERT_TRUE(idleProbe.waitForClose());
    EXPECT_EQ(idleProbe.closes()[0].reason, "timed out");
    EXPECT_EQ(idleProbe.closes().size(), 1u);
}

}  // namespace
