/*
 * Turns snapshots of the audio processes into two reports: a meeting application began recording
 * the microphone, or its last recording process stopped. start() subscribes and handles captures
 * already running; after that a server change queues a re-read, whose differences pass through
 * processListChanged() and inputChanged() to fire() or reportIdleIfLast(). The end watch is a
 * separate poll of the same process list, armed by watchEnd(), and neither start() nor stop()
 * touches it. The state has no lock, so it relies on one thread making the calls; handlers leave
 * through the posting functions and are not called directly.
 */
#include "meetings/MicUsageEngine.h"

#include "core/Log.h"
#include "meetings/MeetingAppCatalog.h"

#include <QStringList>

#include <algorithm>

namespace meetings {

using platform::audio::ChangeKind;
using platform::audio::Facility;

namespace {

const core::Log::Area& detectLog() { return core::Log::detect(); }

void logOutcome(const AudioProcess& process, const char* outcome) {
    detectLog().emit(process.label() + QStringLiteral(" isRunningInput=") +
                     (process.runningInput ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" → ") +
                     QLatin1String(outcome));
}

QString quotedList(const QStringList& items) {
    QStringList quoted;
    for (const auto& item : items) quoted << QLatin1Char('"') + item + QLatin1Char('"');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

MicUsageEngine::MicUsageEngine(Services services) : services_(std::move(services)) {}

MicUsageEngine::~MicUsageEngine() { shutdown(); }

std::vector<AudioProcess> MicUsageEngine::readProcesses() {
    return AudioProcessList::read(*services_.server, services_.ownPid, services_.ownBundleID);
}

void MicUsageEngine::start(MeetingDetector::DetectHandler onDetect) {
    if (running_) return;
    running_ = true;
    onDetect_ = std::move(onDetect);
    // Subscribed before the first read, so no change after it is missed.
    subscription_ = services_.server->subscribe(
        Facility::sourceOutput | Facility::sinkInput | Facility::source | Facility::connection, this,
        [this](const platform::audio::ServerChange& change) { handleChange(change); });

    const auto processes = readProcesses();
    // Points into `processes`, which must therefore stay unchanged until the loops below are done.
    std::vector<const AudioProcess*> capturing;
    QStringList labels;
    for (const auto& p : processes)
        if (p.runningInput) {
            capturing.push_back(&p);
            labels << p.label();
        }
    detectLog().emit(QStringLiteral("monitor started: %1 audio processes, %2 already capturing: ")
                         .arg(processes.size())
                         .arg(capturing.size()) +
                     quotedList(labels));

    // Seeds the tracker with the processes already recording; otherwise the first re-read would
    // take them for new starts and announce running meetings a second time.
    tracker_ = MicUsageTracker{services_.ownBundleID, {}};
    for (const auto* p : capturing) {
        tracker_.active.insert(p->key);
        if (!p->bundleID.isEmpty()) ownership_.bundleByProcess[p->key] = p->bundleID;
    }
    for (const auto& p : processes) known_.insert(p.key);

    // Meetings already in progress, once per bundle id.
    QStringList announced;
    for (const auto* p : capturing) {
        if (p->bundleID.isEmpty() || p->bundleID == services_.ownBundleID) continue;
        if (!MeetingAppCatalog::isMeetingAppOrBrowser(p->bundleID) || announced.contains(p->bundleID)) continue;
        announced << p->bundleID;
        detectLog().emit(p->bundleID +
                         QStringLiteral(" was already capturing at monitor start → FIRE (in-progress meeting)"));
        fire(*p, true);
    }
}

void MicUsageEngine::stop() {
    if (!running_) return;
    running_ = false;
    onDetect_ = nullptr;
    subscription_.reset();
    known_.clear();
    tracker_ = MicUsageTracker{};
    ownership_ = CaptureOwnership{};
    idleGeneration_.clear();
    // The timers must go together with the generations: after a restart the numbers begin at 1
    // again, so a leftover timer of generation 1 could pass for a current one. The idle handler is
    // kept for the next start().
    for (auto id : idleTimers_) services_.clock->cancel(id);
    idleTimers_.clear();
}

void MicUsageEngine::shutdown() {
    // stop() returns early when detection is not running, yet an end watch may still be armed, so
    // that one is cancelled separately.
    stop();
    if (endWatch_) services_.clock->cancel(endWatch_->timer);
    endWatch_.reset();
}

void MicUsageEngine::handleChange(const platform::audio::ServerChange& change) {
    if (!running_) return;
    if (change.facility == Facility::connection && change.kind == ChangeKind::removed) {
        // Without the server every client is gone; when it returns, a re-read
        // finds the ones recording again.
        processListChanged({});
        return;
    }
    scheduleReread();
}

void MicUsageEngine::scheduleReread() {
    // A burst of changes, already queued behind this one, costs one re-read.
    if (rereadPending_) return;
    rereadPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the read, so a change reported while it is under way queues another.
            // stop() may have run since this call was queued, hence the check of running_.
            rereadPending_ = false;
            if (running_) processListChanged(readProcesses());
        },
        Qt::QueuedConnection);
}

void MicUsageEngine::processListChanged(const std::vector<AudioProcess>& processes) {
    std::set<ProcessKey> current;
    for (const auto& p : processes) current.insert(p.key);
    for (auto it = known_.begin(); it != known_.end();) {
        if (current.count(*it)) {
            ++it;
            continue;
        }
        // Copied first, because erasing the element ends the life of what the iterator refers to.
        const ProcessKey gone = *it;
        it = known_.erase(it);
        tracker_.active.erase(gone);
        reportIdleIfLast(gone);
    }
    for (const auto& p : processes) {
        known_.insert(p.key);
        inputChanged(p);
    }
}

void MicUsageEngine::inputChanged(const AudioProcess& process) {
    // Must be read before observe(), which already updates the active set.
    const bool wasActive = tracker_.active.count(process.key) > 0;
    const bool counted = tracker_.observe(process.key, process.bundleID, process.runningInput);
    const bool changed = process.runningInput != wasActive;
    // True just for a fresh start outside our own application. A start without a bundle id also
    // lands here, but gets no ownership entry and so can never lead to an idle report.
    if (counted) {
        if (process.bundleID.isEmpty()) {
            logOutcome(process, "suppressed (not a meeting app)");
        } else if (MeetingAppCatalog::isMeetingAppOrBrowser(process.bundleID)) {
            logOutcome(process, "FIRE");
            ownership_.bundleByProcess[process.key] = process.bundleID;
            fire(process, false);
        } else {
            logOutcome(process, "suppressed (not a meeting app)");
            ownership_.bundleByProcess[process.key] = process.bundleID;
        }
    } else if (changed) {
        // What remains is a start of our own application or a stop of any process.
        logOutcome(process, "no-op (own/stopped)");
        if (process.runningInput) {
            if (!process.bundleID.isEmpty()) ownership_.bundleByProcess[process.key] = process.bundleID;
        } else if (wasActive) {
            reportIdleIfLast(process.key);
        }
    } else if (process.runningInput && !process.bundleID.isEmpty()) {
        // No change, still recording: this keeps the owner current, and gives a process first seen
        // without a bundle id its entry once the id is known.
        ownership_.bundleByProcess[process.key] = process.bundleID;
    }
}

void MicUsageEngine::fire(const AudioProcess& process, bool wasAlreadyCapturing) {
    DetectedMeeting meeting{MeetingAppCatalog::resolve(process.bundleID, process.displayName()), services_.clock->now(),
                            std::nullopt, wasAlreadyCapturing};
    // The handler is copied into the posted call, so that call does not depend on onDetect_, which
    // stop() clears.
    if (auto handler = onDetect_) services_.post([handler, meeting] { handler(meeting); });
}

void MicUsageEngine::reportIdleIfLast(const ProcessKey& process) {
    auto entry = ownership_.bundleByProcess.find(process);
    if (entry == ownership_.bundleByProcess.end()) return;
    const QString bundleID = entry->second;
    // Removed before isCapturing() is asked, or the process that just stopped would count as still
    // holding the microphone for its application.
    ownership_.bundleByProcess.erase(entry);
    if (ownership_.isCapturing(bundleID) || !MeetingAppCatalog::isMeetingAppOrBrowser(bundleID)) return;

    const QString app = MeetingAppCatalog::canonicalID(bundleID);
    // Counted per application, so the newest stop wins. Stops at 0 s and 2 s, with a return in
    // between, get generations 1 and 2: the timer due at 4 s finds 2 and gives up, and the one due
    // at 6 s reports.
    const std::uint64_t generation = ++idleGeneration_[app];
    // The callback needs its own timer id, which schedule() returns only after the callback is
    // built, so both share this slot. It relies on the callback not running before schedule()
    // returns.
    auto timer = std::make_shared<core::Clock::TimerId>(0);
    *timer = services_.clock->schedule(kIdleDebounceMs, this, [this, app, bundleID, generation, timer] {
        idleTimers_.erase(*timer);
        // A later idle report of the application, or its return, supersedes this one.
        if (!running_ || idleGeneration_[app] != generation || ownership_.isCapturing(bundleID)) return;
        detectLog().emit(bundleID + QStringLiteral(" stopped capturing → prompt may be withdrawn"));
        if (auto handler = onSourceIdle_) services_.post([handler, bundleID] { handler(bundleID); });
    });
    idleTimers_.insert(*timer);
}

// ---- end watch ----------------------------------------------------------------

void MicUsageEngine::watchEnd(std::uint64_t generation, MeetingDetector::DiagnosticHandler onDiagnostic,
                              std::function<void()> onEnded, std::function<void()> onResumed) {
    stopWatchingEnd();
    EndWatch watch;
    watch.generation = generation;
    watch.onDiagnostic = std::move(onDiagnostic);
    watch.onEnded = std::move(onEnded);
    watch.onResumed = std::move(onResumed);
    // The origin of all later beats, so it has to be set before scheduleEndPoll(). The first poll
    // comes one full interval after it.
    watch.armedAtMs = services_.clock->monotonicMs();
    endWatch_ = std::move(watch);
    detectLog().emit(QStringLiteral("end-watch armed (any meeting app)"));
    scheduleEndPoll();
}

void MicUsageEngine::stopWatchingEnd() {
    if (!endWatch_) return;
    services_.clock->cancel(endWatch_->timer);
    endWatch_.reset();
    detectLog().emit(QStringLiteral("end-watch cancelled"));
}

void MicUsageEngine::scheduleEndPoll() {
    // Polls keep to the armed rhythm; a poll delayed by a slow server skips
    // the beats it missed rather than bunching up.
    const std::int64_t now = services_.clock->monotonicMs();
    // The division drops the part of a beat already passed and the added 1 puts the due time
    // strictly after now. Armed at 1000 and now at 6100: 5100 / 2500 + 1 = 3 beats, due at 8500, a
    // delay of 2400 ms.
    const std::int64_t beats = (now - endWatch_->armedAtMs) / kEndPollMs + 1;
    const std::int64_t due = endWatch_->armedAtMs + beats * kEndPollMs;
    endWatch_->dueMs = due;
    endWatch_->timer = services_.clock->schedule(due - now, this, [this] { pollEnd(); });
}

void MicUsageEngine::pollEnd() {
    if (!endWatch_) return;
    const std::uint64_t generation = endWatch_->generation;
    QStringList holders;
    // Reads the list afresh instead of using the detector's records, which are empty while
    // detection is stopped. Several processes with one bundle id give one holder.
    for (const auto& p : readProcesses())
        if (p.runningInput && !p.bundleID.isEmpty() && MeetingAppCatalog::isMeetingAppOrBrowser(p.bundleID) &&
            !holders.contains(p.bundleID))
            holders << p.bundleID;
    EndWatch& watch = *endWatch_;
    const bool any = !holders.isEmpty();
    // The first poll reports its state because nothing is stored yet; later ones speak up only
    // when it flips between active and idle. A change of holders alone stays silent.
    if (watch.onDiagnostic && (!watch.lastAggregateActive || *watch.lastAggregateActive != any)) {
        // Sorted so the sentence does not depend on the order of the processes.
        holders.sort();
        const QString sentence = any ? QStringLiteral("end-watch: mic active: ") + holders.join(QStringLiteral(", "))
                                     : QStringLiteral("end-watch: mic idle (no meeting app holds the mic)");
        services_.postForWatch(generation, [handler = watch.onDiagnostic, sentence] { handler(sentence); });
    }
    watch.lastAggregateActive = any;
    // Each poll counts at its beat, not at the moment its answer came: a slow
    // first idle answer would otherwise make the poll 10 s later fall a few
    // milliseconds short of the sustain and report the end a beat late.
    switch (watch.tracker.observe(any, double(watch.dueMs) / 1000.0)) {
    case MeetingEndTracker::Event::ended:
        detectLog().emit(QStringLiteral("end-watch: every meeting app mic-idle, sustained → meeting ended"));
        if (watch.onEnded) services_.postForWatch(generation, watch.onEnded);
        break;
    case MeetingEndTracker::Event::resumed:
        detectLog().emit(QStringLiteral("end-watch: a meeting app holds the mic again → resumed"));
        if (watch.onResumed) services_.postForWatch(generation, watch.onResumed);
        break;
    case MeetingEndTracker::Event::none: break;
    }
    // Polling goes on after the end was reported, which is what lets a later poll report a
    // resumption. Only cancelling the watch ends the chain.
    scheduleEndPoll();
}

}  // namespace meetings
