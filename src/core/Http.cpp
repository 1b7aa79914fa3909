#include "core/Http.h"
#include "core/HttpThreadClose.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QThread>

#include <QCoroSignal>

#include <utility>
#include <vector>

namespace core {

// ---- TransportError -------------------------------------------------------

namespace {

QString transportSentence(TransportErrorKind kind, const QString& detail) {
    switch (kind) {
    case TransportErrorKind::timedOut: return QStringLiteral("The request timed out.");
    case TransportErrorKind::cannotConnect: return QStringLiteral("Could not connect to the server.");
    case TransportErrorKind::cancelled: return QStringLiteral("The request was cancelled.");
    case TransportErrorKind::other: break;
    }
    return detail.isEmpty() ? QStringLiteral("The network connection failed.") : detail;
}

// What a streamed answer may hold unread before the socket waits. Each read
// of the socket takes at most this much, into memory the allocator already
// holds; at 4 MiB each read faulted in fresh memory inside the kernel, where
// it held its core for up to 16 ms.
constexpr qint64 kStreamedReadBufferBytes = qint64(1) << 20;

// The requests this thread has sent and not yet seen finish, and whether the
// thread is ending (closeRequestsOfThisThread()).
thread_local std::vector<QPointer<QNetworkReply>> threadReplies;
thread_local bool threadClosed = false;

}  // namespace

void closeRequestsOfThisThread() {
    threadClosed = true;
    // abort() finishes a reply at once; its waiting coroutine resumes from the event loop.
    for (const QPointer<QNetworkReply>& reply : std::exchange(threadReplies, {}))
        if (reply && !reply->isFinished()) reply->abort();
}

void closeRequestsOfThisThreadNow() {
    const std::vector<QPointer<QNetworkReply>> replies = threadReplies;
    closeRequestsOfThisThread();
    // A waiting coroutine resumes from a queued call on its reply (cancelled earlier or just now).
    for (const QPointer<QNetworkReply>& reply : replies)
        if (reply) QCoreApplication::sendPostedEvents(reply, QEvent::MetaCall);
}

TransportError::TransportError(TransportErrorKind kind, QString detail, int networkError)
    : DescribedError(transportSentence(kind, detail)),
      kind_(kind),
      detail_(std::move(detail)),
      networkError_(networkError) {}

// ---- requests and responses -----------------------------------------------

void HttpCancellation::cancel() {
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    if (abort_) abort_();
}

void HttpRequest::setHeader(const QByteArray& name, const QByteArray& value) {
    for (HttpHeader& h : headers) {
        if (h.name.compare(name, Qt::CaseInsensitive) == 0) {
            h.value = value;
            return;
        }
    }
    headers.append({name, value});
}

void HttpRequest::setBearerToken(const QString& token, const QUrl& trustedBase) {
    bearerToken_ = token;
    bearerOrigin_ = trustedBase;
}

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const HttpHeader& h : headers) {
        if (h.name.compare(name, Qt::CaseInsensitive) == 0) return h.value;
    }
    return {};
}

std::optional<QString> HttpResponse::bodyText() const { return http::strictUtf8(body); }

const HttpResponse& HttpResult::valueOrThrow() const {
    if (const TransportError* e = error()) throw *e;
    return std::get<HttpResponse>(value_);
}

// ---- the client ------------------------------------------------------------

