#include "app/AgentConnectionsServiceAdapter.h"

#include "server/SyncTransport.h"

namespace app {

namespace {

// A client over a new transport, filled from the pieces of that moment.
agents::AgentConnectionsCoordinator::MakeClient grantClientFactory(CoordinatorFactories factories) {
    return [factories = std::move(factories)] {
        const CoordinatorPieces pieces = factories.pieces();
        return agents::AgentGrantClient(
            std::make_shared<server::TokenServerSyncTransport>(pieces.config, pieces.token, pieces.deviceId));
    };
}

}  // namespace

AgentConnectionsServiceAdapter::AgentConnectionsServiceAdapter(CoordinatorFactories factories)
    : coordinator_(grantClientFactory(factories),
                   std::make_shared<agents::FileAgentApprovalStore>(factories.pieces().agentApprovalsFile)) {
    connect(&coordinator_, &agents::AgentConnectionsCoordinator::changed, this, &AgentConnectionsService::changed);
    connect(&coordinator_, &agents::AgentConnectionsCoordinator::grantsChanged, this,
            &AgentConnectionsServiceAdapter::grantsApplied);
    connect(&coordinator_, &agents::AgentConnectionsCoordinator::loadedChanged, this,
            &AgentConnectionsServiceAdapter::grantsApplied);
    connect(&coordinator_, &agents::AgentConnectionsCoordinator::allowedHereChanged, this,
            &AgentConnectionsServiceAdapter::grantsApplied);
}

void AgentConnectionsServiceAdapter::forgetAccount() {
    // Emptying the list at a sign-out says nothing about the agents.
    forgetting_ = true;
    coordinator_.forgetAccount();
    forgetting_ = false;
    connected_.reset();
}

void AgentConnectionsServiceAdapter::grantsApplied() {
    // Not while a list is reloaded after an approval.
    if (forgetting_ || !coordinator_.loaded()) return;
    // A grant counts only with the user's yes on this computer.
    const bool connected = coordinator_.agentAllowedHere();
    if (connected_ == connected) return;
    connected_ = connected;
    if (onAgentConnected) onAgentConnected(connected);
}

}  // namespace app

#include "moc_AgentConnectionsServiceAdapter.cpp"
