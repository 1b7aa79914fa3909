#pragma once
// The settings page over a state object with a real sync coordinator: its
// engines talk to a loopback FakeSyncServer as one device of the signed-in
// account, with a keyring in memory.
#include "SettingsTestBed.h"
#include "app/SyncServiceAdapter.h"
#include "platform/SleepWakeSignals.h"
#include "sync/SyncTestSupport.h"

#include <QUuid>

#include <memory>

namespace uitest {

// The account the test bed signs in (signedInToken()).
inline const QString kSignedInUid = QStringLiteral("user-1");

struct SyncSettingsTestBed : SettingsTestBed {
    platform::ManualSleepWakeSignals wake;
    account::QuillmereKeychain keychain{std::make_unique<platform::keychain::MemorySecretBackend>(),
                                        std::make_unique<platform::keychain::MemorySecretBackend>(), settings};
    std::shared_ptr<app::SyncServiceAdapter> syncAdapter;

    ~SyncSettingsTestBed() {
        // The engines use the keyring: they go before it. An engine a
        // coordinator is still waiting on outlives the coordinator, so its
        // work is let finish first.
        if (syncAdapter)
            testsupport::waitUntil([&] { return coordinator().status().kind != syncing::SyncStatus::Kind::syncing; },
                                   5000);
        view.reset();
        if (state) state->flushJournal();
        state.reset();
        sync.reset();
        syncAdapter.reset();
    }

    // Makes this state object, once started, the device `deviceId` of the signed-in account on `server`.
    void useSync(fakes::FakeSyncServer& server, const QString& deviceId) {
        const QString token = QStringLiteral("tok-") + deviceId + core::text::uuidText(QUuid::createUuid());
        server.addAccount(token, kSignedInUid);
        app::CoordinatorFactories::Dependencies f;
        f.environment = [url = server.baseUrl().toString()] {
            account::Environment env;
            env.insert(QStringLiteral("QUILLMERE_TOKEN_SERVER_URL"), url);
            return env;
        };
        f.token = [token] { return std::optional<QString>(token); };
        f.deviceId = [deviceId] { return deviceId; };
        f.baseDirectory = dir.path();
        f.keychain = &keychain;
        f.keychainService = QStringLiteral("ai.quillmere.test.settings.") + deviceId;
        syncAdapter = std::make_shared<app::SyncServiceAdapter>(store, app::CoordinatorFactories(f), clock, &wake);
        sync = syncAdapter;
    }

    syncing::SyncCoordinator& coordinator() { return *syncAdapter->coordinator(); }
    bool settlesAt(syncing::SyncStatus::Kind kind, int timeoutMs = 30000) {
        return testsupport::waitUntil([&] { return coordinator().status().kind == kind; }, timeoutMs);
    }
};

}  // namespace uitest
