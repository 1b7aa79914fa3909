// How long a meeting client waits to be noticed: from its recording stream
// appearing on the sound server, as a bare libpulse subscriber in this program
// sees it, to the detection arriving on the main thread. Needs the test
// services' sound server:
//   scripts/with-test-services.sh build/bench/meeting_detect_bench
// The counter "median_ms" is the median over the iterations.
#include "meetings/PulseMicUsageMonitor.h"

#include "EventWait.h"
#include "QtBenchmarkMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <pulse/pulseaudio.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace {

// Both ends of the measurement use this steady clock, so their difference holds across threads and
// can't jump with the wall clock. An integer fits an atomic, and 0 is left free to mean "not seen
// yet".
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stamps the arrival of every new source output.
class Stamper {
public:
    Stamper() {
        loop_ = pa_threaded_mainloop_new();
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "meeting-detect-bench");
        // Wakes the wait below on every state change; without the signal the constructor would
        // sleep on after the connection is up.
        pa_context_set_state_callback(
            context_,
            [](pa_context*, void* self) { pa_threaded_mainloop_signal(static_cast<Stamper*>(self)->loop_, 0); }, this);
        pa_context_set_subscribe_callback(
            context_,
            [](pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* self) {
                // The type packs the facility and the kind of event into one number. NEW has the
                // value 0, so it can't be tested as a bit: each part is masked and compared.
                // Changes and removals of a stream leave the stamp alone.
                if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT &&
                    (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW)
                    static_cast<Stamper*>(self)->stamp_.store(nowNs());
            },
            this);
        // Taken before the loop's thread starts, so no callback runs until the wait below lets go
        // of the lock.
        pa_threaded_mainloop_lock(loop_);
        pa_threaded_mainloop_start(loop_);
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        // The wait gives up the lock while it sleeps. A failed or terminated context is no longer
        // good, which ends the loop when no server answers.
        while (pa_context_get_state(context_) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            pa_threaded_mainloop_wait(loop_);
        ready_ = pa_context_get_state(context_) == PA_CONTEXT_READY;
        if (ready_)
            if (pa_operation* op = pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT, nullptr, nullptr))
                pa_operation_unref(op);
        pa_threaded_mainloop_unlock(loop_);
    }
    ~Stamper() {
        // Stopping joins the loop's thread, so the calls after it need no lock and no callback can
        // reach a half-destroyed object.
        pa_threaded_mainloop_stop(loop_);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_free(loop_);
    }
    bool ready() const { return ready_; }
    void reset() { stamp_.store(0); }
    std::int64_t stamp() const { return stamp_.load(); }

private:
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
    // Written on the loop's thread, read on the main thread; 0 until a stream appears after
    // reset().
    std::atomic<std::int64_t> stamp_{0};
};

void detectLatency(benchmark::State& state) {
    QTemporaryDir dir;
    const QString zoom = dir.filePath(QStringLiteral("zoom"));
    // The copy makes the recording client a process whose executable is called zoom.
    QFile::copy(QStringLiteral("/usr/bin/pacat"), zoom);
    QFile::setPermissions(zoom, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    Stamper stamper;
    if (!stamper.ready()) {
        state.SkipWithError("no sound server: run inside scripts/with-test-services.sh");
        return;
    }
    // Declared before the monitor, so it outlives the callback that refers to it.
    std::atomic<std::int64_t> detected{0};
    meetings::PulseMicUsageMonitor monitor;
    monitor.start([&](const meetings::DetectedMeeting&) { detected.store(nowNs()); });
    benchsupport::runEventsFor(300);

    std::vector<double> latenciesMs;
    for (auto _ : state) {
        // Both stamps go back to 0 before the client starts, or the last round's values would end
        // the wait at once.
        stamper.reset();
        detected.store(0);
        QProcess client;
        client.start(zoom, {QStringLiteral("--record"), QStringLiteral("/dev/null")});
        // The two stamps come over separate connections, so neither implies the other and both
        // must be in.
        if (!benchsupport::waitUntil([&] { return detected.load() != 0 && stamper.stamp() != 0; }, 5000)) {
            state.SkipWithError("no detection within 5 s");
            return;
        }
        // Nanoseconds to milliseconds: stamps 42,000,000 apart give 42 ms, reported as 0.042 s.
        // The client's own start-up before its stream appears is not in it.
        const double ms = double(detected.load() - stamper.stamp()) / 1e6;
        latenciesMs.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        client.kill();
        client.waitForFinished();
        benchsupport::runEventsFor(200);  // let the exit settle before the next client
    }
    std::sort(latenciesMs.begin(), latenciesMs.end());
    if (!latenciesMs.empty()) {
        // With 30 sorted values this is index 15, the upper of the two middle ones.
        state.counters["median_ms"] = latenciesMs[latenciesMs.size() / 2];
        state.counters["max_ms"] = latenciesMs.back();
    }
}
BENCHMARK(detectLatency)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
