/*
 * Resolves what the sync and agent work runs on and builds the three coordinators around it.
 * pieces() goes through the injected dependencies one at a time and falls back to the process's
 * own value where a member is empty, so tests or callers can replace a single part and leave the
 * rest. The make functions hand a default-constructed factory to an adapter, or give back a null
 * pointer under the test harness, which their callers must expect.
 */
#include "app/CoordinatorFactories.h"

#include "account/AccountManager.h"
#include "account/QuillmereKeychain.h"
#include "app/AgentConnectionsServiceAdapter.h"
#include "app/AgentMirrorServiceAdapter.h"
#include "app/SyncServiceAdapter.h"
#include "core/Clock.h"
#include "core/DeviceIdentity.h"
#include "core/Settings.h"
#include "platform/SleepWakeSignals.h"
#include "sessions/FileSessionStore.h"
#include "sessions/SessionStore.h"

#include <QDir>

namespace app {

CoordinatorFactories::CoordinatorFactories() : CoordinatorFactories(Dependencies{}) {}

CoordinatorFactories::CoordinatorFactories(Dependencies dependencies) : deps_(std::move(dependencies)) {}

CoordinatorPieces CoordinatorFactories::pieces() const {
    CoordinatorPieces p;
    p.config = account::TokenServerConfig::fromEnvironment(deps_.environment ? deps_.environment()
                                                                             : account::processEnvironment(),
                                                           deps_.bundle ? *deps_.bundle : account::builtInBundleInfo());
    // The fallback asks AccountManager when it is called, not here, so a holder of these pieces
    // sees a sign-in or sign-out that happens later.
    p.token = deps_.token ? deps_.token : [] { return account::AccountManager::currentToken(); };
    // An injected function wins over injected settings, and the shared identity is the last
    // resort.
    if (deps_.deviceId) {
        p.deviceId = deps_.deviceId();
    } else if (deps_.settings) {
        p.deviceId = core::DeviceIdentity(*deps_.settings).id();
    } else {
        p.deviceId = core::DeviceIdentity::shared().id();
    }
    // A plain pointer that is not owned here: an injected keychain has to outlive the pieces
    // handed out.
    p.keychain = deps_.keychain ? deps_.keychain : &account::QuillmereKeychain::shared();
    p.keychainService =
        deps_.keychainService.isEmpty() ? QString::fromLatin1(kSyncKeychainService) : deps_.keychainService;
    const QString base =
        deps_.baseDirectory.isEmpty() ? sessions::FileSessionStore::defaultBaseDirectory() : deps_.baseDirectory;
    // The three state files hang off this one folder, so replacing baseDirectory moves them
    // together. filePath only joins names; it neither creates the folder nor checks that the files
    // exist.
    p.applicationFolder = sessions::SessionStore::applicationFolder(base);
    const QDir folder(p.applicationFolder);
    p.syncStateFile = folder.filePath(QString::fromLatin1(kSyncStateFileName));
    p.agentMirrorStateFile = folder.filePath(QString::fromLatin1(kAgentMirrorStateFileName));
    p.agentApprovalsFile = folder.filePath(QString::fromLatin1(agents::FileAgentApprovalStore::kFileName));
    return p;
}

std::shared_ptr<SyncService> makeSyncCoordinator(const std::shared_ptr<sessions::SessionStore>& store,
                                                 bool testHarness) {
    if (testHarness) return nullptr;
    return std::make_shared<SyncServiceAdapter>(store, CoordinatorFactories(), core::Clock::system(),
                                                &platform::SleepWakeSignals::shared());
}

std::shared_ptr<AgentMirrorService> makeAgentMirrorCoordinator(const std::shared_ptr<sessions::SessionStore>& store,
                                                               bool testHarness) {
    if (testHarness) return nullptr;
    return std::make_shared<AgentMirrorServiceAdapter>(store, CoordinatorFactories(), core::Clock::system());
}

std::shared_ptr<AgentConnectionsService> makeAgentConnectionsCoordinator(bool testHarness) {
    if (testHarness) return nullptr;
    return std::make_shared<AgentConnectionsServiceAdapter>(CoordinatorFactories());
}

}  // namespace app
