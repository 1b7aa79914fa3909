#pragma once
// The one clock of the program: wall time, a continuous (monotonic) time, and
// timers. Code that waits or stamps takes a Clock so tests can use VirtualClock.
#include "core/Date.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace core {

class Clock {
public:
    using TimerId = std::uint64_t;
    virtual ~Clock() = default;

    virtual Date now() const = 0;                  // wall clock
    virtual std::int64_t monotonicMs() const = 0;  // continuous, never goes back

    // Calls `fn` once after `delayMs` on the thread of `context` (which must
    // have an event loop); nothing happens if `context` is gone by then.
    virtual TimerId schedule(std::int64_t delayMs, QObject* context, std::function<void()> fn) = 0;
    virtual void cancel(TimerId id) = 0;

    // The process-wide real clock.
    static Clock& system();

    // co_await clock.sleep(ms, context) inside a QCoro task.
    struct SleepAwaiter {
        Clock& clock;
        std::int64_t ms;
        QObject* context;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            clock.schedule(ms, context, [h] { h.resume(); });
        }
        void await_resume() const noexcept {}
    };
    SleepAwaiter sleep(std::int64_t ms, QObject* context) { return SleepAwaiter{*this, ms, context}; }
};

class SystemClock final : public Clock {
public:
    Date now() const override;
    std::int64_t monotonicMs() const override;
    TimerId schedule(std::int64_t delayMs, QObject* context, std::function<void()> fn) override;
    void cancel(TimerId id) override;

private:
    std::mutex mutex_;
    TimerId next_ = 1;
    std::map<TimerId, QPointer<QObject>> timers_;
};

// A clock that moves only when told to; timers fire in due order inside advance().
// Its times may be read from any thread (capture threads stamp with them);
// timers and advance() belong to the main thread.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(Date start = Date(700000000.0)) : now_(start) {}

    Date now() const override { return now_.load(); }
    std::int64_t monotonicMs() const override { return monoMs_.load(); }
    TimerId schedule(std::int64_t delayMs, QObject* context, std::function<void()> fn) override;
    void cancel(TimerId id) override;

    // Moves both times forward, firing due timers in order (each sees its own due time).
    void advance(std::int64_t ms);
    // Moves only the wall clock (e.g. a system clock change or time asleep).
    void setNow(Date d) { now_.store(d); }
    std::size_t pendingTimers() const { return timers_.size(); }

private:
    struct Timer {
        std::int64_t dueMs;
        TimerId id;
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> fn;
    };
    std::atomic<Date> now_;
    std::atomic<std::int64_t> monoMs_{0};
    TimerId next_ = 1;
    std::map<std::pair<std::int64_t, TimerId>, Timer> timers_;
};

}  // namespace core
