#pragma once
// A scripted detector for demonstrations and for working on the prompt flow
// without a real call: a detection at once and then every 20 s, cycling
// through Zoom, Slack and FaceTime, and a meeting end 45 s after the end
// watch is armed. Chosen when QUILLMERE_SIMULATE_DETECTION is set. Runs on the
// thread that made it.
#include "core/Clock.h"
#include "meetings/MeetingDetector.h"

#include <QObject>

#include <vector>

namespace meetings {

class SimulatedMeetingDetector final : public QObject, public MeetingDetector {
public:
    static constexpr std::int64_t kDetectionIntervalMs = 20000;
    static constexpr std::int64_t kEndAfterMs = 45000;
    static constexpr const char* kEnvironmentVariable = "QUILLMERE_SIMULATE_DETECTION";

    explicit SimulatedMeetingDetector(core::Clock& clock = core::Clock::system());
    ~SimulatedMeetingDetector() override;

    // Whether the environment asks for this detector (present with any value).
    static bool isRequested();
    static const std::vector<MeetingApp>& script();

    // Raises the first detection before returning. A start while running is ignored.
    void start(DetectHandler onDetect) override;
    void stop() override;
    void watchSourceIdle(IdleHandler) override {}  // never reports an idle source
    void watchEnd(DiagnosticHandler onDiagnostic, std::function<void()> onEnded,
                  std::function<void()> onResumed) override;
    void stopWatchingEnd() override;

private:
    void raise();
    void scheduleNext();

    core::Clock& clock_;
    DetectHandler onDetect_;
    std::optional<core::Clock::TimerId> timer_;
    std::optional<core::Clock::TimerId> endTimer_;
    int index_ = 0;
};

}  // namespace meetings
