#pragma once
// The maker's server as the agent pairing sees it: a waiting pairing request
// looked up by its code and approved or denied, the grants of the agents that
// hold access listed and revoked, and the connector address agents use. A
// small value over the authenticated transport that keeps nothing between
// calls; every reply outside 2xx becomes an AgentPairingFailure with one
// sentence for the user.
#include "core/Date.h"
#include "core/DescribedError.h"
#include "core/Json.h"
#include "server/SyncTransport.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace agents {

// A pairing request found by its code, shown to the user for consent.
struct PendingApproval {
    QString requestId;
    QString clientName;
    QString scope;  // white-space separated tokens (AgentScope)
    std::optional<core::Date> expiresAt;
    friend bool operator==(const PendingApproval&, const PendingApproval&) = default;
};

// One agent that holds access.
struct AgentGrant {
    static constexpr const char* kUnnamedClient = "An AI agent";

    QString grantId;     // never empty
    QString clientName;  // never empty
    QString scope;
    std::optional<core::Date> createdAt;
    std::optional<core::Date> lastUsedAt;
    friend bool operator==(const AgentGrant&, const AgentGrant&) = default;

    // The grants of a reply of the grants list, in the server's order; an
    // element without a grant id is dropped, and a reply that is not an
    // object with an array of objects under "grants" gives none.
    static QList<AgentGrant> list(const QString& body);
};

// Every failure of the pairing and grants exchanges; its description is the
// sentence the views show.
class AgentPairingFailure : public core::DescribedError {
public:
    enum class Kind { deviceNotAllowed, server, offline, malformed, unknown, tooManyAttempts, notSignedIn };
    // Which exchange a reply answers: only the two that carry a pairing code
    // give 400, 404 and 429 the code's meanings.
    enum class Exchange { pairingCode, account };

    static AgentPairingFailure deviceNotAllowed(const QString& code);
    static AgentPairingFailure server(int status, const std::optional<QString>& error = std::nullopt);
    static AgentPairingFailure offline(const QString& text);
    static AgentPairingFailure malformed();
    static AgentPairingFailure unknown();
    static AgentPairingFailure tooManyAttempts();
    static AgentPairingFailure notSignedIn();

    // A reply outside 2xx of `exchange`.
    static AgentPairingFailure from(int status, const QString& body, Exchange exchange = Exchange::pairingCode);

    Kind kind() const { return kind_; }
    // deviceNotAllowed: the refusal code; offline: the transport's text.
    const QString& text() const { return text_; }
    // server: the reply's status and the server's error text, when it sent one.
    int status() const { return status_; }
    const std::optional<QString>& error() const { return error_; }
    // The sentence for the user (also the description).
    const QString& message() const { return description(); }
    // Whether the pairing code is dead: a new one has to be entered.
    bool endsTheCode() const {
        return kind_ == Kind::malformed || kind_ == Kind::unknown || kind_ == Kind::tooManyAttempts;
    }

    friend bool operator==(const AgentPairingFailure& a, const AgentPairingFailure& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_ && a.status_ == b.status_ && a.error_ == b.error_;
    }

private:
    AgentPairingFailure(Kind kind, QString text, int status, std::optional<QString> error);
    static QString messageFor(Kind kind, const QString& text, int status, const std::optional<QString>& error);

    Kind kind_;
    QString text_;
    int status_ = 0;
    std::optional<QString> error_;
};

class AgentGrantClient {
public:
    static constexpr const char* kLookupPath = "/oauth/pairing/lookup";
    static constexpr const char* kApprovePath = "/oauth/pairing/approve";
    static constexpr const char* kGrantsPath = "/oauth/grants";
    static constexpr const char* kProtectedResourcePath = "/.well-known/oauth-protected-resource";

    explicit AgentGrantClient(std::shared_ptr<const server::SyncTransport> transport);

    // Every operation throws an AgentPairingFailure, or the transport's
    // core::TransportError of kind cancelled when the request was cancelled.
    // `cancellation` may end the request in flight.

    // The waiting request of a canonical code (PairingCode::normalized).
    QCoro::Task<PendingApproval> lookup(QString code, std::shared_ptr<core::HttpCancellation> cancellation = {}) const;
    // Approves or denies it; the approved agent's name when the reply has one.
    QCoro::Task<std::optional<QString>> decide(QString code, bool approve,
                                               std::shared_ptr<core::HttpCancellation> cancellation = {}) const;
    QCoro::Task<QList<AgentGrant>> grants(std::shared_ptr<core::HttpCancellation> cancellation = {}) const;
    // A grant the server no longer has (404) counts as revoked.
    QCoro::Task<> revoke(QString grantId, std::shared_ptr<core::HttpCancellation> cancellation = {}) const;
    // The address agents connect to: https, or http on a loopback host, with
    // nothing in its text that could leave a quoted shell word.
    QCoro::Task<QUrl> connectorURL(std::shared_ptr<core::HttpCancellation> cancellation = {}) const;

    // The reply's JSON object, or a discarded value.
    static core::Json json(const QString& body);
    // The connector address of the "resource" text, or nothing when it is not
    // one agents may be sent to.
    static std::optional<QUrl> acceptableConnector(const QString& resource);
    // A request body: a compact JSON object in the members' order, "{}" should
    // writing fail.
    static QString body(const core::OrderedJson& members);

private:
    // 2xx replies only; any other status throws from(status, body, exchange).
    QCoro::Task<server::SyncResponse> send(server::SyncRequest request, AgentPairingFailure::Exchange exchange,
                                           std::shared_ptr<core::HttpCancellation> cancellation) const;

    std::shared_ptr<const server::SyncTransport> transport_;
};

}  // namespace agents
