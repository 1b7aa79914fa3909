/*
 * Holds what the user sees of agent connections: the pairing step, the grant list, the grants
 * allowed on this computer and the connector address. Each network call is a coroutine that notes
 * the current generation, awaits, and drops its result if the object is gone or the generation has
 * moved on. State changes go through assign(), or through setAllowedHere() where they must also be
 * saved, and listeners are told of real changes only. An approval's reply names no grant, so
 * decide() leaves a note in pairedHere_ that grantsListed() settles against a later list.
 */
#include "agents/AgentConnectionsCoordinator.h"

#include "agents/PairingCode.h"
#include "core/Http.h"
#include "core/Log.h"

#include <QPointer>

#include <algorithm>
#include <exception>

namespace agents {

namespace {

// The sentence for a failure: a pairing failure's message, else what the
// failure says of itself. The user is shown it, so it is logged as an error.
QString connectionsFailureText(const char* what, const std::exception_ptr& failure) {
    const QString text = core::describe(failure);
    core::Log::agents().error(QString::fromLatin1(what) + QStringLiteral(" failed: ") + text);
    return text;
}

// An exception_ptr shows its type only when rethrown. Failures other than AgentPairingFailure,
// such as a lost connection, say nothing about the code, so it is taken as still usable.
bool pairingCodeIsDead(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AgentPairingFailure& f) {
        return f.endsTheCode();
    } catch (...) {
        return false;
    }
}

}  // namespace

// A null store is replaced by one in memory, so later code needs no null check, but a yes then
// lasts only as long as that store. Members are initialised in the order the class declares them,
// so approvals_ must be declared before allowedHere_, which is loaded from it.
AgentConnectionsCoordinator::AgentConnectionsCoordinator(MakeClient makeClient,
                                                         std::shared_ptr<AgentApprovalStore> approvals, QObject* parent)
    : QObject(parent),
      makeClient_(std::move(makeClient)),
      approvals_(approvals ? std::move(approvals) : std::make_shared<InMemoryAgentApprovalStore>()),
      allowedHere_(approvals_->load()) {}

// An equal value emits nothing. Otherwise the member is set before its own signal and then
// changed() go out, so listeners read the new value. Several assign() calls in a row are several
// notifications, and a listener can see the state between them.
template <class T, class U>
void AgentConnectionsCoordinator::assign(T& member, U&& value, void (AgentConnectionsCoordinator::*signal)()) {
    if (member == value) return;
    member = std::forward<U>(value);
    Q_EMIT(this->*signal)();
    Q_EMIT changed();
}

// ---- the account

void AgentConnectionsCoordinator::start() {
    // Further calls do nothing until forgetAccount() clears the flag.
    if (active_) return;
    active_ = true;
    const std::int64_t generation = generation_;
    // A sign-out before it runs raises the generation, which cancels it.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation == generation_) refreshGrants();
        },
        Qt::QueuedConnection);
}

void AgentConnectionsCoordinator::forgetAccount() {
    // Raised before anything is cleared, so that replies still on their way for the old account
    // are dropped when they come.
    ++generation_;
    active_ = false;
    // Those dropped refreshes return before they count themselves down, so the counter is set to
    // zero here; otherwise the next account would appear to be loading for ever.
    inFlight_ = 0;
    // The yes belonged to the account's grants: the next account, or the same
    // one signed in again, is asked again.
    pairedHere_.reset();
    // This also saves the empty set, so the old answers do not come back at the next start.
    setAllowedHere({});
    assign(grants_, QList<AgentGrant>(), &AgentConnectionsCoordinator::grantsChanged);
    assign(grantsError_, std::nullopt, &AgentConnectionsCoordinator::grantsErrorChanged);
    assign(loadingGrants_, false, &AgentConnectionsCoordinator::loadingGrantsChanged);
    assign(loaded_, false, &AgentConnectionsCoordinator::loadedChanged);
    assign(revoking_, QSet<QString>(), &AgentConnectionsCoordinator::revokingChanged);
    assign(connectorURL_, std::nullopt, &AgentConnectionsCoordinator::connectorURLChanged);
    assign(connectorError_, std::nullopt, &AgentConnectionsCoordinator::connectorErrorChanged);
    reset();
}

