// The Sync card on the page: present for a signed-in account with the sync
// coordinator, drawn again on the coordinator's and the state object's change
// signals, the runner of its actions, the holder of the page's close watch
// on the coordinator, and the presenter of the three sync sheets.
#include "account/AccountManager.h"
#include "app/AppState.h"
#include "app/Prompts.h"
#include "app/SyncOffer.h"
#include "core/DescribedError.h"
#include "core/DeviceIdentity.h"
#include "core/Log.h"
#include "sync/SyncCoordinator.h"
#include "ui/settings/AiConnectionsCard.h"
#include "ui/settings/SettingsPageTasks.h"
#include "ui/settings/SettingsParts.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SyncCard.h"
#include "ui/settings/SyncDevicesView.h"
#include "ui/settings/SyncRecoverView.h"
#include "ui/settings/SyncRecoverySettingsView.h"

#include <QHideEvent>

#include <algorithm>

namespace ui::settings {

namespace {

using syncing::DeviceInfo;

// Maps each kind to the card's status of the same name. There is no default case, so a compiler
// can warn when a kind is added and not mapped; a value outside the enum ends as off.
SyncCardModel::Status cardStatus(syncing::SyncStatus::Kind kind) {
    using Kind = syncing::SyncStatus::Kind;
    using Status = SyncCardModel::Status;
    switch (kind) {
    case Kind::upToDate: return Status::upToDate;
    case Kind::retrying: return Status::retrying;
    case Kind::off: return Status::off;
    case Kind::pendingEnrollment: return Status::pendingEnrollment;
    case Kind::awaitingApproval: return Status::awaitingApproval;
    case Kind::syncing: return Status::syncing;
    case Kind::revoked: return Status::revoked;
    }
    return Status::off;
}

// The first other device that wants sync. A removed device asking again is
// never offered here: it is let in only from the devices sheet.
std::optional<QString> deviceWantingSync(const std::vector<DeviceInfo>& devices) {
    // Given this computer, a removed device that asks and a third device that asks, the third
    // one's id is returned. Between several candidates the order of the list decides.
    const auto found = std::find_if(devices.cbegin(), devices.cend(), [](const DeviceInfo& d) {
        return !d.isCaller && d.wantsSync && !d.previouslyRevoked;
    });
    if (found == devices.cend()) return std::nullopt;
    return found->deviceId;
}

// The device that sent this computer a key, named as the other device ("your other computer").
QString approverLabel(const std::vector<DeviceInfo>& devices, const QString& deviceId) {
    const auto found =
        std::find_if(devices.cbegin(), devices.cend(), [&](const DeviceInfo& d) { return d.deviceId == deviceId; });
    // An id that is not in the list, or an empty list, gives an empty label rather than an error.
    if (found == devices.cend()) return {};
    return app::possessiveLabel(*found);
}

}  // namespace

// ---- the tasks

QCoro::Task<> SettingsPageTasks::syncAction(QPointer<SettingsView> page, QCoro::Task<> work,
                                            bool SyncCardModel::Busy::*busy,
                                            std::optional<QString> SettingsView::*error) {
    // The caller has raised the busy flag before starting this task. Both outcomes reach
    // syncActionEnded(), so the flag comes down whether the work returns or throws.
    std::optional<QString> failure;
    try {
        co_await std::move(work);
    } catch (...) {
        failure = core::describe(std::current_exception());
        // An action without an error slot is not logged here; syncNow() is one, as its failure
        // shows in the coordinator's status.
        if (error) core::Log::sync().error(QStringLiteral("sync set-up failed: ") + *failure);
    }
    // The member pointers are applied only once the page is known to exist. A null `error` is
    // passed on as a null pointer, and the failure's sentence is then dropped.
    if (page) page->syncActionEnded(busy, error ? &((*page).*error) : nullptr, std::move(failure));
}

QCoro::Task<> SettingsPageTasks::wantsSyncLookup(QPointer<SettingsView> page, app::AppState& state,
                                                 std::uint64_t epoch) {
    // `state` is a plain reference used again after the wait, so the application state must
    // outlive the task; the page need not.
    const std::vector<DeviceInfo> devices = co_await state.syncSetup().listSyncDevices();
    // A newer lookup started meanwhile: its answer is the one that counts.
    if (!page || page->lookupEpoch_ != epoch) co_return;
    // For example, when lookup 4 starts while lookup 3 still waits, 3 finds the page's number at 4
    // and stops above, so an older list cannot overwrite a newer one.
    page->wantsSyncDevice_ = deviceWantingSync(devices);
    // The coordinator is asked for after the wait because it may have been replaced meanwhile.
    // Without one the previous label stays.
    if (const syncing::SyncCoordinator* coordinator = state.syncSetup().syncCoordinator())
        page->approverLabel_ = approverLabel(devices, coordinator->wait().deviceId);
    page->refreshSyncCard();
}

QCoro::Task<> SettingsPageTasks::ownFingerprint(QPointer<SettingsView> page,
                                                std::shared_ptr<syncing::SyncEngine> engine) {
    // The shared pointer keeps the engine alive through the wait, even if the coordinator lets go
    // of it.
    QString print;
    try {
        print = co_await engine->ownFingerprint();
    } catch (...) {
        print.clear();
    }
    if (!page) co_return;
    page->fetchingFingerprint_ = false;
    page->ownFingerprint_ = print;
    page->refreshSyncCard();
    // The sheet may have been opened before the fingerprint was known. The cast gives null when no
    // sheet is open or when it is one of the other two kinds, and then only the card is updated.
    if (auto* sheet = qobject_cast<SyncDevicesView*>(page->syncSheet_.data())) sheet->setOwnFingerprint(print);
}

QCoro::Task<> SettingsPageTasks::loadSyncDevices(QPointer<SettingsView> page, app::AppState& state) {
    std::vector<DeviceInfo> devices = co_await state.syncSetup().listSyncDevices();
    if (!page) co_return;
    // Stored as a copy, since the sheet takes the list itself; the next devices sheet opens with
    // what is stored here.
    page->syncDevices_ = devices;
    if (auto* sheet = qobject_cast<SyncDevicesView*>(page->syncSheet_.data())) sheet->setDevices(std::move(devices));
}

QCoro::Task<> SettingsPageTasks::loadRecoveryConfigured(QPointer<SettingsView> page, app::AppState& state) {
    const std::optional<bool> configured = co_await state.syncSetup().syncRecoveryConfigured();
    if (!page) co_return;
    // Has three readings: true, false, and no value for not known. The next recovery sheet starts
    // from it.
    page->recoveryConfigured_ = configured;
    if (auto* sheet = qobject_cast<SyncRecoverySettingsView*>(page->syncSheet_.data()))
        sheet->setConfigured(configured);
}

QCoro::Task<> SettingsPageTasks::recoveryStep(QPointer<SettingsView> page, QCoro::Task<> work,
                                              std::optional<bool> configuredAfter, bool closeAfter) {
    // Throwing here skips all that follows, so the page keeps its earlier knowledge of the
    // passphrase and the sheet stays open.
    co_await std::move(work);  // a failure goes to the sheet
    if (!page) co_return;
    // Stored before looking for the sheet: the result holds even if the user closed the sheet
    // during the wait.
    page->recoveryConfigured_ = configuredAfter;
    auto* sheet = qobject_cast<SyncRecoverySettingsView*>(page->syncSheet_.data());
    if (!sheet) co_return;
    sheet->setConfigured(configuredAfter);
    // Must come last: rejecting emits finished, which runs syncSheetClosed(), clears syncSheet_
    // and schedules the sheet's deletion.
    if (closeAfter) sheet->reject();
}

QCoro::Task<> SettingsPageTasks::recover(QPointer<SettingsView> page, QCoro::Task<> work) {
    co_await std::move(work);  // a failure goes to the sheet
    // The type is tested because the user may have closed the recover sheet during the wait and
    // opened another one, which must stay open.
    if (page && qobject_cast<SyncRecoverView*>(page->syncSheet_.data())) page->syncSheet_->reject();
}

// ---- the card

void SettingsView::buildSyncCard() {
    syncSection_ = new SettingsSection(QStringLiteral("Sync"));
    sections_.append(syncSection_);
    // The card gets callbacks only; the checks for a running action, a missing coordinator or an
    // open sheet are made in the methods they lead to.
    SyncCard::Actions actions;
    actions.syncNow = [this] { syncNow(); };
    actions.turnOn = [this](const QString& deviceId) { turnOnSync(deviceId); };
    actions.createVault = [this] { enableSyncHere(); };
    actions.requestAccess = [this] { requestSyncAccess(); };
    actions.requestAccessAgain = [this] { requestSyncAccessAgain(); };
    actions.showRecover = [this] { showSyncRecover(); };
    actions.showDevices = [this] { showSyncDevices(); };
    actions.showRecoverySettings = [this] { showSyncRecoverySettings(); };
    actions.approverMatches = [this] { answerApprover(true); };
    actions.approverDiffers = [this] { answerApprover(false); };
    actions.setUpAgain = [this] { setUpSyncAgain(); };
    // The coordinator's own signal is not connected in this method but in refreshSyncCard(),
    // because the coordinator can be replaced during the page's life.
    syncCard_ = new SyncCard(*syncSection_, state_.clock(), std::move(actions));

    // The state object's values the card shows.
    for (auto signal : {&app::SyncSetup::canApproveSyncRequestsChanged, &app::SyncSetup::hasAskedForSyncAccessChanged,
                        &app::SyncSetup::syncOfferErrorChanged})
        connect(&state_.syncSetup(), signal, this, &SettingsView::refreshSyncCard);
    // A device that asks while sync is not set up changes no status here, only
    // the waiting devices: look it up then too.
    connect(&state_.syncSetup(), &app::SyncSetup::pendingSyncDevicesChanged, this, [this] {
        // The card shows the new count at once, and the lookup then finds out which device it is.
        // A hidden page skips the lookup, as watchSyncClosely(true) starts one itself.
        refreshSyncCard();
        if (isVisible()) startWantsSyncLookup();
    });
    connect(&state_.prompts(), &app::Prompts::notificationDeliveryChanged, this, &SettingsView::refreshSyncCard);
}

// Takes a fresh snapshot from the coordinator, the state object and the page's own members, and
// changes none of them. Values that arrive later, such as the fingerprint, are shown by building
// the model again.
SyncCardModel SettingsView::syncCardModel(const syncing::SyncCoordinator& coordinator) const {
    SyncCardModel m;
    const syncing::SyncStatus& status = coordinator.status();
    m.status = cardStatus(status.kind);
    m.checkedAt = status.at;
    m.retryMessage = status.text;
    // Both flags are needed by the test below: retrying with both false is shown as
    // pendingEnrollment, while retrying with either one true stays retrying.
    m.enrolled = coordinator.enrolled();
    m.askedForAccess = coordinator.askedForAccess();
    // Sync never turned on here and the server not reached yet: to the user
    // sync is simply not set up (the card says it checks again on its own),
    // not a sync that failed and will retry.
    if (m.status == SyncCardModel::Status::retrying && !m.enrolled && !m.askedForAccess)
        m.status = SyncCardModel::Status::pendingEnrollment;
    m.unreadableRecords = coordinator.unreadableRecords();
    m.hasAskedForSyncAccess = state_.syncSetup().hasAskedForSyncAccess();
    m.pendingDevices = int(state_.syncSetup().pendingSyncDevices().size());
    m.canApproveSyncRequests = state_.syncSetup().canApproveSyncRequests();
    m.delivery = state_.prompts().notificationDelivery();
    m.syncOfferError = state_.syncSetup().syncOfferError();
    m.wantsSyncDevice = wantsSyncDevice_;
    m.enableError = enableError_;
    m.rerequestError = rerequestError_;
    // The identifier the server knows this computer by is the engine's.
    m.deviceId = coordinator.engine() ? coordinator.engine()->deviceId() : core::DeviceIdentity::shared().id();
    m.keyFingerprint = ownFingerprint_;
    m.wait = coordinator.wait();
    m.approverLabel = approverLabel_;
    // A copy of the flags as they are now, which is why the actions raise their flag before they
    // refresh.
    m.busy = syncBusy_;
    return m;
}

// Brings the card in line with the present state: first the coordinator being followed, then
// visibility and the mirror block, and last the model. It can be called at any time and
// repeatedly, since connections and the close watch are touched only when the coordinator has
// changed.
void SettingsView::refreshSyncCard() {
    syncing::SyncCoordinator* coordinator = state_.syncSetup().syncCoordinator();
    // The service may be replaced: follow the one the state object has now.
    if (watchedSync_ != coordinator) {
        // Drops all of the old coordinator's connections to this page at once, so its signals no
        // longer redraw the card.
        if (watchedSync_) disconnect(watchedSync_, nullptr, this, nullptr);
        if (releaseWatch_) {
            // The release function belongs to the old coordinator's watch and must run before the
            // slot is reused for the new one.
            releaseWatch_();
            releaseWatch_ = nullptr;
        }
        watchedSync_ = coordinator;
        // A status remembered from the old coordinator could equal the new one's, and
        // syncStatusMaybeChanged() would then skip the lookup.
        lookedUpFor_.reset();
        if (coordinator) {
            connect(coordinator, &syncing::SyncCoordinator::changed, this, &SettingsView::syncStatusMaybeChanged);
            // While hidden the page follows the changed signal but holds no close watch.
            if (isVisible()) releaseWatch_ = coordinator->watchClosely();
        }
    }
    const bool present = coordinator && account_.isSignedIn();
    syncSection_->setVisible(present);
    // What keeps this computer from uploading for agents follows sync.
    if (coordinator) {
        // Depends on the coordinator alone, not on being signed in, so it has to come before the
        // early return below.
        std::optional<QString> blocked = mirrorBlockedBySync(cardStatus(coordinator->status().kind));
        // Passed on only when it differs, so repeated status signals do not set the same value
        // again.
        if (blocked != mirrorBlockedBySync_) setMirrorBlockedBySync(std::move(blocked));
    }
    if (!present) {
        // An open sheet has nothing left to act on. Rejecting it also runs syncSheetClosed()
        // through its finished signal.
        if (syncSheet_) syncSheet_->reject();
        return;
    }
    const syncing::SyncStatus::Kind kind = coordinator->status().kind;
    // The footnote awaiting approval names this computer's key.
    if (kind == syncing::SyncStatus::Kind::awaitingApproval && ownFingerprint_.isEmpty() && !fetchingFingerprint_ &&
        coordinator->engine()) {
        // Raised before the task starts: a task that ends without suspending clears the flag
        // before the call returns, and raising it afterwards would block later fetches.
        fetchingFingerprint_ = true;
        SettingsPageTasks::ownFingerprint(this, coordinator->engine());
    }
    // Shown without waiting for the fingerprint; ownFingerprint() calls this method again when it
    // is done.
    syncCard_->show(syncCardModel(*coordinator));
}

void SettingsView::syncStatusMaybeChanged() {
    // Goes first because it may switch to another coordinator and reset lookedUpFor_, which the
    // test below reads.
    refreshSyncCard();
    syncing::SyncCoordinator* coordinator = state_.syncSetup().syncCoordinator();
    // Each new status (a new last-check time included) looks again for a device that wants sync.
    if (coordinator && isVisible() && lookedUpFor_ != coordinator->status()) startWantsSyncLookup();
}

void SettingsView::startWantsSyncLookup() {
    syncing::SyncCoordinator* coordinator = state_.syncSetup().syncCoordinator();
    // Nothing is recorded when the lookup cannot run, so a later status change can still start it.
    if (!coordinator || !account_.isSignedIn()) return;
    // Recorded at the start, not at the answer, so further changed signals with the same status do
    // not start more lookups.
    lookedUpFor_ = coordinator->status();
    // With the number at 6 this lookup gets 7, and one still waiting with 6 discards its answer.
    SettingsPageTasks::wantsSyncLookup(this, state_, ++lookupEpoch_);
}

void SettingsView::watchSyncClosely(bool on) {
    // Any watch already held is released first, so turning it on twice leaves one watch, not two.
    if (releaseWatch_) {
        releaseWatch_();
        releaseWatch_ = nullptr;
    }
    if (!on) {
        ++lookupEpoch_;  // a lookup under way no longer counts
        // Forgotten so that an unchanged status is looked up again after the page has been hidden.
        lookedUpFor_.reset();
        return;
    }
    // Without a coordinator no watch is taken; refreshSyncCard() takes it when one appears while
    // the page is visible.
    if (syncing::SyncCoordinator* coordinator = state_.syncSetup().syncCoordinator()) {
        releaseWatch_ = coordinator->watchClosely();
        startWantsSyncLookup();
    }
}

void SettingsView::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    watchSyncClosely(false);
}

