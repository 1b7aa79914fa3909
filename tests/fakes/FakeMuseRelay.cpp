/*
 * Peeks at the HTTP head of each TCP connection on a loopback port, records the upgrade, then
 * refuses it, leaves it hanging or passes the socket to a websocket server. An accepted upgrade
 * first gets a Live entry, and the websocket that comes out later is matched to it by port; at
 * that point its record joins connections_. The first text message picks the script, and from then
 * on incoming messages fire its steps, at once or through a timer. Live and connections_ share one
 * record, so tests can read what a connection saw after it has ended.
 */
#include "fakes/FakeMuseRelay.h"

#include "fakes/FakeHttpServer.h"

#include "support/TestSupport.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

namespace fakes {

namespace {

constexpr qsizetype kMaxHeadBytes = 16 * 1024;
constexpr char kEndStream[] = R"({"type":"endStream"})";

// Splits at LF and trims, which also takes off the CR. A request line "GET /a?b=c HTTP/1.1" gives
// path "/a" and query "b=c"; with fewer than two words both stay empty.
RelayUpgrade parseHead(const QByteArray& head) {
    RelayUpgrade upgrade;
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty()) return upgrade;
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() >= 2) {
        const QUrl target(QString::fromLatin1(requestLine.at(1)));
        upgrade.path = target.path();
        upgrade.query = QUrlQuery(target.query());
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (line.isEmpty() || colon <= 0) continue;
        upgrade.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return upgrade;
}

}  // namespace

QList<QByteArray> RelayUpgrade::values(const QByteArray& name) const {
    QList<QByteArray> out;
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) out.append(value);
    return out;
}

QList<QByteArray> RelayConnection::binaries() const {
    QList<QByteArray> out;
    for (const RelayMessage& m : messages)
        if (m.binary) out.append(m.bytes);
    return out;
}

QStringList RelayConnection::texts() const {
    QStringList out;
    for (const RelayMessage& m : messages)
        if (!m.binary) out.append(QString::fromUtf8(m.bytes));
    return out;
}

// standard(0) has two steps, the ack and the close; standard(-1) has just the close, so the client
// waits in vain for its ack.
RelayScript RelayScript::standard(int ackDelayMs) {
    RelayScript script;
    if (ackDelayMs >= 0) script.on(RelayTrigger::afterHandshake(ackDelayMs), RelayAction::send(ack()));
    script.on(RelayTrigger::afterEndStream(), RelayAction::close(1000));
    return script;
}

QString RelayScript::ack(const QString& sessionId) { return QStringLiteral("{\"sessionId\":\"%1\"}").arg(sessionId); }

// The working state of one accepted upgrade. The socket is null until onWebSocket pairs it, and
// the script is empty until the handshake arrives.
struct FakeMuseRelay::Live {
    quint16 clientPort = 0;
    QPointer<QWebSocket> socket;
    std::shared_ptr<RelayConnection> record;
    RelayScript script;
    // One flag per script step, at the same index, so a step runs at most once.
    QList<bool> fired;
};

FakeMuseRelay::FakeMuseRelay(QObject* parent)
    : QObject(parent),
      sockets_(QStringLiteral("FakeMuseRelay"), QWebSocketServer::NonSecureMode) {
    // Only server_ listens. sockets_ gets its connections through handleConnection, which lets
    // onHeadBytes see the request first.
    connect(&server_, &QTcpServer::newConnection, this, &FakeMuseRelay::onNewTcpConnection);
    connect(&sockets_, &QWebSocketServer::newConnection, this, &FakeMuseRelay::onWebSocket);
    // Port 0 lets the system pick a free port; the URL getters read it back.
    server_.listen(QHostAddress::LocalHost, 0);
}

FakeMuseRelay::~FakeMuseRelay() {
    // live_ is still intact here, so a disconnected handler set off by abort() can still use its
    // raw Live pointer.
    for (const auto& live : live_)
        if (live->socket) live->socket->abort();
    for (const auto& socket : held_)
        if (socket) socket->abort();
}

