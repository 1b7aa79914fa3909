#pragma once
// The Sync card on the page: present for a signed-in account with the sync
// coordinator, drawn again (SyncCard) on the coordinator's and the state
// object's change signals, the runner of its actions, the holder of the
// page's close watch on the coordinator, and the presenter of the three sync
// sheets.
#include "sync/SyncTypes.h"
#include "ui/settings/SettingsPageCard.h"
#include "ui/settings/SyncCard.h"

#include <QCoroTask>

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace account {
class AccountManager;
}
namespace app {
class AppState;
}
namespace syncing {
class SyncCoordinator;
class SyncEngine;
}  // namespace syncing

namespace ui::settings {

class SyncSettingsCard final : public SettingsPageCard {
    Q_OBJECT
public:
    // `state` holds the sync set-up (its coordinator, which may be replaced,
    // and the sync actions); `page` is what must be on show for the close watch, and the
    // sheets open over it.
    SyncSettingsCard(app::AppState& state, account::AccountManager& account, QWidget& page);
    ~SyncSettingsCard() override;

    void refresh() override;
    // The page came into view (a close watch and a wants-sync lookup) or left it.
    void watchSyncClosely(bool on);

    // The card's actions. Each marks its action busy until its task ends and
    // writes its outcome to the card; one runs at a time per action.
    void syncNow();
    void turnOnSync(const QString& deviceId);
    void enableSyncHere();
    void requestSyncAccess();
    void requestSyncAccessAgain();
    // The answers about trust: the fingerprint of the device that sent the
    // key matches or not, and "Set up again" after a reset elsewhere.
    void answerApprover(bool matches);
    void setUpSyncAgain();
    // The sheets: the recovery link and the two "Manage" buttons. With a
    // device, the devices sheet opens on its fingerprints and "Allow".
    void showSyncRecover();
    void showSyncDevices(std::optional<QString> approving = std::nullopt);
    void showSyncRecoverySettings();

    SyncCard* syncCard() const { return syncCard_; }
    QDialog* syncSheet() const { return syncSheet_; }

Q_SIGNALS:
    // What keeps this computer from uploading for agents, as the sync status
    // has it now (sent on every refresh with a coordinator).
    void mirrorBlockedBySync(const std::optional<QString>& reason);

private:
    // The tasks: each touches the card only while it still exists. An action's
    // `work` runs to its end; the card then clears the action's busy flag and
    // writes the failure's sentence (or none) to `error`, when it has one.
    static QCoro::Task<> syncAction(QPointer<SyncSettingsCard> card, QCoro::Task<> work,
                                    bool SyncCardModel::Busy::*busy, std::optional<QString> SyncSettingsCard::*error);
    // Another device that wants sync, from the account's device list.
    static QCoro::Task<> wantsSyncLookup(QPointer<SyncSettingsCard> card, app::AppState& state, std::uint64_t epoch);
    static QCoro::Task<> ownFingerprint(QPointer<SyncSettingsCard> card, std::shared_ptr<syncing::SyncEngine> engine);
    // The devices sheet's list; the recovery sheet's knowledge of a passphrase.
    static QCoro::Task<> loadSyncDevices(QPointer<SyncSettingsCard> card, app::AppState& state);
    static QCoro::Task<> loadRecoveryConfigured(QPointer<SyncSettingsCard> card, app::AppState& state);
    // The recover sheet's unlock (a failure reaches the sheet); the sheet closes after success.
    static QCoro::Task<> recover(QPointer<SyncSettingsCard> card, QCoro::Task<> work);
    // A recovery sheet's operation (thrown failures reach the sheet); after
    // success the card learns `configuredAfter` and, when asked, closes the sheet.
    static QCoro::Task<> recoveryStep(QPointer<SyncSettingsCard> card, QCoro::Task<> work,
                                      std::optional<bool> configuredAfter, bool closeAfter);

    SyncCardModel syncCardModel(const syncing::SyncCoordinator& coordinator) const;
    void syncStatusMaybeChanged();
    void startWantsSyncLookup();
    void syncActionEnded(bool SyncCardModel::Busy::*busy, std::optional<QString>* error,
                         std::optional<QString> failure);
    void syncSheetClosed();

    app::AppState& state_;
    account::AccountManager& account_;
    QWidget& page_;
    SyncCard* syncCard_ = nullptr;
    QPointer<QObject> watchedSync_;
    std::function<void()> releaseWatch_;
    std::optional<syncing::SyncStatus> lookedUpFor_;  // the status the wants-sync lookup last ran for
    std::uint64_t lookupEpoch_ = 0;
    std::optional<QString> wantsSyncDevice_;
    QString approverLabel_;  // the device that sent this computer a key, as "your other computer"
    std::optional<QString> enableError_;
    std::optional<QString> rerequestError_;
    SyncCardModel::Busy syncBusy_;
    QString ownFingerprint_;
    bool fetchingFingerprint_ = false;
    std::vector<syncing::DeviceInfo> syncDevices_;
    std::optional<bool> recoveryConfigured_;
    QPointer<QDialog> syncSheet_;
};

}  // namespace ui::settings
