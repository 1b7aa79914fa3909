#pragma once
// What benchmarks of the window's thread share: a probe of how long queued
// calls wait on the main thread, running the event loop until something is
// done, and the machine's load.
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <execinfo.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <utility>
#include <vector>

namespace benchsupport {

using SteadyClock = std::chrono::steady_clock;

inline double msSince(SteadyClock::time_point since, SteadyClock::time_point until = SteadyClock::now()) {
    return std::chrono::duration<double, std::milli>(until - since).count();
}

// The calling thread's CPU time so far.
inline double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// What the main thread is doing, sampled from another thread: its scheduler
// state and its stack, taken by a signal it handles. For naming what runs in
// a stall; the benchmark's figures are taken without it.
class MainThreadSampler {
public:
    // Main thread.
    MainThreadSampler() : thread_(pthread_self()), tid_(pid_t(syscall(SYS_gettid))) {
        void* warm[1];
        backtrace(warm, 1);  // loads the unwinder outside the handler
        struct sigaction action = {};
        action.sa_handler = &MainThreadSampler::onSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGURG, &action, nullptr);
    }
    // Any other thread: writes one sample to stderr.
    void sample(const char* why) {
        const std::string state = schedulerState();
        frameCount().store(-1);
        pthread_kill(thread_, SIGURG);
        const SteadyClock::time_point asked = SteadyClock::now();
        while (frameCount().load() < 0 && msSince(asked) < 50) std::this_thread::yield();
        std::fprintf(stderr, "--- main thread sample: %s; %s\n", why, state.c_str());
        const int n = frameCount().load();
        if (n > 0) backtrace_symbols_fd(frames().data(), n, STDERR_FILENO);
    }

private:
    static std::atomic<int>& frameCount() {
        static std::atomic<int> count{0};
        return count;
    }
    static std::array<void*, 64>& frames() {
        static std::array<void*, 64> held{};
        return held;
    }
    static void onSignal(int) { frameCount().store(backtrace(frames().data(), int(frames().size()))); }

    // The state letter and the context switches of /proc.
    std::string schedulerState() const {
        std::ifstream status("/proc/self/task/" + std::to_string(tid_) + "/status");
        std::string line, out;
        while (std::getline(status, line))
            if (line.rfind("State:", 0) == 0 || line.rfind("voluntary", 0) == 0 || line.rfind("nonvoluntary", 0) == 0)
                out += line + "  ";
        // The host's steal time, in ticks, for a vCPU taken away.
        std::ifstream stat("/proc/stat");
        if (std::getline(stat, line)) out += "cpu: " + line;
        return out;
    }

    pthread_t thread_;
    pid_t tid_;
};

// Names the main thread's work between two events: on each event it reads the
// thread's CPU time, and when more than the limit went by since the one
// before, it writes that event's receiver and type to stderr. Slow events of
// the main thread, for naming what a stall's CPU was; figures are taken
// without it.
class SlowEventLog : public QObject {
public:
    // Main thread.
    explicit SlowEventLog(double limitMs) : limitMs_(limitMs), opened_(SteadyClock::now()) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~SlowEventLog() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        const double now = threadCpuMs();
        if (now - lastCpuMs_ > limitMs_ && lastType_ != 0)
            std::fprintf(stderr,
                         "--- main thread worked %.3f ms (CPU) from %s event %d, %.3f s after the probe started\n",
                         now - lastCpuMs_, lastClass_, lastType_, msSince(opened_, lastAt_) / 1000.0);
        lastCpuMs_ = now;
        lastAt_ = SteadyClock::now();
        lastClass_ = receiver ? receiver->metaObject()->className() : "?";
        lastType_ = int(event->type());
        return false;
    }

private:
    double limitMs_;
    SteadyClock::time_point opened_;
    SteadyClock::time_point lastAt_;
    double lastCpuMs_ = 0;
    const char* lastClass_ = "?";
    int lastType_ = 0;
};

// What the main thread went through between the call before the longest wait
// and that wait's call: its CPU time, page faults, and the times it slept
// (voluntary) or lost its core (involuntary). The probe's own longest gap
// between two posts tells a stall of the whole process or machine (the probe
// thread did not run either) from one of the main thread.
struct StallCause {
    double spanMs = 0;
    double cpuMs = 0;
    long minorFaults = 0;
    long majorFaults = 0;
    long voluntarySwitches = 0;
    long involuntarySwitches = 0;
};

