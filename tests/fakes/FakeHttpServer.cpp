/*
 * A small HTTP/1.1 server on the loopback address that records requests and plays back scripted
 * responses, including ones that stall, break off or run very long. Arriving bytes gather in a
 * buffer per connection until parseRequest can take out a whole request; dispatch records it and
 * asks the route's handler for a response, and respond writes it as its mode says. A response that
 * ends properly goes through finishResponse, which takes up the next buffered request, so a
 * connection serves its requests strictly in turn. All of this is driven by Qt signals and timers
 * and needs a running event loop.
 */
#include "fakes/FakeHttpServer.h"

#include "fakes/TestTlsIdentity.h"
#include "support/TestSupport.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace fakes {

// ---- values ----------------------------------------------------------------

QByteArray RecordedRequest::header(const QByteArray& name) const {
    // The first match wins when a header is repeated. A missing header and an empty one both give
    // an empty value; hasHeader() tells them apart.
    for (const Header& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const {
    for (const Header& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

QByteArray SseEvent::encoded() const {
    QByteArray out;
    if (!event.isEmpty()) out += "event: " + event + "\n";
    if (!id.isEmpty()) out += "id: " + id + "\n";
    // Each line of the data needs its own prefix: "a\nb" becomes two data lines, which the client
    // joins again. Empty data still gives one data line, as split returns one empty part. The
    // blank line after them ends the event.
    for (const QByteArray& line : data.split('\n')) out += "data: " + line + "\n";
    out += "\n";
    return out;
}

FakeResponse FakeResponse::json(int status, const QByteArray& body) { return text(status, body, "application/json"); }

FakeResponse FakeResponse::text(int status, const QByteArray& body, const QByteArray& contentType) {
    FakeResponse r;
    r.status = status;
    r.body = body;
    r.headers.append({"Content-Type", contentType});
    return r;
}

FakeResponse FakeResponse::empty(int status) {
    FakeResponse r;
    r.status = status;
    return r;
}

FakeResponse FakeResponse::chunkedBody(int status, QList<QByteArray> chunks, int intervalMs,
                                       const QByteArray& contentType) {
    FakeResponse r;
    r.mode = Mode::chunked;
    r.status = status;
    r.chunks = std::move(chunks);
    r.intervalMs = intervalMs;
    r.headers.append({"Content-Type", contentType});
    return r;
}

FakeResponse FakeResponse::sse(const QList<SseEvent>& events, int intervalMs) {
    QList<QByteArray> chunks;
    for (const SseEvent& e : events) chunks.append(e.encoded());
    // Each event is a chunk of its own, so the interval falls between whole events.
    FakeResponse r = chunkedBody(200, chunks, intervalMs, "text/event-stream");
    r.headers.append(Header("Cache-Control", "no-cache"));
    return r;
}

FakeResponse FakeResponse::truncatedBody(int status, const QByteArray& partialBody) {
    FakeResponse r;
    r.mode = Mode::truncated;
    r.status = status;
    r.body = partialBody;
    return r;
}

FakeResponse FakeResponse::cut() {
    FakeResponse r;
    r.mode = Mode::cut;
    return r;
}

FakeResponse FakeResponse::hang() {
    FakeResponse r;
    r.mode = Mode::hang;
    return r;
}

FakeResponse FakeResponse::filler(int status, qint64 bytes, bool chunked) {
    FakeResponse r;
    r.mode = Mode::filler;
    r.status = status;
    r.fillerBytes = bytes;
    r.fillerChunked = chunked;
    return r;
}

// Appends without replacing a header of the same name. respond() adds Content-Length or
// Transfer-Encoding itself, so setting those here would send them twice.
FakeResponse& FakeResponse::withHeader(const QByteArray& name, const QByteArray& value) {
    headers.append({name, value});
    return *this;
}

FakeResponse& FakeResponse::withDelay(int ms) {
    delayMs = ms;
    return *this;
}

// ---- the server --------------------------------------------------------------

namespace {

// `extra` carries the framing headers that respond() picks for the mode. The blank line at the end
// closes the header block, so the body must follow directly.
QByteArray statusAndHeaders(const FakeResponse& r, const QList<Header>& extra) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reasonPhrase(r.status) + "\r\n";
    for (const Header& h : r.headers) out += h.first + ": " + h.second + "\r\n";
    for (const Header& h : extra) out += h.first + ": " + h.second + "\r\n";
    out += "\r\n";
    return out;
}

// Incremental request parsing state, one per connection.
struct ParseState {
    // Bytes received but not yet parsed: part of a request, or several sent in a row.
    QByteArray buffer;
    bool busy = false;  // a response is being written; later requests wait
};

constexpr char kStateProperty[] = "fakeHttpParseState";

// The state hangs on the socket as an untyped pointer property; a socket without it gives null.
ParseState* stateOf(QTcpSocket* socket) {
    return static_cast<ParseState*>(socket->property(kStateProperty).value<void*>());
}

// Parses one complete request from the front of `buffer`; false when more bytes are needed.
bool parseRequest(QByteArray& buffer, RecordedRequest& out) {
    // Until a request is complete neither `buffer` nor `out` is touched, so each call starts again
    // from the front and the caller can simply retry when more bytes are there.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return false;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // Splitting at '\n' leaves a '\r' that trimmed() removes. value() gives an empty string for a
    // missing part, so a short request line yields an empty method or target instead of an index
    // out of range.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    RecordedRequest request;
    request.method = requestLine.value(0);
    request.rawTarget = requestLine.value(1);
    qint64 contentLength = 0;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name == "content-length") contentLength = value.toLongLong();
        if (name == "transfer-encoding" && value.toLower().contains("chunked")) chunked = true;
    }
    qsizetype consumed = headerEnd + 4;
    if (chunked) {
        QByteArray body;
        qsizetype pos = consumed;
        for (;;) {
            const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
            if (lineEnd < 0) return false;
            bool ok = false;
            // The size is hexadecimal and may be followed by extensions after a semicolon:
            // "1a;x=y" means 26 bytes.
            const qint64 size = buffer.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok) return false;
            pos = lineEnd + 2;
            if (size == 0) {
                // The line end after the zero chunk has to be here too, or its two bytes would be
                // taken for the start of the next request.
                const qsizetype trailerEnd = buffer.indexOf("\r\n", pos);
                if (trailerEnd < 0) return false;
                pos = trailerEnd + 2;
                break;
            }
            // The 2 is the line end that follows the chunk's data.
            if (buffer.size() < pos + size + 2) return false;
            body += buffer.mid(pos, size);
            pos += size + 2;
        }
        request.body = body;
        consumed = pos;
    } else {
        // Without a Content-Length the length is 0, so a plain GET is complete once its headers
        // are.
        if (buffer.size() < consumed + contentLength) return false;
        request.body = buffer.mid(consumed, contentLength);
        consumed += contentLength;
    }
    // The target is only a path and query, so a scheme and host are put in front to make it a URL.
    // "/a%20b?x=1" gives the path "/a b", which is what routes are compared with, and the query
    // x=1.
    const QUrl target = QUrl::fromEncoded("http://fake" + request.rawTarget);
    request.path = target.path(QUrl::FullyDecoded);
    request.query = QUrlQuery(target);
    // Removes just this request; bytes of a following one stay for finishResponse.
    buffer.remove(0, consumed);
    out = std::move(request);
    return true;
}

}  // namespace