// ---- the actions

void SettingsView::syncActionEnded(bool SyncCardModel::Busy::*busy, std::optional<QString>* error,
                                   std::optional<QString> failure) {
    // The member pointer picks one flag: &Busy::syncNow clears syncBusy_.syncNow and leaves other
    // running actions marked busy.
    syncBusy_.*busy = false;
    // On success `failure` has no value, which removes the sentence left by an earlier attempt.
    if (error) *error = std::move(failure);
    refreshSyncCard();
}

void SettingsView::syncNow() {
    syncing::SyncCoordinator* coordinator = state_.syncSetup().syncCoordinator();
    // A second press during a run is ignored; syncActionEnded() opens the way again.
    if (!coordinator || syncBusy_.syncNow) return;
    // The order matters here and in the other actions: the flag goes up, the card shows it, and
    // only then the task starts, as it may end and clear the flag before the call returns.
    syncBusy_.syncNow = true;
    refreshSyncCard();
    // A failure shows as the coordinator's retrying status, not on the card.
    SettingsPageTasks::syncAction(this, coordinator->syncNow(coordinator->generation()), &SyncCardModel::Busy::syncNow,
                                  nullptr);
}

// Starts no work and raises no busy flag itself. When a sheet is already open, showSyncDevices()
// returns without opening another.
void SettingsView::turnOnSync(const QString& deviceId) {
    // Through the devices sheet: both fingerprints, then "Allow".
    showSyncDevices(deviceId);
    refreshSyncCard();  // the pressed button comes back
}

