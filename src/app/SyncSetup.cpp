// Sync set-up: the actions behind the settings' sync card and devices sheet,
// the waiting devices with their cards and poll, the banner and the one-time
// offer, and the account observer that starts and forgets sync. docs/sync.md
// lists who calls what.
#include "app/SyncSetup.h"

#include "app/AccountObserver.h"
#include "app/AppStateCallbacks.h"
#include "app/Library.h"
#include "app/Prompts.h"
#include "app/RepeatingTimer.h"
#include "app/ServiceInterfaces.h"
#include "app/WindowRequests.h"
#include "app/notifications/NotificationRouter.h"
#include "app/notifications/PanelNotification.h"
#include "core/DescribedError.h"
#include "core/Settings.h"
#include "sync/SyncCoordinator.h"
#include "sync/SyncError.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace app {

namespace {

using syncing::DeviceInfo;
using syncing::SyncError;

// In milliseconds: the waiting devices are listed again every 30 seconds.
constexpr std::int64_t kPendingSyncPollMs = 30000;
const QString kSyncRequestAnsweredElsewhere = QStringLiteral("the request was answered elsewhere");

// The result points into the given vector, so it holds only while that vector lives unchanged;
// null when the list has no row for this computer.
const DeviceInfo* ownSyncRow(const std::vector<DeviceInfo>& devices) {
    const auto own = std::find_if(devices.cbegin(), devices.cend(), [](const DeviceInfo& d) { return d.isCaller; });
    return own == devices.cend() ? nullptr : &*own;
}

bool anotherDeviceWantsSync(const std::vector<DeviceInfo>& devices) {
    return std::any_of(devices.cbegin(), devices.cend(),
                       [](const DeviceInfo& d) { return !d.isCaller && d.wantsSync; });
}

// A question about trust stands (a key to check, a reset to accept): no offer or banner goes over it.
bool waitsOnTheUser(const syncing::SyncWait& wait) {
    using Reason = syncing::SyncWait::Reason;
    return wait.reason != Reason::none && wait.reason != Reason::approval;
}

QStringList waitingSyncDevices(const std::vector<DeviceInfo>& devices) {
    QStringList waiting;
    for (const DeviceInfo& d : devices)
        if (d.pending && !d.isCaller) waiting.append(d.deviceId);
    return waiting;
}

// Both fingerprints, for the user to compare with what the asking device shows for itself.
QString fingerprintsLine(const DeviceInfo& device, const QString& own) {
    // Starts with a space because it is appended to a finished sentence. With "AB" and "CD" it
    // reads " Its fingerprint: AB. This computer's: CD."; without an own fingerprint it ends after
    // "AB.".
    QString line = QStringLiteral(" Its fingerprint: ") + device.fingerprint.value_or(QStringLiteral("unknown"));
    if (!own.isEmpty()) line += QStringLiteral(". This computer's: ") + own;
    return line + QLatin1Char('.');
}

PanelNotification syncDeviceCard(const DeviceInfo& device, const QString& ownFingerprint) {
    using Answer = PanelNotification::Answer;
    QString title = QStringLiteral("A device wants access to your notes");
    QString message = QStringLiteral("Approve it to let it read and sync your notes.");
    QString symbol = QStringLiteral("laptopcomputer");
    // Tested before wantsSync, so a removed device that also wants sync still gets the warning
    // text and the shield.
    if (device.previouslyRevoked) {
        title = QStringLiteral("A removed device is asking again");
        message = QStringLiteral("Approve it only if you removed it by mistake.");
        symbol = QStringLiteral("exclamationmark.shield");
    } else if (device.wantsSync) {
        title = QStringLiteral("A device wants to sync your notes");
        message = QStringLiteral("Turn sync on here to set up the vault and let it in.");
    }
    message += fingerprintsLine(device, ownFingerprint);
    // The id must keep the form applySyncDevices builds for the cards to keep; if the two
    // differed, the cards of devices still waiting would be resolved at the next refresh.
    return PanelNotification{
        .id = PanelNotification::kSyncDevicePrefix + device.deviceId,
        .kind = PanelNotification::Kind::syncDevice,
        .title = title,
        .message = message,
        .bannerMessage = message,
        .iconBundleID = std::nullopt,
        .symbol = symbol,
        .actions = {PanelNotification::Action{QStringLiteral("Review"), Answer::open, true}},
        .bodyAnswer = Answer::open,
        .closeAnswer = Answer::ignore,
        .countdownTo = std::nullopt,
    };
}

// The engine of a signed-in coordinator, or notReady.
std::shared_ptr<syncing::SyncEngine> readySyncEngine(syncing::SyncCoordinator* coordinator) {
    // Callers hold the returned pointer in a local, which keeps the engine alive across their
    // awaits even if the coordinator lets go of it meanwhile.
    if (!coordinator || !coordinator->engine()) throw SyncError::notReady();
    return coordinator->engine();
}

// Asks only for a coordinator, not for an engine, unlike readySyncEngine. Thrown inside a
// coroutine, the error reaches whoever awaits the task.
syncing::SyncCoordinator& readySyncCoordinator(syncing::SyncCoordinator* coordinator) {
    if (!coordinator) throw SyncError::notReady();
    return *coordinator;
}

// The account observers' hooks, answered by the state object itself.
class StateSyncActions final : public SyncActions {
public:
    explicit StateSyncActions(SyncSetup& state) : state_(state) {}
    void offerSyncOnceIfUnenrolled() override { state_.offerSyncOnceIfUnenrolled(); }
    void refreshPendingSyncDevices(const std::optional<QString>& uid) override {
        state_.refreshPendingSyncDevices(uid);
    }
    void startPendingSyncPoll(const QString& uid) override { state_.startPendingSyncPoll(uid); }
    void stopPendingSyncPoll() override { state_.stopPendingSyncPoll(); }

private:
    SyncSetup& state_;
};

// Runs `work` on the main thread: at once when called there, else queued; not
// at all once the part is gone.
void onPartThread(const QPointer<SyncSetup>& part, const std::function<void(SyncSetup&)>& work) {
    // The application object is the context because it lives on the main thread and doesn't depend
    // on the part. The guard is tested when the work runs, not when it is queued.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [part, work] {
        if (part) work(*part);
    });
}

}  // namespace

