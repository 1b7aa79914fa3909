/*
 * Runs the sync engine of one signed-in account and publishes how it stands. start() creates the
 * engine, checks enrolment and makes a first pass of push and pull; afterwards a debounced push, a
 * periodic check and, while this device is removed, a slower recheck keep it going through timers.
 * The work is done in coroutines that can resume after the account changed or the object died, so
 * they hold their own engine reference, carry the generation_ they began in and test both after a
 * wait. stop() raises that number, which makes older work stale. Results go through publish(),
 * which does not leave the revoked state; the few steps that may leave it call setStatus()
 * directly.
 */
#include "sync/SyncCoordinator.h"

#include "core/DescribedError.h"
#include "core/Http.h"
#include "core/Log.h"
#include "platform/SleepWakeSignals.h"
#include "sync/SyncError.h"
#include "sync/SyncRuntimeError.h"

#include <QPointer>

#include <algorithm>

namespace syncing {

namespace {

using PhaseKind = SyncEngine::Phase::Kind;

// HTTP 409 is Conflict; createVault() reads it as "a vault exists already". The pointer must hold
// an exception, since rethrowing a null one is undefined. Errors of other types count as no
// refusal.
bool coordinatorRefusal409(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const JSError& e) {
        return e.status() == 409;
    } catch (...) {
        return false;
    }
}

}  // namespace

// ---- life

SyncCoordinator::SyncCoordinator(MakeEngine makeEngine, core::Clock& clock, platform::SleepWakeSignals* wake,
                                 Intervals intervals, QObject* parent)
    : QObject(parent),
      makeEngine_(std::move(makeEngine)),
      clock_(clock),
      intervals_(intervals) {
    // The wake source is optional. With `this` as context, Qt drops the connection when the
    // coordinator is destroyed.
    if (wake) connect(wake, &platform::SleepWakeSignals::didWake, this, [this] { onWake(); });
}

SyncCoordinator::~SyncCoordinator() {
    disarm(pendingPush_);
    disarm(periodicPull_);
    disarm(revokedRecheck_);
    if (cancellation_) cancellation_->cancel();
    // A pass waiting on the engine never resumes once the program's loop
    // ended, and keeps the engine: its thread must not outlive the program.
    if (engine_) engine_->end();
}

bool SyncCoordinator::isCancellation(const std::exception_ptr& error) { return core::isCancelledRequest(error); }

// Starting the same account again changes nothing, so the running engine and its timers are kept.
// Another account first goes through a complete stop().
void SyncCoordinator::start(const QString& uid) {
    if (uid_ && *uid_ == uid) return;
    stop();
    uid_ = uid;
    engine_ = makeEngine_(uid);
    // A new one for each start, because stop() cancels the previous one together with the requests
    // that were given it.
    cancellation_ = std::make_shared<core::HttpCancellation>();
    setStatus(Status::of(Status::Kind::syncing));
    // The returned task is dropped on purpose: a QCoro task begins at once and runs on without
    // being awaited.
    bootstrapAndSync(engine_, uid, generation_);
}

void SyncCoordinator::stop() {
    // Raised before anything else, so that a coroutine or timer of the old account that still gets
    // a turn finds itself stale.
    ++generation_;
    disarm(pendingPush_);
    stopPeriodicPull();
    stopRevokedRecheck();
    if (cancellation_) cancellation_->cancel();
    cancellation_.reset();
    // Drops only this reference. A pass that is still waiting holds its own, so the engine lives
    // until that pass has returned.
    engine_.reset();
    uid_.reset();
    setEnrolled(false);
    setWait(SyncWait{});
    setUnreadableRecords(0);
    setStatus(Status::of(Status::Kind::off));
}

void SyncCoordinator::forgetAccount() {
    // Taken before stop(), which resets the member; the engine is still needed for the call below.
    std::shared_ptr<SyncEngine> old = engine_;
    stop();
    if (!old) return;
    // The lambda captures nothing and gets the engine as a parameter. Parameters are moved into
    // the coroutine frame, whereas captures would belong to the temporary lambda, which is gone
    // after the first suspension.
    [](std::shared_ptr<SyncEngine> engine) -> QCoro::Task<void> {
        try {
            co_await engine->forgetAccount();
        } catch (...) {
            // Nothing to tell: the account is gone from this computer's view either way.
        }
    }(std::move(old));
}

