#pragma once
// The one HTTP helper every client of an outside service goes through
// (QNetworkAccessManager + QCoro). A request either gets an HTTP answer, whatever
// its status, or fails in transport; the two are never mixed up, so a caller can
// tell a server that refused from one it never reached.
#include "core/Clock.h"
#include "core/DescribedError.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

class QNetworkAccessManager;

namespace core {

enum class TransportErrorKind { timedOut, cannotConnect, cancelled, other };

// A request that got no HTTP answer. Thrown by clients that pass it on
// unchanged. Its description is one sentence for the user.
class TransportError : public DescribedError {
public:
    explicit TransportError(TransportErrorKind kind, QString detail = {}, int networkError = 0);
    TransportErrorKind kind() const { return kind_; }
    // The QNetworkReply::NetworkError behind it; 0 when the failure is our own.
    int networkError() const { return networkError_; }
    // What the network layer said, for the log.
    const QString& detail() const { return detail_; }

private:
    TransportErrorKind kind_;
    QString detail_;
    int networkError_ = 0;
};

// Whether a failure is a request cancelled through its HttpCancellation.
bool isCancelledRequest(const std::exception_ptr& error);

struct HttpHeader {
    QByteArray name;
    QByteArray value;
};

// Cancels a request in flight (or one not yet sent); the request then fails
// with TransportErrorKind::cancelled. Shared between the caller and the client.
// cancel() belongs on the thread that sends the request; whether it was
// cancelled may be asked from any thread.
class HttpCancellation {
public:
    void cancel();
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

private:
    friend class HttpClient;
    std::atomic<bool> cancelled_ = false;
    std::function<void()> abort_;
};

struct HttpResponse;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<HttpHeader> headers;
    QByteArray body;
    // The request fails as timed out when no byte moves for this long.
    std::int64_t timeoutMs = 60000;
    // When set, body bytes are handed over as they arrive and the response body stays empty.
    std::function<void(const QByteArray&)> onData;
    // When set, called once with the status and headers (body empty) of the final
    // answer, before its first body byte reaches `onData`.
    std::function<void(const HttpResponse& head)> onHead;
    // False: a redirect is not followed but answered as it is (status 3xx).
    bool followRedirects = true;
    std::shared_ptr<HttpCancellation> cancellation;

    void setHeader(const QByteArray& name, const QByteArray& value);

    // "Authorization: Bearer <token>". The token is sent only when the request
    // goes to the origin of `trustedBase` (the configured server); any other
    // address fails before anything is sent, and redirects stay on that origin.
    // An "Authorization" field in `headers` is sent instead of the token, under
    // the same guard.
    void setBearerToken(const QString& token, const QUrl& trustedBase);
    // An empty token is a token too: it goes out as "Bearer ".
    bool hasBearerToken() const { return bearerToken_.has_value(); }

private:
    friend class HttpClient;
    std::optional<QString> bearerToken_;
    QUrl bearerOrigin_;
};

struct HttpResponse {
    int status = 0;
    QList<HttpHeader> headers;
    QByteArray body;

    bool isSuccess() const { return status >= 200 && status <= 299; }
    // The first header of that name (case-insensitive), empty when missing.
    QByteArray header(const QByteArray& name) const;
    // The body as text, or nothing when it is not valid UTF-8.
    std::optional<QString> bodyText() const;
};

class HttpResult {
public:
    HttpResult(HttpResponse response) : value_(std::move(response)) {}
    HttpResult(TransportError error) : value_(std::move(error)) {}

    bool hasResponse() const { return std::holds_alternative<HttpResponse>(value_); }
    const HttpResponse* response() const { return std::get_if<HttpResponse>(&value_); }
    const TransportError* error() const { return std::get_if<TransportError>(&value_); }
    // The response, or throws the transport error.
    const HttpResponse& valueOrThrow() const;

private:
    std::variant<HttpResponse, TransportError> value_;
};

struct HttpClientOptions {
    // False: no cookie is sent or kept, for addresses that come from outside input.
    bool cookies = true;
    // Authorities trusted besides the system's (a test's own).
    QList<QSslCertificate> extraTrustedCertificates;
};