namespace {

// Qt reports 4xx and 5xx answers as errors too; those are answers, not failures.
bool isHttpStatusError(QNetworkReply::NetworkError e) {
    if (e == QNetworkReply::NoError) return true;
    if (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError) return true;
    if (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError) return true;
    return e == QNetworkReply::ProtocolInvalidOperationError || e == QNetworkReply::ProxyAuthenticationRequiredError;
}

// Qt 6.4 sometimes finishes a reply without an error when the connection
// closes early, even with bytes of a declared Content-Length still missing.
// Where the length is known (no content coding), check it ourselves. A chunked
// body cut between chunks cannot be told apart from a finished one.
bool isCutShort(const HttpResponse& response, const QByteArray& method, qint64 received) {
    if (method == "HEAD" || response.status == 204 || response.status == 304 || response.status < 200) return false;
    const QByteArray coding = response.header("content-encoding").trimmed().toLower();
    if (!coding.isEmpty() && coding != "identity") return false;
    bool ok = false;
    const qint64 declared = response.header("content-length").trimmed().toLongLong(&ok);
    return ok && declared >= 0 && received < declared;
}

TransportErrorKind transportKind(QNetworkReply::NetworkError e) {
    switch (e) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError: return TransportErrorKind::timedOut;
    case QNetworkReply::OperationCanceledError: return TransportErrorKind::cancelled;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError: return TransportErrorKind::cannotConnect;
    default: return TransportErrorKind::other;
    }
}

