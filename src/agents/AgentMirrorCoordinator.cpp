/*
 * Drives an uploader through two coroutines: refresh() asks whether an agent is allowed, switches
 * the mirror on and starts a pass, and runNow() carries out that pass and turns its result into a
 * status. Note changes reach a pass through a debounce timer, while failures go back to refresh()
 * through a retry timer. Both coroutines hold their own reference to the uploader and compare the
 * generation they were given with generation_ after waiting, because stop() may have run or the
 * coordinator may be gone. start() has to come first, since without an uploader the other entry
 * points have nothing to schedule.
 */
#include "agents/AgentMirrorCoordinator.h"

#include "core/DescribedError.h"
#include "core/Log.h"

#include <QCoroSignal>
#include <QMetaObject>

#include <algorithm>

namespace agents {

// ---- a refresh callers wait for

QCoro::Task<> AgentMirrorRefresh::wait() {
    // The signal fires once, so a caller arriving after the end would wait for good without this
    // check.
    if (finished_) co_return;
    co_await qCoro(this, &AgentMirrorRefresh::finished);
}

void AgentMirrorRefresh::finish() {
    // A second call is expected: stop() finishes the handle early, and the refresh() coroutine
    // finishes it again when it resumes. The flag is set before the signal so that code run by it
    // already sees the refresh as finished.
    if (finished_) return;
    finished_ = true;
    Q_EMIT finished();
}

// ---- status

QString AgentMirrorStatus::text() const {
    switch (kind) {
    case Kind::backfilling:
        return QStringLiteral("Uploading meetings for your AI agents: %1 of %2").arg(done).arg(total);
    case Kind::upToDate:
        return count == 1 ? QStringLiteral("1 meeting is readable by your AI agents")
                          : QStringLiteral("%1 meetings are readable by your AI agents").arg(count);
    case Kind::blocked:
    case Kind::retrying: return reason;
    case Kind::off: break;
    }
    return {};
}

QString AgentMirrorCoordinator::explain(const QString& code) {
    if (code == QLatin1String("not_enrolled"))
        return QStringLiteral("Only a device that can read your notes may upload them. Turn sync on for this "
                              "computer under Sync above, or approve it from another device.");
    if (code == QLatin1String("device_not_registered"))
        return QStringLiteral("This computer isn't registered on your account yet. It should register itself shortly.");
    // A code without its own sentence is shown inside this one, so an unknown refusal still gives
    // a readable text.
    return QStringLiteral("Your account wouldn't accept an upload from this computer (") + code + QStringLiteral(").");
}

// ---- life

AgentMirrorCoordinator::AgentMirrorCoordinator(MakeUploader makeUploader, std::int64_t pushDebounceMs,
                                               std::int64_t retryDelayMs, core::Clock& clock, QObject* parent)
    : QObject(parent),
      makeUploader_(std::move(makeUploader)),
      pushDebounceMs_(pushDebounceMs),
      retryDelayMs_(retryDelayMs),
      clock_(clock) {}

AgentMirrorCoordinator::~AgentMirrorCoordinator() {
    cancelTimer(pendingRun_);
    cancelTimer(retryTimer_);
    // Its pass and every call it waits on end with the owner.
    if (uploader_) uploader_->end();
    // Releases callers still suspended in wait(). The refresh() coroutine keeps its own reference
    // to the handle, so it can end later without this object.
    if (refreshTask_) refreshTask_->finish();
}

void AgentMirrorCoordinator::start() {
    // Set even when an uploader exists, because setAgentConnected() starts the mirror only for a
    // signed-in account. stop() leaves the flag alone, which lets a later connection start it
    // again.
    signedIn_ = true;
    if (uploader_) return;
    uploader_ = makeUploader_();
    // Until an agent connection is known the refresh asks the server for one;
    // nothing is uploaded before.
    startRefresh();
}

void AgentMirrorCoordinator::stop() {
    // Raised first, so that timers and coroutines begun earlier no longer match and drop their
    // results.
    ++generation_;
    cancelTimer(pendingRun_);
    cancelTimer(retryTimer_);
    // The member is emptied before finish() emits, so code run by the signal does not find the
    // ended handle there.
    if (std::shared_ptr<AgentMirrorRefresh> refresh = std::exchange(refreshTask_, nullptr)) refresh->finish();
    // Must be reset here: a suspended runNow() of the old generation returns without clearing it,
    // and startRun() would then only set runAgain_ after the next start.
    running_ = false;
    runAgain_ = false;
    retryAttempt_ = 0;
    if (uploader_) uploader_->cancel();
    uploader_.reset();
    status_ = Status::off();
    enabled_ = false;
    rejectedCount_ = 0;
    lastError_.reset();
    // The fields above are written directly rather than through their setters, so listeners get
    // one signal once they are all consistent.
    Q_EMIT changed();
}

void AgentMirrorCoordinator::forgetAccount() {
    // Taken before stop(), which drops the member.
    std::shared_ptr<AgentMirrorUploader> old = uploader_;
    stop();
    signedIn_ = false;
    connected_ = false;
    if (!old) return;
    // The uploader is a parameter, not a capture: parameters are moved into the coroutine frame,
    // while captures would die with the temporary lambda at the first suspension.
    [](std::shared_ptr<AgentMirrorUploader> uploader) -> QCoro::Task<> {
        co_await uploader->forgetAccount();
    }(std::move(old));
}

void AgentMirrorCoordinator::setAgentConnected(bool connected) {
    connected_ = connected;
    if (!connected) {
        // The server's records stay until the account is forgotten; so does
        // the bookkeeping here, so a later approval uploads only what changed.
        if (uploader_) stop();
        return;
    }
    if (!signedIn_) return;
    // Without an uploader a full start is needed. After turnOff() the uploader is still there but
    // disabled, so a refresh is enough. When already enabled, nothing has to happen.
    if (!uploader_) {
        start();
    } else if (!enabled_) {
        startRefresh();
    }
}

// ---- passes

void AgentMirrorCoordinator::scheduleRun(bool force) {
    if (!uploader_) return;
    // Force skips this check alone. startRun() tests enabled_ again when the timer fires, so a
    // forced request while the mirror is off ends there.
    if (!enabled_ && !force) return;
    const std::uint64_t generation = generation_;
    // Arming replaces a timer already waiting, so the quiet time counts from the last call. With a
    // debounce of 2000 ms, calls at 0, 500 and 900 ms give one pass at 2900 ms.
    armTimer(pendingRun_, pushDebounceMs_, [this, generation] {
        if (generation == generation_) startRun();
    });
}

void AgentMirrorCoordinator::recordDeleted(const QString& id) {
    if (!uploader_) return;
    const std::uint64_t generation = generation_;
    [](QPointer<AgentMirrorCoordinator> self, std::shared_ptr<AgentMirrorUploader> uploader, QString id,
       std::uint64_t generation) -> QCoro::Task<> {
        co_await uploader->recordDeleted(std::move(id));
        // Scheduled only after the uploader has completed the call, and not if a stop came in
        // between.
        if (self && generation == self->generation_) self->scheduleRun(true);
    }(QPointer<AgentMirrorCoordinator>(this), uploader_, id, generation);
}

void AgentMirrorCoordinator::startRun() {
    // No pass without the user's yes: a deletion before it waits in the bookkeeping.
    if (!uploader_ || !enabled_) return;
    if (running_) {
        // A flag, not a queue: however many requests arrive during a pass, one more pass follows
        // it.
        runAgain_ = true;
        return;
    }
    running_ = true;
    runNow(generation_);
}

QCoro::Task<> AgentMirrorCoordinator::runNow(std::uint64_t generation) {
    QPointer<AgentMirrorCoordinator> self(this);
    // Keeps the uploader alive across the waits, since stop() may reset the member meanwhile.
    std::shared_ptr<AgentMirrorUploader> uploader = uploader_;
    // Every pass asks again: a grant revoked elsewhere, or one this computer
    // never allowed, stops the uploads before anything leaves.
    bool allowed = false;
    std::exception_ptr refused;
    try {
        allowed = co_await uploader->agentsConnected();
    } catch (...) {
        refused = std::current_exception();
    }
    // self is tested before generation_, which may no longer exist when the coroutine resumes. The
    // exception was stored so that this check precedes the handling of either outcome.
    if (!self || generation != generation_) co_return;
    // A plain no turns the mirror off, and an error shows a retry status and arms the timer. A
    // cancellation does neither.
    if (refused || !allowed) {
        running_ = false;
        runAgain_ = false;
        if (!refused) {
            turnOff();
        } else if (!AgentMirrorUploader::isCancellation(refused)) {
            setStatus(Status::retrying(core::describe(refused)));
            scheduleRetry();
        }
        co_return;
    }
    // Marks the progress reports of this pass. If it is 5 here, it becomes 6 when the pass
    // returns, so a report still queued with 5 cannot overwrite the final status.
    const std::uint64_t epoch = ++progressEpoch_;
    AgentMirrorUploader::ProgressHandler onProgress = [self, generation, epoch](AgentMirrorUploader::Progress p) {
        if (!self) return;
        // Delivered later; a report that arrives after its pass ended is dropped.
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, epoch, p] {
                if (self && generation == self->generation_ && epoch == self->progressEpoch_)
                    self->setStatus(Status::backfilling(p.done, p.total));
            },
            Qt::QueuedConnection);
    };
    const AgentMirrorUploader::RunResult result = co_await uploader->run(std::move(onProgress));
    if (!self) co_return;
    ++progressEpoch_;
    if (generation != generation_) co_return;
    setRejectedCount(int(uploader->state().rejected.size()));
    using Kind = AgentMirrorUploader::RunResult::Kind;
    switch (result.kind) {
    case Kind::upToDate:
        setStatus(Status::upToDate(result.count));
        cancelTimer(retryTimer_);
        retryAttempt_ = 0;
        break;
    case Kind::finished: {
        // result.count covers this pass, but the status shows what the server holds in total, so
        // that number comes from the uploader's state.
        const int held = int(uploader->state().uploaded.size());
        setStatus(Status::upToDate(held));
        cancelTimer(retryTimer_);
        retryAttempt_ = 0;
        core::Log::mirror().emit(QStringLiteral("uploaded ") + QString::number(result.count) +
                                 QStringLiteral(" record(s); ") + QString::number(held) +
                                 QStringLiteral(" session(s) now readable"));
        break;
    }
    case Kind::blocked:
        setStatus(Status::blocked(explain(result.text)));
        // This refusal is expected to pass by itself, so it is tried again; the other codes do not
        // arm a timer.
        if (result.text == QLatin1String("device_not_registered")) {
            scheduleRetry();
        } else {
            // Waits for the next change or refresh.
            cancelTimer(retryTimer_);
            retryAttempt_ = 0;
        }
        break;
    case Kind::failed:
        setStatus(Status::retrying(result.text));
        scheduleRetry();
        break;
    case Kind::cancelled: scheduleRetry(); break;
    }
    // Cleared before startRun(), which would otherwise take the pass as still running and just set
    // runAgain_ again.
    running_ = false;
    if (runAgain_) {
        runAgain_ = false;
        startRun();
    }
}

