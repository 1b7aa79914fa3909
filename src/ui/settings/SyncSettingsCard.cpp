/*
 * Feeds the settings page's sync card from the coordinator, the set-up object and the prompts, and
 * turns its buttons into coroutines. refresh() rebuilds the card's model, follows a replaced
 * coordinator and hides the card when sync or the account is absent. The tasks are static and hold
 * the card through a QPointer that they test after waiting, since the page can go first. One sheet
 * at a time is kept in syncSheet_; a late answer reaches it if a sheet of the fitting type is
 * open, and closing it frees the place for the next.
 */
#include "ui/settings/SyncSettingsCard.h"

#include "account/AccountManager.h"
#include "app/AppState.h"
#include "app/Prompts.h"
#include "app/SyncOffer.h"
#include "core/DescribedError.h"
#include "core/DeviceIdentity.h"
#include "core/Log.h"
#include "sync/SyncCoordinator.h"
#include "ui/settings/AiConnectionsCard.h"
#include "ui/settings/SyncDevicesView.h"
#include "ui/settings/SyncRecoverView.h"
#include "ui/settings/SyncRecoverySettingsView.h"

#include <algorithm>

namespace ui::settings {

namespace {

using syncing::DeviceInfo;

SyncCardModel::Status cardStatus(syncing::SyncStatus::Kind kind) {
    using Kind = syncing::SyncStatus::Kind;
    using Status = SyncCardModel::Status;
    // With no default branch a compiler can point out a Kind that is added later and not mapped
    // here. The return after the switch answers for a value outside the enumerators.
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
    // List order decides: with two devices waiting the first is offered, and the second has its
    // turn in a lookup made once the first no longer qualifies.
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
    // The lookup passes the wait's device whatever the wait's reason, so finding no match is an
    // ordinary case and gives an empty label.
    if (found == devices.cend()) return {};
    return app::possessiveLabel(*found);
}

}  // namespace

// ---- the tasks

QCoro::Task<> SyncSettingsCard::syncAction(QPointer<SyncSettingsCard> card, QCoro::Task<> work,
                                           bool SyncCardModel::Busy::*busy,
                                           std::optional<QString> SyncSettingsCard::*error) {
    // busy and error name members instead of holding addresses, because the card may be destroyed
    // during the wait. They become real locations after the check at the end.
    std::optional<QString> failure;
    try {
        // The work was created by the caller and may already have run up to its first wait. A task
        // can be moved but not copied, hence the move.
        co_await std::move(work);
    } catch (...) {
        failure = core::describe(std::current_exception());
        // Without an error member the failure is neither logged here nor kept by
        // syncActionEnded(); syncNow() uses it that way.
        if (error) core::Log::sync().error(QStringLiteral("sync set-up failed: ") + *failure);
    }
    if (card) card->syncActionEnded(busy, error ? &((*card).*error) : nullptr, std::move(failure));
}

// state is a plain reference and has no such check as the card: it must outlive the lookup.
QCoro::Task<> SyncSettingsCard::wantsSyncLookup(QPointer<SyncSettingsCard> card, app::AppState& state,
                                                std::uint64_t epoch) {
    const std::vector<DeviceInfo> devices = co_await state.syncSetup().listSyncDevices();
    // A newer lookup started meanwhile: its answer is the one that counts.
    if (!card || card->lookupEpoch_ != epoch) co_return;
    card->wantsSyncDevice_ = deviceWantingSync(devices);
    // The coordinator is fetched after the wait, as it may have been replaced meanwhile. Without
    // one, the earlier label stays.
    if (const syncing::SyncCoordinator* coordinator = state.syncSetup().syncCoordinator())
        card->approverLabel_ = approverLabel(devices, coordinator->wait().deviceId);
    card->refresh();
}

// The shared pointer, taken by value, keeps the engine alive during the wait even if the
// coordinator lets go of it.
QCoro::Task<> SyncSettingsCard::ownFingerprint(QPointer<SyncSettingsCard> card,
                                               std::shared_ptr<syncing::SyncEngine> engine) {
    QString print;
    try {
        print = co_await engine->ownFingerprint();
    } catch (...) {
        print.clear();
    }
    if (!card) co_return;
    card->fetchingFingerprint_ = false;
    card->ownFingerprint_ = print;
    card->refresh();
    // qobject_cast gives null for no sheet as well as for a sheet of another type, so an answer
    // that comes after a change of sheets updates the card alone.
    if (auto* sheet = qobject_cast<SyncDevicesView*>(card->syncSheet_.data())) sheet->setOwnFingerprint(print);
}

QCoro::Task<> SyncSettingsCard::loadSyncDevices(QPointer<SyncSettingsCard> card, app::AppState& state) {
    std::vector<DeviceInfo> devices = co_await state.syncSetup().listSyncDevices();
    if (!card) co_return;
    // Copied first and moved into the sheet afterwards: the card keeps the list to fill the next
    // devices sheet at once.
    card->syncDevices_ = devices;
    if (auto* sheet = qobject_cast<SyncDevicesView*>(card->syncSheet_.data())) sheet->setDevices(std::move(devices));
}

// Serves both the load when the sheet opens and its "Check again" button. An empty answer means
// unknown and puts the sheet back into its checking state.
QCoro::Task<> SyncSettingsCard::loadRecoveryConfigured(QPointer<SyncSettingsCard> card, app::AppState& state) {
    const std::optional<bool> configured = co_await state.syncSetup().syncRecoveryConfigured();
    if (!card) co_return;
    card->recoveryConfigured_ = configured;
    if (auto* sheet = qobject_cast<SyncRecoverySettingsView*>(card->syncSheet_.data()))
        sheet->setConfigured(configured);
}

// Runs one change of the recovery passphrase and then records what is known to hold: true after
// adding or changing, false after removing, nothing after a reset, which also closes the sheet.
QCoro::Task<> SyncSettingsCard::recoveryStep(QPointer<SyncSettingsCard> card, QCoro::Task<> work,
                                             std::optional<bool> configuredAfter, bool closeAfter) {
    // A throw leaves the function here, so recoveryConfigured_ keeps its old value, and the
    // exception travels on to the coroutine that the sheet's run() started.
    co_await std::move(work);  // a failure goes to the sheet
    if (!card) co_return;
    card->recoveryConfigured_ = configuredAfter;
    auto* sheet = qobject_cast<SyncRecoverySettingsView*>(card->syncSheet_.data());
    if (!sheet) co_return;
    sheet->setConfigured(configuredAfter);
    // Comes last because reject() leads to syncSheetClosed(), which empties syncSheet_ and
    // schedules the sheet for deletion.
    if (closeAfter) sheet->reject();
}

QCoro::Task<> SyncSettingsCard::recover(QPointer<SyncSettingsCard> card, QCoro::Task<> work) {
    co_await std::move(work);  // a failure goes to the sheet
    // Reached on success alone. The type check keeps a recovery that ends late from closing a
    // devices or settings sheet opened since.
    if (card && qobject_cast<SyncRecoverView*>(card->syncSheet_.data())) card->syncSheet_->reject();
}

// ---- the card

SyncSettingsCard::SyncSettingsCard(app::AppState& state, account::AccountManager& account, QWidget& page)
    : SettingsPageCard(QStringLiteral("Sync")),
      state_(state),
      account_(account),
      page_(page) {
    // The constructor does not call refresh(), so no coordinator is followed until a signal
    // connected below or a call from outside brings it about.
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
    syncCard_ = new SyncCard(*this, state_.clock(), std::move(actions));

    // The state object's values the card shows.
    for (auto signal : {&app::SyncSetup::canApproveSyncRequestsChanged, &app::SyncSetup::hasAskedForSyncAccessChanged,
                        &app::SyncSetup::syncOfferErrorChanged})
        connect(&state_.syncSetup(), signal, this, &SyncSettingsCard::refresh);
    // A device that asks while sync is not set up changes no status here, only
    // the waiting devices: look it up then too.
    connect(&state_.syncSetup(), &app::SyncSetup::pendingSyncDevicesChanged, this, [this] {
        refresh();
        // refresh() already shows the new number of waiting devices; the lookup finds out which of
        // them to offer, and is not worth a request while the page is hidden.
        if (page_.isVisible()) startWantsSyncLookup();
    });
    connect(&state_.prompts(), &app::Prompts::notificationDeliveryChanged, this, &SyncSettingsCard::refresh);
}

SyncSettingsCard::~SyncSettingsCard() {
    // A page closed while shown gets no hide event of its own: its watch ends here.
    if (releaseWatch_) releaseWatch_();
}

// Builds a fresh snapshot each time and changes nothing on the card object, so a new value for the
// card needs a place here and a signal that leads to refresh().
SyncCardModel SyncSettingsCard::syncCardModel(const syncing::SyncCoordinator& coordinator) const {
    SyncCardModel m;
    const syncing::SyncStatus& status = coordinator.status();
    m.status = cardStatus(status.kind);
    m.checkedAt = status.at;
    m.retryMessage = status.text;
    // Both flags must be filled in before the check below reads them. A retrying status with
    // neither enrolled nor asked becomes pendingEnrollment; with either one set it stays retrying.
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
    m.busy = syncBusy_;
    return m;
}

// Can be called at any time and as often as needed: the coordinator is reconnected only when it
// differs from the watched one, and a fingerprint fetch under way is not started twice.
void SyncSettingsCard::refresh() {
    syncing::SyncCoordinator* coordinator = state_.syncSetup().syncCoordinator();
    // The service may be replaced: follow the one the state object has now.
    if (watchedSync_ != coordinator) {
        if (watchedSync_) disconnect(watchedSync_, nullptr, this, nullptr);
        // The closer watch belongs to the coordinator being left, so it is given back before the
        // new one takes its place.
        if (releaseWatch_) {
            releaseWatch_();
            releaseWatch_ = nullptr;
        }
        watchedSync_ = coordinator;
        // Forgets the status of the last lookup. Otherwise a new coordinator reporting an equal
        // status would seem to be looked up already.
        lookedUpFor_.reset();
        if (coordinator) {
            connect(coordinator, &syncing::SyncCoordinator::changed, this, &SyncSettingsCard::syncStatusMaybeChanged);
            // On a hidden page no watch is taken; watchSyncClosely(true) does it later.
            if (page_.isVisible()) releaseWatch_ = coordinator->watchClosely();
        }
    }
    // A coordinator without a signed-in account hides the card, yet its status is still passed on
    // through mirrorBlockedBySync below, which is why that comes before the early return.
    const bool present = coordinator && account_.isSignedIn();
    setVisible(present);
    // What keeps this computer from uploading for agents follows sync.
    if (coordinator)
        Q_EMIT mirrorBlockedBySync(ui::settings::mirrorBlockedBySync(cardStatus(coordinator->status().kind)));
    if (!present) {
        // An open sheet works on a coordinator or an account that is no longer there. Its finished
        // signal then clears syncSheet_.
        if (syncSheet_) syncSheet_->reject();
        return;
    }
    const syncing::SyncStatus::Kind kind = coordinator->status().kind;
    // The footnote awaiting approval names this computer's key.
    if (kind == syncing::SyncStatus::Kind::awaitingApproval && ownFingerprint_.isEmpty() && !fetchingFingerprint_ &&
        coordinator->engine()) {
        // Raised before the call, since the task starts at once and lowers the flag itself when it
        // ends. The other way round, a fetch that ends immediately would leave it raised for good.
        fetchingFingerprint_ = true;
        SyncSettingsCard::ownFingerprint(this, coordinator->engine());
    }
    syncCard_->show(syncCardModel(*coordinator));
}

void SyncSettingsCard::syncStatusMaybeChanged() {
    // Must run first: it may switch to another coordinator and reset lookedUpFor_, which the
    // comparison below reads. An empty lookedUpFor_ differs from any status and so leads to a
    // lookup.
    refresh();
    syncing::SyncCoordinator* coordinator = state_.syncSetup().syncCoordinator();
    // Each new status (a new last-check time included) looks again for a device that wants sync.
    if (coordinator && page_.isVisible() && lookedUpFor_ != coordinator->status()) startWantsSyncLookup();
}

void SyncSettingsCard::startWantsSyncLookup() {
    syncing::SyncCoordinator* coordinator = state_.syncSetup().syncCoordinator();
    if (!coordinator || !account_.isSignedIn()) return;
    // Recorded when the lookup starts, not when it ends, so further change signals with the same
    // status do not start more of them.
    lookedUpFor_ = coordinator->status();
    // With lookups 4 and 5 both under way, the counter stands at 5 and the answer to 4 is dropped
    // even if it arrives last.
    SyncSettingsCard::wantsSyncLookup(this, state_, ++lookupEpoch_);
}

void SyncSettingsCard::watchSyncClosely(bool on) {
    // Released in both directions, so switching on twice in a row still holds a single watch.
    if (releaseWatch_) {
        releaseWatch_();
        releaseWatch_ = nullptr;
    }
    if (!on) {
        ++lookupEpoch_;  // a lookup under way no longer counts
        lookedUpFor_.reset();
        return;
    }
    if (syncing::SyncCoordinator* coordinator = state_.syncSetup().syncCoordinator()) {
        releaseWatch_ = coordinator->watchClosely();
        // Looks up at once, without waiting for the next status change, because the devices may
        // have changed while the page was hidden.
        startWantsSyncLookup();
    }
}

// ---- the actions

void SyncSettingsCard::syncActionEnded(bool SyncCardModel::Busy::*busy, std::optional<QString>* error,
                                       std::optional<QString> failure) {
    syncBusy_.*busy = false;
    // A success writes an empty value and thereby removes the message of an earlier failure.
    if (error) *error = std::move(failure);
    refresh();
}

void SyncSettingsCard::syncNow() {
    syncing::SyncCoordinator* coordinator = state_.syncSetup().syncCoordinator();
    if (!coordinator || syncBusy_.syncNow) return;
    // The flag is set and drawn before the work is created. A QCoro task can run to its end
    // immediately, and syncActionEnded() must find the flag set, or it would be raised after the
    // end and block the button. The other actions below keep the same order.
    syncBusy_.syncNow = true;
    refresh();
    // A failure shows as the coordinator's retrying status, not on the card.
    SyncSettingsCard::syncAction(this, coordinator->syncNow(coordinator->generation()), &SyncCardModel::Busy::syncNow,
                                 nullptr);
}

// With a sheet already open the call below returns without doing anything; the refresh still
// restores the card's button.
void SyncSettingsCard::turnOnSync(const QString& deviceId) {
    // Through the devices sheet: both fingerprints, then "Allow".
    showSyncDevices(deviceId);
    refresh();  // the pressed button comes back
}

void SyncSettingsCard::answerApprover(bool matches) {
    syncing::SyncCoordinator* coordinator = state_.syncSetup().syncCoordinator();
    if (!coordinator || syncBusy_.answerApprover) return;
    // A copy taken at the time of the answer, so the device and fingerprint passed on belong
    // together.
    const syncing::SyncWait wait = coordinator->wait();
    // The question may have been settled since the card was drawn; the answer is then dropped
    // without setting the busy flag.
    if (wait.reason != syncing::SyncWait::Reason::confirmApprover) return;
    syncBusy_.answerApprover = true;
    refresh();
    SyncSettingsCard::syncAction(this,
                                 matches ? state_.syncSetup().confirmSyncApprover(wait.deviceId, wait.fingerprint)
                                         : state_.syncSetup().refuseSyncApprover(wait.deviceId),
                                 &SyncCardModel::Busy::answerApprover, &SyncSettingsCard::enableError_);
}

void SyncSettingsCard::setUpSyncAgain() {
    if (syncBusy_.setUpAgain) return;
    syncBusy_.setUpAgain = true;
    refresh();
    // Shares enableError_ with creating a vault, asking for access and answering an approver, so
    // whichever of them ends last decides the message.
    SyncSettingsCard::syncAction(this, state_.syncSetup().setUpSyncAgain(), &SyncCardModel::Busy::setUpAgain,
                                 &SyncSettingsCard::enableError_);
}

void SyncSettingsCard::enableSyncHere() {
    if (syncBusy_.createVault) return;
    syncBusy_.createVault = true;
    refresh();
    SyncSettingsCard::syncAction(this, state_.syncSetup().createSyncVault(std::nullopt),
                                 &SyncCardModel::Busy::createVault, &SyncSettingsCard::enableError_);
}

void SyncSettingsCard::requestSyncAccess() {
    if (syncBusy_.requestAccess) return;
    syncBusy_.requestAccess = true;
    refresh();
    SyncSettingsCard::syncAction(this, state_.syncSetup().requestSyncAccess(), &SyncCardModel::Busy::requestAccess,
                                 &SyncSettingsCard::enableError_);
}

void SyncSettingsCard::requestSyncAccessAgain() {
    if (syncBusy_.requestAccessAgain) return;
    syncBusy_.requestAccessAgain = true;
    refresh();
    // Has an error field of its own, so asking again neither erases nor replaces the message in
    // enableError_.
    SyncSettingsCard::syncAction(this, state_.syncSetup().requestSyncAccessAgain(),
                                 &SyncCardModel::Busy::requestAccessAgain, &SyncSettingsCard::rerequestError_);
}

// ---- the sheets

void SyncSettingsCard::syncSheetClosed() {
    // This runs from the sheet's own finished signal, so deleting it directly would destroy the
    // sender in the middle of its emission. Clearing the pointer lets another sheet open before
    // the old one is really gone.
    if (syncSheet_) syncSheet_->deleteLater();
    syncSheet_.clear();
}

void SyncSettingsCard::showSyncRecover() {
    if (!state_.syncSetup().syncCoordinator() || syncSheet_) return;
    QPointer<SyncSettingsCard> card(this);
    app::AppState& state = state_;
    // Holds the card through the QPointer and not through this, because the recovery can outlast
    // the card. A failure goes back to the view's attemptFailed(); a success closes the sheet in
    // recover().
    auto recover = [card, &state](QString passphrase) {
        return SyncSettingsCard::recover(card, state.syncSetup().recoverSyncWithPassphrase(std::move(passphrase)));
    };
    auto* sheet = new SyncRecoverView(
        std::move(recover),
        [this] {
            if (syncSheet_) syncSheet_->reject();
        },
        &page_);
    syncSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, &SyncSettingsCard::syncSheetClosed);
    // open() returns at once, unlike exec(), so the outcome arrives through the finished signal
    // connected above.
    sheet->open();
}

