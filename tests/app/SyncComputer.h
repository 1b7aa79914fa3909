#pragma once
// One computer of a sync account as the app runs it: its own folder, SQLite
// store, settings, keyring (the session's Secret Service under a service name
// of its own, or memory), an account signed in at launch, the sync adapter
// with the real coordinator, and the state object (under the test harness).
// Computers of one account share a virtual clock and the loopback sync server;
// the caller registers each computer's `syncToken` with the server.
//
//   synctwo::SyncComputer a(server.baseUrl(), clock, wake, "DEVICE-A", false);
//   server.addAccount(a.syncToken, uid);
//   a.launch(uid);
#include "account/AccountManager.h"
#include "account/QuillmereKeychain.h"
#include "app/SyncServiceAdapter.h"
#include "core/Http.h"
#include "core/Text.h"
#include "platform/SleepWakeSignals.h"
#include "platform/keychain/LibsecretBackend.h"
#include "sessions/SQLiteSessionStore.h"
#include "support/AppStateTestSupport.h"
#include "support/MemorySecretBackend.h"
#include "sync/SessionSyncMapper.h"

#include <QUrl>
#include <QUuid>

#include <memory>

namespace synctwo {

inline const QString kDeviceKeysItem = QString::fromLatin1(app::CoordinatorFactories::kDeviceKeysAccount);
inline const QString kVaultKeyItem = QString::fromLatin1(app::CoordinatorFactories::kVaultKeyAccount);

struct SyncComputer : apptest::AppStateTestBed {
    SyncComputer(QUrl serverBase, core::VirtualClock& clock, platform::ManualSleepWakeSignals& wake, QString deviceId,
                 bool secretService)
        : serverBase(std::move(serverBase)),
          sharedClock(clock),
          wake(wake),
          deviceId(std::move(deviceId)),
          secretService(secretService),
          keychain(secretService ? platform::keychain::makeLibsecretBackend()
                                 : std::make_unique<platform::keychain::MemorySecretBackend>(),
                   std::make_unique<platform::keychain::MemorySecretBackend>(), settings) {
        store = std::make_shared<sessions::SQLiteSessionStore>(dir.path(), sharedClock);
    }
    ~SyncComputer() {
        state.reset();
        sync.reset();
        if (secretService)
            for (const QString& item : {kDeviceKeysItem, kVaultKeyItem})
                keychain.deleteItem(keychainService, item, account::QuillmereKeychain::Keyring::primary);
    }
    SyncComputer(const SyncComputer&) = delete;
    SyncComputer& operator=(const SyncComputer&) = delete;

    // Starts the program here, signed in as `uid` (a session token is stored).
    // Signing in again later goes to the token server's "/api/auth/google".
    void launch(const QString& uid) {
        tokens->write(apptest::sessionTokenFor(uid, sharedClock.now().unixSeconds()));
        account::AccountManager::Dependencies a;
        a.clock = &sharedClock;
        a.wakeWatcher = &wake;
        a.flushCrashReport = [](const QString&) {};
        a.googleGrant = [uid](QString, bool) -> QCoro::Task<account::GoogleOAuth::TokenResponse> {
            account::GoogleOAuth::TokenResponse grant;
            grant.idToken = QStringLiteral("google-id:") + uid;
            grant.accessToken = QStringLiteral("google-access");
            grant.refreshToken = QStringLiteral("google-refresh");
            grant.expiresIn = 3599;
            grant.scope = QStringLiteral("openid ") + QString::fromLatin1(account::GoogleOAuth::kCalendarScope);
            co_return grant;
        };
        const account::TokenServerConfig config{QUrl(serverBase.toString() + QStringLiteral("api")),
                                                QStringLiteral("client"), QStringLiteral("1.0")};
        account = std::make_unique<account::AccountManager>(tokens, account::TokenServerClient(config, http), a);

        app::CoordinatorFactories::Dependencies f;
        f.environment = [url = serverBase.toString()] {
            account::Environment env;
            env.insert(QStringLiteral("QUILLMERE_TOKEN_SERVER_URL"), url);
            return env;
        };
        f.token = [t = syncToken] { return std::optional<QString>(t); };
        f.deviceId = [id = deviceId] { return id; };
        f.baseDirectory = dir.path();
        f.keychain = &keychain;
        f.keychainService = keychainService;
        sync = std::make_shared<app::SyncServiceAdapter>(store, app::CoordinatorFactories(f), sharedClock, &wake);

        app::AppState::Dependencies d = recordingDependencies();
        d.clock = &sharedClock;
        d.deviceIdentifier = [id = deviceId] { return id; };
        d.account = account.get();
        d.sync = sync;
        d.wakeWatcher = &wake;
        d.notificationBus = notificationBus;
        state = build(std::move(d));
        state->prompts().wirePromptAnswers();
        state->wireSync();
    }

    syncing::SyncCoordinator& coordinator() { return *sync->coordinator(); }
    syncing::SyncStatus::Kind kind() { return coordinator().status().kind; }
    QString stateFile() const {
        return sessions::SessionStore::applicationFolder(dir.path()) + QStringLiteral("/sync-state.json");
    }

    // The identifiers as the notes list shows them.
    QStringList listed() const {
        QStringList ids;
        for (const app::SessionSnapshot& s : state->library().sessions()) ids.append(s->id);
        return ids;
    }
    // Each listed note as it travels: its stamp and its payload.
    QStringList synced() const {
        QStringList out;
        for (const QString& id : listed()) {
            const std::optional<sessions::Session> s = store->load(id);
            if (!s) continue;
            out.append(id + QLatin1Char('|') + syncing::SessionSyncMapper::stamp(s->editedAt) + QLatin1Char('|') +
                       s->editDeviceId + QLatin1Char('|') +
                       QString::fromStdString(syncing::SessionSyncMapper::payloadText(*s)));
        }
        return out;
    }
    QString titleOf(const QString& id) const {
        for (const app::SessionSnapshot& s : state->library().sessions())
            if (s->id == id) return s->title;
        return {};
    }

    // Two recorded lines through the scripted capture, then stopped and stored.
    QString recordNote(const QString& title) {
        state->live().startSession(title, std::nullopt, std::nullopt, std::nullopt, false);
        const QString id = state->live().activeSession()->id;
        feed(capture, sessions::Session::Track::you, 1.0);
        feed(capture, sessions::Session::Track::them, 2.0);
        testsupport::waitUntil([&] { return state->live().activeSession()->segments.size() == 2; });
        state->live().stopSession();
        testsupport::waitUntil([&] { return !state->live().isFinalizing(); });
        testsupport::waitUntil([&] { return store->load(id).has_value(); });
        return id;
    }

    const QUrl serverBase;
    core::VirtualClock& sharedClock;
    platform::ManualSleepWakeSignals& wake;
    const QString deviceId;
    const bool secretService;
    const QString syncToken = QStringLiteral("tok-two-") + core::text::uuidText(QUuid::createUuid());
    const QString keychainService = QStringLiteral("ai.quillmere.test.") + core::text::uuidText(QUuid::createUuid());
    core::HttpClient http{sharedClock};
    std::shared_ptr<account::InMemoryTokenStore> tokens = std::make_shared<account::InMemoryTokenStore>();
    account::QuillmereKeychain keychain;
    std::unique_ptr<account::AccountManager> account;
    std::shared_ptr<app::SyncServiceAdapter> sync;
    std::unique_ptr<app::AppState> state;
    std::optional<QDBusConnection> notificationBus;  // where its notifications go; the session bus when none
};

}  // namespace synctwo
