#pragma once
// What the sync and agent coordinators build their working parts from (the
// sync engine, the mirror uploader, the grant client) each time they need one
// for a signed-in account. Nothing is kept between calls: the server address,
// the token source and the device identifier are read afresh every time.
#include "account/TokenServerConfig.h"
#include "app/ServiceInterfaces.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace sessions {
class SessionStore;
}
namespace account {
class QuillmereKeychain;
}
namespace core {
class Clock;
class Settings;
}  // namespace core
namespace platform {
class SleepWakeSignals;
}

namespace app {

// The pieces shared by every engine, uploader and client, made anew per call.
struct CoordinatorPieces {
    account::TokenServerConfig config;
    // The current session token; safe from any thread, none when signed out.
    std::function<std::optional<QString>()> token;
    QString deviceId;
    QString applicationFolder;  // the product folder under the base folder
    QString syncStateFile;      // "sync-state.json" there
    QString agentMirrorStateFile;
    QString agentApprovalsFile;                      // the agents the user allowed on this computer
    account::QuillmereKeychain* keychain = nullptr;  // where the sync keys are kept
    QString keychainService;                         // the service of the sync keys' items
};

class CoordinatorFactories {
public:
    static constexpr const char* kSyncStateFileName = "sync-state.json";
    static constexpr const char* kAgentMirrorStateFileName = "agent-mirror-state.json";
    // Every account on this computer shares these keyring items.
    static constexpr const char* kSyncKeychainService = "ai.quillmere.roduzu.sync";
    static constexpr const char* kDeviceKeysAccount = "device-keys";
    static constexpr const char* kVaultKeyAccount = "vault-key";

    // Empty members take this process's own.
    struct Dependencies {
        std::function<account::Environment()> environment;  // account::processEnvironment()
        std::optional<account::BundleInfo> bundle;          // account::builtInBundleInfo()
        std::function<std::optional<QString>()> token;      // AccountManager::currentToken()
        std::function<QString()> deviceId;                  // DeviceIdentity::shared()
        QString baseDirectory;                              // FileSessionStore::defaultBaseDirectory()
        account::QuillmereKeychain* keychain = nullptr;     // QuillmereKeychain::shared()
        QString keychainService;                            // kSyncKeychainService
        // Where the device identifier is kept when `deviceId` is empty;
        // Settings::shared() when this is null too.
        core::Settings* settings = nullptr;
    };

    CoordinatorFactories();
    explicit CoordinatorFactories(Dependencies dependencies);

    CoordinatorPieces pieces() const;

private:
    Dependencies deps_;
};

// The coordinators the state object owns; none under the test harness.
// The sync coordinator re-checks its timers after logind's wake.
std::shared_ptr<SyncService> makeSyncCoordinator(const std::shared_ptr<sessions::SessionStore>& store,
                                                 bool testHarness);
std::shared_ptr<AgentMirrorService> makeAgentMirrorCoordinator(const std::shared_ptr<sessions::SessionStore>& store,
                                                               bool testHarness);
std::shared_ptr<AgentConnectionsService> makeAgentConnectionsCoordinator(bool testHarness);

}  // namespace app
