#include "account/LoopbackRedirectListener.h"

#include "account/GoogleOAuth.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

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

// The redirect address a request line asks for, when it asks for one.
std::optional<QUrl> redirectAsked(const QByteArray& requestLine, quint16 port) {
    const QList<QByteArray> parts = requestLine.split(' ');
    const QByteArray method = parts.value(0);
    const QByteArray target = parts.value(1);
    if (method != "GET" || !target.startsWith('/')) return std::nullopt;
    const QUrl callback = QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(port) + target, QUrl::StrictMode);
    if (!callback.isValid() || callback.path() != QLatin1String(GoogleOAuth::kRedirectPath)) return std::nullopt;
    return callback;
}

// What a connection has sent that no request was made of yet: the part its
// earlier reads kept, what Qt holds, and what still waits in the system
// (peeked, so Qt reads it as usual later). At most one byte over the limit.
QByteArray sentSoFar(QTcpSocket* socket) {
    QByteArray sent = socket->property(kBufferProperty).toByteArray() + socket->peek(socket->bytesAvailable());
    const qsizetype room = LoopbackRedirectListener::kMaxRequestBytes + 1 - sent.size();
    const int fd = int(socket->socketDescriptor());
    if (room <= 0 || fd < 0) return sent;
    char first = 0;
    if (::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return sent;
    QByteArray waiting(room, Qt::Uninitialized);
    const ssize_t n = ::recv(fd, waiting.data(), std::size_t(room), MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) sent.append(waiting.constData(), qsizetype(n));
    return sent;
}

}  // namespace

LoopbackRedirectListener::LoopbackRedirectListener(QString expectedState, QObject* parent)
    : QObject(parent),
      expectedState_(std::move(expectedState)) {
    connect(&server_, &QTcpServer::newConnection, this, &LoopbackRedirectListener::onNewConnection);
    waitLimit_.setSingleShot(true);
    connect(&waitLimit_, &QTimer::timeout, this, [this] {
        timedOut_ = true;
        finish(std::nullopt);
    });
}

LoopbackRedirectListener::~LoopbackRedirectListener() { close(); }

bool LoopbackRedirectListener::listen() {
    if (server_.isListening()) return true;
    // Room for a burst of connections, so that the browser's is not refused
    // while the ones before it are taken and let go.
    server_.setListenBacklogSize(kListenBacklog);
    if (!server_.listen(QHostAddress(QHostAddress::LocalHost), 0)) return false;
    waitLimit_.start(waitLimitMs_);
    return true;
}

QString LoopbackRedirectListener::redirectURI() const {
    return QStringLiteral("http://127.0.0.1:%1%2")
        .arg(server_.serverPort())
        .arg(QLatin1String(GoogleOAuth::kRedirectPath));
}

void LoopbackRedirectListener::cancel() { finish(std::nullopt); }

void LoopbackRedirectListener::close() {
    waitLimit_.stop();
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
    // QTcpServer goes on accepting for as long as each new connection is taken
    // at once, which under a flood would be for ever: nothing else, the
    // browser's request included, would be read meanwhile. Taken on the next
    // pass of the event loop instead, at most maxPendingConnections() come in
    // per pass.
    if (takeQueued_) return;
    takeQueued_ = true;
    QMetaObject::invokeMethod(this, &LoopbackRedirectListener::takePendingConnections, Qt::QueuedConnection);
}

void LoopbackRedirectListener::takePendingConnections() {
    takeQueued_ = false;
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // Owned by itself, so an answer can finish after the listener is gone.
        socket->setParent(nullptr);
        unanswered_.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A client that has not sent its whole request in time is dropped. The
        // timers go with the socket, so a flood leaves none of them behind.
        QTimer::singleShot(requestTimeoutMs_, socket, [self = QPointer(this), socket] {
            if (self && self->unanswered_.contains(QPointer<QTcpSocket>(socket))) self->drop(socket);
        });
        // Whatever happens, the connection ends some time.
        QTimer::singleShot(kConnectionLifetimeMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        letGoOverTheCap();
    }
}

void LoopbackRedirectListener::letGoOverTheCap() {
    unanswered_.removeAll(QPointer<QTcpSocket>());
    while (unanswered_.size() > kMaxUnansweredConnections) {
        // Oldest first: the first that has sent nothing goes, else the first
        // whose request line is unfinished. A complete request line is never
        // dropped unanswered: one that is not the attempt's redirect gets the
        // answer it was going to get, and the redirect itself stays.
        QTcpSocket* silent = nullptr;
        QTcpSocket* unfinished = nullptr;
        QTcpSocket* decided = nullptr;
        QByteArray decidedLine;
        for (const QPointer<QTcpSocket>& socket : std::as_const(unanswered_)) {
            const QByteArray sent = sentSoFar(socket);
            if (sent.isEmpty()) {
                silent = socket;
                break;
            }
            const qsizetype lineEnd = sent.indexOf("\r\n");
            if (lineEnd < 0) {
                if (!unfinished) unfinished = socket;
            } else if (!decided && !isAwaitedRedirect(sent.left(lineEnd))) {
                decided = socket;
                decidedLine = sent.left(lineEnd);
            }
        }
        if (silent)
            drop(silent);
        else if (unfinished)
            drop(unfinished);
        else if (decided)
            respond(decided, decidedLine);
        else
            return;  // only the attempt's redirect waits for the rest of its headers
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
    respond(socket, buffer.left(buffer.indexOf("\r\n")));
}

bool LoopbackRedirectListener::isAwaitedRedirect(const QByteArray& requestLine) const {
    if (finished_) return false;
    const std::optional<QUrl> callback = redirectAsked(requestLine, server_.serverPort());
    return callback && GoogleOAuth::hasState(*callback, expectedState_);
}

void LoopbackRedirectListener::respond(QTcpSocket* socket, const QByteArray& requestLine) {
    socket->disconnect(this);  // one request per connection
    unanswered_.removeAll(QPointer<QTcpSocket>(socket));
    const std::optional<QUrl> callback = redirectAsked(requestLine, server_.serverPort());
    if (!callback || finished_) {
        answer(socket, 404, kNotFoundPage);
        return;
    }
    // Only the attempt's own redirect ends the wait, error redirects included.
    if (!GoogleOAuth::hasState(*callback, expectedState_)) {
        answer(socket, 400, kWrongStatePage);
        return;
    }
    answer(socket, 200, kDonePage);
    finish(*callback);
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
    waitLimit_.stop();
    callback_ = std::move(callback);
    server_.close();  // exactly one callback: later connections are refused
    Q_EMIT finished();
}

}  // namespace account

#include "moc_LoopbackRedirectListener.cpp"  // meta-object code, compiled with this file
