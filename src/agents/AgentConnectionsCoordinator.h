#pragma once
// What the user sees of outside AI agents besides the mirror: the pairing
// flow (a code looked up, the request approved or denied), the agents that
// hold a grant with a revoke per row, and the connector address of the set-up
// instructions. Everything comes from the maker's server; every failure
// becomes one sentence in a text property, and a cancelled request shows
// nothing.
//
// Everything lives on the main thread and operations interleave only where
// they wait. Two counters make a reply that arrives too late drop out whole:
// the account generation (raised by forgetAccount()) and the pairing
// generation (raised by reset()); a sequence number lets the newest of
// overlapping grants requests win.
//
// It also keeps the user's own yes to each agent on this computer
// (AgentApprovalStore): a grant counts for the mirror only once the pairing
// sheet here approved it or the user allowed it here; a grant that leaves the
// server's list, a revoke or a sign-out takes the yes away.
#include "agents/AgentApprovals.h"
#include "agents/AgentGrantClient.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace agents {

// Where the pairing flow stands.
struct AgentApproval {
    Q_GADGET
    Q_PROPERTY(Kind kind MEMBER kind)
    Q_PROPERTY(QString name MEMBER name)
public:
    enum class Kind { confirming, deciding, approved, entering, checking, denied };
    Q_ENUM(Kind)

    Kind kind = Kind::entering;
    PendingApproval request;  // confirming, deciding: the request on screen
    QString name;             // approved: the agent's name

    static AgentApproval confirming(PendingApproval request) { return {Kind::confirming, std::move(request), {}}; }
    static AgentApproval deciding(PendingApproval request) { return {Kind::deciding, std::move(request), {}}; }
    static AgentApproval approved(QString name) { return {Kind::approved, {}, std::move(name)}; }
    static AgentApproval entering() { return {}; }
    static AgentApproval checking() { return {Kind::checking, {}, {}}; }
    static AgentApproval denied() { return {Kind::denied, {}, {}}; }
    friend bool operator==(const AgentApproval&, const AgentApproval&) = default;
};

class AgentConnectionsCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(agents::AgentApproval approval READ approval NOTIFY approvalChanged)
    Q_PROPERTY(QString approvalError READ approvalErrorText NOTIFY approvalErrorChanged)
    Q_PROPERTY(QList<agents::AgentGrant> grants READ grants NOTIFY grantsChanged)
    Q_PROPERTY(bool loadingGrants READ loadingGrants NOTIFY loadingGrantsChanged)
    Q_PROPERTY(QString grantsError READ grantsErrorText NOTIFY grantsErrorChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(QSet<QString> revoking READ revoking NOTIFY revokingChanged)
    Q_PROPERTY(QString connectorURL READ connectorURLText NOTIFY connectorURLChanged)
    Q_PROPERTY(QString connectorError READ connectorErrorText NOTIFY connectorErrorChanged)
    Q_PROPERTY(QSet<QString> allowedHere READ allowedHere NOTIFY allowedHereChanged)

public:
    using Approval = AgentApproval;
    // A new client for every server operation.
    using MakeClient = std::function<AgentGrantClient()>;

    // `approvals` keeps the user's yes between launches; without one it lives
    // in memory only.
    explicit AgentConnectionsCoordinator(MakeClient makeClient, std::shared_ptr<AgentApprovalStore> approvals = {},
                                         QObject* parent = nullptr);

    const Approval& approval() const { return approval_; }
    // The last pairing failure.
    const std::optional<QString>& approvalError() const { return approvalError_; }
    // The agents that hold a grant, in the server's order.
    const QList<AgentGrant>& grants() const { return grants_; }
    // While a grants request of this account is in flight.
    bool loadingGrants() const { return loadingGrants_; }
    // The last failure of listing or revoking.
    const std::optional<QString>& grantsError() const { return grantsError_; }
    // Once a grants list has been applied; false again after a sign-out and
    // while the list is reloaded after an approval.
    bool loaded() const { return loaded_; }
    // Grants whose revocation is under way.
    const QSet<QString>& revoking() const { return revoking_; }
    const std::optional<QString>& connectorURL() const { return connectorURL_; }
    const std::optional<QString>& connectorError() const { return connectorError_; }
    // The grants the user allowed on this computer.
    const QSet<QString>& allowedHere() const { return allowedHere_; }
    bool isAllowedHere(const QString& grantId) const { return allowedHere_.contains(grantId); }
    // Whether a grant of the applied list is allowed here: only then may the
    // mirror upload.
    bool agentAllowedHere() const;

    QString approvalErrorText() const { return approvalError_.value_or(QString()); }
    QString grantsErrorText() const { return grantsError_.value_or(QString()); }
    QString connectorURLText() const { return connectorURL_.value_or(QString()); }
    QString connectorErrorText() const { return connectorError_.value_or(QString()); }

    // Signed in: loads the grants once, in a later turn of the event loop.
    void start();
    // Signed out or failed: everything the account showed goes, and every
    // reply in flight is dropped when it arrives.
    void forgetAccount();
    // Back to entering a code; a look-up or decision in flight is dropped.
    void reset();

    // None of these fails towards its caller.
    // Looks the typed code up; nothing is sent unless it is a whole code.
    QCoro::Task<> check(QString typed);
    // Only while a request is on screen for consent.
    QCoro::Task<> decide(bool approve);
    QCoro::Task<> refreshGrants();
    QCoro::Task<> revoke(QString grantId);
    // Read once per account.
    QCoro::Task<> refreshConnectorURL();
    // The user's "Allow on this computer" for a grant of the list.
    void allowHere(const QString& grantId);

Q_SIGNALS:
    void approvalChanged();
    void approvalErrorChanged();
    void grantsChanged();
    void loadingGrantsChanged();
    void grantsErrorChanged();
    void loadedChanged();
    void revokingChanged();
    void connectorURLChanged();
    void connectorErrorChanged();
    void allowedHereChanged();
    // After any of the above.
    void changed();

private:
    // Sets `member` and announces it when it changed.
    template <class T, class U>
    void assign(T& member, U&& value, void (AgentConnectionsCoordinator::*signal)());

    // An applied list: a grant this computer's approval made becomes allowed
    // here, and a grant the list no longer holds is allowed no more.
    void grantsListed(const QList<AgentGrant>& listed);
    void setAllowedHere(QSet<QString> allowed);

    // An approval made here whose grant the list has not shown yet.
    struct PairedHere {
        QString name;
        QSet<QString> grantsBefore;  // the ids listed when the user approved
    };

    MakeClient makeClient_;
    std::shared_ptr<AgentApprovalStore> approvals_;
    std::optional<QString> pendingCode_;  // the code of the request on screen
    std::optional<PairedHere> pairedHere_;
    std::int64_t generation_ = 0;
    std::int64_t pairingGeneration_ = 0;
    bool active_ = false;
    int inFlight_ = 0;  // grants requests of this generation awaiting replies
    std::int64_t refreshSeq_ = 0;

    Approval approval_;
    std::optional<QString> approvalError_;
    QList<AgentGrant> grants_;
    bool loadingGrants_ = false;
    std::optional<QString> grantsError_;
    bool loaded_ = false;
    QSet<QString> revoking_;
    std::optional<QString> connectorURL_;
    std::optional<QString> connectorError_;
    QSet<QString> allowedHere_;
};

}  // namespace agents