// Each change restarts the delay, so a burst of edits leads to one pass. With a delay of 2000 ms,
// changes at 0 and 1500 ms give a single pass at 3500 ms.
void SyncCoordinator::localChange() {
    if (!engine_) return;
    const std::uint64_t generation = generation_;
    arm(pendingPush_, intervals_.pushDebounceMs, [this, generation] {
        if (current(generation)) syncNow(generation);
    });
}

void SyncCoordinator::recordDeleted(const QString& sessionId, std::optional<core::Date> at) {
    if (!engine_) return;
    // The deletion time is fixed now, at the call, not when the engine gets to it. As in
    // forgetAccount(), everything is passed as a parameter so that it lives in the coroutine
    // frame.
    [](QPointer<SyncCoordinator> self, std::shared_ptr<SyncEngine> engine, QString id, core::Date at,
       std::uint64_t generation) -> QCoro::Task<void> {
        try {
            co_await engine->markDeleted(std::move(id), at);
        } catch (...) {
            co_return;  // the engine logged it; the note stays deleted here
        }
        // Only after the engine has recorded the deletion is a push scheduled; scheduled earlier,
        // the pass could run without it.
        if (self && self->current(generation)) self->localChange();
    }(QPointer<SyncCoordinator>(this), engine_, sessionId, at.value_or(clock_.now()), generation_);
}

// ---- enrolment checks and passes

QCoro::Task<std::optional<SyncEngine::Phase>>
SyncCoordinator::checkEnrolment(std::shared_ptr<SyncEngine> engine, QString uid, std::exception_ptr& failure) {
    // Reports an exception through `failure` instead of throwing and then returns an empty phase,
    // so callers test `failure` before using the result. `failure` refers to a local of the
    // caller, who must therefore await this task. The cancellation is copied first because stop()
    // resets the member.
    std::shared_ptr<core::HttpCancellation> cancellation = cancellation_;
    std::optional<SyncEngine::Phase> phase;
    try {
        phase = co_await engine->bootstrap(std::move(uid), std::move(cancellation));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return std::optional<SyncEngine::Phase>(phase);
}

QCoro::Task<void> SyncCoordinator::bootstrapAndSync(std::shared_ptr<SyncEngine> engine, QString uid,
                                                    std::uint64_t generation) {
    QPointer<SyncCoordinator> self(this);
    std::exception_ptr failure;
    const std::optional<SyncEngine::Phase> phase = co_await checkEnrolment(engine, uid, failure);
    // The pattern after each wait: `self` is tested first, because current() may not be called on
    // a destroyed object, and then the generation.
    if (!self || !current(generation)) co_return;
    if (failure) {
        failWith(failure);
    } else if (phase->kind == PhaseKind::ready) {
        // The callback runs before the first pass when the device is enrolled, and after the
        // status is refreshed when it is not.
        enrollmentChecked();
        co_await syncNow(generation);
    } else {
        refreshStatus(*engine, generation);
        enrollmentChecked();
    }
    if (!self || !current(generation)) co_return;
    // Whatever the check found, the periodic loop follows it (unless removed).
    if (status_.kind != Status::Kind::revoked) startPeriodicPull(generation);
}

// One full pass: confirm that the device is enrolled, push, pull, then report up to date. An
// engine that is already ready is not checked again, which is what revalidate() adds. Errors end
// up in the status and are not thrown, so timers can start this without awaiting it.
QCoro::Task<void> SyncCoordinator::syncNow(std::uint64_t generation) {
    if (!engine_ || !uid_ || !current(generation)) co_return;
    QPointer<SyncCoordinator> self(this);
    // A local reference, since stop() can reset the member while this pass waits.
    std::shared_ptr<SyncEngine> engine = engine_;
    const QString uid = *uid_;
    const std::uint64_t epoch = actionEpoch_;
    if (engine->phase().kind == PhaseKind::revoked) {
        if (actionEpoch_ == epoch) {
            setAskedForAccess(engine->state().rerequestedAccess.value_or(false));
            enterRevoked(generation);
        }
        co_return;
    }
    if (engine->phase().kind != PhaseKind::ready) {
        std::exception_ptr failure;
        co_await checkEnrolment(engine, uid, failure);
        if (!self || !current(generation)) co_return;
        if (failure) {
            failWith(failure);
            co_return;
        }
        if (engine->phase().kind != PhaseKind::ready) {
            refreshStatus(*engine, generation);
            if (status_.kind == Status::Kind::revoked) stopPeriodicPull();
            co_return;
        }
    }
    setEnrolled(true);
    publish(Status::of(Status::Kind::syncing));
    // No device is let in here: that is the user's call, on the devices sheet.
    try {
        // A failed push ends the pass, so the pull is reached only after a push that went through.
        co_await engine->push();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // A failure from a stale pass is dropped: it belongs to an account or a run that no longer
        // decides the status.
        if (self && current(generation)) failWith(failure);
        co_return;
    }
    if (!self || !current(generation)) co_return;
    SyncEngine::PullResult pulled;
    try {
        pulled = co_await engine->pull();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self && current(generation)) failWith(failure);
        co_return;
    }
    if (!self || !current(generation)) co_return;
    setUnreadableRecords(pulled.skipped);
    // The callback runs outside code that may stop sync or even destroy this object, which is why
    // both tests are repeated right after it.
    if (pulled.applied > 0 || pulled.deleted > 0) remoteChanges(pulled);
    if (!self || !current(generation)) co_return;
    publish(Status::upToDate(clock_.now()));
}