const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

FakeHttpServer::FakeHttpServer(QObject* parent) : QObject(parent), server_(std::make_unique<QTcpServer>()) {
    connect(server_.get(), &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
    listen();
}

FakeHttpServer::FakeHttpServer(const TestTlsIdentity& tls, QObject* parent) : QObject(parent), tls_(true) {
    auto server = std::make_unique<QSslServer>();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(tls.certificate);
    configuration.setPrivateKey(tls.key);
    // The client is not asked for a certificate of its own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(configuration);
    // A TLS connection is pending only once its handshake is done.
    connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, &FakeHttpServer::onNewConnection);
    server_ = std::move(server);
    listen();
}

// Port 0 lets the system choose a free port, so several servers can run side by side. baseUrl()
// reads the chosen one.
void FakeHttpServer::listen() { server_->listen(QHostAddress::LocalHost, 0); }

// Runs while server_ still exists, as the sockets are found among its children.
FakeHttpServer::~FakeHttpServer() { closeAllConnections(); }

QUrl FakeHttpServer::baseUrl() const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2")
                    .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(server_->serverPort()));
}

// Joined as text, so a "?" in the argument starts the query. The argument must begin with a slash,
// since the base address ends with the port.
QUrl FakeHttpServer::url(const QString& pathAndQuery) const { return QUrl(baseUrl().toString() + pathAndQuery); }

void FakeHttpServer::route(const QByteArray& method, const QString& path, Handler handler) {
    // Never replaces an earlier route for the same path; findRoute searches from the end, so the
    // newest one answers.
    routes_.append({method, path, std::move(handler)});
}

void FakeHttpServer::route(const QByteArray& method, const QString& path, const FakeResponse& response) {
    route(method, path, [response](const RecordedRequest&) { return response; });
}

