#pragma once
// Decides when the sync engine runs and tells the views how sync stands. One
// engine per signed-in user, built by the factory given at construction:
// an enrolment check at start, a pass 2 s after the last local change, a
// periodic check (120 s, or 5 s while a view watches or this device waits)
// and, while this device is removed, a 30 s re-check that lets it resume by
// itself once it is let in again.
//
// No device is ever let in here: a pass lists the account's devices only so
// the state object can raise its cards; approving is the user's action.
//
// Main thread only. `generation` rises on every stop, `actionEpoch` when this
// device leaves the removed state or asks again; work started under an older
// value drops its result. Timers wait on core::Clock and look at the wall
// clock again after a wake from sleep.
#include "core/Clock.h"
#include "sync/SyncEngine.h"
#include "sync/SyncTypes.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace core {
class HttpCancellation;
}

namespace platform {
class SleepWakeSignals;
}

namespace syncing {

// How long the coordinator's timers wait.
struct SyncIntervals {
    std::int64_t pushDebounceMs = 2000;
    std::int64_t pullIntervalMs = 120000;
    std::int64_t enrollmentPollIntervalMs = 5000;  // while watched or waiting
    std::int64_t revokedRecheckIntervalMs = 30000;
};

class SyncCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enrolled READ enrolled NOTIFY changed)
    Q_PROPERTY(bool askedForAccess READ askedForAccess NOTIFY changed)
    Q_PROPERTY(int unreadableRecords READ unreadableRecords NOTIFY changed)

public:
    using Status = SyncStatus;
    using MakeEngine = std::function<std::shared_ptr<SyncEngine>(const QString& uid)>;

    using Intervals = SyncIntervals;

    // `wake` may be null (no wake re-check); it must outlive the coordinator.
    SyncCoordinator(MakeEngine makeEngine, core::Clock& clock, platform::SleepWakeSignals* wake,
                    Intervals intervals = {}, QObject* parent = nullptr);
    ~SyncCoordinator() override;
    SyncCoordinator(const SyncCoordinator&) = delete;
    SyncCoordinator& operator=(const SyncCoordinator&) = delete;

    // ---- what the views read
    const Status& status() const { return status_; }
    // This device holds the vault key.
    bool enrolled() const { return enrolled_; }
    // This removed device has asked again to be let in.
    bool askedForAccess() const { return askedForAccess_; }
    // Records the last pass could not read (skipped by the pull); 0 after a clean pass.
    int unreadableRecords() const { return unreadableRecords_; }
    // Why this computer waits (awaitingApproval), as the engine last said.
    const SyncWait& wait() const { return wait_; }
    std::uint64_t generation() const { return generation_; }
    // The current user's engine; none while signed out.
    const std::shared_ptr<SyncEngine>& engine() const { return engine_; }
    const std::optional<QString>& uid() const { return uid_; }
    const Intervals& intervals() const { return intervals_; }

    // After a pull that applied or deleted records; the result says which.
    std::function<void(const SyncEngine::PullResult&)> onRemoteChanges;
    // After each enrolment check and each action that changes enrolment.
    std::function<void()> onEnrollmentChecked;

    // ---- for the state object
    void start(const QString& uid);
    void stop();
    // stop(), then the old engine forgets the account's keys and state.
    void forgetAccount();
    // A note was saved: one pass follows the last of a burst by the debounce.
    void localChange();
    // A note was deleted here at `at` (now when none): its deletion is
    // recorded, then localChange().
    void recordDeleted(const QString& sessionId, std::optional<core::Date> at = std::nullopt);

    // ---- user actions; failures are the engine's, passed on unchanged
    QCoro::Task<void> createVault(std::optional<QString> passphrase);
    QCoro::Task<void> requestSyncAccess();
    QCoro::Task<void> requestAccessAgain();
    // Creates the vault here and lets in `deviceId`, which asked to sync, with
    // the keys whose fingerprint the user compared.
    QCoro::Task<void> enableSync(QString deviceId, QString fingerprint, std::optional<QString> passphrase);
    // The user's answer about the device that sent this computer a key.
    QCoro::Task<void> confirmApprover(QString deviceId, QString fingerprint);
    QCoro::Task<void> refuseApprover(QString deviceId);
    // After a reset elsewhere: starts afresh here.
    QCoro::Task<void> setUpAgain();
    QCoro::Task<void> recoverWithPassphrase(QString passphrase);
    QCoro::Task<void> resetVault();

    // Starts watching closely (5 s checks); the returned function ends the
    // watch and acts once however often it is called.
    std::function<void()> watchClosely();
    // One pass; dropped unless `generation` is the current one.
    QCoro::Task<void> syncNow(std::uint64_t generation);

    // A cancelled request or task: such failures never reach the status.
    static bool isCancellation(const std::exception_ptr& error);

