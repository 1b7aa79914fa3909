#pragma once
// A loopback HTTP/1.1 server for tests: listens on 127.0.0.1 on a free port,
// answers the routes a test registers, and records every request. See README.md.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <utility>

class QTcpSocket;

namespace fakes {

struct TestTlsIdentity;

using Header = std::pair<QByteArray, QByteArray>;

struct RecordedRequest {
    QByteArray method;
    QString path;          // decoded path, without the query
    QByteArray rawTarget;  // the request target exactly as sent
    QUrlQuery query;
    QList<Header> headers;  // names in lower case, in the order received
    QByteArray body;

    // The first header of that name (case-insensitive), empty when missing.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

// One server-sent event.
struct SseEvent {
    QByteArray data;
    QByteArray event;  // written as "event:" when not empty
    QByteArray id;     // written as "id:" when not empty
    QByteArray encoded() const;
};

struct FakeResponse {
    enum class Mode {
        full,       // status, headers and the whole body with Content-Length
        chunked,    // Transfer-Encoding: chunked, one chunk per entry of `chunks`
        truncated,  // announces Content-Length larger than `body`, sends `body`, then closes
        cut,        // closes the connection without answering
        hang,       // never answers (until the server goes away)
        filler,     // `fillerBytes` bytes of 'x', written as the client reads them
    };

    Mode mode = Mode::full;
    int status = 200;
    QList<Header> headers;
    QByteArray body;
    QList<QByteArray> chunks;
    int delayMs = 0;              // before anything is written
    int intervalMs = 0;           // between chunks
    bool endStream = true;        // chunked: send the closing chunk after the last one
    bool cutAfterChunks = false;  // chunked: send the chunks as part of a longer Content-Length body, then close
    qint64 fillerBytes = 0;       // filler: the body's length
    bool fillerChunked = false;   // filler: chunked, so no length is announced

    static FakeResponse json(int status, const QByteArray& body);
    static FakeResponse text(int status, const QByteArray& body,
                             const QByteArray& contentType = "text/plain; charset=utf-8");
    static FakeResponse empty(int status);
    static FakeResponse chunkedBody(int status, QList<QByteArray> chunks, int intervalMs = 0,
                                    const QByteArray& contentType = "application/octet-stream");
    static FakeResponse sse(const QList<SseEvent>& events, int intervalMs = 0);
    static FakeResponse truncatedBody(int status, const QByteArray& partialBody);
    static FakeResponse cut();
    static FakeResponse hang();
    // A body too large to hold: `bytes` bytes made as the socket drains, under a
    // Content-Length, or chunked without one.
    static FakeResponse filler(int status, qint64 bytes, bool chunked = false);

    FakeResponse& withHeader(const QByteArray& name, const QByteArray& value);
    FakeResponse& withDelay(int ms);
};

class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<FakeResponse(const RecordedRequest&)>;

    // Starts listening at once; check isListening().
    explicit FakeHttpServer(QObject* parent = nullptr);
    // The same over TLS with this identity: addresses are https.
    explicit FakeHttpServer(const TestTlsIdentity& tls, QObject* parent = nullptr);
    ~FakeHttpServer() override;

    bool isListening() const { return server_->isListening(); }
    quint16 port() const { return server_->serverPort(); }
    // "http://127.0.0.1:<port>" (https over TLS)
    QUrl baseUrl() const;
    // The base address with a path (and query) appended as given, e.g. url("/token").
    QUrl url(const QString& pathAndQuery) const;

    // Answers requests with this method and path. A path ending in "*" matches
    // every path that starts with what comes before it; a method of "*" matches
    // every method. The route registered last wins. Unrouted requests get 404.
    void route(const QByteArray& method, const QString& path, Handler handler);
    void route(const QByteArray& method, const QString& path, const FakeResponse& response);
    // Answers with the responses in turn; the last one repeats.
    void routeSequence(const QByteArray& method, const QString& path, QList<FakeResponse> responses);

    QList<RecordedRequest> requests() const { return requests_; }
    QList<RecordedRequest> requests(const QByteArray& method, const QString& path) const;
    void clearRequests() { requests_.clear(); }
    // Runs the event loop until at least `count` requests have been recorded.
    bool waitForRequests(int count, int timeoutMs = 5000) const;

    // Closes every open connection at once (hanging answers included).
    void closeAllConnections();

Q_SIGNALS:
    void requestReceived(const fakes::RecordedRequest& request);

private:
    struct Route {
        QByteArray method;
        QString path;
        Handler handler;
    };
    struct Connection;

    void listen();
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void dispatch(QTcpSocket* socket, RecordedRequest request);
    void respond(QTcpSocket* socket, const FakeResponse& response);
    void writeChunks(QPointer<QTcpSocket> socket, FakeResponse response, int index);
    void writeFiller(QTcpSocket* socket, const FakeResponse& response);
    void finishResponse(QTcpSocket* socket);
    const Route* findRoute(const QByteArray& method, const QString& path) const;

    std::unique_ptr<QTcpServer> server_;
    bool tls_ = false;
    QList<Route> routes_;
    QList<RecordedRequest> requests_;
};

// The reason phrase of an HTTP status line ("Not Found"); "Status" for codes without one here.
const char* reasonPhrase(int status);

}  // namespace fakes
