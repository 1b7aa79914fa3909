#pragma once
// The one authenticated way to the maker's server for people, sync and the
// agent clients: a request relative to the server's base address goes out with
// the session token, the application version and the device identifier; every
// HTTP answer comes back as it is, whatever its status. The transport never
// reads what it carries, never retries and never renews the token.
#include "account/TokenServerConfig.h"
#include "core/DescribedError.h"
#include "core/Http.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace server {

struct SyncRequest {
    QString path;  // relative to the base address, query included
    QString method = QStringLiteral("GET");
    std::optional<QString> body;  // JSON text
    // The JSON text as UTF-8, sent instead of `body`: a large body encoded
    // where it was made, so the sending thread does not convert it.
    std::optional<QByteArray> utf8Body;
    QMap<QString, QString> headers;
    // Set: the answer's body comes as SyncResponse::utf8, after this head,
    // and never as text (a page of records is held once, as UTF-8).
    std::optional<QByteArray> utf8Head;

    // From the JSON text a script describes a request with: "path" (required
    // string), "method" (string, default "GET"), "body" (string), "headers"
    // (object of strings); null counts as absent, other keys are ignored.
    // Nothing when the text does not hold such a request, or when a method,
    // header name or header value could not go out as written (line breaks,
    // NUL, a method that is not an HTTP token).
    static std::optional<SyncRequest> fromJSON(const QByteArray& utf8);
};

struct SyncResponse {
    int status = 0;
    QString body;  // UTF-8 text; empty when the body is not valid UTF-8
    // For a request with a utf8Head: that head and the body's UTF-8 instead
    // of `body`; empty when the body is not valid UTF-8.
    QByteArray utf8 = {};

    friend bool operator==(const SyncResponse&, const SyncResponse&) = default;
};

class SyncTransport {
public:
    virtual ~SyncTransport() = default;
    // Fails with TokenServerSyncTransport::TransportError, core::TransportError
    // (no answer, one too large, or cancelled through `cancellation`) or
    // account::TokenServerClient::ClientError.
    virtual QCoro::Task<SyncResponse> send(SyncRequest request,
                                           std::shared_ptr<core::HttpCancellation> cancellation = nullptr) const = 0;
};

class TokenServerSyncTransport final : public SyncTransport {
public:
    class TransportError : public core::DescribedError {
    public:
        enum class Kind { badPath, notSignedIn };
        static TransportError badPath(const QString& path);
        static TransportError notSignedIn();
        Kind kind() const { return kind_; }

    private:
        TransportError(Kind kind, QString description);
        Kind kind_;
    };

    // Called on any thread; nothing while signed out.
    using TokenSource = std::function<std::optional<QString>()>;

    static constexpr std::int64_t kIdleTimeoutMs = 60000;
    // An answer may not grow beyond this; a larger one fails as "response too large".
    static constexpr qint64 kMaxResponseBytes = qint64(256) * 1024 * 1024;

    // `session` null: each send goes through the calling thread's client
    // (core::HttpClient::forCurrentThread()).
    TokenServerSyncTransport(account::TokenServerConfig config, TokenSource token, QString deviceId,
                             core::HttpClient* session = nullptr);
    // Filled as every client of the server fills it: the environment's
    // configuration, the account's current token and this device's identifier.
    static TokenServerSyncTransport standard();

    const account::TokenServerConfig& config() const { return config_; }
    const QString& deviceId() const { return deviceId_; }

    QCoro::Task<SyncResponse> send(SyncRequest request,
                                   std::shared_ptr<core::HttpCancellation> cancellation = nullptr) const override;

    // The address `path` names below the base address, or nothing when it is no
    // URI reference or leaves the base address's origin (an absolute URL, "//host").
    static std::optional<QUrl> resolve(const QUrl& baseURL, const QString& path);

private:
    account::TokenServerConfig config_;
    TokenSource token_;
    QString deviceId_;
    core::HttpClient* session_;
};

}  // namespace server