void SettingsView::answerApprover(bool matches) {
    syncing::SyncCoordinator* coordinator = state_.syncSetup().syncCoordinator();
    if (!coordinator || syncBusy_.answerApprover) return;
    // A copy, so the identifier and fingerprint sent below are the ones tested here even if the
    // refresh or the coordinator moves on to another wait.
    const syncing::SyncWait wait = coordinator->wait();
    // A late press, after the coordinator has stopped asking for this confirmation, does nothing
    // and leaves no flag raised.
    if (wait.reason != syncing::SyncWait::Reason::confirmApprover) return;
    syncBusy_.answerApprover = true;
    refreshSyncCard();
    // Confirming passes the device together with the wait's fingerprint, while refusing needs the
    // device alone.
    SettingsPageTasks::syncAction(this,
                                  matches ? state_.syncSetup().confirmSyncApprover(wait.deviceId, wait.fingerprint)
                                          : state_.syncSetup().refuseSyncApprover(wait.deviceId),
                                  &SyncCardModel::Busy::answerApprover, &SettingsView::enableError_);
}

void SettingsView::setUpSyncAgain() {
    if (syncBusy_.setUpAgain) return;
    syncBusy_.setUpAgain = true;
    refreshSyncCard();
    // enableError_ is shared with answering the approver, creating the vault and requesting
    // access, so a success of one clears the sentence another left.
    SettingsPageTasks::syncAction(this, state_.syncSetup().setUpSyncAgain(), &SyncCardModel::Busy::setUpAgain,
                                  &SettingsView::enableError_);
}

