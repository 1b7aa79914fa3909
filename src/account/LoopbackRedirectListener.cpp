#include "account/LoopbackRedirectListener.h"

#include "account/GoogleOAuth.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace account {

namespace {

constexpr char kBufferProperty[] = "redirectRequestBuffer";

QByteArray page(const char* body) {
    return QByteArray("<!doctype html><html><head><meta charset=\"utf-8\"><title>Quillmere</title></head>"
                      "<body style=\"font-family:sans-serif;margin:3em\">") +
           body + "</body></html>";
}

const QByteArray kDonePage = page("<h1>Sign-in received</h1><p>You can close this tab and return to Quillmere.</p>");
const QByteArray kWrongStatePage =
    page("<p>This address does not belong to the sign-in under way. Return to Quillmere and try again.</p>");
const QByteArray kNotFoundPage = page("<p>Nothing here.</p>");

QByteArray statusLine(int status) {
    switch (status) {
    case 200: return "HTTP/1.1 200 OK\r\n";
    case 400: return "HTTP/1.1 400 Bad Request\r\n";
    default: return "HTTP/1.1 404 Not Found\r\n";
    }
}

}  // namespace

LoopbackRedirectListener::LoopbackRedirectListener(QString expectedState, QObject* parent)
    : QObject(parent),
      expectedState_(std::move(expectedState)) {
    connect(&server_, &QTcpServer::newConnection, this, &LoopbackRedirectListener::onNewConnection);
}

LoopbackRedirectListener::~LoopbackRedirectListener() { close(); }

bool LoopbackRedirectListener::listen() {
    if (server_.isListening()) return true;
    return server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
}

QString LoopbackRedirectListener::redirectURI() const {
    return QStringLiteral("http://127.0.0.1:%1%2")
        .arg(server_.serverPort())
        .arg(QLatin1String(GoogleOAuth::kRedirectPath));
}

void LoopbackRedirectListener::cancel() { finish(std::nullopt); }

void LoopbackRedirectListener::close() {
    server_.close();
    // Connections that have not sent a whole request yet are dropped; answered
    // ones finish writing their page on their own.
    const QList<QPointer<QTcpSocket>> open = std::exchange(unanswered_, {});
    for (const QPointer<QTcpSocket>& socket : open)
        if (socket) drop(socket);
}

int LoopbackRedirectListener::unansweredConnections() const {
    int count = 0;
    for (const QPointer<QTcpSocket>& socket : unanswered_) count += socket ? 1 : 0;
    return count;
}

void LoopbackRedirectListener::drop(QTcpSocket* socket) {
    unanswered_.removeAll(QPointer<QTcpSocket>(socket));
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void LoopbackRedirectListener::onNewConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // Owned by itself, so an answer can finish after the listener is gone.
        socket->setParent(nullptr);
        unanswered_.removeAll(QPointer<QTcpSocket>());
        while (unanswered_.size() >= kMaxUnansweredConnections) drop(unanswered_.front());
        unanswered_.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A client that has not sent its whole request in time is dropped.
        QTimer::singleShot(requestTimeoutMs_, this, [this, guard = QPointer<QTcpSocket>(socket)] {
            if (guard && unanswered_.contains(guard)) drop(guard);
        });
        // Whatever happens, the connection ends some time.
        QTimer::singleShot(kConnectionLifetimeMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
}

void LoopbackRedirectListener::onReadyRead(QTcpSocket* socket) {
    QByteArray buffer = socket->property(kBufferProperty).toByteArray() + socket->readAll();
    if (buffer.size() > kMaxRequestBytes) {
        drop(socket);
        return;
    }
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        socket->setProperty(kBufferProperty, buffer);
        return;
    }
    socket->disconnect(this);  // one request per connection
    unanswered_.removeAll(QPointer<QTcpSocket>(socket));
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const QByteArray method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    const QUrl callback =
        QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(server_.serverPort()) + target, QUrl::StrictMode);
    const bool isRedirect = method == "GET" && target.startsWith('/') && callback.isValid() &&
                            callback.path() == QLatin1String(GoogleOAuth::kRedirectPath);
    if (!isRedirect || finished_) {
        answer(socket, 404, kNotFoundPage);
        return;
    }
    // Only the attempt's own redirect ends the wait, error redirects included.
    if (!GoogleOAuth::hasState(callback, expectedState_)) {
        answer(socket, 400, kWrongStatePage);
        return;
    }
    answer(socket, 200, kDonePage);
    finish(callback);
}

void LoopbackRedirectListener::answer(QTcpSocket* socket, int status, const QByteArray& html) {
    QByteArray response = statusLine(status);
    response += "Content-Type: text/html; charset=utf-8\r\n";
    response += "Cache-Control: no-store\r\n";
    response += "Connection: close\r\n";
    response += "Content-Length: " + QByteArray::number(html.size()) + "\r\n\r\n";
    response += html;
    socket->write(response);
    socket->disconnectFromHost();
}

void LoopbackRedirectListener::finish(std::optional<QUrl> callback) {
    if (finished_) return;
    finished_ = true;
    callback_ = std::move(callback);
    server_.close();  // exactly one callback: later connections are refused
    Q_EMIT finished();
}

}  // namespace account

#include "moc_LoopbackRedirectListener.cpp"  // meta-object code, compiled with this file
