/*
 * Chains one-shot clock waits: an expiry, or a wake past the deadline, arms the next wait and then
 * calls the callback. A nonzero timer_ means that a wait is pending, and deadline_ holds its
 * wall-clock end.
 */
#include "app/RepeatingTimer.h"

#include "platform/SleepWakeSignals.h"

namespace app {

RepeatingTimer::RepeatingTimer(core::Clock& clock, std::int64_t intervalMs, std::function<void()> fire,
                               platform::SleepWakeSignals* wake, QObject* parent)
    : QObject(parent),
      clock_(clock),
      intervalMs_(intervalMs),
      fire_(std::move(fire)) {
    if (wake) wakeConnection_ = connect(wake, &platform::SleepWakeSignals::didWake, this, [this] { onWake(); });
}

RepeatingTimer::~RepeatingTimer() { stop(); }

void RepeatingTimer::start() {
    stop();
    arm();
}

void RepeatingTimer::stop() {
    if (timer_ == 0) return;
    clock_.cancel(timer_);
    timer_ = 0;
}

void RepeatingTimer::arm() {
    deadline_ = clock_.now().addingSeconds(double(intervalMs_) / 1000.0);
    timer_ = clock_.schedule(intervalMs_, this, [this] {
        timer_ = 0;
        fireAndRearm();
    });
}

void RepeatingTimer::fireAndRearm() {
    arm();  // first, so a firing that stops the timer stays stopped
    if (fire_) fire_();
}

void RepeatingTimer::onWake() {
    // A wait of 60000 ms armed at 12:00:00 is left alone by a wake at 12:00:40; a wake at 12:05:00
    // fires once, not five times.
    if (timer_ == 0 || clock_.now() < deadline_) return;
    clock_.cancel(timer_);
    timer_ = 0;
    fireAndRearm();
}

}  // namespace app