SyncSetup::SyncSetup(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {}

SyncSetup::~SyncSetup() = default;

// None without an account manager, when not signed in, or when the state carries no user yet;
// refreshes compare this value before and after their awaits.
std::optional<QString> SyncSetup::signedInUserID() const {
    account::AccountManager* account = services_.account;
    if (!account || !account->isSignedIn() || !account->state().user) return std::nullopt;
    return account->state().user->id;
}

void SyncSetup::wire() {
    SyncService* sync = services_.sync;
    // Runs once, as a second call would register the account observer again. Without a sync
    // service the flag stays false, so a later call can still wire.
    if (wired_ || !sync) return;
    wired_ = true;
    // Actions that were passed in win. The default ones hold a plain reference to this object and
    // must not be called after it is gone.
    if (!services_.actions) services_.actions = std::make_shared<StateSyncActions>(*this);

    // The coordinator may call from elsewhere: hop to the main thread, and do
    // nothing once this part is gone.
    QPointer<SyncSetup> self(this);
    sync->onRemoteChanges = [self](const QStringList& applied, const QStringList& deleted) {
        onPartThread(self, [applied, deleted](SyncSetup& s) {
            // Only what the pull touched: a full reload reads every note on this thread.
            s.services_.library.reloadFromStore(applied, deleted);
            if (s.services_.agentMirror) s.services_.agentMirror->scheduleRun(false);
        });
    };
    sync->onEnrollmentChecked = [self] {
        onPartThread(self, [](SyncSetup& s) {
            if (s.services_.actions) s.services_.actions->offerSyncOnceIfUnenrolled();
            // Then, in a task of its own on the main thread.
            QPointer<SyncSetup> later(&s);
            // Queued even though this already runs on the main thread, so the refresh begins after
            // the current handler returns. The user is read then, not now.
            QMetaObject::invokeMethod(
                &s,
                [later] {
                    if (later && later->services_.actions)
                        later->services_.actions->refreshPendingSyncDevices(later->signedInUserID());
                },
                Qt::QueuedConnection);
        });
    };
    using AccountState = account::AccountManager::State;
    observeAccountState(this, services_.account, [this, sync](const AccountState& state) {
        switch (state.kind) {
        case AccountState::Kind::signedIn: {
            // A state without a user gives an empty id here, while signedInUserID() gives none, so
            // refreshes for that empty id end without applying anything.
            const QString uid = state.user ? state.user->id : QString();
            // Comes before the poll, whose refreshes take their engine from the coordinator.
            sync->start(uid);
            if (services_.actions) services_.actions->startPendingSyncPoll(uid);
            break;
        }
        case AccountState::Kind::error:
        // An account error drops the sync state just as signing out does, while signingIn leaves
        // everything as it stands until the outcome is known.
        case AccountState::Kind::signedOut: forgetSyncAccount(); break;
        case AccountState::Kind::signingIn: break;
        }
    });
}

// The service is used without a null check because wire() registers the observer that leads here
// only when there is one.
void SyncSetup::forgetSyncAccount() {
    services_.sync->forgetAccount();
    if (services_.actions) services_.actions->stopPendingSyncPoll();
    assignProperty(this, pendingSyncDevices_, QStringList(), &SyncSetup::pendingSyncDevicesChanged);
    assignProperty(this, canApproveSyncRequests_, false, &SyncSetup::canApproveSyncRequestsChanged);
    assignProperty(this, syncOfferError_, OptionalText(), &SyncSetup::syncOfferErrorChanged);
    assignProperty(this, hasAskedForSyncAccess_, false, &SyncSetup::hasAskedForSyncAccessChanged);
    // The same user may sign in again before an old listing returns, and then the user check
    // passes. The new epoch still keeps that listing from setting hasAskedForSyncAccess_.
    ++syncAskEpoch_;
    dismissedSyncBanner_.reset();
    setSyncBanner(std::nullopt);
    setSyncOffer(std::nullopt);
}

// ---- the values

void SyncSetup::setDismissedSyncRequests(QSet<QString> ids) {
    assignProperty(this, dismissedSyncRequests_, std::move(ids), &SyncSetup::dismissedSyncRequestsChanged);
}

void SyncSetup::setPendingSyncDevices(QStringList devices) {
    assignProperty(this, pendingSyncDevices_, std::move(devices), &SyncSetup::pendingSyncDevicesChanged);
}

// Dismissing hides a device from this view only: pendingSyncDevices_ keeps it, in the same order,
// so it isn't taken for newly waiting at the next refresh.
QStringList SyncSetup::undismissedPendingSyncDevices() const {
    QStringList devices;
    for (const QString& d : pendingSyncDevices_)
        if (!dismissedSyncRequests_.contains(d)) devices.append(d);
    return devices;
}

void SyncSetup::setCanApproveSyncRequests(bool on) {
    assignProperty(this, canApproveSyncRequests_, on, &SyncSetup::canApproveSyncRequestsChanged);
}

void SyncSetup::setHasAskedForSyncAccess(bool on) {
    assignProperty(this, hasAskedForSyncAccess_, on, &SyncSetup::hasAskedForSyncAccessChanged);
}

void SyncSetup::setSyncOfferError(OptionalText text) {
    assignProperty(this, syncOfferError_, std::move(text), &SyncSetup::syncOfferErrorChanged);
}

syncing::SyncCoordinator* SyncSetup::syncCoordinator() const {
    return services_.sync ? services_.sync->coordinator() : nullptr;
}

// One flag per user, so each account on this computer gets its own offer. Changing the text would
// bring the offer back for users who have had it.
QString SyncSetup::syncOfferedKey(const QString& uid) { return QStringLiteral("sync.offered.v2.") + uid; }

// ---- the actions

QCoro::Task<void> SyncSetup::createSyncVault(std::optional<QString> passphrase) {
    syncing::SyncCoordinator& coordinator = readySyncCoordinator(syncCoordinator());
    // This object can be destroyed while the coroutine is suspended, so the guard is made before
    // the await and tested before any member is used again. The other actions follow the same
    // pattern. If the awaited call throws, the refresh is skipped and the error goes to the
    // caller.
    QPointer<SyncSetup> self(this);
    co_await coordinator.createVault(std::move(passphrase));
    if (self) co_await refreshPendingSyncDevices(std::nullopt);
}

QCoro::Task<void> SyncSetup::requestSyncAccess() {
    syncing::SyncCoordinator& coordinator = readySyncCoordinator(syncCoordinator());
    QPointer<SyncSetup> self(this);
    co_await coordinator.requestSyncAccess();
    if (!self) co_return;
    // A listing begun before the request may lack the pending row and would set the flag back to
    // false. Raising the epoch makes applySyncDevices ignore it on this point; the refresh below
    // takes the new epoch, so its answer counts.
    ++syncAskEpoch_;
    setHasAskedForSyncAccess(true);
    co_await refreshPendingSyncDevices(std::nullopt);
}

QCoro::Task<void> SyncSetup::requestSyncAccessAgain() {
    // The coordinator's next check refreshes the list.
    syncing::SyncCoordinator& coordinator = readySyncCoordinator(syncCoordinator());
    co_await coordinator.requestAccessAgain();
}

QCoro::Task<void> SyncSetup::enableSyncFor(QString deviceId, QString fingerprint, std::optional<QString> passphrase) {
    syncing::SyncCoordinator& coordinator = readySyncCoordinator(syncCoordinator());
    QPointer<SyncSetup> self(this);
    co_await coordinator.enableSync(std::move(deviceId), std::move(fingerprint), std::move(passphrase));
    if (self) co_await refreshPendingSyncDevices(std::nullopt);
}

QCoro::Task<void> SyncSetup::approveSyncDevice(QString deviceId, QString fingerprint) {
    // Approving goes straight to the engine, so it fails with notReady when signed out, even if a
    // coordinator exists.
    std::shared_ptr<syncing::SyncEngine> engine = readySyncEngine(syncCoordinator());
    QPointer<SyncSetup> self(this);
    std::optional<QString> compared = std::move(fingerprint);
    co_await engine->approveDevice(std::move(deviceId), std::move(compared));
    if (self) co_await refreshPendingSyncDevices(std::nullopt);
}

QCoro::Task<void> SyncSetup::confirmSyncApprover(QString deviceId, QString fingerprint) {
    syncing::SyncCoordinator& coordinator = readySyncCoordinator(syncCoordinator());
    QPointer<SyncSetup> self(this);
    co_await coordinator.confirmApprover(std::move(deviceId), std::move(fingerprint));
    if (self) co_await refreshPendingSyncDevices(std::nullopt);
}

QCoro::Task<void> SyncSetup::refuseSyncApprover(QString deviceId) {
    syncing::SyncCoordinator& coordinator = readySyncCoordinator(syncCoordinator());
    // No member is touched after this await, so no guard is needed.
    co_await coordinator.refuseApprover(std::move(deviceId));
}

QCoro::Task<void> SyncSetup::setUpSyncAgain() {
    syncing::SyncCoordinator& coordinator = readySyncCoordinator(syncCoordinator());
    QPointer<SyncSetup> self(this);
    co_await coordinator.setUpAgain();
    if (self) co_await refreshPendingSyncDevices(std::nullopt);
}

QCoro::Task<void> SyncSetup::revokeSyncDevice(QString deviceId) {
    std::shared_ptr<syncing::SyncEngine> engine = readySyncEngine(syncCoordinator());
    QPointer<SyncSetup> self(this);
    co_await engine->revokeDevice(std::move(deviceId));
    if (self) co_await refreshPendingSyncDevices(std::nullopt);
}

QCoro::Task<std::vector<DeviceInfo>> SyncSetup::listSyncDevices() {
    syncing::SyncCoordinator* coordinator = syncCoordinator();
    std::shared_ptr<syncing::SyncEngine> engine = coordinator ? coordinator->engine() : nullptr;
    std::vector<DeviceInfo> devices;
    // No engine and a failed listing both end as an empty list, so a caller can't tell them from
    // an account without devices. refreshPendingSyncDevices lists by itself because it has to know
    // the difference.
    if (!engine) co_return devices;
    try {
        devices = co_await engine->listDevices();
    } catch (...) {
        devices.clear();
    }
    co_return std::vector<DeviceInfo>(devices);
}

QCoro::Task<std::optional<bool>> SyncSetup::syncRecoveryConfigured() {
    syncing::SyncCoordinator* coordinator = syncCoordinator();
    std::shared_ptr<syncing::SyncEngine> engine = coordinator ? coordinator->engine() : nullptr;
    // Three answers: true or false from the engine, and none when there is no engine or the
    // question failed, so that unknown is not shown as "not configured".
    std::optional<bool> configured;
    if (!engine) co_return configured;
    try {
        configured = co_await engine->recoveryConfigured();
    } catch (...) {
        configured.reset();
    }
    co_return std::optional<bool>(configured);
}

QCoro::Task<void> SyncSetup::setSyncRecoveryPassphrase(QString passphrase) {
    std::shared_ptr<syncing::SyncEngine> engine = readySyncEngine(syncCoordinator());
    co_await engine->setRecoveryPassphrase(std::move(passphrase));
}

QCoro::Task<void> SyncSetup::changeSyncRecoveryPassphrase(QString passphrase) {
    std::shared_ptr<syncing::SyncEngine> engine = readySyncEngine(syncCoordinator());
    co_await engine->changeRecoveryPassphrase(std::move(passphrase));
}

QCoro::Task<void> SyncSetup::removeSyncRecoveryPassphrase() {
    std::shared_ptr<syncing::SyncEngine> engine = readySyncEngine(syncCoordinator());
    co_await engine->removeRecoveryPassphrase();
}

QCoro::Task<void> SyncSetup::recoverSyncWithPassphrase(QString passphrase) {
    syncing::SyncCoordinator& coordinator = readySyncCoordinator(syncCoordinator());
    QPointer<SyncSetup> self(this);
    co_await coordinator.recoverWithPassphrase(std::move(passphrase));
    if (self) co_await refreshPendingSyncDevices(std::nullopt);
}

QCoro::Task<void> SyncSetup::resetSyncVault() {
    syncing::SyncCoordinator& coordinator = readySyncCoordinator(syncCoordinator());
    QPointer<SyncSetup> self(this);
    co_await coordinator.resetVault();
    if (self) co_await refreshPendingSyncDevices(std::nullopt);
}

// ---- waiting devices, cards and the banner

QCoro::Task<void> SyncSetup::refreshPendingSyncDevices(std::optional<QString> forUid) {
    syncing::SyncCoordinator* coordinator = syncCoordinator();
    if (!coordinator) co_return;
    QPointer<SyncSetup> self(this);
    // The user is fixed before the first await: the poll passes its own, other callers get whoever
    // is signed in now. A list that arrives after a change of user is dropped below.
    const std::optional<QString> expected = forUid ? forUid : signedInUserID();
    const int askEpoch = syncAskEpoch_;
    std::shared_ptr<syncing::SyncEngine> engine = coordinator->engine();
    std::vector<DeviceInfo> devices;
    bool failed = false;
    // Without an engine the list stays empty but does not count as failed, so it is applied:
    // waiting devices, their cards and the banner are cleared.
    if (engine) {
        try {
            devices = co_await engine->listDevices();
        } catch (...) {
            failed = true;
        }
    }
    if (!self || signedInUserID() != expected) co_return;
    if (failed) {
        // The waiting list stays; no banner on a guess.
        setSyncBanner(std::nullopt);
        keepDismissedSyncRequestsOf(pendingSyncDevices_);
        co_return;
    }
    const QStringList waiting = waitingSyncDevices(devices);
    // Must be worked out before applySyncDevices overwrites pendingSyncDevices_. If that holds A
    // and B and the listing gives B and C, only C gets a new card, B keeps its card and A's is
    // resolved.
    QStringList newlyWaiting;
    for (const QString& id : waiting)
        if (!pendingSyncDevices_.contains(id)) newlyWaiting.append(id);
    applySyncDevices(devices, askEpoch);
    if (newlyWaiting.isEmpty()) co_return;
    QString own;
    // A card is still posted when the own fingerprint can't be read; the empty text just leaves
    // that part out of its message.
    if (engine) try {
            own = co_await engine->ownFingerprint();
        } catch (...) {
            own.clear();
        }
    if (!self) co_return;
    co_await services_.prompts.refreshNotificationDelivery();
    // Each await is a point where this object may go, so the guard is tested again. The device
    // rows are a local copy and stay valid.
    if (!self) co_return;
    postSyncDeviceCards(newlyWaiting, devices, own);
}

void SyncSetup::applySyncDevices(const std::vector<DeviceInfo>& devices, int askEpoch) {
    const QStringList waiting = waitingSyncDevices(devices);
    // Full card ids, not device ids, since resolveAll compares with what syncDeviceCard posted.
    // Cards outside this set close as answered elsewhere.
    QSet<QString> keeping;
    for (const QString& id : waiting) keeping.insert(PanelNotification::kSyncDevicePrefix + id);
    services_.prompts.notifications().resolveAll(PanelNotification::Kind::syncDevice, keeping,
                                                 kSyncRequestAnsweredElsewhere);

    const DeviceInfo* own = ownSyncRow(devices);
    // Without a row for this computer, both this and the pending test below come out false.
    setCanApproveSyncRequests(own && own->enrolled);
    // If the listing began at epoch 3 and a request has since raised it to 4, the list is older
    // than the request and the flag stays true.
    if (askEpoch == syncAskEpoch_) setHasAskedForSyncAccess(own && own->pending);

    const syncing::SyncCoordinator* coordinator = syncCoordinator();
    const std::optional<SyncSituation> situation = coordinator && !waitsOnTheUser(coordinator->wait())
                                                       ? bannerSituation(coordinator->status(), devices)
                                                       : std::nullopt;
    if (!situation) {
        setSyncBanner(std::nullopt);
        // Once no situation stands, the dismissal is forgotten too, so the banner shows again if
        // the same situation returns later.
        dismissedSyncBanner_.reset();
    } else {
        const SyncPeers peers = syncPeers(devices, *situation);
        const SyncBanner banner{peers.label, peers.plural, *situation};
        // The key holds both label and situation. After "your iPhone|waiting" is dismissed, a
        // second enrolled peer makes it "your other devices|waiting" and the banner comes back. An
        // unset dismissal equals no key.
        if (dismissedSyncBanner_ == banner.dismissalKey()) {
            setSyncBanner(std::nullopt);
        } else {
            setSyncBanner(banner);
        }
    }

    setPendingSyncDevices(waiting);
    keepDismissedSyncRequestsOf(waiting);
}

void SyncSetup::keepDismissedSyncRequestsOf(const QStringList& waiting) {
    QSet<QString> dismissed = dismissedSyncRequests_;
    // Forgets dismissals of devices that no longer wait, so one that asks again later is shown as
    // a new request.
    dismissed.removeIf([&](const QString& id) { return !waiting.contains(id); });
    setDismissedSyncRequests(std::move(dismissed));
}

void SyncSetup::postSyncDeviceCards(const QStringList& ids, const std::vector<DeviceInfo>& devices,
                                    const QString& ownFingerprint) {
    for (const QString& id : ids) {
        const auto row =
            std::find_if(devices.cbegin(), devices.cend(), [&](const DeviceInfo& d) { return d.deviceId == id; });
        // An id without a row in the list is skipped, since the card's text is built from the row.
        if (row != devices.cend()) services_.prompts.notifications().post(syncDeviceCard(*row, ownFingerprint));
    }
}

void SyncSetup::startPendingSyncPoll(const QString& uid) {
    if (!syncCoordinator()) return;
    QPointer<SyncSetup> self(this);
    // Replaces a running poll, so a new sign-in leaves no timer asking for the earlier user.
    pendingSyncPoll_ = std::make_unique<RepeatingTimer>(
        services_.clock, kPendingSyncPollMs,
        [self, uid] {
            // The task is not awaited and runs on by itself. The user is the one the poll started
            // for, so a tick after a change of user ends at the refresh's user check.
            if (self) self->refreshPendingSyncDevices(uid);
        },
        services_.wakeWatcher, this);
    pendingSyncPoll_->start();
}

// Stops further ticks only. A refresh already under way continues and is dropped by its user check
// if the user has signed out.
void SyncSetup::stopPendingSyncPoll() { pendingSyncPoll_.reset(); }

bool SyncSetup::pendingSyncPollRunning() const { return pendingSyncPoll_ && pendingSyncPoll_->isRunning(); }

void SyncSetup::dismissSyncSetupBanner() {
    // The key has to be read before the banner is cleared. With no banner showing, an earlier
    // dismissal is cleared instead.
    dismissedSyncBanner_ = syncBanner_ ? OptionalText(syncBanner_->dismissalKey()) : std::nullopt;
    setSyncBanner(std::nullopt);
}

void SyncSetup::setSyncBanner(std::optional<SyncBanner> banner) {
    assignProperty(this, syncBanner_, std::move(banner), &SyncSetup::syncBannerChanged);
}

void SyncSetup::setSyncOffer(std::optional<SyncOffer> offer) {
    assignProperty(this, syncOffer_, std::move(offer), &SyncSetup::syncOfferChanged);
}

// ---- the one-time offer

void SyncSetup::offerSyncOnceIfUnenrolled() {
    const syncing::SyncCoordinator* coordinator = syncCoordinator();
    const std::optional<QString> uid = signedInUserID();
    if (!coordinator || !uid) return;
    const syncing::SyncStatus status = coordinator->status();
    if (waitsOnTheUser(coordinator->wait())) return;  // the sync card asks its own question
    using Kind = syncing::SyncStatus::Kind;
    // Only these three statuses can lead bannerSituation to a situation, so for the others the
    // devices are not even listed.
    if (status.kind != Kind::pendingEnrollment && status.kind != Kind::awaitingApproval && status.kind != Kind::revoked)
        return;
    const core::Setting<bool> offered{syncOfferedKey(*uid), false};
    if (services_.settings.get(offered)) return;
    // The lambda captures nothing and takes its values as parameters, because these are copied
    // into the coroutine's frame. The lambda itself is a temporary that ends with this statement,
    // and captures would dangle after the first suspension.
    [](QPointer<SyncSetup> self, syncing::SyncStatus status, core::Setting<bool> offered) -> QCoro::Task<void> {
        const std::vector<DeviceInfo> devices = co_await self->listSyncDevices();
        if (!self) co_return;
        const std::optional<SyncSituation> situation = bannerSituation(status, devices);
        if (!situation) co_return;
        const DeviceInfo* own = ownSyncRow(devices);
        if (*situation == SyncSituation::noVault && anotherDeviceWantsSync(devices)) co_return;
        // A removed computer whose own row is pending has already asked again, so there is nothing
        // left to offer.
        if (*situation == SyncSituation::removed && own && own->pending) co_return;
        // Read a second time because two enrollment checks can both pass the first test while
        // their listings are under way; only the first to get here makes the offer.
        if (self->services_.settings.get(offered)) co_return;
        // Set only now, when the offer is certain to be made: the early returns above leave it
        // unset, so a later check may still offer.
        self->services_.settings.set(offered, true);
        self->services_.windows.requestMainWindow();
        const SyncPeers peers = syncPeers(devices, *situation);
        SyncOffer offer;
        offer.peerLabel = peers.label;
        offer.peersArePlural = peers.plural;
        offer.situation = *situation;
        self->setSyncOffer(offer);
    }(QPointer<SyncSetup>(this), status, offered);
}

QCoro::Task<void> SyncSetup::acceptSyncOffer() {
    // Copied first, since the next line clears the member. Clearing before any await also makes a
    // second call find no offer and return.
    const std::optional<SyncOffer> offer = syncOffer_;
    setSyncOffer(std::nullopt);
    if (!offer) co_return;
    QPointer<SyncSetup> self(this);
    std::exception_ptr failure;
    try {
        switch (offer->situation) {
        case SyncSituation::noVault: co_await createSyncVault(std::nullopt); break;
        case SyncSituation::needsRequest: co_await requestSyncAccess(); break;
        case SyncSituation::removed: co_await requestSyncAccessAgain(); break;
        // The request has already been made, so accepting just opens the settings.
        case SyncSituation::waiting: break;
        }
    } catch (...) {
        // Kept rather than handled here, because this object may be gone by now and the guard has
        // to be tested before the error text is set.
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Success clears the text of an earlier failure. The settings open either way, so a failed
    // attempt leads there too.
    setSyncOfferError(failure ? OptionalText(core::describe(failure)) : std::nullopt);
    services_.windows.requestSettings();
}

}  // namespace app

#include "moc_SyncSetup.cpp"  // meta-object code, compiled with this file