void SyncSettingsCard::showSyncDevices(std::optional<QString> approving) {
    syncing::SyncCoordinator* coordinator = state_.syncSetup().syncCoordinator();
    if (!coordinator || syncSheet_) return;
    QPointer<SyncSettingsCard> card(this);
    app::AppState& state = state_;
    SyncDevicesView::Actions actions;
    // Without a vault yet, letting the device in turns sync on here first.
    actions.onApprove = [&state](QString deviceId, QString fingerprint) {
        // The coordinator and its status are read when the user approves, not when the sheet
        // opens, as both can change in between.
        const syncing::SyncCoordinator* sync = state.syncSetup().syncCoordinator();
        if (sync && sync->status().kind == syncing::SyncStatus::Kind::pendingEnrollment)
            return state.syncSetup().enableSyncFor(std::move(deviceId), std::move(fingerprint), std::nullopt);
        return state.syncSetup().approveSyncDevice(std::move(deviceId), std::move(fingerprint));
    };
    actions.onRemove = [&state](QString deviceId) { return state.syncSetup().revokeSyncDevice(std::move(deviceId)); };
    actions.onRefresh = [card, &state] { return SyncSettingsCard::loadSyncDevices(card, state); };
    actions.onDismiss = [this] {
        if (syncSheet_) syncSheet_->reject();
    };
    // A device without a fingerprint gives an empty text.
    actions.fingerprint = [](const DeviceInfo& device) { return device.fingerprint.value_or(QString()); };
    // The previous list shows until the new one arrives.
    auto* sheet = new SyncDevicesView(syncDevices_, std::move(actions), state_.clock(), &page_);
    // May still be empty; ownFingerprint() hands the value to the open sheet when it arrives.
    sheet->setOwnFingerprint(ownFingerprint_);
    if (approving) sheet->approveTapped(*approving);
    // Set before the loads below are started: they find the sheet through syncSheet_, and an
    // answer that is there at once would otherwise miss it.
    syncSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, &SyncSettingsCard::syncSheetClosed);
    sheet->open();
    SyncSettingsCard::loadSyncDevices(this, state_);
    // The sheet shows this computer's fingerprint beside the asking device's.
    if (ownFingerprint_.isEmpty() && !fetchingFingerprint_ && coordinator->engine()) {
        fetchingFingerprint_ = true;
        SyncSettingsCard::ownFingerprint(this, coordinator->engine());
    }
}

