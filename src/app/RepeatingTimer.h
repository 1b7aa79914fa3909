#pragma once
// A timer on core::Clock that fires every interval until it goes. The clock's
// waits do not count time asleep, so after a wake it looks at the wall clock:
// when its deadline passed during the sleep it fires at once and starts its
// interval again. Main thread only.
#include "core/Clock.h"
#include "core/Date.h"

#include <QMetaObject>
#include <QObject>

#include <cstdint>
#include <functional>

namespace platform {
class SleepWakeSignals;
}

namespace app {

class RepeatingTimer final : public QObject {
public:
    // `wake` may be null (no wake re-check); it must outlive the timer.
    RepeatingTimer(core::Clock& clock, std::int64_t intervalMs, std::function<void()> fire,
                   platform::SleepWakeSignals* wake, QObject* parent = nullptr);
    ~RepeatingTimer() override;
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    // The first firing comes one interval from now.
    void start();
    void stop();
    bool isRunning() const { return timer_ != 0; }
    std::int64_t intervalMs() const { return intervalMs_; }

private:
    void arm();
    void fireAndRearm();
    void onWake();

    core::Clock& clock_;
    const std::int64_t intervalMs_;
    std::function<void()> fire_;
    core::Clock::TimerId timer_ = 0;
    core::Date deadline_;
    QMetaObject::Connection wakeConnection_;
};

}  // namespace app