void SettingsView::enableSyncHere() {
    if (syncBusy_.createVault) return;
    syncBusy_.createVault = true;
    refreshSyncCard();
    SettingsPageTasks::syncAction(this, state_.syncSetup().createSyncVault(std::nullopt),
                                  &SyncCardModel::Busy::createVault, &SettingsView::enableError_);
}

void SettingsView::requestSyncAccess() {
    if (syncBusy_.requestAccess) return;
    syncBusy_.requestAccess = true;
    refreshSyncCard();
    SettingsPageTasks::syncAction(this, state_.syncSetup().requestSyncAccess(), &SyncCardModel::Busy::requestAccess,
                                  &SettingsView::enableError_);
}

void SettingsView::requestSyncAccessAgain() {
    if (syncBusy_.requestAccessAgain) return;
    syncBusy_.requestAccessAgain = true;
    refreshSyncCard();
    // Uses its own error slot, so this failure neither replaces nor clears the sentence in
    // enableError_.
    SettingsPageTasks::syncAction(this, state_.syncSetup().requestSyncAccessAgain(),
                                  &SyncCardModel::Busy::requestAccessAgain, &SettingsView::rerequestError_);
}

// ---- the sheets

void SettingsView::syncSheetClosed() {
    // Called from the sheet's own finished signal, so the sheet is still running code and must not
    // be deleted on the spot.
    if (syncSheet_) syncSheet_->deleteLater();
    // Cleared now instead of at the later deletion, because the show methods refuse to open a
    // sheet while this is set.
    syncSheet_.clear();
}