void AgentConnectionsCoordinator::reset() {
    // Pairing has its own generation, so that leaving a pairing drops its pending lookup or
    // decision without disturbing a grant refresh. A decision already sent is not recalled; only
    // its reply is ignored.
    ++pairingGeneration_;
    pendingCode_.reset();
    assign(approval_, Approval::entering(), &AgentConnectionsCoordinator::approvalChanged);
    assign(approvalError_, std::nullopt, &AgentConnectionsCoordinator::approvalErrorChanged);
}

// ---- pairing

QCoro::Task<> AgentConnectionsCoordinator::check(QString typed) {
    const std::optional<QString> code = PairingCode::normalized(typed);
    // Malformed input is answered here, before any request, and leaves the current approval step
    // as it was.
    if (!code) {
        assign(approvalError_, std::optional(AgentPairingFailure::malformed().message()),
               &AgentConnectionsCoordinator::approvalErrorChanged);
        co_return;
    }
    QPointer<AgentConnectionsCoordinator> self(this);
    const std::int64_t generation = generation_;
    const std::int64_t pairing = pairingGeneration_;
    assign(approval_, Approval::checking(), &AgentConnectionsCoordinator::approvalChanged);
    assign(approvalError_, std::nullopt, &AgentConnectionsCoordinator::approvalErrorChanged);

    const AgentGrantClient client = makeClient_();
    std::optional<PendingApproval> found;
    // The failure is kept and handled only after the guard below, so an abandoned lookup neither
    // logs nor shows an error.
    std::exception_ptr failure;
    try {
        found = co_await client.lookup(*code);
    } catch (...) {
        failure = std::current_exception();
    }
    // The pointer must be tested first: the other two conditions read members, which no longer
    // exist if the object was destroyed during the wait.
    if (!self || generation != generation_ || pairing != pairingGeneration_) co_return;
    if (found) {
        // Set before the state changes, because decide() needs both and a listener may call it
        // straight from the signal.
        pendingCode_ = code;
        assign(approval_, Approval::confirming(std::move(*found)), &AgentConnectionsCoordinator::approvalChanged);
        co_return;
    }
    if (core::isCancelledRequest(failure)) co_return;
    assign(approval_, Approval::entering(), &AgentConnectionsCoordinator::approvalChanged);
    assign(approvalError_, std::optional(connectionsFailureText("pairing code lookup", failure)),
           &AgentConnectionsCoordinator::approvalErrorChanged);
}

QCoro::Task<> AgentConnectionsCoordinator::decide(bool approve) {
    // Once a decision is on its way the state is no longer confirming, so a second click does
    // nothing.
    if (approval_.kind != Approval::Kind::confirming || !pendingCode_) co_return;
    // Copied because the next assign() replaces approval_, while the request is needed later for
    // the agent's name and to return to confirming.
    const PendingApproval request = approval_.request;
    const QString code = *pendingCode_;
    QPointer<AgentConnectionsCoordinator> self(this);
    const std::int64_t generation = generation_;
    const std::int64_t pairing = pairingGeneration_;
    assign(approval_, Approval::deciding(request), &AgentConnectionsCoordinator::approvalChanged);
    assign(approvalError_, std::nullopt, &AgentConnectionsCoordinator::approvalErrorChanged);

    const AgentGrantClient client = makeClient_();
    std::optional<QString> name;
    std::exception_ptr failure;
    try {
        name = co_await client.decide(code, approve);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || generation != generation_ || pairing != pairingGeneration_) co_return;
    if (!failure) {
        pendingCode_.reset();
        if (!approve) {
            assign(approval_, Approval::denied(), &AgentConnectionsCoordinator::approvalChanged);
            co_return;
        }
        // A name that came back counts even when empty.
        const QString agent = name.value_or(request.clientName);
        assign(approval_, Approval::approved(agent), &AgentConnectionsCoordinator::approvalChanged);
        core::Log::agents().emit(QStringLiteral("approved ") + agent + QStringLiteral(" for ") + request.scope);
        // The reply names no grant: the next list shows which one this was.
        QSet<QString> before;
        // loaded_ has to be read before it is cleared below, as it tells whether grants_ is a list
        // worth comparing with.
        if (loaded_)
            for (const AgentGrant& g : std::as_const(grants_)) before.insert(g.grantId);
        // The note must be in place before the refresh, whose reply consumes it. The refresh also
        // raises refreshSeq_, so an older list still under way is dropped and not matched against
        // it.
        pairedHere_ = PairedHere{agent, std::move(before)};
        assign(loaded_, false, &AgentConnectionsCoordinator::loadedChanged);
        co_await refreshGrants();
        co_return;
    }
    if (core::isCancelledRequest(failure)) co_return;
    // A dead code sends the user back to typing a new one; keeping it would only offer a decision
    // that cannot succeed.
    if (pairingCodeIsDead(failure)) {
        pendingCode_.reset();
        assign(approval_, Approval::entering(), &AgentConnectionsCoordinator::approvalChanged);
    } else {
        // The code still stands: the user may decide again.
        assign(approval_, Approval::confirming(request), &AgentConnectionsCoordinator::approvalChanged);
    }
    assign(approvalError_, std::optional(connectionsFailureText("pairing decision", failure)),
           &AgentConnectionsCoordinator::approvalErrorChanged);
}

