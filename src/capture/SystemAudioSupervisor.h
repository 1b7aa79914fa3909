#pragma once
// The system-audio half of a recording's capture: starts the tap, watches the
// far-end chunks for digital silence, rebuilds the tap after mid-call silence,
// a conversion breakdown or a lost stream (at most maxTapRebuilds in a row),
// coalesces bursts of disruptions into one rebuild, suspends on sleep and
// rebuilds after waking, and follows the default output.
//
// It also dispatches the microphone's disruptions (recover()), through the
// `microphone` hooks the capture sets; the microphone engine itself is the
// capture's. Lives on the main thread; chunks are watched on the tap's queue.
#include "capture/CaptureProvider.h"
#include "capture/CaptureStatus.h"
#include "capture/DefaultDeviceObserver.h"
#include "capture/RebuildCoalescer.h"
#include "capture/SystemAudioTap.h"
#include "capture/TapSilenceWatchdog.h"
#include "core/Clock.h"
#include "platform/SleepWakeSignals.h"
#include "platform/audio/SoundServer.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace capture {

// What the supervisor talks to; unset members are the real ones.
struct SystemAudioSupervisorServices {
    platform::audio::SoundServer* server = nullptr;   // the shared server when unset
    core::Clock* clock = nullptr;                     // the system clock when unset
    platform::SleepWakeSignals* sleepWake = nullptr;  // logind when unset
    std::optional<qint64> ownProcessId;               // left out of "who is playing"
    TapConverterFactory makeConverter;                // for the taps; CaptureConverter when unset
};

class SystemAudioSupervisor final : public QObject {
    Q_OBJECT

public:
    static constexpr int maxTapRebuilds = 3;

    using ChunkSink = CaptureProvider::ChunkSink;

    using Services = SystemAudioSupervisorServices;

    // What recovery asks of the microphone side; called on the main thread.
    struct Microphone {
        std::function<void(const QString& reason, double settleSeconds)> scheduleRebuild;
        // Going to sleep: cancel a pending rebuild and tear the engine down.
        std::function<void()> suspend;
    };

    // Without a tap target there is no far-end track: no tap, no output
    // observer, tap rebuilds ignored; the microphone rows still work.
    SystemAudioSupervisor(std::optional<SystemAudioTapTarget> tapTarget, Services services = {},
                          QObject* parent = nullptr);
    ~SystemAudioSupervisor() override;

    // Main thread, except where the capture's own callbacks say otherwise:
    // diagnostics of the silence verdicts come from the tap's queue.
    std::function<void(SystemAudioStatus)> onSystemAudioStatus;  // always main thread
    std::function<void(const QString&)> onDiagnostic;
    Microphone microphone;

    // Starts the tap (if there is a target) and the sleep, wake and output
    // observers. `sessionStart`: continuous-clock seconds of the capture's start.
    void start(ChunkSink sink, double sessionStart);
    // Cancels pending work and cleans up the tap; safe to call more than once.
    void stop();
    // A disruption of either track; any thread.
    void recover(CaptureDisruption disruption);

    bool isRunning() const { return static_cast<bool>(sink_); }
    const std::optional<SystemAudioTapTarget>& tapTarget() const { return tapTarget_; }
    int tapRebuilds() const { return tapRebuilds_; }
    const SystemAudioTap* tap() const { return tap_.get(); }

private:
    // The watchdog of one tap, touched only on that tap's queue.
    struct TapWatch {
        TapSilenceWatchdog watchdog;
        bool notedTapRecovery = false;
    };

    void diagnostic(const QString& text);
    void publishSystemAudioStatus(SystemAudioStatus status);
    void reportDirectly(SystemAudioStatus status);

    void startSystemAudioTapIfNeeded(bool assumeAudioHeard);
    void watchThemChunk(const AudioChunk& chunk, TapWatch& watch, SystemAudioTap& tap, std::uint64_t generation);
    void noteFirstAudio(std::uint64_t generation);
    void scheduleTapRebuild(const QString& reason, TapRebuildBudget budget, double settle);
    void performTapRebuild(const QString& reason, TapRebuildBudget budget);
    void dropTap();

    void startLifecycleObservers();
    void stopLifecycleObservers();
    void suspendForSleep();
    QString defaultOutputName();

    const std::optional<SystemAudioTapTarget> tapTarget_;
    platform::audio::SoundServer& server_;
    core::Clock& clock_;
    platform::SleepWakeSignals& sleepWake_;
    const qint64 ownProcessId_;
    SystemAudioTap::ConverterFactory makeConverter_;

    ChunkSink sink_;  // present exactly while running
    double sessionStart_ = 0;
    std::unique_ptr<SystemAudioTap> tap_;
    std::uint64_t tapGeneration_ = 0;  // callbacks of earlier taps are recognised by it
    int tapRebuilds_ = 0;
    RebuildCoalescer tapRebuild_;
    TapRebuildBudget pendingTapBudget_ = TapRebuildBudget::charge;
    QString pendingTapReason_;

    QMetaObject::Connection sleepConnection_;
    QMetaObject::Connection wakeConnection_;
    std::unique_ptr<DefaultDeviceObserver> outputDeviceObserver_;
    platform::audio::Subscription serverConnectionListener_;
};

}  // namespace capture