class HttpClient {
public:
    // Lives on the thread that makes it; requests must be sent from there.
    explicit HttpClient(Clock& clock = Clock::system(), HttpClientOptions options = {});
    // Requests still in flight fail as cancelled, and their callers resume
    // before it is gone; a request sent meanwhile fails at once.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The process-wide client on the main thread.
    static HttpClient& shared();
    // The client of the calling thread, which must run an event loop: shared()
    // on the main thread; on another thread one made on first use there and
    // deleted as that thread finishes.
    static HttpClient& forCurrentThread();

    QCoro::Task<HttpResult> send(HttpRequest request);

private:
    Clock& clock_;
    HttpClientOptions options_;
    std::unique_ptr<QNetworkAccessManager> manager_;
    bool closed_ = false;
};

namespace http {

// Appends path components to the base address, keeping the base's own path in
// front: "https://h/api" + "auth/google" -> "https://h/api/auth/google".
// Leading, trailing and doubled slashes in `path` are ignored.
QUrl appendingPath(const QUrl& base, const QString& path);
// Appends one path segment through encodedPathSegment(). A segment that can
// name nothing below the base ("", "." or ".."), here or in appendingPath(),
// gives an invalid address, to which HttpClient sends nothing.
QUrl appendingPathSegment(const QUrl& base, const QString& segment);

// A segment no request may name.
class UnaddressableSegment : public DescribedError {
public:
    explicit UnaddressableSegment(const QString& segment);
};

// The one encoder of an identifier from outside as one path segment, for
// every request that names a thing by its identifier: ASCII letters, digits
// and "-._~" stay, every other character is percent-encoded as UTF-8
// ("a/b c?" -> "a%2Fb%20c%3F"); a UUID is unchanged. Throws
// UnaddressableSegment for what isPathSegmentName() refuses ("", "." and
// "..", or a dot segment between slashes): escaping cannot keep a dot
// segment in place (QUrl, and servers, read "%2E" as "."), and an empty one
// would name the collection above it.
QString encodedPathSegment(QStringView segment);
// Whether `segment` can name one thing below an address: not empty, and no
// piece of it between slashes "." or ".." ("..", "a/../b" and "../x" cannot).
bool isPathSegmentName(QStringView segment);

// localhost, 127.0.0.0/8 or ::1.
bool isLoopbackHost(const QString& host);
bool isSameOrigin(const QUrl& a, const QUrl& b);
// An address from configuration must be absolute with a host, and https unless
// the host is loopback. `why` gets the reason when it is not acceptable.
bool isAcceptableServiceURL(const QUrl& url, QString* why = nullptr);

// name=value pairs joined by "&", names and values percent-encoded (only
// letters, digits and "-._~" stay as they are).
QByteArray formEncoded(const QList<std::pair<QString, QString>>& items);

// The text of valid UTF-8, or nothing.
std::optional<QString> strictUtf8(const QByteArray& bytes);

// strictUtf8 of a body taken piece by piece as it arrives, so that a long
// body is never held whole as bytes beside its text: the same text as
// strictUtf8 of all the pieces at once, or nothing.
class StrictUtf8Decoder {
public:
    StrictUtf8Decoder() = default;
    // Checked the same way but kept as UTF-8 (a byte order mark at the very
    // start dropped), after `head`: a long body is never held as UTF-16, and
    // a caller can wrap it without copying it. Read with finishUtf8.
    static StrictUtf8Decoder keepingUtf8(QByteArray head);

    // Room for a body kept as UTF-8 of `bytes`, as its declared length says:
    // the body is then written once, not copied again each time it outgrows
    // its buffer. Text answers are short and grow as they come.
    void expect(qint64 bytes);
    void add(QByteArrayView bytes);
    std::optional<QString> finish();
    // `head` and the body, whose text is what finish would give; or nothing.
    std::optional<QByteArray> finishUtf8();

private:
    void decode(QByteArrayView bytes);
    void check(QByteArrayView bytes, bool atStart);
    QByteArray pending_;  // a sequence the last piece left unfinished
    QString text_;
    QByteArray utf8_;
    bool keepsUtf8_ = false;
    bool started_ = false;
    bool failed_ = false;
};

// An HTTP token (RFC 9110): what a method and a header name may be.
bool isToken(QStringView s);
// Whether a header value can go out as written: no CR, LF or NUL, which would
// end the header line early or smuggle another one in.
bool isSendableHeaderValue(QStringView s);

}  // namespace http
}  // namespace core