// ---- grants

QCoro::Task<> AgentConnectionsCoordinator::refreshGrants() {
    QPointer<AgentConnectionsCoordinator> self(this);
    const std::int64_t generation = generation_;
    // Two overlapping requests take numbers 1 and 2 and raise inFlight_ to 2. The reply to 1 finds
    // refreshSeq_ at 2 and is ignored, but still lowers the count to 1, so loading stays on until
    // 2 has answered as well.
    const std::int64_t sequence = ++refreshSeq_;
    ++inFlight_;
    assign(loadingGrants_, true, &AgentConnectionsCoordinator::loadingGrantsChanged);

    const AgentGrantClient client = makeClient_();
    std::optional<QList<AgentGrant>> listed;
    std::exception_ptr failure;
    try {
        listed = co_await client.grants();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || generation != generation_) co_return;
    // A reply a newer request has overtaken is dropped.
    if (sequence == refreshSeq_) {
        if (listed) {
            // Runs before the list is moved away, and before grantsChanged, so a listener that
            // then asks agentAllowedHere() already gets the answer for a newly paired grant.
            grantsListed(*listed);
            assign(grants_, std::move(*listed), &AgentConnectionsCoordinator::grantsChanged);
            assign(grantsError_, std::nullopt, &AgentConnectionsCoordinator::grantsErrorChanged);
            assign(loaded_, true, &AgentConnectionsCoordinator::loadedChanged);
        } else if (!core::isCancelledRequest(failure)) {
            // The last good list stays in place beside the error.
            assign(grantsError_, std::optional(connectionsFailureText("listing connections", failure)),
                   &AgentConnectionsCoordinator::grantsErrorChanged);
        }
    }
    --inFlight_;
    assign(loadingGrants_, inFlight_ > 0, &AgentConnectionsCoordinator::loadingGrantsChanged);
}