// Asks about the enrolment even when the engine believes itself ready, so that a change made
// elsewhere is noticed before the next pass. The periodic loop and confirmApprover() come through
// here.
QCoro::Task<void> SyncCoordinator::revalidate(std::uint64_t generation) {
    if (!engine_ || !uid_ || !current(generation)) co_return;
    QPointer<SyncCoordinator> self(this);
    std::shared_ptr<SyncEngine> engine = engine_;
    const QString uid = *uid_;
    if (engine->phase().kind == PhaseKind::revoked) {
        stopPeriodicPull();
        enterRevoked(generation);
        co_return;
    }
    std::exception_ptr failure;
    co_await checkEnrolment(engine, uid, failure);
    if (!self || !current(generation)) co_return;
    if (failure) {
        failWith(failure);
        co_return;
    }
    enrollmentChecked();
    if (!self || !current(generation)) co_return;
    co_await syncNow(generation);
}

// Translates the engine's phase into the published values without asking the server. It tests the
// generation itself, so callers need only make sure that the coordinator still exists.
void SyncCoordinator::refreshStatus(const SyncEngine& engine, std::uint64_t generation) {
    if (!current(generation)) return;
    const SyncEngine::Phase phase = engine.phase();
    setEnrolled(phase.kind == PhaseKind::ready);
    setAskedForAccess(engine.state().rerequestedAccess.value_or(false));
    // The details of a wait mean something only during awaitingApproval; in other phases they are
    // cleared, so that old ones do not linger.
    setWait(phase.kind == PhaseKind::awaitingApproval ? engine.wait() : SyncWait{});
    switch (phase.kind) {
    case PhaseKind::inactive: publish(Status::of(Status::Kind::syncing)); break;
    case PhaseKind::pendingEnrollment: publish(Status::of(Status::Kind::pendingEnrollment)); break;
    case PhaseKind::awaitingApproval: publish(Status::of(Status::Kind::awaitingApproval)); break;
    case PhaseKind::ready: publish(Status::upToDate(clock_.now())); break;
    case PhaseKind::revoked: enterRevoked(generation); break;
    case PhaseKind::failed: publish(Status::retrying(phase.text)); break;
    }
}

