#pragma once
// Internal to PulseMicUsageMonitor: the detector's state and rules. It lives on
// the monitor's thread and is only ever called there; what it reports leaves
// through the two posting functions, in the order it was raised.
#include "core/Clock.h"
#include "meetings/AudioProcess.h"
#include "meetings/MeetingDetector.h"
#include "meetings/MeetingEndTracker.h"
#include "meetings/MicUsageTracker.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace meetings {

class MicUsageEngine final : public QObject {
public:
    static constexpr std::int64_t kIdleDebounceMs = 4000;
    static constexpr std::int64_t kEndPollMs = 2500;

    struct Services {
        platform::audio::SoundServer* server = nullptr;
        core::Clock* clock = nullptr;
        std::optional<qint64> ownPid;
        QString ownBundleID;
        // Runs a callback on the main thread.
        std::function<void(std::function<void()>)> post;
        // The same for a callback of the end watch `generation`; dropped on
        // arrival once that watch was cancelled or replaced.
        std::function<void(std::uint64_t generation, std::function<void()>)> postForWatch;
    };

    explicit MicUsageEngine(Services services);
    ~MicUsageEngine() override;

    void start(MeetingDetector::DetectHandler onDetect);
    void stop();
    void setIdleHandler(MeetingDetector::IdleHandler onSourceIdle) { onSourceIdle_ = std::move(onSourceIdle); }
    void watchEnd(std::uint64_t generation, MeetingDetector::DiagnosticHandler onDiagnostic,
                  std::function<void()> onEnded, std::function<void()> onResumed);
    void stopWatchingEnd();
    // Drops the subscription and every timer; called before the engine goes away.
    void shutdown();

private:
    struct EndWatch {
        std::uint64_t generation = 0;
        MeetingEndTracker tracker;
        MeetingDetector::DiagnosticHandler onDiagnostic;
        std::function<void()> onEnded;
        std::function<void()> onResumed;
        std::optional<bool> lastAggregateActive;
        std::int64_t armedAtMs = 0;
        std::int64_t dueMs = 0;  // the beat the pending poll belongs to
        core::Clock::TimerId timer = 0;
    };

    std::vector<AudioProcess> readProcesses();
    void handleChange(const platform::audio::ServerChange& change);
    void scheduleReread();
    void processListChanged(const std::vector<AudioProcess>& processes);
    void inputChanged(const AudioProcess& process);
    void fire(const AudioProcess& process, bool wasAlreadyCapturing);
    void reportIdleIfLast(const ProcessKey& process);
    void scheduleEndPoll();
    void pollEnd();

    Services services_;
    bool running_ = false;
    MeetingDetector::DetectHandler onDetect_;
    MeetingDetector::IdleHandler onSourceIdle_;
    CaptureOwnership ownership_;
    std::map<QString, std::uint64_t> idleGeneration_;  // by canonical application id
    std::set<core::Clock::TimerId> idleTimers_;
    MicUsageTracker tracker_;
    std::set<ProcessKey> known_;  // processes whose changes are followed
    platform::audio::Subscription subscription_;
    bool rereadPending_ = false;
    std::optional<EndWatch> endWatch_;
};

}  // namespace meetings
