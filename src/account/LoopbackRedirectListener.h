#pragma once
// Receives Google's redirect at the end of a desktop sign-in: listens on
// 127.0.0.1 (never another interface) on a free port for the request to
// "/oauth2redirect" that carries the attempt's state, answers the browser with
// a short page, and closes. A wait that nothing ends, cancel included, ends
// by itself after kWaitLimitMs.
//
// Any local program or web page can find the port, so a redirect without the
// attempt's state is answered 400 and the wait goes on; idle connections are
// capped and timed out so they cannot use up the process's file descriptors.
// Over the cap, what each connection has sent decides whom to let go: one
// that has sent nothing first, then one whose request line is unfinished;
// one whose request line is complete is never dropped unanswered, so a flood
// of other connections cannot push the browser's redirect out.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <optional>

class QTcpSocket;

namespace account {

class LoopbackRedirectListener : public QObject {
    Q_OBJECT
public:
    explicit LoopbackRedirectListener(QString expectedState, QObject* parent = nullptr);
    ~LoopbackRedirectListener() override;

    // Starts listening on 127.0.0.1 on a free port; false when that fails.
    bool listen();
    bool isListening() const { return server_.isListening(); }
    QHostAddress serverAddress() const { return server_.serverAddress(); }

    // "http://127.0.0.1:<port>/oauth2redirect"
    QString redirectURI() const;

    // Ends the wait without a callback (the user cancelled).
    void cancel();
    // Stops listening and drops open connections.
    void close();

    bool isFinished() const { return finished_; }
    bool wasCancelled() const { return finished_ && !callback_ && !timedOut_; }
    // The wait ran out (kWaitLimitMs) without the attempt's redirect.
    bool timedOut() const { return timedOut_; }
    // The full address of the redirect, query included.
    const std::optional<QUrl>& callbackURL() const { return callback_; }

    // How long a client has to send its request line and headers.
    void setRequestTimeoutMs(int ms) { requestTimeoutMs_ = ms; }
    // How long the whole wait may last; takes effect at listen().
    void setWaitLimitMs(int ms) { waitLimitMs_ = ms; }
    int waitLimitMs() const { return waitLimitMs_; }
    int unansweredConnections() const;

    static constexpr qsizetype kMaxRequestBytes = 64 * 1024;
    static constexpr int kMaxUnansweredConnections = 16;  // beyond that one is let go (see above)
    static constexpr int kListenBacklog = 1024;           // connections the system holds until they are taken
    static constexpr int kRequestTimeoutMs = 5000;
    static constexpr int kConnectionLifetimeMs = 30000;  // an answered connection's time to read the page
    static constexpr int kWaitLimitMs = 10 * 60 * 1000;  // a sign-in left open in a browser tab

Q_SIGNALS:
    // Emitted once: a callback arrived or the wait was cancelled.
    void finished();

private:
    void onNewConnection();
    void takePendingConnections();
    void onReadyRead(QTcpSocket* socket);
    // Answers a request whose request line is `requestLine`, or ends the wait
    // with it when it is the attempt's redirect.
    void respond(QTcpSocket* socket, const QByteArray& requestLine);
    // The attempt's own redirect, while the wait goes on.
    bool isAwaitedRedirect(const QByteArray& requestLine) const;
    // Brings the unanswered connections back to the cap, if it can.
    void letGoOverTheCap();
    void drop(QTcpSocket* socket);
    void answer(QTcpSocket* socket, int status, const QByteArray& html);
    void finish(std::optional<QUrl> callback);

    QString expectedState_;
    QTcpServer server_;
    QList<QPointer<QTcpSocket>> unanswered_;  // oldest first
    int requestTimeoutMs_ = kRequestTimeoutMs;
    int waitLimitMs_ = kWaitLimitMs;
    QTimer waitLimit_;
    bool timedOut_ = false;
    bool takeQueued_ = false;
    bool finished_ = false;
    std::optional<QUrl> callback_;
};

}  // namespace account
