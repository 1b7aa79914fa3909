#pragma once
// Receives Google's redirect at the end of a desktop sign-in: listens on
// 127.0.0.1 (never another interface) on a free port for the single request to
// "/oauth2redirect", answers the browser with a short page, and closes.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <optional>

class QTcpSocket;

namespace account {

class LoopbackRedirectListener : public QObject {
    Q_OBJECT
public:
    explicit LoopbackRedirectListener(QObject* parent = nullptr);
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
    bool wasCancelled() const { return finished_ && !callback_; }
    // The full address of the redirect, query included.
    const std::optional<QUrl>& callbackURL() const { return callback_; }

    static constexpr qsizetype kMaxRequestBytes = 64 * 1024;
    static constexpr int kConnectionLifetimeMs = 30000;

Q_SIGNALS:
    // Emitted once: a callback arrived or the wait was cancelled.
    void finished();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, int status, const QByteArray& html);
    void finish(std::optional<QUrl> callback);

    QTcpServer server_;
    QList<QPointer<QTcpSocket>> unanswered_;
    bool finished_ = false;
    std::optional<QUrl> callback_;
};

}  // namespace account