void SyncSettingsCard::showSyncRecoverySettings() {
    if (!state_.syncSetup().syncCoordinator() || syncSheet_) return;
    QPointer<SyncSettingsCard> card(this);
    app::AppState& state = state_;
    SyncRecoverySettingsView::Actions actions;
    actions.onAdd = [card, &state](QString passphrase) {
        // The two last arguments say that a passphrase is set afterwards and that the sheet stays
        // open.
        return SyncSettingsCard::recoveryStep(card, state.syncSetup().setSyncRecoveryPassphrase(std::move(passphrase)),
                                              true, false);
    };
    actions.onChange = [card, &state](QString passphrase) {
        return SyncSettingsCard::recoveryStep(
            card, state.syncSetup().changeSyncRecoveryPassphrase(std::move(passphrase)), true, false);
    };
    actions.onRemove = [card, &state] {
        return SyncSettingsCard::recoveryStep(card, state.syncSetup().removeSyncRecoveryPassphrase(), false, false);
    };
    // After a reset nothing is known about a passphrase until it is fetched again.
    actions.onReset = [card, &state] {
        return SyncSettingsCard::recoveryStep(card, state.syncSetup().resetSyncVault(), std::nullopt, true);
    };
    // Started through the sheet's run(), so it shows the spinner and blocks the other operations
    // until the answer is in.
    actions.onRecheck = [card, &state] { return SyncSettingsCard::loadRecoveryConfigured(card, state); };
    actions.onDismiss = [this] {
        if (syncSheet_) syncSheet_->reject();
    };
    // Opens with the last known answer, which spares the checking state when the sheet was used
    // before.
    auto* sheet = new SyncRecoverySettingsView(recoveryConfigured_, std::move(actions), &page_);
    syncSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, &SyncSettingsCard::syncSheetClosed);
    sheet->open();
    // Called directly and not through run(), so this first load leaves the sheet's buttons usable
    // and reports its answer through setConfigured().
    SyncSettingsCard::loadRecoveryConfigured(this, state_);
}

}  // namespace ui::settings