bool sendsBody(const QByteArray& method, const QByteArray& body) {
    return !body.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

// What a running request shares with the timers and signal handlers it sets up.
// Outside the anonymous namespace: the coroutine below keeps one in its frame.
struct HttpInFlight {
    Clock* clock = nullptr;
    QPointer<QNetworkReply> reply;
    Clock::TimerId timer = 0;
    std::int64_t timeoutMs = 0;
    bool timedOut = false;

    void arm() {
        if (timer) clock->cancel(timer);
        timer = 0;
        if (timeoutMs <= 0 || !reply) return;
        timer = clock->schedule(timeoutMs, reply, [this] {
            timer = 0;
            timedOut = true;
            if (reply) reply->abort();
        });
    }
    void disarm() {
        if (timer) clock->cancel(timer);
        timer = 0;
    }
};

HttpClient::HttpClient(Clock& clock, HttpClientOptions options)
    : clock_(clock),
      options_(std::move(options)),
      manager_(std::make_unique<QNetworkAccessManager>()) {
    manager_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpClient::~HttpClient() {
    // A waiting caller resumes from a call queued on its reply, and the replies
    // go with the manager: without this their callers would wait for ever.
    closed_ = true;
    if (manager_->thread() != QThread::currentThread()) return;
    QList<QPointer<QNetworkReply>> replies;
    for (QNetworkReply* reply : manager_->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly)) {
        replies.append(reply);
        if (!reply->isFinished()) reply->abort();
    }
    for (const QPointer<QNetworkReply>& reply : replies)
        if (reply) QCoreApplication::sendPostedEvents(reply, QEvent::MetaCall);
}

HttpClient& HttpClient::shared() {
    // Made on first use and kept for the life of the process, so that no
    // request outlives it; the first use must be on the main thread.
    static HttpClient* client = [] {
        Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
        return new HttpClient(Clock::system());
    }();
    return *client;
}

HttpClient& HttpClient::forCurrentThread() {
    QThread* thread = QThread::currentThread();
    if (QCoreApplication::instance() && thread == QCoreApplication::instance()->thread()) return shared();
    static thread_local HttpClient* client = nullptr;
    if (!client) {
        client = new HttpClient(Clock::system());
        // `finished` is emitted on the finishing thread itself, after its event
        // loop has stopped: the replies the client still owns go with it.
        QObject::connect(
            thread, &QThread::finished, thread, [] { delete std::exchange(client, nullptr); },
            Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    }
    return *client;
}

QCoro::Task<HttpResult> HttpClient::send(HttpRequest request) {
    const QUrl url = request.url;
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        co_return TransportError(TransportErrorKind::other, QStringLiteral("The address is not a valid absolute URL."));
    }
    QNetworkRequest qr(url);
    for (const HttpHeader& h : request.headers) qr.setRawHeader(h.name, h.value);
    if (request.hasBearerToken()) {
        if (!http::isSameOrigin(url, request.bearerOrigin_)) {
            co_return TransportError(TransportErrorKind::other,
                                     QStringLiteral("Refused to send the session token to another server."));
        }
        if (!qr.hasRawHeader("Authorization"))
            qr.setRawHeader("Authorization", "Bearer " + request.bearerToken_->toUtf8());
        qr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    }
    if (!request.followRedirects) {
        qr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }
    // Our own inactivity timer below, so a time-out is told apart from a cancel.
    qr.setTransferTimeout(0);
    if (!options_.cookies) {
        qr.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        qr.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }
    if (!options_.extraTrustedCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(options_.extraTrustedCertificates);
        qr.setSslConfiguration(tls);
    }

    if (threadClosed || closed_ || (request.cancellation && request.cancellation->isCancelled())) {
        co_return TransportError(TransportErrorKind::cancelled);
    }

    QNetworkReply* reply = sendsBody(request.method, request.body)
                               ? manager_->sendCustomRequest(qr, request.method, request.body)
                               : manager_->sendCustomRequest(qr, request.method, static_cast<QIODevice*>(nullptr));
    auto flight = std::make_shared<HttpInFlight>();
    flight->clock = &clock_;
    flight->reply = reply;
    flight->timeoutMs = request.timeoutMs;
    flight->arm();
    std::erase_if(threadReplies, [](const QPointer<QNetworkReply>& r) { return r.isNull() || r->isFinished(); });
    threadReplies.emplace_back(reply);

    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [flight] { flight->arm(); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [flight] { flight->arm(); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [flight] { flight->arm(); });
    // The head goes out once, just before the first body byte or at the end;
    // by then redirects that are followed are behind us.
    auto headSent = std::make_shared<bool>(false);
    // A std::function, not a lambda: the coroutine's frame keeps it, and a
    // member of no linkage there warns when the file compiles in a unity group.
    const std::function<void()> sendHead = [reply, headSent, onHead = request.onHead] {
        if (*headSent || !onHead) return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) return;
        *headSent = true;
        HttpResponse head;
        head.status = status.toInt();
        for (const auto& pair : reply->rawHeaderPairs()) head.headers.append({pair.first, pair.second});
        onHead(head);
    };
    auto streamedBytes = std::make_shared<qint64>(0);
    if (request.onData) {
        // The socket is read only as fast as the body is taken: a body the
        // thread cannot keep up with does not pile up whole in the reply.
        reply->setReadBufferSize(kStreamedReadBufferBytes);
        QObject::connect(reply, &QNetworkReply::readyRead, reply,
                         [reply, sendHead, streamedBytes, onData = request.onData] {
                             sendHead();
                             const QByteArray chunk = reply->readAll();
                             *streamedBytes += chunk.size();
                             if (!chunk.isEmpty()) onData(chunk);
                         });
    }
    if (request.cancellation) {
        QPointer<QNetworkReply> guard(reply);
        request.cancellation->abort_ = [guard] {
            if (guard) guard->abort();
        };
    }

    if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);
    flight->disarm();
    if (request.cancellation) request.cancellation->abort_ = nullptr;
    reply->deleteLater();

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;

    if (status > 0 && isHttpStatusError(error)) {
        HttpResponse response;
        response.status = status;
        for (const auto& pair : reply->rawHeaderPairs()) response.headers.append({pair.first, pair.second});
        sendHead();
        qint64 received = 0;
        if (request.onData) {
            const QByteArray rest = reply->readAll();
            *streamedBytes += rest.size();
            received = *streamedBytes;
            if (!rest.isEmpty()) request.onData(rest);
        } else {
            response.body = reply->readAll();
            received = response.body.size();
        }
        if (isCutShort(response, request.method, received)) {
            co_return TransportError(TransportErrorKind::other,
                                     QStringLiteral("The connection closed before the whole answer arrived."),
                                     QNetworkReply::RemoteHostClosedError);
        }
        co_return response;
    }
    if (flight->timedOut)
        co_return TransportError(TransportErrorKind::timedOut, reply->errorString(), QNetworkReply::TimeoutError);
    if (error == QNetworkReply::NoError) {
        // Finished without an HTTP status: not an HTTP answer at all.
        co_return TransportError(TransportErrorKind::other, QStringLiteral("The server did not answer over HTTP."));
    }
    co_return TransportError(transportKind(error), reply->errorString(), error);
}