QUrl FakeMuseRelay::tokenServerURL() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()));
}

QUrl FakeMuseRelay::relayURL() const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/stt/muse/realtime").arg(server_.serverPort()));
}

void FakeMuseRelay::setScript(RelayScript script) {
    script_ = std::move(script);
    // onText prefers a chooser over script_, so an old one must go for this script to count.
    // Connections past their handshake keep the script they copied.
    chooser_ = nullptr;
}

const RelayConnection* FakeMuseRelay::connectionWithHandshake(const QString& text) const {
    for (const auto& c : connections_)
        if (c->handshake.contains(text)) return c.get();
    return nullptr;
}

// Counts refused and hanging upgrades too, while waitForConnections counts paired websockets.
bool FakeMuseRelay::waitForUpgrades(int count, int timeoutMs) const {
    return testsupport::waitUntil([&] { return upgradeCount() >= count; }, timeoutMs);
}

bool FakeMuseRelay::waitForConnections(int count, int timeoutMs) const {
    return testsupport::waitUntil([&] { return connectionCount() >= count; }, timeoutMs);
}

void FakeMuseRelay::sendToAll(const QString& text) {
    for (const auto& live : live_)
        if (live->socket && !live->record->closed) live->socket->sendTextMessage(text);
}

void FakeMuseRelay::sendTo(int index, const QString& text) { runOn(index, RelayAction::send(text)); }

void FakeMuseRelay::closeConnection(int index, int code, const QString& reason) {
    runOn(index, RelayAction::close(code, reason));
}

void FakeMuseRelay::dropConnection(int index) { runOn(index, RelayAction::drop()); }

// The index follows connections_, which must contain it. live_ can be in another order, since it
// grows when a head is accepted and connections_ when the websocket is ready, so the entry is
// found by its record.
void FakeMuseRelay::runOn(int index, const RelayAction& action) {
    const std::shared_ptr<RelayConnection>& record = connections_.at(index);
    for (const auto& live : live_)
        if (live->record == record) run(live, action, 0);
}

void FakeMuseRelay::onNewTcpConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection())
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onHeadBytes(socket); });
}

void FakeMuseRelay::onHeadBytes(QTcpSocket* socket) {
    // Peek, so that the websocket server can still read the whole request.
    const QByteArray head = socket->peek(kMaxHeadBytes);
    // The head may come in pieces. Until the blank line is there, return and look again from the
    // start at the next readyRead.
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        // The peek is capped, so a full buffer of 16384 bytes without a blank line would look the
        // same every time; give up on it.
        if (head.size() >= kMaxHeadBytes) socket->abort();
        return;
    }
    // Without this, later data on the socket would be taken for another head and recorded as a
    // second upgrade.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    RelayUpgrade upgrade = parseHead(head.left(end));
    // Recorded before the policy is applied, so that refused and hanging requests count as well.
    upgrades_.append(upgrade);

    switch (policy_.kind) {
    case RelayPolicy::Kind::refuse:
        socket->write("HTTP/1.1 " + QByteArray::number(policy_.status) + ' ' + reasonPhrase(policy_.status) +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    case RelayPolicy::Kind::hang: held_.append(socket); return;
    case RelayPolicy::Kind::accept: break;
    }
    auto record = std::make_shared<RelayConnection>();
    record->upgrade = std::move(upgrade);
    auto live = std::make_shared<Live>();
    live->record = record;
    live->clientPort = socket->peerPort();
    // Must come before the handover, as onWebSocket searches live_ for the pairing.
    live_.append(live);
    sockets_.handleConnection(socket);
}