void FakeHttpServer::routeSequence(const QByteArray& method, const QString& path, QList<FakeResponse> responses) {
    // Shared because a lambda cannot change a plain captured value unless it is mutable, and
    // because copies of the handler must advance together.
    auto index = std::make_shared<qsizetype>(0);
    route(method, path, [responses = std::move(responses), index](const RecordedRequest&) {
        if (responses.isEmpty()) return FakeResponse::empty(404);
        // Stops at the last response: with two of them the requests get 0, 1, 1 and so on.
        const qsizetype i = std::min(*index, responses.size() - 1);
        ++*index;
        return responses[i];
    });
}

// Compares the whole decoded path; a "*" has no meaning here, and the query is ignored.
QList<RecordedRequest> FakeHttpServer::requests(const QByteArray& method, const QString& path) const {
    QList<RecordedRequest> out;
    for (const RecordedRequest& r : requests_) {
        if (r.method == method && r.path == path) out.append(r);
    }
    return out;
}

bool FakeHttpServer::waitForRequests(int count, int timeoutMs) const {
    // Counts every request since the server was made, not since this call, so the wait ends at
    // once if enough have already come.
    return testsupport::waitUntil([&] { return requests_.size() >= count; }, timeoutMs);
}

void FakeHttpServer::closeAllConnections() {
    // QTcpServer makes the sockets it hands out its children, so no separate list of connections
    // is needed.
    const auto sockets = server_->findChildren<QTcpSocket*>();
    for (QTcpSocket* socket : sockets) {
        socket->abort();
        socket->deleteLater();
    }
}

const FakeHttpServer::Route* FakeHttpServer::findRoute(const QByteArray& method, const QString& path) const {
    for (auto it = routes_.crbegin(); it != routes_.crend(); ++it) {
        const bool methodMatches = it->method == "*" || it->method == method;
        bool pathMatches = it->path == path;
        if (!pathMatches && it->path.endsWith(QLatin1Char('*'))) pathMatches = path.startsWith(it->path.chopped(1));
        if (methodMatches && pathMatches) return &*it;
    }
    return nullptr;
}

void FakeHttpServer::onNewConnection() {
    // Loops because several connections may be waiting by the time the signal is handled.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        auto* state = new ParseState;
        socket->setProperty(kStateProperty, QVariant::fromValue<void*>(state));
        // The state belongs to the socket and goes with it, however the connection ends.
        connect(socket, &QObject::destroyed, [state] { delete state; });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Over TLS the request may have come with the handshake.
        if (socket->bytesAvailable() > 0) onReadyRead(socket);
    }
}

void FakeHttpServer::onReadyRead(QTcpSocket* socket) {
    ParseState* state = stateOf(socket);
    if (!state) return;
    state->buffer += socket->readAll();
    // While a response is under way new bytes are only collected; parsing them now would mix two
    // responses on one connection.
    if (state->busy) return;
    RecordedRequest request;
    if (!parseRequest(state->buffer, request)) return;
    state->busy = true;
    dispatch(socket, std::move(request));
}

void FakeHttpServer::dispatch(QTcpSocket* socket, RecordedRequest request) {
    // Recorded before the handler runs and before any delay, so a test can wait for a request
    // whose answer is late or never comes.
    requests_.append(request);
    Q_EMIT requestReceived(request);
    const Route* route = findRoute(request.method, request.path);
    FakeResponse response =
        route ? route->handler(request)
              : FakeResponse::text(404, "no route for " + request.method + ' ' + request.path.toUtf8());
    // The client may disconnect during the delay, which deletes the socket; the guard is then null
    // and the response is dropped.
    QPointer<QTcpSocket> guard(socket);
    if (response.delayMs > 0) {
        QTimer::singleShot(response.delayMs, this, [this, guard, response] {
            if (guard) respond(guard, response);
        });
    } else {
        respond(socket, response);
    }
}

