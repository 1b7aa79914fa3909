#pragma once
// Sync as the user sets it up: the actions behind the settings' sync card and
// devices sheet, the other devices waiting for access with their cards and
// their 30 s poll, the set-up banner, the one-time offer, and the account
// observer that starts and forgets sync. docs/sync.md lists who calls what.
#include "app/StateTypes.h"
#include "app/SyncOffer.h"
#include "sync/SyncTypes.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace account {
class AccountManager;
}
namespace core {
class Clock;
class Settings;
}  // namespace core
namespace platform {
class SleepWakeSignals;
}
namespace syncing {
class SyncCoordinator;
}

namespace app {

class AgentMirrorService;
class Library;
class Prompts;
class RepeatingTimer;
class SyncActions;
class SyncService;
class WindowRequests;

class SyncSetup : public QObject {
    Q_OBJECT
    Q_PROPERTY(QSet<QString> dismissedSyncRequests READ dismissedSyncRequests NOTIFY dismissedSyncRequestsChanged)
    Q_PROPERTY(QStringList pendingSyncDevices READ pendingSyncDevices NOTIFY pendingSyncDevicesChanged)
    Q_PROPERTY(bool canApproveSyncRequests READ canApproveSyncRequests NOTIFY canApproveSyncRequestsChanged)
    Q_PROPERTY(bool hasAskedForSyncAccess READ hasAskedForSyncAccess NOTIFY hasAskedForSyncAccessChanged)
    Q_PROPERTY(app::OptionalText syncOfferError READ syncOfferError NOTIFY syncOfferErrorChanged)
    Q_PROPERTY(std::optional<app::SyncBanner> syncBanner READ syncBanner WRITE setSyncBanner NOTIFY syncBannerChanged)
    Q_PROPERTY(std::optional<app::SyncOffer> syncOffer READ syncOffer WRITE setSyncOffer NOTIFY syncOfferChanged)

public:
    struct Services {
        core::Settings& settings;
        core::Clock& clock;
        platform::SleepWakeSignals* wakeWatcher;  // none: no re-check after a wake
        account::AccountManager* account;         // none: signed out for good
        SyncService* sync;                        // none: no sync (the actions throw notReady)
        AgentMirrorService* agentMirror;          // none: no mirror to run after a pull
        // The account observers' hooks; none: this part's own.
        std::shared_ptr<SyncActions> actions;
        Library& library;
        Prompts& prompts;
        WindowRequests& windows;
    };

    explicit SyncSetup(Services services, QObject* parent = nullptr);
    ~SyncSetup() override;

    // Connects the sync service to the account and to the notes; once.
    void wire();
    // The signed-in user's identifier; none in every other account state.
    std::optional<QString> signedInUserID() const;

    // ---- the values
    const QSet<QString>& dismissedSyncRequests() const { return dismissedSyncRequests_; }
    void setDismissedSyncRequests(QSet<QString> ids);
    const QStringList& pendingSyncDevices() const { return pendingSyncDevices_; }
    void setPendingSyncDevices(QStringList devices);
    // pendingSyncDevices without the dismissed ones, in order.
    QStringList undismissedPendingSyncDevices() const;
    bool canApproveSyncRequests() const { return canApproveSyncRequests_; }
    void setCanApproveSyncRequests(bool on);
    bool hasAskedForSyncAccess() const { return hasAskedForSyncAccess_; }
    void setHasAskedForSyncAccess(bool on);
    const OptionalText& syncOfferError() const { return syncOfferError_; }
    void setSyncOfferError(OptionalText text);
    int syncAskEpoch() const { return syncAskEpoch_; }
    const OptionalText& dismissedSyncBanner() const { return dismissedSyncBanner_; }
    void setDismissedSyncBanner(OptionalText id) { dismissedSyncBanner_ = std::move(id); }
    const std::optional<SyncBanner>& syncBanner() const { return syncBanner_; }
    // The refresh of waiting devices sets it; the screenshots and view tests set it directly.
    void setSyncBanner(std::optional<SyncBanner> banner);
    const std::optional<SyncOffer>& syncOffer() const { return syncOffer_; }
    void setSyncOffer(std::optional<SyncOffer> offer);