void SettingsView::showSyncRecover() {
    if (!state_.syncSetup().syncCoordinator() || syncSheet_) return;
    // The work can outlast the page, so the callback carries a guarded pointer for the task to
    // test; `state` is held by reference and must outlive the callback.
    QPointer<SettingsView> page(this);
    app::AppState& state = state_;
    auto recover = [page, &state](QString passphrase) {
        return SettingsPageTasks::recover(page, state.syncSetup().recoverSyncWithPassphrase(std::move(passphrase)));
    };
    auto* sheet = new SyncRecoverView(
        std::move(recover),
        [this] {
            // Reaches the sheet through the member because this callback is made before the sheet
            // exists.
            if (syncSheet_) syncSheet_->reject();
        },
        this);
    syncSheet_ = sheet;
    // finished is emitted for accept and reject alike, so clean-up has one place.
    connect(sheet, &QDialog::finished, this, &SettingsView::syncSheetClosed);
    sheet->open();
}

void SettingsView::showSyncDevices(std::optional<QString> approving) {
    syncing::SyncCoordinator* coordinator = state_.syncSetup().syncCoordinator();
    if (!coordinator || syncSheet_) return;
    QPointer<SettingsView> page(this);
    app::AppState& state = state_;
    SyncDevicesView::Actions actions;
    // Without a vault yet, letting the device in turns sync on here first.
    actions.onApprove = [&state](QString deviceId, QString fingerprint) {
        // Decided when the user approves, not when the sheet opens, since sync may have been set
        // up while the sheet was showing.
        const syncing::SyncCoordinator* sync = state.syncSetup().syncCoordinator();
        if (sync && sync->status().kind == syncing::SyncStatus::Kind::pendingEnrollment)
            return state.syncSetup().enableSyncFor(std::move(deviceId), std::move(fingerprint), std::nullopt);
        return state.syncSetup().approveSyncDevice(std::move(deviceId), std::move(fingerprint));
    };
    actions.onRemove = [&state](QString deviceId) { return state.syncSetup().revokeSyncDevice(std::move(deviceId)); };
    actions.onRefresh = [page, &state] { return SettingsPageTasks::loadSyncDevices(page, state); };
    actions.onDismiss = [this] {
        if (syncSheet_) syncSheet_->reject();
    };
    // A device without a fingerprint is given an empty string.
    actions.fingerprint = [](const DeviceInfo& device) { return device.fingerprint.value_or(QString()); };
    // The previous list shows until the new one arrives.
    auto* sheet = new SyncDevicesView(syncDevices_, std::move(actions), state_.clock(), this);
    // May still be empty; ownFingerprint() hands the value to the open sheet when it arrives.
    sheet->setOwnFingerprint(ownFingerprint_);
    // Set when coming from turnOnSync(); the card's plain devices action names no device.
    if (approving) sheet->approveTapped(*approving);
    // Stored before the loads below, because they find the sheet through this member, even if they
    // finish at once.
    syncSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, &SettingsView::syncSheetClosed);
    sheet->open();
    SettingsPageTasks::loadSyncDevices(this, state_);
    // The sheet shows this computer's fingerprint beside the asking device's.
    if (ownFingerprint_.isEmpty() && !fetchingFingerprint_ && coordinator->engine()) {
        // The same flag as in refreshSyncCard(), so the card and the sheet never have two fetches
        // under way together.
        fetchingFingerprint_ = true;
        SettingsPageTasks::ownFingerprint(this, coordinator->engine());
    }
}

