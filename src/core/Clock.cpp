#include "core/Clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <memory>

namespace core {

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

Date SystemClock::now() const { return Date::now(); }

std::int64_t SystemClock::monotonicMs() const {
    // CLOCK_BOOTTIME keeps counting through sleep, like a continuous clock.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Clock::TimerId SystemClock::schedule(std::int64_t delayMs, QObject* context, std::function<void()> fn) {
    QObject* target = context ? context : QCoreApplication::instance();
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    if (target && target->thread() != timer->thread()) timer->moveToThread(target->thread());
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = next_++;
        timers_[id] = timer;
    }
    QPointer<QObject> guard(context);
    bool hasContext = context != nullptr;
    auto firing = std::make_shared<bool>(false);  // only touched on the timer's thread
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, guard, hasContext, firing, fn = std::move(fn)] {
        // A timer cancelled after it fell due (its timeout already pending) is
        // gone from the map: its callback must not run.
        bool cancelled;
        {
            std::lock_guard lock(mutex_);
            cancelled = timers_.erase(id) == 0;
        }
        timer->deleteLater();
        if (cancelled || (hasContext && !guard)) return;
        *firing = true;
        fn();
        *firing = false;
    });
    // With its context the timer goes at once, not later: a context deleted as
    // its thread ends would leave a later deletion undone, and the timer and its
    // callback with it. Only a callback that deletes its own context leaves the
    // timer to the deletion its timeout has already asked for.
    if (context)
        QObject::connect(context, &QObject::destroyed, timer, [this, id, timer, firing] {
            {
                std::lock_guard lock(mutex_);
                timers_.erase(id);
            }
            if (!*firing) delete timer;
        });
    QMetaObject::invokeMethod(
        timer, [timer, delayMs] { timer->start(int(std::max<std::int64_t>(0, delayMs))); }, Qt::QueuedConnection);
    return id;
}

void SystemClock::cancel(TimerId id) {
    QPointer<QObject> timer;
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        timer = it->second;
        timers_.erase(it);
    }
    if (timer)
        QMetaObject::invokeMethod(
            timer, [t = timer.data()] { t->deleteLater(); }, Qt::QueuedConnection);
}

Clock::TimerId VirtualClock::schedule(std::int64_t delayMs, QObject* context, std::function<void()> fn) {
    TimerId id = next_++;
    std::int64_t due = monoMs_.load() + std::max<std::int64_t>(0, delayMs);
    timers_.emplace(std::make_pair(due, id),
                    Timer{due, id, QPointer<QObject>(context), context != nullptr, std::move(fn)});
    return id;
}

void VirtualClock::cancel(TimerId id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.id == id) {
            timers_.erase(it);
            return;
        }
}

void VirtualClock::advance(std::int64_t ms) {
    // Both times move together; a reader on another thread may see one step ahead of the other.
    auto moveTo = [this](std::int64_t mono) {
        now_.store(now_.load().addingSeconds(double(mono - monoMs_.load()) / 1000.0));
        monoMs_.store(mono);
    };
    const std::int64_t target = monoMs_.load() + ms;
    while (!timers_.empty() && timers_.begin()->first.first <= target) {
        Timer t = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        moveTo(t.dueMs);
        if (t.hasContext && !t.context) continue;
        t.fn();
    }
    moveTo(target);
}

}  // namespace core
