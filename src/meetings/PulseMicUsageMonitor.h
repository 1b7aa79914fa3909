#pragma once
// The meeting detector over the sound server: it watches which client
// processes record a microphone and reports meeting applications and browsers
// that start (detections), stop (idle reports after 4 s), and, while the end
// watch is armed, whether any of them still holds the microphone.
//
// Its state lives on a thread of its own, "ai.quillmere.mic-usage-monitor",
// because sound-server queries block for up to 3 s. The public operations may
// be called from any thread and only queue work there. Callbacks run on the
// thread that made the monitor (the main thread), in the order they were
// raised. docs/meeting-detection.md describes the process model.
#include "core/Clock.h"
#include "meetings/MeetingDetector.h"
#include "platform/audio/SoundServer.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <optional>

class QThread;

namespace meetings {

class MicUsageEngine;

class PulseMicUsageMonitor final : public QObject, public MeetingDetector {
public:
    static constexpr const char* kThreadName = "ai.quillmere.mic-usage-monitor";

    struct Options {
        platform::audio::SoundServer* server = nullptr;  // default: SoundServer::shared()
        core::Clock* clock = nullptr;                    // default: Clock::system()
        std::optional<qint64> ownPid;                    // default: this process
        QString ownBundleID = QStringLiteral("ai.quillmere");
        // Runs the state on the caller's thread instead (tests with a virtual clock).
        bool onCallerThread = false;
    };

    PulseMicUsageMonitor();
    explicit PulseMicUsageMonitor(Options options);
    ~PulseMicUsageMonitor() override;

    void start(DetectHandler onDetect) override;
    void stop() override;
    void watchSourceIdle(IdleHandler onSourceIdle) override;
    void watchEnd(DiagnosticHandler onDiagnostic, std::function<void()> onEnded,
                  std::function<void()> onResumed) override;
    void stopWatchingEnd() override;

private:
    void onEngine(std::function<void(MicUsageEngine&)> work);

    QThread* thread_ = nullptr;
    MicUsageEngine* engine_ = nullptr;
    std::atomic<std::uint64_t> nextWatch_{0};
    // The end watch whose callbacks are still wanted; 0 when none is armed.
    std::shared_ptr<std::atomic<std::uint64_t>> liveWatch_;
};

}  // namespace meetings