QCoro::Task<> AgentConnectionsCoordinator::revoke(QString grantId) {
    QPointer<AgentConnectionsCoordinator> self(this);
    const std::int64_t generation = generation_;
    // The set is copied, changed and assigned whole, because assign() has to compare old with new
    // to know whether to notify.
    QSet<QString> marked = revoking_;
    marked.insert(grantId);
    assign(revoking_, std::move(marked), &AgentConnectionsCoordinator::revokingChanged);

    const AgentGrantClient client = makeClient_();
    std::exception_ptr failure;
    try {
        co_await client.revoke(grantId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || generation != generation_) co_return;
    if (!failure) {
        // Gone at once, without waiting for the server's list.
        QList<AgentGrant> kept = grants_;
        kept.removeIf([&](const AgentGrant& g) { return g.grantId == grantId; });
        QSet<QString> allowed = allowedHere_;
        allowed.remove(grantId);
        // The yes is withdrawn along with the grant and saved at once, not left for the next list
        // to remove.
        setAllowedHere(std::move(allowed));
        assign(grants_, std::move(kept), &AgentConnectionsCoordinator::grantsChanged);
        assign(grantsError_, std::nullopt, &AgentConnectionsCoordinator::grantsErrorChanged);
        core::Log::agents().emit(QStringLiteral("revoked grant ") + grantId);
        co_await refreshGrants();
        // The second wait needs the guard again: a sign-out or destruction may have happened
        // during the refresh.
        if (!self || generation != generation_) co_return;
    } else if (!core::isCancelledRequest(failure)) {
        assign(grantsError_, std::optional(connectionsFailureText("disconnecting", failure)),
               &AgentConnectionsCoordinator::grantsErrorChanged);
    }
    // Read afresh, because other revocations may have begun or ended meanwhile. If A and B
    // overlap, A's end turns the current {A, B} into {B}; the copy made before the wait could
    // bring back or lose entries.
    QSet<QString> left = revoking_;
    left.remove(grantId);
    assign(revoking_, std::move(left), &AgentConnectionsCoordinator::revokingChanged);
}

// ---- the user's yes on this computer

bool AgentConnectionsCoordinator::agentAllowedHere() const {
    // An id must be both listed and allowed. Ids loaded from the store therefore count for nothing
    // until the first list has arrived.
    return std::any_of(grants_.cbegin(), grants_.cend(),
                       [&](const AgentGrant& g) { return allowedHere_.contains(g.grantId); });
}

void AgentConnectionsCoordinator::allowHere(const QString& grantId) {
    const auto grant =
        std::find_if(grants_.cbegin(), grants_.cend(), [&](const AgentGrant& g) { return g.grantId == grantId; });
    // An id that is not in the current list is ignored. The iterator points into grants_, so it is
    // used up before setAllowedHere(), whose listeners may change that list.
    if (grant == grants_.cend() || allowedHere_.contains(grantId)) return;
    core::Log::agents().emit(QStringLiteral("allowed ") + grant->clientName + QStringLiteral(" (grant ") + grantId +
                             QStringLiteral(") on this computer"));
    QSet<QString> allowed = allowedHere_;
    allowed.insert(grantId);
    setAllowedHere(std::move(allowed));
}

void AgentConnectionsCoordinator::grantsListed(const QList<AgentGrant>& listed) {
    QSet<QString> ids;
    for (const AgentGrant& g : listed) ids.insert(g.grantId);
    // Ids the server no longer lists lose their yes: allowed {a, b} with listed {b, c} leaves {b}.
    // If c is new since an approval and bears its name, the result is {b, c}.
    QSet<QString> allowed = allowedHere_ & ids;
    if (pairedHere_) {
        // The grant the approval made: new since the approval and named as
        // approved, else the one new grant.
        QStringList fresh;
        QStringList named;
        for (const AgentGrant& g : listed) {
            if (pairedHere_->grantsBefore.contains(g.grantId)) continue;
            fresh.append(g.grantId);
            if (g.clientName == pairedHere_->name) named.append(g.grantId);
        }
        // The name decides first; the sole new grant is the fallback when the list names the agent
        // differently from the approval. With two new grants and no match, neither is allowed.
        const QStringList made = !named.isEmpty() ? named : fresh.size() == 1 ? fresh : QStringList();
        for (const QString& id : made) allowed.insert(id);
        // Without a match the note stays, so a list that does not yet show the new grant costs
        // nothing and a later one can settle it.
        if (!made.isEmpty()) pairedHere_.reset();
    }
    setAllowedHere(std::move(allowed));
}

void AgentConnectionsCoordinator::setAllowedHere(QSet<QString> allowed) {
    // An unchanged set causes no file write, which matters because every list refresh ends here.
    if (allowed == allowedHere_) return;
    allowedHere_ = std::move(allowed);
    // Saved before the signals, so listeners act on a set the store has already been given. If
    // saving fails, the set in memory still holds for this run.
    approvals_->save(allowedHere_);
    Q_EMIT allowedHereChanged();
    Q_EMIT changed();
}

// ---- the connector

QCoro::Task<> AgentConnectionsCoordinator::refreshConnectorURL() {
    // A known address is kept until forgetAccount() clears it; after a failure it is still unset,
    // so the next call asks again.
    if (connectorURL_) co_return;
    QPointer<AgentConnectionsCoordinator> self(this);
    const std::int64_t generation = generation_;
    const AgentGrantClient client = makeClient_();
    std::optional<QUrl> url;
    std::exception_ptr failure;
    try {
        url = co_await client.connectorURL();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || generation != generation_) co_return;
    if (url) {
        // The fully encoded form has special characters percent-encoded, so the text can be copied
        // into commands and configuration as it is.
        assign(connectorURL_, std::optional(url->toString(QUrl::FullyEncoded)),
               &AgentConnectionsCoordinator::connectorURLChanged);
        assign(connectorError_, std::nullopt, &AgentConnectionsCoordinator::connectorErrorChanged);
    } else if (!core::isCancelledRequest(failure)) {
        assign(connectorError_, std::optional(connectionsFailureText("connector address", failure)),
               &AgentConnectionsCoordinator::connectorErrorChanged);
    }
}

}  // namespace agents

#include "moc_AgentConnectionsCoordinator.cpp"