// Swaps one timer for the other: no more periodic passes, only the recheck that looks for being
// let in again. A periodicCheck() still under way sees its loop number gone and does not re-arm.
void SyncCoordinator::enterRevoked(std::uint64_t generation) {
    stopPeriodicPull();
    setEnrolled(false);
    setStatus(Status::of(Status::Kind::revoked));
    startRevokedRecheck(generation);
}

void SyncCoordinator::failWith(const std::exception_ptr& failure) {
    // A cancelled request is the result of stopping, not a sync failure, so the status stays as it
    // was.
    if (isCancellation(failure)) return;
    publish(Status::retrying(core::describe(failure)));
}

// ---- the periodic loop

void SyncCoordinator::startPeriodicPull(std::uint64_t generation) {
    // Disarming stops a timer but not a check that is already waiting on the network. The new
    // number handles that one: when it resumes, its loop no longer equals pullLoop_ and it ends.
    // Numbers come from one counter shared with the recheck loop, and 0 means that no loop runs.
    stopPeriodicPull();
    pullLoop_ = ++nextLoop_;
    sleepThenCheck(generation, pullLoop_);
}

void SyncCoordinator::stopPeriodicPull() {
    disarm(periodicPull_);
    pullLoop_ = 0;
    pollSleeping_ = false;
}

void SyncCoordinator::sleepThenCheck(std::uint64_t generation, std::uint64_t loop) {
    // The interval is chosen anew before each wait. With intervals of 60000 and 5000 ms, an open
    // watch or a pending approval gives 5000; the minimum ensures that watching closely is never
    // slower than the normal pace.
    const bool closely = watchers_ > 0 || status_.kind == Status::Kind::pendingEnrollment ||
                         status_.kind == Status::Kind::awaitingApproval;
    const std::int64_t interval =
        closely ? std::min(intervals_.pullIntervalMs, intervals_.enrollmentPollIntervalMs) : intervals_.pullIntervalMs;
    // True only while the timer is pending, not while a check runs. watchClosely() uses this to
    // avoid restarting the loop in the middle of a check.
    pollSleeping_ = true;
    arm(periodicPull_, interval, [this, generation, loop] {
        pollSleeping_ = false;
        if (current(generation) && loop == pullLoop_) periodicCheck(generation, loop);
    });
}

// The next wait begins only after the check has finished, so checks of one loop do not overlap
// however long one takes.
QCoro::Task<void> SyncCoordinator::periodicCheck(std::uint64_t generation, std::uint64_t loop) {
    QPointer<SyncCoordinator> self(this);
    co_await revalidate(generation);
    if (self && current(generation) && loop == pullLoop_) sleepThenCheck(generation, loop);
}

std::function<void()> SyncCoordinator::watchClosely() {
    // Only the first watcher restarts the wait, so that the shorter interval applies at once. If a
    // check is running, nothing is restarted, because the wait after it picks the shorter interval
    // anyway.
    if (watchers_++ == 0 && pullLoop_ != 0 && pollSleeping_) startPeriodicPull(generation_);
    // Shared between copies of the returned function, so a watch is given back once even if the
    // function is called again or copied. The function may also outlive the coordinator.
    auto released = std::make_shared<bool>(false);
    return [self = QPointer<SyncCoordinator>(this), released] {
        if (*released) return;
        *released = true;
        if (self) self->releaseWatch();
    };
}

// Does not touch a wait already running; the normal interval returns with the next one.
void SyncCoordinator::releaseWatch() { watchers_ = std::max(0, watchers_ - 1); }

// ---- while removed

void SyncCoordinator::startRevokedRecheck(std::uint64_t generation) {
    stopRevokedRecheck();
    recheckLoop_ = ++nextLoop_;
    armRevokedRecheck(generation, recheckLoop_);
}

void SyncCoordinator::stopRevokedRecheck() {
    disarm(revokedRecheck_);
    recheckLoop_ = 0;
}

void SyncCoordinator::armRevokedRecheck(std::uint64_t generation, std::uint64_t loop) {
    arm(revokedRecheck_, intervals_.revokedRecheckIntervalMs, [this, generation, loop] {
        if (current(generation) && loop == recheckLoop_) revokedRecheckStep(generation, loop);
    });
}