void FakeMuseRelay::onWebSocket() {
    while (QWebSocket* socket = sockets_.nextPendingConnection()) {
        socket->setParent(this);
        // Pair the websocket with its upgrade by the client's port.
        std::shared_ptr<Live> live;
        // Entries that already have a socket are passed over, so a client port the system reuses
        // does not match an older connection.
        for (const auto& candidate : live_)
            if (!candidate->socket && candidate->clientPort == socket->peerPort()) {
                live = candidate;
                break;
            }
        if (!live) {
            socket->abort();
            continue;
        }
        live->socket = socket;
        connections_.append(live->record);
        // The handlers can hold a raw pointer because live_ keeps its entries until the relay is
        // destroyed.
        Live* raw = live.get();
        connect(socket, &QWebSocket::textMessageReceived, this, [this, raw](const QString& t) { onText(*raw, t); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, raw](const QByteArray& d) { onBinary(*raw, d); });
        connect(socket, &QWebSocket::disconnected, this, [raw] {
            raw->record->closed = true;
            if (raw->socket) raw->record->clientCloseCode = int(raw->socket->closeCode());
        });
    }
}

void FakeMuseRelay::onText(Live& live, const QString& text) {
    RelayConnection& record = *live.record;
    record.messages.append(RelayMessage{false, text.toUtf8()});
    // The message is already appended, so the first text makes the size 1. The size test matters
    // when that text is empty: handshake then stays empty, and the second text must not be taken
    // for it.
    if (record.handshake.isEmpty() && record.texts().size() == 1) {
        record.handshake = text;
        live.script = chooser_ ? chooser_(text) : script_;
        live.fired = QList<bool>(live.script.steps.size(), false);
        fire(live, RelayTrigger::Kind::handshake);
        return;
    }
    // An exact comparison: the same JSON with other spacing is recorded but fires nothing.
    if (text == QLatin1String(kEndStream)) {
        record.endStreamReceived = true;
        fire(live, RelayTrigger::Kind::endStream);
    }
}

void FakeMuseRelay::onBinary(Live& live, const QByteArray& data) {
    live.record->messages.append(RelayMessage{true, data});
    // Added before firing, so the message that reaches a threshold sets it off: with
    // afterAudio(3200) and messages of 1600 bytes, the second one does.
    live.record->audioBytes += data.size();
    fire(live, RelayTrigger::Kind::audioBytes);
}

void FakeMuseRelay::fire(Live& live, RelayTrigger::Kind kind) {
    // Finds the owning pointer for this Live, so that a delayed action can keep it alive.
    std::shared_ptr<Live> shared;
    for (const auto& candidate : live_)
        if (candidate.get() == &live) shared = candidate;
    // Matching steps start in script order. Each delay counts from the trigger, not from the step
    // before: delays of 100 and 50 run the second step first.
    for (qsizetype i = 0; i < live.script.steps.size(); ++i) {
        const auto& [trigger, action] = live.script.steps.at(i);
        if (live.fired.at(i) || trigger.kind != kind) continue;
        if (kind == RelayTrigger::Kind::audioBytes && live.record->audioBytes < trigger.audioBytes) continue;
        live.fired[i] = true;
        run(shared, action, trigger.delayMs);
    }
}

void FakeMuseRelay::run(const std::shared_ptr<Live>& live, const RelayAction& action, int delayMs) {
    auto act = [live, action] {
        QWebSocket* socket = live->socket;
        // Checked when the action runs, as the connection may have ended during the delay.
        if (!socket || live->record->closed) return;
        switch (action.kind) {
        case RelayAction::Kind::text: socket->sendTextMessage(action.text); break;
        case RelayAction::Kind::data: socket->sendBinaryMessage(action.data); break;
        case RelayAction::Kind::close:
            socket->close(QWebSocketProtocol::CloseCode(action.closeCode), action.closeReason);
            break;
        case RelayAction::Kind::drop: socket->abort(); break;
        }
    };
    // Without a delay the action runs inside this call. The timer is bound to the relay, so
    // destroying the relay cancels it.
    if (delayMs <= 0)
        act();
    else
        QTimer::singleShot(delayMs, this, act);
}

}  // namespace fakes

#include "moc_FakeMuseRelay.cpp"  // meta-object code, compiled with this file
