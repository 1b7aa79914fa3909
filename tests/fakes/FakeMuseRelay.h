#pragma once
// A loopback stand-in for the cloud speech relay: a websocket server on
// 127.0.0.1 that records each upgrade request and every message, and plays a
// script per connection. See README.md.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocketServer>

#include <functional>
#include <memory>
#include <utility>

class QTcpSocket;
class QWebSocket;

namespace fakes {

// When a scripted step runs: after the handshake (the first text message),
// once this many audio bytes have arrived, or after the end-of-stream text;
// each then waits `delayMs`.
struct RelayTrigger {
    enum class Kind { handshake, audioBytes, endStream };
    Kind kind = Kind::handshake;
    qint64 audioBytes = 0;
    int delayMs = 0;

    static RelayTrigger afterHandshake(int delayMs = 0) { return {Kind::handshake, 0, delayMs}; }
    static RelayTrigger afterAudio(qint64 bytes, int delayMs = 0) { return {Kind::audioBytes, bytes, delayMs}; }
    static RelayTrigger afterEndStream(int delayMs = 0) { return {Kind::endStream, 0, delayMs}; }
};

// What a step does: send a text message (any text, malformed JSON included)
// or a data message, close with a code and a reason, or drop the TCP
// connection without a close frame.
struct RelayAction {
    enum class Kind { text, data, close, drop };
    Kind kind = Kind::text;
    QString text;
    QByteArray data;
    int closeCode = 1000;
    QString closeReason;

    static RelayAction send(QString text) { return {Kind::text, std::move(text), {}, 1000, {}}; }
    static RelayAction sendData(QByteArray data) { return {Kind::data, {}, std::move(data), 1000, {}}; }
    static RelayAction close(int code = 1000, QString reason = {}) {
        return {Kind::close, {}, {}, code, std::move(reason)};
    }
    static RelayAction drop() { return {Kind::drop, {}, {}, 0, {}}; }
};

struct RelayScript {
    QList<std::pair<RelayTrigger, RelayAction>> steps;

    RelayScript& on(RelayTrigger trigger, RelayAction action) {
        steps.append({trigger, std::move(action)});
        return *this;
    }
    // Acknowledge after `ackDelayMs` (never when negative), and close normally
    // after the end of the stream.
    static RelayScript standard(int ackDelayMs = 0);
    // {"sessionId":"<id>"}
    static QString ack(const QString& sessionId = QStringLiteral("session-1"));
};

// How the upgrade request is answered.
struct RelayPolicy {
    enum class Kind { accept, refuse, hang };
    Kind kind = Kind::accept;
    int status = 0;  // refuse: the HTTP status written before closing

    static RelayPolicy accept() { return {Kind::accept, 0}; }
    static RelayPolicy refuse(int status) { return {Kind::refuse, status}; }
    static RelayPolicy hang() { return {Kind::hang, 0}; }
};

struct RelayUpgrade {
    QString path;
    QUrlQuery query;
    QList<std::pair<QByteArray, QByteArray>> headers;  // names in lower case, in order
    QList<QByteArray> values(const QByteArray& name) const;
};

struct RelayMessage {
    bool binary = false;
    QByteArray bytes;  // text messages as UTF-8
};

// Everything one connection saw.
struct RelayConnection {
    RelayUpgrade upgrade;
    QString handshake;             // the first text message
    QList<RelayMessage> messages;  // every message after the upgrade, in order
    qint64 audioBytes = 0;         // total of the data messages
    bool endStreamReceived = false;
    bool closed = false;      // the connection has ended, whoever ended it
    int clientCloseCode = 0;  // the code of the client's close frame, 0 without one

    QList<QByteArray> binaries() const;
    QStringList texts() const;
};

class FakeMuseRelay : public QObject {
    Q_OBJECT
public:
    explicit FakeMuseRelay(QObject* parent = nullptr);
    ~FakeMuseRelay() override;

    bool isListening() const { return server_.isListening(); }
    // "http://127.0.0.1:<port>": a token server address whose relay is this server.
    QUrl tokenServerURL() const;
    // "ws://127.0.0.1:<port>/stt/muse/realtime"
    QUrl relayURL() const;

    void setPolicy(RelayPolicy policy) { policy_ = policy; }
    // The script of every connection; or chosen per connection from its handshake.
    void setScript(RelayScript script);
    void setScriptChooser(std::function<RelayScript(const QString& handshake)> chooser) {
        chooser_ = std::move(chooser);
    }

    int upgradeCount() const { return int(upgrades_.size()); }
    QList<RelayUpgrade> upgrades() const { return upgrades_; }  // every upgrade request, refused ones too
    int connectionCount() const { return int(connections_.size()); }
    const RelayConnection& connection(int index) const { return *connections_.at(index); }
    // The accepted connection whose handshake contains `text` (e.g. "DIARIZATION"), or null.
    const RelayConnection* connectionWithHandshake(const QString& text) const;

    bool waitForUpgrades(int count, int timeoutMs = 5000) const;
    bool waitForConnections(int count, int timeoutMs = 5000) const;
    // Sends to every open connection now.
    void sendToAll(const QString& text);
    // Acts on the accepted connection `index` now (nothing once it has closed).
    void sendTo(int index, const QString& text);
    void closeConnection(int index, int code, const QString& reason = {});
    void dropConnection(int index);

private:
    struct Live;

    void onNewTcpConnection();
    void onHeadBytes(QTcpSocket* socket);
    void onWebSocket();
    void onText(Live& live, const QString& text);
    void onBinary(Live& live, const QByteArray& data);
    void fire(Live& live, RelayTrigger::Kind kind);
    void run(const std::shared_ptr<Live>& live, const RelayAction& action, int delayMs);
    void runOn(int index, const RelayAction& action);

    QTcpServer server_;
    QWebSocketServer sockets_;
    RelayPolicy policy_;
    RelayScript script_ = RelayScript::standard();
    std::function<RelayScript(const QString&)> chooser_;
    QList<RelayUpgrade> upgrades_;
    QList<std::shared_ptr<RelayConnection>> connections_;
    QList<std::shared_ptr<Live>> live_;
    QList<QPointer<QTcpSocket>> held_;  // hanging upgrades, kept until the relay goes
};

}  // namespace fakes