QCoro::Task<void> SyncCoordinator::revokedRecheckStep(std::uint64_t generation, std::uint64_t loop) {
    // Another step may have ended the revoked state meanwhile. The loop is then marked as stopped,
    // but only if it is still the current one.
    if (!engine_ || !uid_ || status_.kind != Status::Kind::revoked) {
        if (loop == recheckLoop_) recheckLoop_ = 0;
        co_return;
    }
    QPointer<SyncCoordinator> self(this);
    std::shared_ptr<SyncEngine> engine = engine_;
    std::exception_ptr failure;
    co_await checkEnrolment(engine, *uid_, failure);
    if (!self || !current(generation) || loop != recheckLoop_) co_return;
    if (failure) {
        // Cancellation ends the loop. Other failures, such as a lost connection, say nothing about
        // the enrolment, so the question is asked again after the same interval.
        if (isCancellation(failure)) {
            recheckLoop_ = 0;
        } else {
            armRevokedRecheck(generation, loop);
        }
        co_return;
    }
    if (engine->phase().kind == PhaseKind::revoked) {
        armRevokedRecheck(generation, loop);
        co_return;
    }
    // Let in again.
    ++actionEpoch_;
    // Set directly, since publish() would refuse to leave the revoked state. It also has to come
    // before startPeriodicPull(), which reads the status to choose its interval.
    setStatus(Status::of(Status::Kind::syncing));
    setEnrolled(true);
    stopRevokedRecheck();
    startPeriodicPull(generation);
    co_await syncNow(generation);
    if (self && current(generation)) enrollmentChecked();
}

// ---- user actions

QCoro::Task<void> SyncCoordinator::createVault(std::optional<QString> passphrase) {
    if (!engine_ || !uid_) throw SyncError::notSignedIn();
    QPointer<SyncCoordinator> self(this);
    const std::uint64_t generation = generation_;
    std::shared_ptr<SyncEngine> engine = engine_;
    const QString uid = *uid_;
    // Kept outside the catch block because C++ does not allow co_await inside a handler, and the
    // conflict case below has to wait for another check.
    std::exception_ptr failure;
    try {
        co_await engine->createVault(std::move(passphrase));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (!self) co_return;
        setEnrolled(true);
        if (!current(generation)) co_return;
        publish(Status::of(Status::Kind::syncing));
        enrollmentChecked();
        co_await syncNow(generation);
        co_return;
    }
    // Errors other than the conflict go to the caller unchanged and leave the published values
    // alone.
    if (!coordinatorRefusal409(failure)) std::rethrow_exception(failure);
    // The account has a vault already: learn where this device stands in it.
    std::exception_ptr ignored;
    // A failure of this check is not reported: the caller is told that the vault exists either
    // way, and refreshStatus() shows whatever phase the engine is in.
    co_await checkEnrolment(engine, uid, ignored);
    if (!self || !current(generation)) co_return;
    refreshStatus(*engine, generation);
    enrollmentChecked();
    throw SyncError::vaultAlreadyExists();
}

QCoro::Task<void> SyncCoordinator::requestSyncAccess() {
    if (!engine_ || !uid_) throw SyncError::notReady();
    QPointer<SyncCoordinator> self(this);
    const std::uint64_t generation = generation_;
    std::shared_ptr<SyncEngine> engine = engine_;
    const QString uid = *uid_;
    co_await engine->requestSyncAccess();
    if (!self || !current(generation)) co_return;
    std::exception_ptr ignored;
    co_await checkEnrolment(engine, uid, ignored);
    if (self && current(generation)) enrollmentChecked();
}