// ---- address helpers -------------------------------------------------------

namespace http {

namespace {

QUrl withExtraEncodedPath(const QUrl& base, const QByteArray& encodedTail) {
    QByteArray path = base.path(QUrl::FullyEncoded).toUtf8();
    while (path.endsWith('/')) path.chop(1);
    if (!encodedTail.isEmpty()) path += '/' + encodedTail;
    QUrl url = base;
    url.setPath(QString::fromLatin1(path), QUrl::TolerantMode);
    return url;
}
}  // namespace

UnaddressableSegment::UnaddressableSegment(const QString& segment)
    : DescribedError(QStringLiteral("No request can name \"") + segment + QStringLiteral("\" on the server.")) {}

QString encodedPathSegment(QStringView segment) {
    if (!isPathSegmentName(segment)) throw UnaddressableSegment(segment.toString());
    // Only the unreserved characters of RFC 3986 stay as they are.
    return QString::fromLatin1(QUrl::toPercentEncoding(segment.toString()));
}

bool isPathSegmentName(QStringView segment) {
    if (segment.isEmpty()) return false;
    // A server that reads "%2F" as "/" before it resolves dot segments would
    // climb out of the base with "../x" too: no piece between slashes may be
    // a dot segment.
    for (const QStringView piece : segment.split(u'/'))
        if (piece == u"." || piece == u"..") return false;
    return true;
}

QUrl appendingPath(const QUrl& base, const QString& path) {
    QByteArray tail;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (!isPathSegmentName(part)) return {};
        if (!tail.isEmpty()) tail += '/';
        tail += encodedPathSegment(part).toLatin1();
    }
    return withExtraEncodedPath(base, tail);
}

QUrl appendingPathSegment(const QUrl& base, const QString& segment) {
    if (!isPathSegmentName(segment)) return {};
    return withExtraEncodedPath(base, encodedPathSegment(segment).toLatin1());
}

bool isToken(QStringView s) {
    if (s.isEmpty()) return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        QStringView(u"!#$%&'*+-.^_`|~").contains(c);
        if (!ok) return false;
    }
    return true;
}

bool isSendableHeaderValue(QStringView s) {
    for (QChar c : s)
        if (c == u'\r' || c == u'\n' || c == u'\0') return false;
    return true;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    if (!address.setAddress(host)) return false;
    return address.isLoopback();
}

