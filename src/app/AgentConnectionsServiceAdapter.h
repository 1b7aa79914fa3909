#pragma once
// The agent connections as the state object sees it: the coordinator of the
// agents folder behind the service interface, each of its server operations
// on a new client over the pieces every coordinator of the account uses.
#include "agents/AgentConnectionsCoordinator.h"
#include "app/CoordinatorFactories.h"
#include "app/ServiceInterfaces.h"

#include <optional>

namespace app {

class AgentConnectionsServiceAdapter final : public AgentConnectionsService {
    Q_OBJECT
public:
    explicit AgentConnectionsServiceAdapter(CoordinatorFactories factories);

    // The views' way to the pairing flow, the grants and the connector address.
    agents::AgentConnectionsCoordinator& coordinator() { return coordinator_; }

    void start() override { coordinator_.start(); }
    void forgetAccount() override;

private:
    // Tells onAgentConnected when an applied list changes the answer.
    void grantsApplied();

    agents::AgentConnectionsCoordinator coordinator_;
    std::optional<bool> connected_;  // none until a list of this sign-in is applied
    bool forgetting_ = false;
};

}  // namespace app