// Leaves the revoked state for awaitingApproval. If the engine call throws, the error goes to the
// caller and the recheck keeps running.
QCoro::Task<void> SyncCoordinator::requestAccessAgain() {
    if (!engine_) throw SyncError::notReady();
    QPointer<SyncCoordinator> self(this);
    const std::uint64_t generation = generation_;
    std::shared_ptr<SyncEngine> engine = engine_;
    co_await engine->requestAccessAgain();
    if (!self || !current(generation)) co_return;
    setAskedForAccess(true);
    ++actionEpoch_;
    // Must precede startPeriodicPull(): with this status the loop uses the short polling interval,
    // so an approval is noticed soon.
    setStatus(Status::of(Status::Kind::awaitingApproval));
    stopRevokedRecheck();
    startPeriodicPull(generation);
}

QCoro::Task<void> SyncCoordinator::confirmApprover(QString deviceId, QString fingerprint) {
    if (!engine_ || !uid_) throw SyncError::notReady();
    QPointer<SyncCoordinator> self(this);
    const std::uint64_t generation = generation_;
    std::shared_ptr<SyncEngine> engine = engine_;
    co_await engine->confirmApprover(std::move(deviceId), std::move(fingerprint));
    if (!self || !current(generation)) co_return;
    // The confirmation can change where this device stands, so the enrolment is checked at once
    // rather than at the next periodic turn.
    co_await revalidate(generation);
}

QCoro::Task<void> SyncCoordinator::refuseApprover(QString deviceId) {
    if (!engine_) throw SyncError::notReady();
    QPointer<SyncCoordinator> self(this);
    const std::uint64_t generation = generation_;
    std::shared_ptr<SyncEngine> engine = engine_;
    co_await engine->refuseApprover(std::move(deviceId));
    if (self) refreshStatus(*engine, generation);
}

QCoro::Task<void> SyncCoordinator::setUpAgain() {
    if (!engine_ || !uid_) throw SyncError::notReady();
    QPointer<SyncCoordinator> self(this);
    const std::uint64_t generation = generation_;
    std::shared_ptr<SyncEngine> engine = engine_;
    const QString uid = *uid_;
    co_await engine->setUpAgain();
    if (!self || !current(generation)) co_return;
    // Cleared before the check, so that the old enrolment is not shown while waiting for the
    // answer.
    setEnrolled(false);
    std::exception_ptr ignored;
    co_await checkEnrolment(engine, uid, ignored);
    if (!self || !current(generation)) co_return;
    refreshStatus(*engine, generation);
    enrollmentChecked();
}

QCoro::Task<void> SyncCoordinator::enableSync(QString deviceId, QString fingerprint,
                                              std::optional<QString> passphrase) {
    if (!engine_) throw SyncError::notReady();
    QPointer<SyncCoordinator> self(this);
    const std::uint64_t generation = generation_;
    std::shared_ptr<SyncEngine> engine = engine_;
    // The vault is created before the other device is approved. If either call throws, the error
    // goes to the caller and the published values stay unchanged.
    co_await engine->createVault(std::move(passphrase));
    co_await engine->approveDevice(std::move(deviceId), std::move(fingerprint));
    if (!self || !current(generation)) co_return;
    setEnrolled(true);
    publish(Status::of(Status::Kind::syncing));
    enrollmentChecked();
    co_await syncNow(generation);
}

QCoro::Task<void> SyncCoordinator::recoverWithPassphrase(QString passphrase) {
    if (!engine_) throw SyncError::notReady();
    QPointer<SyncCoordinator> self(this);
    const std::uint64_t generation = generation_;
    std::shared_ptr<SyncEngine> engine = engine_;
    co_await engine->recoverWithPassphrase(std::move(passphrase));
    if (!self || !current(generation)) co_return;
    setEnrolled(true);
    // From the revoked state the recheck must end and the periodic loop must start again, with the
    // status set directly. In other states publish() is enough and the loop is left as it is.
    if (status_.kind == Status::Kind::revoked) {
        ++actionEpoch_;
        stopRevokedRecheck();
        setStatus(Status::of(Status::Kind::syncing));
        startPeriodicPull(generation);
    } else {
        publish(Status::of(Status::Kind::syncing));
    }
    enrollmentChecked();
    co_await syncNow(generation);
}