bool isSameOrigin(const QUrl& a, const QUrl& b) {
    auto defaultPort = [](const QUrl& u) { return u.scheme() == QLatin1String("https") ? 443 : 80; };
    return a.isValid() && b.isValid() && !a.host().isEmpty() &&
           a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

bool isAcceptableServiceURL(const QUrl& url, QString* why) {
    auto reject = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    if (!url.isValid()) return reject(QStringLiteral("it is not a valid URL"));
    if (url.isRelative()) return reject(QStringLiteral("it is not an absolute URL"));
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return reject(QStringLiteral("its scheme is neither https nor http"));
    if (url.host().isEmpty()) return reject(QStringLiteral("it has no host"));
    if (scheme == QLatin1String("http") && !isLoopbackHost(url.host()))
        return reject(QStringLiteral("plain http is allowed only for a loopback host"));
    return true;
}

QByteArray formEncoded(const QList<std::pair<QString, QString>>& items) {
    QByteArray out;
    for (const auto& [name, value] : items) {
        if (!out.isEmpty()) out += '&';
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// The bytes of the sequence a byte starts (four for bytes no sequence starts
// with, which fail once decoded).
static qsizetype utf8SequenceLength(char first) {
    const auto byte = static_cast<unsigned char>(first);
    return byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
}

void StrictUtf8Decoder::add(QByteArrayView bytes) {
    if (failed_) return;
    // The sequence the last piece left open takes what it lacks from this one.
    if (!pending_.isEmpty()) {
        const qsizetype take = std::min(utf8SequenceLength(pending_[0]) - pending_.size(), bytes.size());
        pending_.append(bytes.first(take));
        bytes = bytes.sliced(take);
        if (pending_.size() < utf8SequenceLength(pending_[0])) return;
        decode(std::exchange(pending_, QByteArray()));
    }
    // The last sequence waits for the next piece when it may be unfinished;
    // the rest is decoded where it lies, not copied.
    qsizetype cut = bytes.size();
    for (qsizetype i = bytes.size() - 1; i >= 0 && i >= bytes.size() - 4; --i) {
        if ((static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) continue;
        if (bytes.size() - i < utf8SequenceLength(bytes[i])) cut = i;
        break;
    }
    decode(bytes.first(cut));
    pending_ = bytes.sliced(cut).toByteArray();
}

void StrictUtf8Decoder::expect(qint64 bytes) {
    if (!keepsUtf8_ || failed_ || bytes <= 0) return;
    // One byte more for the brace a caller closes the head's envelope with.
    utf8_.reserve(utf8_.size() + qsizetype(bytes) + 1);
}

StrictUtf8Decoder StrictUtf8Decoder::keepingUtf8(QByteArray head) {
    StrictUtf8Decoder decoder;
    decoder.keepsUtf8_ = true;
    decoder.utf8_ = std::move(head);
    return decoder;
}

std::optional<QString> StrictUtf8Decoder::finish() {
    decode(std::exchange(pending_, QByteArray()));
    if (failed_) return std::nullopt;
    return std::exchange(text_, QString());
}

std::optional<QByteArray> StrictUtf8Decoder::finishUtf8() {
    decode(std::exchange(pending_, QByteArray()));
    if (failed_) return std::nullopt;
    return std::exchange(utf8_, QByteArray());
}

// Decoded a slice at a time into a small buffer that is thrown away: only
// whether the bytes are UTF-8 is wanted. Slices end where a sequence starts,
// so none is split.
void StrictUtf8Decoder::check(QByteArrayView bytes, bool atStart) {
    constexpr qsizetype kSliceBytes = 64 * 1024;
    QString scratch(std::min(bytes.size(), kSliceBytes), Qt::Uninitialized);
    while (!bytes.isEmpty()) {
        qsizetype cut = std::min(bytes.size(), kSliceBytes);
        for (qsizetype back = 0; cut < bytes.size() && back < 3; ++back) {
            if ((static_cast<unsigned char>(bytes[cut]) & 0xC0) != 0x80) break;
            --cut;
        }
        QStringDecoder decoder(QStringDecoder::Utf8,
                               atStart ? QStringDecoder::Flag::Stateless
                                       : QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        atStart = false;
        decoder.appendToBuffer(scratch.data(), bytes.first(cut));
        if (decoder.hasError()) {
            failed_ = true;
            utf8_.clear();
            return;
        }
        bytes = bytes.sliced(cut);
    }
}

// Each part starts a sequence; a byte order mark is dropped only at the very start.
void StrictUtf8Decoder::decode(QByteArrayView bytes) {
    if (failed_ || bytes.isEmpty()) return;
    if (keepsUtf8_) {
        const bool atStart = !std::exchange(started_, true);
        check(bytes, atStart);
        if (failed_) return;
        if (atStart && bytes.startsWith("\xef\xbb\xbf")) bytes = bytes.sliced(3);
        utf8_.append(bytes);
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8,
                           started_ ? QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom
                                    : QStringDecoder::Flag::Stateless);
    started_ = true;
    const qsizetype before = text_.size();
    text_.resize(before + bytes.size());
    const QChar* end = decoder.appendToBuffer(text_.data() + before, bytes);
    text_.truncate(end - text_.constData());
    if (decoder.hasError()) {
        failed_ = true;
        text_.clear();
    }
}

}  // namespace http
bool isCancelledRequest(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const core::TransportError& e) {
        return e.kind() == core::TransportErrorKind::cancelled;
    } catch (...) {
        return false;
    }
}

}  // namespace core