void AgentMirrorCoordinator::scheduleRetry() {
    if (!uploader_) return;
    // The delay doubles per attempt up to a cap. With retryDelayMs_ at 5000 it goes 5000, 10000,
    // 20000 and so on; the seventh would be 5000 * 64 = 320000 and is cut to 300000. Capping the
    // power also keeps the shift small.
    const int power = std::min(retryAttempt_, kMaxRetryPower);
    const std::int64_t delay = std::min(retryDelayMs_ * (std::int64_t(1) << power), kMaxRetryDelayMs);
    retryAttempt_ = std::min(retryAttempt_ + 1, kMaxRetryPower);
    const std::uint64_t generation = generation_;
    armTimer(retryTimer_, delay, [this, generation] {
        // Retries through a refresh, which checks the connection again and starts the pass itself.
        if (generation == generation_) startRefresh();
    });
}

// ---- refreshes

std::shared_ptr<AgentMirrorRefresh> AgentMirrorCoordinator::startRefresh() {
    if (!uploader_) return nullptr;
    if (refreshTask_) return refreshTask_;
    auto handle = std::make_shared<AgentMirrorRefresh>();
    // Stored before the coroutine starts, because it runs at once up to its first suspension and
    // may already clear the member. For the same reason the local handle is returned.
    refreshTask_ = handle;
    refresh(uploader_, generation_, handle);
    return handle;
}