QCoro::Task<void> SyncCoordinator::resetVault() {
    if (!engine_) throw SyncError::notReady();
    QPointer<SyncCoordinator> self(this);
    const std::uint64_t generation = generation_;
    std::shared_ptr<SyncEngine> engine = engine_;
    co_await engine->resetVault();
    if (!self || !current(generation)) co_return;
    setEnrolled(false);
    publish(Status::of(Status::Kind::pendingEnrollment));
    enrollmentChecked();
}

// ---- published values

void SyncCoordinator::publish(Status status) {
    // Keeps a pass that ends late from covering up the removal with "syncing" or "retrying". Only
    // `off` gets through; other ways out use setStatus().
    if (status_.kind == Status::Kind::revoked && status.kind != Status::Kind::off) return;
    setStatus(std::move(status));
}

void SyncCoordinator::setStatus(Status status) {
    // An unchanged status sends no signal, and a failure repeated with the same text is logged
    // once.
    if (status_ == status) return;
    if (status.kind == Status::Kind::retrying) core::Log::sync().error(QStringLiteral("sync failed: ") + status.text);
    status_ = std::move(status);
    Q_EMIT changed();
}

void SyncCoordinator::setEnrolled(bool enrolled) {
    // An enrolled device waits for nobody, so the wait is cleared even when the flag itself does
    // not change.
    if (enrolled) setWait(SyncWait{});
    if (enrolled_ == enrolled) return;
    enrolled_ = enrolled;
    Q_EMIT changed();
}

void SyncCoordinator::setAskedForAccess(bool asked) {
    if (askedForAccess_ == asked) return;
    askedForAccess_ = asked;
    Q_EMIT changed();
}

void SyncCoordinator::setWait(SyncWait wait) {
    if (wait_ == wait) return;
    wait_ = std::move(wait);
    Q_EMIT changed();
}

void SyncCoordinator::setUnreadableRecords(int count) {
    if (unreadableRecords_ == count) return;
    unreadableRecords_ = count;
    Q_EMIT changed();
}

void SyncCoordinator::enrollmentChecked() {
    if (onEnrollmentChecked) onEnrollmentChecked();
}

void SyncCoordinator::remoteChanges(const SyncEngine::PullResult& result) {
    if (onRemoteChanges) onRemoteChanges(result);
}

// ---- timers

void SyncCoordinator::arm(Wait& wait, std::int64_t delayMs, std::function<void()> fire) {
    // Each Wait holds at most one timer: arming replaces the pending one, which is what makes the
    // push debounce work. The callback refers to `wait` itself, so it must be a member of this
    // object and not a local.
    disarm(wait);
    // Kept next to the timer so that onWake() can tell whether the moment has passed.
    wait.deadline = clock_.now().addingSeconds(double(delayMs) / 1000.0);
    wait.fire = std::move(fire);
    wait.id = clock_.schedule(delayMs, this, [&wait] {
        // Cleared before the call because the function may arm this same wait again; clearing
        // afterwards would lose the new timer. For the same reason the function is moved to a
        // local, so that re-arming does not overwrite it while it runs.
        wait.id = 0;
        std::function<void()> fire = std::move(wait.fire);
        wait.fire = nullptr;
        if (fire) fire();
    });
}

void SyncCoordinator::disarm(Wait& wait) {
    if (wait.id) clock_.cancel(wait.id);
    wait.id = 0;
    wait.fire = nullptr;
}

void SyncCoordinator::onWake() {
    // The clock's waits do not count time asleep: a deadline that passed
    // during the sleep fires now.
    for (Wait* wait : {&pendingPush_, &periodicPull_, &revokedRecheck_}) {
        // An id of 0 means not armed. A wait due at 12:10 fires on a wake at 12:30, while a wake
        // at 12:05 leaves it to its timer.
        if (wait->id == 0 || clock_.now() < wait->deadline) continue;
        // The clock's own timer is still pending and would otherwise fire the same wait a second
        // time later on.
        clock_.cancel(wait->id);
        wait->id = 0;
        std::function<void()> fire = std::move(wait->fire);
        wait->fire = nullptr;
        if (fire) fire();
    }
}

}  // namespace syncing

#include "moc_SyncCoordinator.cpp"
