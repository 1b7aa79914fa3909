/*
 * Keeps one system-audio tap running between start() and stop(), forwards its chunks to the sink
 * and replaces it when it falls silent, breaks down or its surroundings change. Two threads are
 * involved: chunks are judged on the tap's queue, while tap_, the rebuild count and the pending
 * request belong to the main thread. Tap disruptions pass through scheduleTapRebuild(), which
 * records a reason and a budget, then the coalescer's timer, then performTapRebuild(), which drops
 * the old tap and opens a new one. sink_ doubles as the running flag.
 */
#include "capture/SystemAudioSupervisor.h"

#include "capture/AudioDiagnostics.h"
#include "core/Log.h"

#include <QPointer>

namespace capture {

using namespace platform::audio;

namespace {
const core::Log::Area& supervisorLog() { return core::Log::capture(); }

constexpr double kRebuildSettleSeconds = RebuildCoalescer::kRebuildSettleSeconds;
constexpr double kWakeSettleSeconds = RebuildCoalescer::kWakeSettleSeconds;
}  // namespace

// Services passed in are held by reference, so they must outlive the supervisor. clock_ is
// declared before tapRebuild_, whose constructor needs it already bound.
SystemAudioSupervisor::SystemAudioSupervisor(std::optional<SystemAudioTapTarget> tapTarget, Services services,
                                             QObject* parent)
    : QObject(parent),
      tapTarget_(std::move(tapTarget)),
      server_(services.server ? *services.server : SoundServer::shared()),
      clock_(services.clock ? *services.clock : core::Clock::system()),
      sleepWake_(services.sleepWake ? *services.sleepWake : platform::SleepWakeSignals::shared()),
      ownProcessId_(services.ownProcessId ? *services.ownProcessId : AudioDiagnostics::ownProcessId()),
      makeConverter_(std::move(services.makeConverter)),
      tapRebuild_(clock_, this, [this] {
          // The pending request is taken out and reset before the rebuild runs. Resetting it
          // afterwards would wipe a request made during the rebuild.
          const TapRebuildBudget budget = pendingTapBudget_;
          const QString reason = pendingTapReason_;
          pendingTapBudget_ = TapRebuildBudget::charge;
          pendingTapReason_.clear();
          performTapRebuild(reason, budget);
      }) {}

SystemAudioSupervisor::~SystemAudioSupervisor() {
    // No tap callback may outlive the supervisor.
    stop();
}

void SystemAudioSupervisor::diagnostic(const QString& text) {
    if (onDiagnostic) onDiagnostic(text);
}

void SystemAudioSupervisor::reportDirectly(SystemAudioStatus status) {
    if (onSystemAudioStatus) onSystemAudioStatus(status);
}

// For callers on the tap's queue: the status is delivered by the supervisor's event loop. With
// `this` as context, Qt drops the call if the supervisor is destroyed first.
void SystemAudioSupervisor::publishSystemAudioStatus(SystemAudioStatus status) {
    QMetaObject::invokeMethod(
        this, [this, status] { reportDirectly(status); }, Qt::QueuedConnection);
}

// ---- start and stop ------------------------------------------------------------

void SystemAudioSupervisor::start(ChunkSink sink, double sessionStart) {
    // sink_ must be set before the tap is started, because startSystemAudioTapIfNeeded() returns
    // at once without it. Zeroing the count gives a new session the full rebuild budget.
    sessionStart_ = sessionStart;
    sink_ = std::move(sink);
    tapRebuilds_ = 0;
    startSystemAudioTapIfNeeded(false);
    startLifecycleObservers();
}

void SystemAudioSupervisor::stop() {
    // Clearing the sink first makes isRunning() false, so recoveries already queued on the event
    // loop do nothing when their turn comes.
    sink_ = nullptr;
    tapRebuild_.cancel();
    stopLifecycleObservers();
    dropTap();
}

void SystemAudioSupervisor::dropTap() {
    if (!tap_) return;
    tap_->cleanup();
    tap_.reset();
}

// ---- the tap ----------------------------------------------------------------------

void SystemAudioSupervisor::startSystemAudioTapIfNeeded(bool assumeAudioHeard) {
    if (!tapTarget_ || !sink_) return;
    // Each tap gets its own watch, so the silence history of a replaced tap doesn't carry over.
    // The chunk callback shares ownership of it.
    auto watch = std::make_shared<TapWatch>();
    watch->watchdog.everHeardAudio = assumeAudioHeard;

    SystemAudioTap::Services services;
    services.server = &server_;
    services.clock = &clock_;
    services.makeConverter = makeConverter_;
    auto tap = std::make_unique<SystemAudioTap>(*tapTarget_, sessionStart_, services);
    // Counted up before the tap is opened, even if opening then fails, so a late stream failure or
    // first-audio note from an earlier tap no longer matches.
    const std::uint64_t generation = ++tapGeneration_;

    // These run on the tap's queue; stop() and rebuilds clean the tap up (which
    // drains its queue) before the supervisor or the tap goes away.
    tap->onConversionBreakdown = [this](const QString& detail) {
        diagnostic(QStringLiteral("system audio: conversion broke down (") + detail + QLatin1Char(')'));
        recover(CaptureDisruption::tapConversionBroke);
    };
    tap->onStreamFailed = [this, generation](const QString& detail) {
        // A stream the server ended delivers nothing more, so no silence
        // verdict would ever come: rebuild as after a breakdown.
        QMetaObject::invokeMethod(
            this,
            [this, generation, detail] {
                // Checked on the main thread when the call runs, not when it is posted: the tap
                // may have been replaced or the session stopped in between.
                if (generation != tapGeneration_ || !isRunning()) return;
                diagnostic(QStringLiteral("system audio: tap stream ended (") + detail + QLatin1Char(')'));
                scheduleTapRebuild(QStringLiteral("stream ended"), TapRebuildBudget::charge, kRebuildSettleSeconds);
            },
            Qt::QueuedConnection);
    };

    SystemAudioTap* raw = tap.get();
    // The callback gets its own copy of the sink, so the tap's queue never reads sink_, which
    // stop() clears on the main thread.
    ChunkSink sink = sink_;
    try {
        tap->start([this, watch, raw, generation, sink](const AudioChunk& chunk) {
            watchThemChunk(chunk, *watch, *raw, generation);
            if (sink) sink(chunk);
        });
    } catch (const SystemAudioTap::Failure& failure) {
        // tap_ stays empty and the session goes on without far-end audio. No retry is scheduled
        // here, but sink_ is still set, so a later disruption such as a wake or an output change
        // can try again.
        tap.reset();
        supervisorLog().error(QStringLiteral("system-audio tap failed for ") + tapTarget_->description() +
                              QStringLiteral(": ") + failure.description());
        diagnostic(QStringLiteral("system audio: tap failed (") + failure.description() + QLatin1Char(')'));
        reportDirectly(SystemAudioStatus::unavailable);
        return;
    }
    tap_ = std::move(tap);
    // This says that the tap opened, not that anything audible has arrived; the verdicts in
    // watchThemChunk() follow later.
    reportDirectly(SystemAudioStatus::capturing);
    diagnostic(QStringLiteral("system audio: tap started (") + tapTarget_->description() + QLatin1Char(')'));
    if (tap_->tapID() != 0 && tap_->aggregateID() != 0) {
        const QString summary = tap_->health().summary();
        supervisorLog().emit(QStringLiteral("tap health at start: ") + summary);
        diagnostic(QStringLiteral("system audio: tap health — ") + summary);
    }
}

void SystemAudioSupervisor::watchThemChunk(const AudioChunk& chunk, TapWatch& watch, SystemAudioTap& tap,
                                           std::uint64_t generation) {
    const auto verdict = watch.watchdog.observe(chunk.pcm);
    // The latch sits in the tap's watch, so noteFirstAudio() is queued once for each tap and not
    // for every audible chunk. It is posted because the rebuild count belongs to the main thread.
    if (watch.watchdog.heardAudioSinceInit && !watch.notedTapRecovery) {
        watch.notedTapRecovery = true;
        QMetaObject::invokeMethod(
            this, [this, generation] { noteFirstAudio(generation); }, Qt::QueuedConnection);
    }
    if (!verdict) return;
    switch (*verdict) {
    case TapSilenceWatchdog::Verdict::audioBack:
        supervisorLog().emit(QStringLiteral("system-audio signal recovered"));
        diagnostic(QStringLiteral("system audio: signal recovered"));
        publishSystemAudioStatus(SystemAudioStatus::capturing);
        break;
    case TapSilenceWatchdog::Verdict::wentQuiet: {
        // The answer only colours the log text, telling silence while another app has output open
        // from silence with nothing playing. Both cases lead to the same rebuild.
        const QString detail = AudioDiagnostics::isAnyProcessRenderingOutput(server_, ownProcessId_)
                                   ? QStringLiteral("some app had output IO open")
                                   : QStringLiteral("nothing had output IO open");
        supervisorLog().emit(QStringLiteral("system audio went quiet mid-session (") + detail + QLatin1Char(')'));
        diagnostic(QStringLiteral("system audio: went quiet mid-session (") + detail + QLatin1Char(')'));
        if (tap.tapID() != 0 && tap.aggregateID() != 0) {
            const QString summary = tap.health().summary();
            supervisorLog().emit(QStringLiteral("tap health at silence: ") + summary);
            diagnostic(QStringLiteral("system audio: tap health — ") + summary);
        }
        publishSystemAudioStatus(SystemAudioStatus::wentQuiet);
        recover(CaptureDisruption::tapWentQuiet);
        break;
    }
    // Unlike wentQuiet, this verdict only reports and asks for no rebuild.
    case TapSilenceWatchdog::Verdict::silent:
        supervisorLog().emit(QStringLiteral(
            "system audio: nothing heard yet (no audio playing, wrong output device, or permission denied)"));
        diagnostic(QStringLiteral(
            "system audio: nothing heard yet — no audio playing, wrong output device, or permission denied"));
        publishSystemAudioStatus(SystemAudioStatus::silent);
        break;
    }
}

void SystemAudioSupervisor::noteFirstAudio(std::uint64_t generation) {
    // Only the tap that heard the audio may restore the budget.
    if (generation != tapGeneration_ || !tap_) return;
    if (tap_->tapID() != 0 && tap_->aggregateID() != 0) {
        const QString summary = tap_->health().summary();
        supervisorLog().emit(QStringLiteral("tap health at first audio: ") + summary);
        diagnostic(QStringLiteral("system audio: tap health (audio flowing) — ") + summary);
    }
    // Audio proves that the rebuild worked. After three charged rebuilds the count is 3 and a
    // fourth would be refused; first audio sets it to 0, so the next breakdown has three attempts
    // again.
    if (tapRebuilds_ > 0) {
        tapRebuilds_ = 0;
        diagnostic(QStringLiteral("system audio: recovered — rebuild budget restored"));
    }
}

// ---- recovery ----------------------------------------------------------------------

void SystemAudioSupervisor::recover(CaptureDisruption disruption) {
    // Queued even when called on the main thread, so a tap is never torn down from inside the
    // callback that reported the trouble. On the tap's queue that would mean cleaning up the tap
    // from its own callback.
    QMetaObject::invokeMethod(
        this,
        [this, disruption] {
            if (!isRunning()) return;
            auto mic = [this](const QString& reason, double settle) {
                if (microphone.scheduleRebuild) microphone.scheduleRebuild(reason, settle);
            };
            switch (disruption) {
            case CaptureDisruption::systemWoke:
                // Both tracks were suspended for sleep, so both are brought back here. An output
                // change 0.2 s after waking asks for a rebuild at 0.5 s, which leaves the tap's
                // 1.5 s deadline standing.
                mic(QStringLiteral("woke from sleep"), kWakeSettleSeconds);
                scheduleTapRebuild(QStringLiteral("woke from sleep"), TapRebuildBudget::reset, kWakeSettleSeconds);
                break;
            case CaptureDisruption::defaultOutputChanged:
                scheduleTapRebuild(QStringLiteral("output device changed"), TapRebuildBudget::reset,
                                   kRebuildSettleSeconds);
                break;
            case CaptureDisruption::inputDeviceChanged:
                mic(QStringLiteral("input device changed"), kRebuildSettleSeconds);
                break;
            case CaptureDisruption::engineConfigurationChanged:
                mic(QStringLiteral("engine configuration change"), kRebuildSettleSeconds);
                break;
            case CaptureDisruption::tapWentQuiet:
                scheduleTapRebuild(QStringLiteral("mid-call silence"), TapRebuildBudget::charge, kRebuildSettleSeconds);
                break;
            case CaptureDisruption::tapConversionBroke:
                scheduleTapRebuild(QStringLiteral("conversion breakdown"), TapRebuildBudget::charge,
                                   kRebuildSettleSeconds);
                break;
            }
        },
        Qt::QueuedConnection);
}

void SystemAudioSupervisor::scheduleTapRebuild(const QString& reason, TapRebuildBudget budget, double settle) {
    if (!isRunning() || !tapTarget_) return;
    // A pending reset is never downgraded; a burst of charged requests keeps
    // the reason of its first request.
    if (budget == TapRebuildBudget::reset || !tapRebuild_.isPending()) {
        // For example, a pending "mid-call silence" with charge is overwritten by "output device
        // changed" with reset, and a "stream ended" that follows changes neither value.
        pendingTapBudget_ = budget;
        pendingTapReason_ = reason;
    }
    // Requested even when the reason and budget were kept, because a later request may still move
    // the deadline back.
    tapRebuild_.request(settle);
}

void SystemAudioSupervisor::performTapRebuild(const QString& reason, TapRebuildBudget budget) {
    if (!isRunning() || !tapTarget_) return;
    QString suffix;
    if (budget == TapRebuildBudget::reset) {
        if (tapRebuilds_ > 0)
            diagnostic(QStringLiteral("system audio: rebuild budget restored (") + reason + QLatin1Char(')'));
        tapRebuilds_ = 0;
    } else {
        // Charged rebuilds raise the count from 0 to 1, 2 and 3, logged as attempts 1/3 to 3/3;
        // the next finds 3 >= 3 and stops here. This ends the loop in which a tap goes quiet, is
        // rebuilt and goes quiet again.
        if (tapRebuilds_ >= maxTapRebuilds) {
            // The current tap, if any, stays in place.
            diagnostic(QStringLiteral("system audio: NOT rebuilding tap (") + reason + QStringLiteral(") — limit of ") +
                       QString::number(maxTapRebuilds) + QStringLiteral(" reached"));
            return;
        }
        ++tapRebuilds_;
        suffix = QStringLiteral(" (attempt ") + QString::number(tapRebuilds_) + QLatin1Char('/') +
                 QString::number(maxTapRebuilds) + QLatin1Char(')');
    }
    supervisorLog().emit(QStringLiteral("rebuilding the system-audio tap (") + reason + QLatin1Char(')') + suffix);
    diagnostic(QStringLiteral("system audio: rebuilding tap (") + reason + QLatin1Char(')') + suffix);
    // Reached only after the limit check, so a refused rebuild doesn't cost the session its
    // current tap. The old tap is cleaned up before the new one is opened, so the two never run
    // side by side.
    dropTap();
    startSystemAudioTapIfNeeded(true);
}

// ---- sleep, wake and the default output ---------------------------------------------

void SystemAudioSupervisor::startLifecycleObservers() {
    // Makes a repeated start() replace the connections; otherwise one sleep or wake signal would
    // be handled twice.
    stopLifecycleObservers();
    sleepConnection_ =
        connect(&sleepWake_, &platform::SleepWakeSignals::willSleep, this, [this] { suspendForSleep(); });
    wakeConnection_ = connect(&sleepWake_, &platform::SleepWakeSignals::didWake, this,
                              [this] { recover(CaptureDisruption::systemWoke); });
    // Sleep and wake are connected above this check because the microphone needs them even without
    // a tap target.
    if (!tapTarget_) return;
    outputDeviceObserver_ = std::make_unique<DefaultDeviceObserver>(DefaultDeviceObserver::Kind::output, server_);
    outputDeviceObserver_->start([this] {
        diagnostic(QStringLiteral("system audio: default output changed to ") + defaultOutputName());
        recover(CaptureDisruption::defaultOutputChanged);
    });
    // A restarted sound server ended our stream and may list its devices anew.
    serverConnectionListener_ = server_.subscribe(Facility::connection, this, [this](const ServerChange& change) {
        // Only the connection's return matters: while the server is away a new tap could not be
        // opened. The budget is reset, since a server restart is no failure of the tap.
        if (change.kind != ChangeKind::added || !isRunning()) return;
        supervisorLog().emit(QStringLiteral("sound server connection restored — rebuilding the system-audio tap"));
        scheduleTapRebuild(QStringLiteral("sound server restarted"), TapRebuildBudget::reset, kRebuildSettleSeconds);
    });
}

void SystemAudioSupervisor::stopLifecycleObservers() {
    // Disconnecting a default-constructed or already closed connection has no effect in Qt, so
    // this can run before the first start and more than once.
    disconnect(sleepConnection_);
    disconnect(wakeConnection_);
    if (outputDeviceObserver_) outputDeviceObserver_->stop();
    outputDeviceObserver_.reset();
    serverConnectionListener_.reset();
}

QString SystemAudioSupervisor::defaultOutputName() {
    const auto defaults = server_.defaults();
    if (!defaults) return QStringLiteral("an unreadable device");
    const auto sink = server_.sinkByName(defaults->sinkName);
    if (!sink) return QStringLiteral("an unreadable device");
    // Falls back to the sink's name when the server gives no description.
    return sink->description.isEmpty() ? sink->name : sink->description;
}

void SystemAudioSupervisor::suspendForSleep() {
    if (!isRunning()) return;
    supervisorLog().emit(QStringLiteral("system going to sleep — suspending capture"));
    diagnostic(QStringLiteral("system: going to sleep, suspending capture"));
    // The timer is cancelled first, so that no pending rebuild reopens a tap after the suspend.
    // sink_ is kept: isRunning() stays true, and recover(systemWoke) can rebuild both tracks after
    // waking.
    tapRebuild_.cancel();
    if (microphone.suspend) microphone.suspend();
    dropTap();
}

}  // namespace capture

#include "moc_SystemAudioSupervisor.cpp"  // meta-object code, compiled with this file