QCoro::Task<> AgentMirrorCoordinator::refresh(std::shared_ptr<AgentMirrorUploader> uploader, std::uint64_t generation,
                                              std::shared_ptr<AgentMirrorRefresh> handle) {
    QPointer<AgentMirrorCoordinator> self(this);
    std::exception_ptr failure;
    std::optional<AgentMirrorUploader::ServerStatus> server;
    bool connected = false;
    try {
        // Asked every time: the user's yes on this computer to a grant the
        // server still lists, never the server's list alone.
        connected = co_await uploader->agentsConnected();
        if (connected && self && generation == generation_) {
            connected_ = true;
            // Enabled before the server is asked, so note changes arriving during that wait can
            // already schedule a pass.
            setEnabled(true);
            server = co_await uploader->refresh();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && generation == generation_) {
        // Cleared before the status changes, so a listener asking for a refresh gets a new one
        // rather than this ended one.
        if (refreshTask_ == handle) refreshTask_.reset();
        if (failure) {
            if (!AgentMirrorUploader::isCancellation(failure)) {
                setStatus(Status::retrying(core::describe(failure)));
                scheduleRetry();
            }
        } else if (!connected) {
            // Signed in without an agent allowed here: nothing leaves.
            turnOff();
        } else if (server) {
            setRejectedCount(int(uploader->state().rejected.size()));
            setStatus(Status::upToDate(int(server->recordCount)));
            startRun();
        }
    }
    // Reached on failure and after a stop as well, so waiting callers are released in those cases
    // too.
    handle->finish();
}

// Unlike stop(), this leaves generation_ and the uploader in place, so a refresh alone can switch
// the mirror on again.
void AgentMirrorCoordinator::turnOff() {
    // The uploader stays for the next yes; its bookkeeping is kept.
    connected_ = false;
    cancelTimer(pendingRun_);
    cancelTimer(retryTimer_);
    retryAttempt_ = 0;
    setEnabled(false);
    setStatus(Status::off());
}

// ---- published values

void AgentMirrorCoordinator::setStatus(Status status) {
    if (status_ == status) return;
    status_ = std::move(status);
    Q_EMIT changed();
}

void AgentMirrorCoordinator::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    Q_EMIT changed();
}

