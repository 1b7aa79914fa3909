#include "app/AgentConnectionsServiceAdapter.h"

#include "account/SyncTransport.h"

namespace app {

namespace {

// A client over a new transport, filled from the pieces of that moment.
agents::AgentConnectionsCoordinator::MakeClient grantClientFactory(CoordinatorFactories factories) {
    return [factories = std::move(factories)] {
        const CoordinatorPieces pieces = factories.pieces();
        return agents::AgentGrantClient(
            std::make_shared<account::TokenServerSyncTransport>(pieces.config, pieces.token, pieces.deviceId));
    };
}

}  // namespace

AgentConnectionsServiceAdapter::AgentConnectionsServiceAdapter(CoordinatorFactories factories)
    : coordinator_(grantClientFactory(std::move(factories))) {
    connect(&coordinator_, &agents::AgentConnectionsCoordinator::changed, this, &AgentConnectionsService::changed);
}

}  // namespace app

#include "moc_AgentConnectionsServiceAdapter.cpp"