// Posts a time-stamped queued call to the main thread every 2 ms and keeps the
// longest time one waited to be run. With QUILLMERE_BENCH_STALL_STACKS=<ms>,
// a call waiting longer than that has the main thread's stack written to
// stderr every 2 ms until it runs; with QUILLMERE_BENCH_SLOW_EVENTS_US=<us>,
// every event after which the main thread worked longer than that is named.
class StallProbe {
public:
    StallProbe() {
        if (const int ms = qEnvironmentVariableIntValue("QUILLMERE_BENCH_SLOW_EVENTS_US"); ms > 0)
            slowEvents_ = std::make_unique<SlowEventLog>(ms / 1000.0);
        if (const int ms = qEnvironmentVariableIntValue("QUILLMERE_BENCH_STALL_STACKS"); ms > 0) {
            sampleAfterMs_ = ms;
            sampler_ = std::make_unique<MainThreadSampler>();
        }
        thread_ = std::thread([this] {
            SteadyClock::time_point lastPost = SteadyClock::now();
            while (running_) {
                const SteadyClock::time_point posted = SteadyClock::now();
                if (measuring_ && lastPost >= openedAt_.load() && msSince(lastPost, posted) > longestGap_) {
                    longestGap_ = msSince(lastPost, posted);
                    longestGapAt_ = msSince(openedAt_.load(), lastPost) / 1000.0;
                }
                lastPost = posted;
                const long sequence = ++posted_;
                postedAt_[std::size_t(sequence) % postedAt_.size()] = posted;
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [this, posted, sequence] {
                        ran_ = sequence;
                        const SteadyClock::time_point now = SteadyClock::now();
                        rusage usage{};
                        getrusage(RUSAGE_THREAD, &usage);
                        const rusage before = std::exchange(lastUsage_, usage);
                        const SteadyClock::time_point since = std::exchange(lastDelivered_, now);
                        // Calls posted before the window opened measure what came before it.
                        if (!measuring_ || posted < openedAt_.load()) return;
                        const double waited = msSince(posted, now);
                        waits_.push_back(waited);
                        if (waited > longest_) {
                            longest_ = waited;
                            longestAt_ = msSince(openedAt_.load(), posted) / 1000.0;
                            cause_ = StallCause{msSince(since, now),
                                                cpuMs(usage) - cpuMs(before),
                                                usage.ru_minflt - before.ru_minflt,
                                                usage.ru_majflt - before.ru_majflt,
                                                usage.ru_nvcsw - before.ru_nvcsw,
                                                usage.ru_nivcsw - before.ru_nivcsw};
                        }
                        ++delivered_;
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                if (sampler_ && measuring_ && ran_ < posted_) {
                    const long waiting = ran_ + 1;
                    const double waited = msSince(postedAt_[std::size_t(waiting) % postedAt_.size()]);
                    if (waited > sampleAfterMs_) {
                        const std::string why = "a call waiting " + std::to_string(waited) + " ms, " +
                                                std::to_string(msSince(openedAt_.load()) / 1000.0) + " s in";
                        sampler_->sample(why.c_str());
                    }
                }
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
        cause_ = {};
        waits_.clear();
        // Room for a long window up front: growing the record on the main
        // thread (its 8,193rd call comes about 19 s in) would be a stall of
        // the probe's own making.
        waits_.reserve(kReservedWaits);
        longestGap_ = 0;
        longestGapAt_ = 0;
        delivered_ = 0;
        measuring_ = true;
    }
    void end() { measuring_ = false; }
    double longestMs() const { return longest_; }
    // Seconds into the window at which the longest wait began.
    double longestAt() const { return longestAt_; }
    int delivered() const { return delivered_; }
    // How many calls waited longer than `ms`: one long wait among thousands
    // is a hiccup, many are a pattern.
    int waitsOver(double ms) const {
        return int(std::count_if(waits_.begin(), waits_.end(), [ms](double w) { return w > ms; }));
    }
    // The wait that `share` (0–1) of the calls did not exceed.
    double waitQuantile(double share) const {
        if (waits_.empty()) return 0;
        std::vector<double> sorted = waits_;
        const auto at = sorted.begin() + std::ptrdiff_t(share * double(sorted.size() - 1));
        std::nth_element(sorted.begin(), at, sorted.end());
        return *at;
    }
    // What the main thread went through around the longest wait.
    const StallCause& longestCause() const { return cause_; }
    // The probe thread's longest gap between two posts, and when it began.
    double longestProbeGapMs() const { return longestGap_; }
    double longestProbeGapAt() const { return longestGapAt_; }

private:
    static double cpuMs(const rusage& u) {
        return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec)) /
               1000.0;
    }

    static constexpr std::size_t kReservedWaits = 1 << 17;  // over 4 minutes of calls

    std::atomic<bool> running_{true};
    std::thread thread_;
    std::atomic<bool> measuring_ = false;  // written by the main thread
    std::atomic<SteadyClock::time_point> openedAt_;
    std::unique_ptr<MainThreadSampler> sampler_;
    std::unique_ptr<SlowEventLog> slowEvents_;
    double sampleAfterMs_ = 0;
    std::atomic<long> posted_{0};
    std::atomic<long> ran_{0};
    std::array<SteadyClock::time_point, 1024> postedAt_{};  // by sequence; read only for calls not yet run
    double longest_ = 0;
    double longestAt_ = 0;
    StallCause cause_;                       // main thread
    std::vector<double> waits_;              // main thread; every call's wait in the window
    rusage lastUsage_{};                     // main thread
    SteadyClock::time_point lastDelivered_;  // main thread
    std::atomic<double> longestGap_{0};
    std::atomic<double> longestGapAt_{0};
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