void AgentMirrorCoordinator::setRejectedCount(int count) {
    if (rejectedCount_ == count) return;
    rejectedCount_ = count;
    Q_EMIT changed();
}

// ---- timers

void AgentMirrorCoordinator::armTimer(core::Clock::TimerId& slot, std::int64_t delayMs, std::function<void()> fire) {
    cancelTimer(slot);
    waitForDeadline(slot, clock_.monotonicMs() + delayMs, std::move(fire));
}

void AgentMirrorCoordinator::waitForDeadline(core::Clock::TimerId& slot, std::int64_t deadlineMs,
                                             std::function<void()> fire) {
    // The deadline is absolute, so firing early only waits for the rest: with a deadline of 10000
    // and a wake at 9400, the timer is armed again for 600 ms.
    const std::int64_t left = std::max<std::int64_t>(0, deadlineMs - clock_.monotonicMs());
    // The slot is captured by reference, so it must be a member that lives as long as the timer,
    // not a local variable.
    slot = clock_.schedule(left, this, [this, &slot, deadlineMs, fire = std::move(fire)]() mutable {
        // This timer is spent. Zeroing the slot before fire() lets the callback arm the same slot
        // without cancelling an old id.
        slot = 0;
        if (clock_.monotonicMs() < deadlineMs) {
            waitForDeadline(slot, deadlineMs, std::move(fire));
            return;
        }
        fire();
    });
}

void AgentMirrorCoordinator::cancelTimer(core::Clock::TimerId& slot) {
    if (slot) clock_.cancel(slot);
    slot = 0;
}

}  // namespace agents

#include "moc_AgentMirrorCoordinator.cpp"
