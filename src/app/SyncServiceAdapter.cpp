/*
 * Puts a sync coordinator behind the service interface and gives it the factory that builds its
 * engines. The constructor hands over that factory, then passes the coordinator's change signal
 * and two callbacks on to the adapter's own hooks. Those hooks are looked up at each call, so
 * their owner may set them after construction.
 */
#include "app/SyncServiceAdapter.h"

#include "server/SyncTransport.h"
#include "sync/DeviceKeyStore.h"
#include "sync/SyncRuntime.h"
#include "sync/SyncState.h"
#include "sync/VaultKeyStore.h"

namespace app {

syncing::SyncCoordinator::MakeEngine SyncServiceAdapter::engineFactory(std::shared_ptr<sessions::SessionStore> store,
                                                                       CoordinatorFactories factories) {
    // The user identifier is not used: every account on this computer shares
    // the state file and the keychain items.
    return [store = std::move(store), factories = std::move(factories)](const QString&) {
        // Asked for on each call, not when the factory is made, so a new engine gets the pieces of
        // that moment.
        const CoordinatorPieces pieces = factories.pieces();
        syncing::SyncEngine::Parts parts;
        parts.runtime = std::make_shared<syncing::SyncRuntime>();
        // Copied, not moved: the factory can run again, and its engines share this one store.
        parts.store = store;
        parts.stateStore = std::make_unique<syncing::FileSyncStateStore>(pieces.applicationFolder);
        parts.keyStore = std::make_unique<syncing::KeychainDeviceKeyStore>(
            pieces.keychainService, QString::fromLatin1(CoordinatorFactories::kDeviceKeysAccount), *pieces.keychain);
        parts.vaultKeyStore = std::make_unique<syncing::KeychainVaultKeyStore>(
            pieces.keychainService, QString::fromLatin1(CoordinatorFactories::kVaultKeyAccount), *pieces.keychain);
        parts.transport =
            std::make_shared<server::TokenServerSyncTransport>(pieces.config, pieces.token, pieces.deviceId);
        parts.deviceId = pieces.deviceId;
        return std::make_shared<syncing::SyncEngine>(std::move(parts));
    };
}

SyncServiceAdapter::SyncServiceAdapter(std::shared_ptr<sessions::SessionStore> store, CoordinatorFactories factories,
                                       core::Clock& clock, platform::SleepWakeSignals* wake,
                                       syncing::SyncCoordinator::Intervals intervals)
    : coordinator_(engineFactory(std::move(store), std::move(factories)), clock, wake, intervals) {
    connect(&coordinator_, &syncing::SyncCoordinator::changed, this, &SyncService::changed);
    // Capturing this is enough, since the coordinator is a member and its callbacks end with it.
    // An unset hook is skipped.
    coordinator_.onRemoteChanges = [this](const syncing::SyncEngine::PullResult& result) {
        if (onRemoteChanges) onRemoteChanges(result.appliedIds, result.deletedIds);
    };
    coordinator_.onEnrollmentChecked = [this] {
        if (onEnrollmentChecked) onEnrollmentChecked();
    };
}

}  // namespace app

#include "moc_SyncServiceAdapter.cpp"