Q_SIGNALS:
    void changed();

private:
    // A wait on the continuous clock with its wall-clock deadline, so that a
    // wake from sleep past the deadline fires it at once.
    struct Wait {
        core::Clock::TimerId id = 0;
        core::Date deadline;
        std::function<void()> fire;
    };
    void arm(Wait& wait, std::int64_t delayMs, std::function<void()> fire);
    void disarm(Wait& wait);
    void onWake();

    QCoro::Task<void> bootstrapAndSync(std::shared_ptr<SyncEngine> engine, QString uid, std::uint64_t generation);
    QCoro::Task<void> revalidate(std::uint64_t generation);
    QCoro::Task<void> periodicCheck(std::uint64_t generation, std::uint64_t loop);
    QCoro::Task<void> revokedRecheckStep(std::uint64_t generation, std::uint64_t loop);
    // The engine's bootstrap; the failure lands in `failure`, never thrown.
    QCoro::Task<std::optional<SyncEngine::Phase>> checkEnrolment(std::shared_ptr<SyncEngine> engine, QString uid,
                                                                 std::exception_ptr& failure);
    void refreshStatus(const SyncEngine& engine, std::uint64_t generation);
    void enterRevoked(std::uint64_t generation);
    void startPeriodicPull(std::uint64_t generation);
    void stopPeriodicPull();
    void sleepThenCheck(std::uint64_t generation, std::uint64_t loop);
    void startRevokedRecheck(std::uint64_t generation);
    void stopRevokedRecheck();
    void armRevokedRecheck(std::uint64_t generation, std::uint64_t loop);
    void releaseWatch();
    void failWith(const std::exception_ptr& failure);

    // Ignored while revoked unless it is `off`; the ways out of revoked use setStatus.
    void publish(Status status);
    void setStatus(Status status);
    void setEnrolled(bool enrolled);
    void setAskedForAccess(bool asked);
    void setUnreadableRecords(int count);
    void setWait(SyncWait wait);
    void enrollmentChecked();
    void remoteChanges(const SyncEngine::PullResult& result);
    bool current(std::uint64_t generation) const { return generation == generation_; }

    MakeEngine makeEngine_;
    core::Clock& clock_;
    const Intervals intervals_;
    std::shared_ptr<SyncEngine> engine_;
    std::optional<QString> uid_;
    std::shared_ptr<core::HttpCancellation> cancellation_;  // of this generation's bootstraps
    std::uint64_t generation_ = 0;
    std::uint64_t actionEpoch_ = 0;
    Wait pendingPush_;
    Wait periodicPull_;
    std::uint64_t pullLoop_ = 0;  // the current periodic loop; 0 when none runs
    bool pollSleeping_ = false;
    Wait revokedRecheck_;
    std::uint64_t recheckLoop_ = 0;  // the current re-check loop; 0 when none runs
    std::uint64_t nextLoop_ = 0;
    int watchers_ = 0;

    Status status_;
    bool enrolled_ = false;
    bool askedForAccess_ = false;
    int unreadableRecords_ = 0;
    SyncWait wait_;
};

}  // namespace syncing
