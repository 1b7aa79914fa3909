#include "server/SyncTransport.h"

#include "account/AccountManager.h"
#include "account/TokenServerClient.h"
#include "core/DeviceIdentity.h"
#include "core/Http.h"
#include "core/Json.h"

#include <memory>

namespace server {

// ---- requests from JSON ----------------------------------------------------------

namespace {

// Whether the method and headers can go out exactly as written: nothing that
// would end a header line early or smuggle another one in.
bool isSendable(const SyncRequest& request) {
    if (!core::http::isToken(request.method)) return false;
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
        if (!core::http::isToken(it.key()) || !core::http::isSendableHeaderValue(it.value())) return false;
    return true;
}

}  // namespace

std::optional<SyncRequest> SyncRequest::fromJSON(const QByteArray& utf8) {
    const core::Json spec = core::json::parseOrDiscarded(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (!spec.is_object()) return std::nullopt;
    SyncRequest request;
    const auto present = [&spec](const char* key) -> const core::Json* {
        const auto it = spec.find(key);
        return it == spec.end() || it->is_null() ? nullptr : &*it;
    };
    const core::Json* path = present("path");
    if (!path || !path->is_string()) return std::nullopt;
    request.path = core::toQString(path->get_ref<const std::string&>());
    if (const core::Json* method = present("method")) {
        if (!method->is_string()) return std::nullopt;
        request.method = core::toQString(method->get_ref<const std::string&>());
    }
    if (const core::Json* body = present("body")) {
        if (!body->is_string()) return std::nullopt;
        request.body = core::toQString(body->get_ref<const std::string&>());
    }
    if (const core::Json* headers = present("headers")) {
        if (!headers->is_object()) return std::nullopt;
        for (const auto& [name, value] : headers->items()) {
            if (!value.is_string()) return std::nullopt;
            request.headers.insert(core::toQString(name), core::toQString(value.get_ref<const std::string&>()));
        }
    }
    if (!isSendable(request)) return std::nullopt;
    return request;
}

// ---- errors --------------------------------------------------------------------------

TokenServerSyncTransport::TransportError::TransportError(Kind kind, QString description)
    : core::DescribedError(std::move(description)),
      kind_(kind) {}

TokenServerSyncTransport::TransportError TokenServerSyncTransport::TransportError::badPath(const QString& path) {
    return {Kind::badPath, QStringLiteral("Malformed sync path: ") + path};
}

TokenServerSyncTransport::TransportError TokenServerSyncTransport::TransportError::notSignedIn() {
    return {Kind::notSignedIn, QStringLiteral("Not signed in - sync is paused.")};
}

// ---- the transport ---------------------------------------------------------------------

TokenServerSyncTransport::TokenServerSyncTransport(account::TokenServerConfig config, TokenSource token,
                                                   QString deviceId, core::HttpClient* session)
    : config_(std::move(config)),
      token_(std::move(token)),
      deviceId_(std::move(deviceId)),
      session_(session) {}

TokenServerSyncTransport TokenServerSyncTransport::standard() {
    return TokenServerSyncTransport(account::TokenServerConfig::fromEnvironment(),
                                    &account::AccountManager::currentToken, core::DeviceIdentity::shared().id());
}

std::optional<QUrl> TokenServerSyncTransport::resolve(const QUrl& baseURL, const QString& path) {
    const QUrl reference(path, QUrl::StrictMode);
    if (!reference.isValid()) return std::nullopt;
    // The token goes to the configured server only: a reference that names a
    // scheme or a host of its own is refused, even when it names this server.
    if (!reference.scheme().isEmpty() || !reference.authority().isEmpty() || path.startsWith(QLatin1String("//")))
        return std::nullopt;
    // A "." or ".." segment, escaped or not, would move the request to another
    // endpoint of the server, with the user's token: paths carry ids from outside.
    for (const QString& segment : reference.path(QUrl::FullyDecoded).split(QLatin1Char('/')))
        if (segment == QLatin1String(".") || segment == QLatin1String("..")) return std::nullopt;
    const QUrl resolved = baseURL.resolved(reference);
    if (!resolved.isValid() || !core::http::isSameOrigin(resolved, baseURL)) return std::nullopt;
    return resolved;
}

QCoro::Task<SyncResponse> TokenServerSyncTransport::send(SyncRequest request,
                                                         std::shared_ptr<core::HttpCancellation> cancellation) const {
    const std::optional<QString> token = token_ ? token_() : std::nullopt;
    if (!token) throw TransportError::notSignedIn();
    const std::optional<QUrl> url = resolve(config_.baseURL, request.path);
    if (!url || !isSendable(request)) throw TransportError::badPath(request.path);

    core::HttpRequest http;
    http.url = *url;
    http.method = request.method.toUtf8();
    http.timeoutMs = kIdleTimeoutMs;
    http.setBearerToken(*token, config_.baseURL);
    http.setHeader("X-App-Version", config_.appVersion.toUtf8());
    http.setHeader("X-Device-Id", deviceId_.toUtf8());
    // The caller's fields last: one named like ours replaces it (an
    // "Authorization" among them is sent instead of the token).
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
        http.setHeader(it.key().toUtf8(), it.value().toUtf8());
    if (request.body || request.utf8Body) {
        http.body = request.utf8Body ? std::move(*request.utf8Body) : request.body->toUtf8();
        // Only the exact spelling keeps the caller's type; "content-type" is the
        // same field and is replaced.
        if (!request.headers.contains(QStringLiteral("Content-Type")))
            http.setHeader("Content-Type", "application/json");
    }

    // The body is collected here so that its size is bounded as it arrives.
    std::shared_ptr<core::HttpCancellation> cancel =
        cancellation ? std::move(cancellation) : std::make_shared<core::HttpCancellation>();
    // Decoded as it comes, or for a page kept as checked UTF-8: a page of
    // records is never held as bytes beside its text.
    const std::optional<QByteArray> utf8Head = std::move(request.utf8Head);
    auto body = std::make_shared<core::http::StrictUtf8Decoder>(
        utf8Head ? core::http::StrictUtf8Decoder::keepingUtf8(*utf8Head) : core::http::StrictUtf8Decoder());
    auto received = std::make_shared<qint64>(0);
    auto tooLarge = std::make_shared<bool>(false);
    http.cancellation = cancel;
    http.onHead = [cancel, tooLarge, body](const core::HttpResponse& head) {
        bool ok = false;
        const qint64 declared = head.header("content-length").trimmed().toLongLong(&ok);
        if (ok && declared > kMaxResponseBytes) {
            *tooLarge = true;
            cancel->cancel();
        } else if (ok) {
            body->expect(declared);
        }
    };
    http.onData = [body, received, cancel, tooLarge](const QByteArray& bytes) {
        if (*tooLarge) return;
        if (*received + bytes.size() > kMaxResponseBytes) {
            *tooLarge = true;
            *body = core::http::StrictUtf8Decoder();
            cancel->cancel();
            return;
        }
        *received += bytes.size();
        body->add(bytes);
    };

    core::HttpClient& client = session_ ? *session_ : core::HttpClient::forCurrentThread();
    const core::HttpResult result = co_await client.send(std::move(http));
    if (*tooLarge) throw core::TransportError(core::TransportErrorKind::other, QStringLiteral("response too large"));
    const core::HttpResponse& response = result.valueOrThrow();
    // Every answer over http(s) carries a status; an answer without one would
    // not be an HTTP response at all. Kept for a client that could give one.
    if (response.status <= 0) throw account::TokenServerClient::ClientError::decoding();
    if (!utf8Head) co_return SyncResponse{response.status, body->finish().value_or(QString())};
    SyncResponse kept{response.status, {}};
    kept.utf8 = body->finishUtf8().value_or(QByteArray());
    co_return kept;
}

}  // namespace server