    // ---- the actions. Without a coordinator (under the test harness) the
    // throwing ones throw SyncError::notReady, the listing is empty and the
    // recovery question has no answer; the engine's own actions also throw
    // notReady while nobody is signed in. Failures of the engine and the
    // coordinator pass on unchanged.
    syncing::SyncCoordinator* syncCoordinator() const;
    QCoro::Task<void> createSyncVault(std::optional<QString> passphrase);
    QCoro::Task<void> requestSyncAccess();
    QCoro::Task<void> requestSyncAccessAgain();
    // Both take the fingerprint the user compared: keys that no longer give it are refused.
    QCoro::Task<void> enableSyncFor(QString deviceId, QString fingerprint, std::optional<QString> passphrase);
    QCoro::Task<void> approveSyncDevice(QString deviceId, QString fingerprint);
    // The user's answer about the device that sent this computer a key.
    QCoro::Task<void> confirmSyncApprover(QString deviceId, QString fingerprint);
    QCoro::Task<void> refuseSyncApprover(QString deviceId);
    // After a reset on another device: starts sync afresh here.
    QCoro::Task<void> setUpSyncAgain();
    QCoro::Task<void> revokeSyncDevice(QString deviceId);
    QCoro::Task<std::vector<syncing::DeviceInfo>> listSyncDevices();
    QCoro::Task<void> recoverSyncWithPassphrase(QString passphrase);
    QCoro::Task<std::optional<bool>> syncRecoveryConfigured();
    QCoro::Task<void> setSyncRecoveryPassphrase(QString passphrase);
    QCoro::Task<void> changeSyncRecoveryPassphrase(QString passphrase);
    QCoro::Task<void> removeSyncRecoveryPassphrase();
    QCoro::Task<void> resetSyncVault();
    // The account's waiting devices, their cards, this device's flags and
    // the banner, for `forUid` (the signed-in user when none).
    QCoro::Task<void> refreshPendingSyncDevices(std::optional<QString> forUid);
    // The 30 s poll of waiting devices for `uid`; the sign-out stops it.
    void startPendingSyncPoll(const QString& uid);
    void stopPendingSyncPoll();
    bool pendingSyncPollRunning() const;
    // After an enrolment check: once per user, the offer to turn sync on.
    void offerSyncOnceIfUnenrolled();
    // Answers the offer, then asks for the settings.
    QCoro::Task<void> acceptSyncOffer();
    // Hides the banner until its situation or its label changes.
    void dismissSyncSetupBanner();
    // The per-user key of the one-time offer.
    static QString syncOfferedKey(const QString& uid);

Q_SIGNALS:
    void dismissedSyncRequestsChanged();
    void pendingSyncDevicesChanged();
    void canApproveSyncRequestsChanged();
    void hasAskedForSyncAccessChanged();
    void syncOfferErrorChanged();
    void syncBannerChanged();
    void syncOfferChanged();

private:
    // A sign-out or an account error: sync stops and forgets the account.
    void forgetSyncAccount();
    void keepDismissedSyncRequestsOf(const QStringList& waiting);
    void applySyncDevices(const std::vector<syncing::DeviceInfo>& devices, int askEpoch);
    void postSyncDeviceCards(const QStringList& ids, const std::vector<syncing::DeviceInfo>& devices,
                             const QString& ownFingerprint);

    Services services_;
    bool wired_ = false;
    QSet<QString> dismissedSyncRequests_;
    QStringList pendingSyncDevices_;
    bool canApproveSyncRequests_ = false;
    bool hasAskedForSyncAccess_ = false;
    OptionalText syncOfferError_;
    int syncAskEpoch_ = 0;
    OptionalText dismissedSyncBanner_;
    std::optional<SyncBanner> syncBanner_;
    std::optional<SyncOffer> syncOffer_;
    std::unique_ptr<RepeatingTimer> pendingSyncPoll_;
};

}  // namespace app
