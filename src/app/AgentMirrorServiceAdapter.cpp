/*
 * Puts the agent mirror's coordinator behind the service interface. The constructor hands it a
 * factory rather than a finished uploader, and each call of that factory assembles a new
 * transport, state store and approval store around the one shared session store.
 */
#include "app/AgentMirrorServiceAdapter.h"

#include "agents/AgentMirrorState.h"
#include "agents/AgentMirrorUploader.h"
#include "server/SyncTransport.h"

namespace app {

namespace {

agents::AgentMirrorCoordinator::MakeUploader mirrorUploaderFactory(std::shared_ptr<sessions::SessionStore> store,
                                                                   CoordinatorFactories factories) {
    return [store = std::move(store), factories = std::move(factories)] {
        // Asked for inside the lambda, so each uploader gets the configuration, token and device
        // identifier current at that call; read outside, they would stay those of construction.
        const CoordinatorPieces pieces = factories.pieces();
        auto transport =
            std::make_shared<server::TokenServerSyncTransport>(pieces.config, pieces.token, pieces.deviceId);
        auto stateStore = std::make_shared<agents::FileAgentMirrorStateStore>(
            agents::FileAgentMirrorStateStore::atFile(pieces.agentMirrorStateFile));
        // The yes the agent connections record on this computer, read from the same file.
        auto approvals = std::make_shared<agents::FileAgentApprovalStore>(pieces.agentApprovalsFile);
        // The session store is passed without a move because later calls need it again; the other
        // three were made for this uploader alone.
        return std::make_shared<agents::AgentMirrorUploader>(store, std::move(stateStore), std::move(transport),
                                                             pieces.deviceId, std::move(approvals));
    };
}

}  // namespace

AgentMirrorServiceAdapter::AgentMirrorServiceAdapter(std::shared_ptr<sessions::SessionStore> store,
                                                     CoordinatorFactories factories, core::Clock& clock)
    : coordinator_(mirrorUploaderFactory(std::move(store), std::move(factories)), kPushDebounceMs, kRetryDelayMs,
                   clock) {
    // Relays the coordinator's signal as the interface's own, so listeners need to know only
    // AgentMirrorService.
    connect(&coordinator_, &agents::AgentMirrorCoordinator::changed, this, &AgentMirrorService::changed);
}

}  // namespace app

#include "moc_AgentMirrorServiceAdapter.cpp"