void FakeHttpServer::respond(QTcpSocket* socket, const FakeResponse& response) {
    switch (response.mode) {
    // The connection stays open and busy, so later requests on it are not served either.
    case FakeResponse::Mode::hang: return;
    case FakeResponse::Mode::cut:
        socket->abort();
        socket->deleteLater();
        return;
    case FakeResponse::Mode::truncated:
        // Announces 1024 bytes more than it sends: a body of 10 bytes is declared as 1034, so the
        // client sees the close as a broken transfer. disconnectFromHost still sends what is
        // waiting, which abort would discard.
        socket->write(
            statusAndHeaders(response, {{"Content-Length", QByteArray::number(response.body.size() + 1024)}}));
        socket->write(response.body);
        socket->flush();
        socket->disconnectFromHost();
        return;
    case FakeResponse::Mode::chunked:
        if (response.cutAfterChunks) {
            // A stream that breaks off: announced longer than what follows, so the
            // client can tell (Qt cannot tell a chunked body cut between chunks).
            qsizetype total = 1024;
            for (const QByteArray& c : response.chunks) total += c.size();
            socket->write(statusAndHeaders(response, {{"Content-Length", QByteArray::number(total)}}));
        } else {
            socket->write(statusAndHeaders(response, {{"Transfer-Encoding", "chunked"}}));
        }
        socket->flush();
        writeChunks(socket, response, 0);
        return;
    case FakeResponse::Mode::filler: writeFiller(socket, response); return;
    case FakeResponse::Mode::full:
        // The exact length tells the client where the body ends, so the connection can stay open
        // for another request.
        socket->write(statusAndHeaders(response, {{"Content-Length", QByteArray::number(response.body.size())}}));
        socket->write(response.body);
        socket->flush();
        finishResponse(socket);
        return;
    }
}

// Takes its arguments by value because a timer may make the next call long after the caller has
// returned. `index` is the chunk to write now.
void FakeHttpServer::writeChunks(QPointer<QTcpSocket> socket, FakeResponse response, int index) {
    if (!socket) return;
    if (index >= response.chunks.size()) {
        if (response.cutAfterChunks) {
            socket->flush();
            socket->disconnectFromHost();
            return;
        }
        if (!response.endStream) return;  // stays open until the client or the test closes it
        socket->write("0\r\n\r\n");
        socket->flush();
        finishResponse(socket);
        return;
    }
    const QByteArray& chunk = response.chunks[index];
    // An empty chunk is skipped, since a size of 0 would end the body early. Its interval still
    // passes, so it can serve as a pause.
    if (!chunk.isEmpty()) {
        // A body that will be cut was announced with a Content-Length and goes out raw. Otherwise
        // each chunk has its size in hexadecimal in front: 26 bytes are sent as "1a".
        socket->write(response.cutAfterChunks ? chunk : QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
        socket->flush();
    }
    // Also runs after the last chunk, so the end of the body or the cut comes one interval after
    // it.
    auto next = [this, socket, response, index] { writeChunks(socket, response, index + 1); };
    if (response.intervalMs > 0) {
        QTimer::singleShot(response.intervalMs, this, next);
    } else {
        next();
    }
}

namespace {
constexpr qint64 kFillerBlock = 256 * 1024;
}  // namespace

void FakeHttpServer::writeFiller(QTcpSocket* socket, const FakeResponse& response) {
    const bool chunked = response.fillerChunked;
    socket->write(
        statusAndHeaders(response, {chunked ? Header("Transfer-Encoding", "chunked")
                                            : Header("Content-Length", QByteArray::number(response.fillerBytes))}));
    // Shared because connect() keeps its own copy of the pump, and that copy and the direct call
    // below must count down the same number.
    auto left = std::make_shared<qint64>(response.fillerBytes);
    const QByteArray block(kFillerBlock, 'x');
    // Only a few blocks wait in the socket at a time, so the body is never held whole.
    auto pump = [this, socket, left, block, chunked] {
        // Stops once 1 MiB or more is waiting; bytesWritten calls the pump again when the client
        // has taken some.
        while (*left > 0 && socket->bytesToWrite() < 4 * kFillerBlock) {
            // 600000 bytes go out as 262144, 262144 and 75712.
            const qint64 n = std::min(*left, kFillerBlock);
            const QByteArray piece = n == kFillerBlock ? block : block.left(n);
            socket->write(chunked ? QByteArray::number(n, 16) + "\r\n" + piece + "\r\n" : piece);
            *left -= n;
            if (*left == 0) {
                if (chunked) socket->write("0\r\n\r\n");
                finishResponse(socket);
            }
        }
    };
    // The connection lasts as long as the socket. Once nothing is left the pump does nothing, so
    // bytes written for a later response do not restart it.
    connect(socket, &QTcpSocket::bytesWritten, socket, pump);
    pump();
}

void FakeHttpServer::finishResponse(QTcpSocket* socket) {
    ParseState* state = stateOf(socket);
    if (!state) return;
    // Must be cleared before the next request is looked for. An incomplete one stays in the
    // buffer, and onReadyRead takes it up only if the connection is no longer busy.
    state->busy = false;
    RecordedRequest request;
    if (parseRequest(state->buffer, request)) {
        state->busy = true;
        dispatch(socket, std::move(request));
    }
}

}  // namespace fakes

#include "moc_FakeHttpServer.cpp"  // meta-object code, compiled with this file
