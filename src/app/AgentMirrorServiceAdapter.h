#pragma once
// The agent mirror as the state object sees it: the coordinator of the
// agents folder behind the service interface, built over the pieces every
// coordinator of the account uses.
#include "agents/AgentMirrorCoordinator.h"
#include "app/CoordinatorFactories.h"
#include "app/ServiceInterfaces.h"

#include <memory>

namespace core {
class Clock;
}

namespace app {

class AgentMirrorServiceAdapter final : public AgentMirrorService {
    Q_OBJECT
public:
    static constexpr std::int64_t kPushDebounceMs = 2000;
    static constexpr std::int64_t kRetryDelayMs = 5000;

    // Each sign-in gets an uploader over `store`, the state file, transport
    // and device identifier of `factories`' pieces at that moment.
    AgentMirrorServiceAdapter(std::shared_ptr<sessions::SessionStore> store, CoordinatorFactories factories,
                              core::Clock& clock);

    agents::AgentMirrorCoordinator& coordinator() { return coordinator_; }

    void start() override { coordinator_.start(); }
    void forgetAccount() override { coordinator_.forgetAccount(); }
    void scheduleRun(bool force) override { coordinator_.scheduleRun(force); }
    void recordDeletedLocally(const QString& id) override { coordinator_.recordDeleted(id); }
    void setAgentConnected(bool connected) override { coordinator_.setAgentConnected(connected); }

private:
    agents::AgentMirrorCoordinator coordinator_;
};

}  // namespace app
