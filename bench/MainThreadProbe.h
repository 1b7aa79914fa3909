#pragma once
// What benchmarks of the window's thread share: a probe of how long queued
// calls wait on the main thread, running the event loop until something is
// done, and the machine's load.
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace benchsupport {

using SteadyClock = std::chrono::steady_clock;

inline double msSince(SteadyClock::time_point since, SteadyClock::time_point until = SteadyClock::now()) {
    return std::chrono::duration<double, std::milli>(until - since).count();
}

// Posts a time-stamped queued call to the main thread every 2 ms and keeps the
// longest time one waited to be run.
class StallProbe {
public:
    StallProbe() {
        thread_ = std::thread([this] {
            while (running_) {
                const SteadyClock::time_point posted = SteadyClock::now();
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [this, posted] {
                        // Calls posted before the window opened measure what came before it.
                        if (!measuring_ || posted < openedAt_) return;
                        const double waited = msSince(posted);
                        if (waited > longest_) {
                            longest_ = waited;
                            longestAt_ = msSince(openedAt_, posted) / 1000.0;
                        }
                        ++delivered_;
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~StallProbe() {
        running_ = false;
        thread_.join();
    }
    // Main thread: starts a new window of measurement.
    void begin() {
        openedAt_ = SteadyClock::now();
        longest_ = 0;
        delivered_ = 0;
        measuring_ = true;
    }
    void end() { measuring_ = false; }
    double longestMs() const { return longest_; }
    // Seconds into the window at which the longest wait began.
    double longestAt() const { return longestAt_; }
    int delivered() const { return delivered_; }

private:
    std::atomic<bool> running_{true};
    std::thread thread_;
    bool measuring_ = false;  // main thread only
    SteadyClock::time_point openedAt_;
    double longest_ = 0;
    double longestAt_ = 0;
    int delivered_ = 0;
};

// Runs the event loop until `done`, checking it whenever the loop wakes and at
// least every 10 ms.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    const SteadyClock::time_point start = SteadyClock::now();
    while (!done()) {
        if (msSince(start) > timeoutMs) return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The one-minute load average, -1 when unknown.
inline double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace benchsupport