void SettingsView::showSyncRecoverySettings() {
    if (!state_.syncSetup().syncCoordinator() || syncSheet_) return;
    QPointer<SettingsView> page(this);
    app::AppState& state = state_;
    SyncRecoverySettingsView::Actions actions;
    // The last two arguments say what is known after success and whether the sheet closes: adding
    // gives true and stays open, removing gives false and stays open, and a reset gives no value
    // and closes.
    actions.onAdd = [page, &state](QString passphrase) {
        return SettingsPageTasks::recoveryStep(page, state.syncSetup().setSyncRecoveryPassphrase(std::move(passphrase)),
                                               true, false);
    };
    actions.onChange = [page, &state](QString passphrase) {
        return SettingsPageTasks::recoveryStep(
            page, state.syncSetup().changeSyncRecoveryPassphrase(std::move(passphrase)), true, false);
    };
    actions.onRemove = [page, &state] {
        return SettingsPageTasks::recoveryStep(page, state.syncSetup().removeSyncRecoveryPassphrase(), false, false);
    };
    // After a reset nothing is known about a passphrase until it is fetched again.
    actions.onReset = [page, &state] {
        return SettingsPageTasks::recoveryStep(page, state.syncSetup().resetSyncVault(), std::nullopt, true);
    };
    actions.onRecheck = [page, &state] { return SettingsPageTasks::loadRecoveryConfigured(page, state); };
    actions.onDismiss = [this] {
        if (syncSheet_) syncSheet_->reject();
    };
    // Opens with the last known answer, possibly none, and the load at the end replaces it in the
    // open sheet.
    auto* sheet = new SyncRecoverySettingsView(recoveryConfigured_, std::move(actions), this);
    syncSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, &SettingsView::syncSheetClosed);
    sheet->open();
    SettingsPageTasks::loadRecoveryConfigured(this, state_);
}

}  // namespace ui::settings
