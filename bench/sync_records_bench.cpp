// Record push and pull against the loopback sync server (on a thread of its
// own, as a real server is elsewhere) with the bundled core:
//
// - push after one edit of a one-hour note (about 629 KB of payload) with a
//   library of QUILLMERE_BENCH_LIBRARY notes stored (10,000 by default),
//   CPU of every thread of the app (the process less the server's thread),
//   median of 5. Target: 20 ms. The other notes are short: the push reads
//   versions from their own columns and never their content, so their size
//   does not enter the figure. The store's own work after the save (its
//   search index) is let finish first. main_cpu_ms and runtime_cpu_ms are
//   the main thread's and the sync runtime's shares, server_cpu_ms what the
//   loopback server spent apart.
// - a new device's first pull of QUILLMERE_BENCH_PULL one-hour notes (1,000
//   by default): wall time, notes a second, the main thread's longest stall
//   (a 1 ms timer on it) and the growth of peak RSS. Targets: 60 s, 16 ms, and
//   at most two pages' bytes above the store's own.
//
// Run: build/bench/sync_records_bench --benchmark_counters_tabular=true
#include "sync/SessionSyncMapper.h"
#include "sync/SyncTestSupport.h"

#include "QtBenchmarkMain.h"
#include "SyncBenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <ctime>

namespace {

using sessions::Session;
using syncbench::finish;
using syncbench::medianOf;
using synctest::TestDevice;
using Kind = syncing::SyncEngine::Phase::Kind;

const QString kRecordsBenchUid = QStringLiteral("user-records-bench");
const core::Date kBenchDay = core::Date::fromUnix(1772611200);  // 2026-03-04

double mainThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Runs the main thread's events for `ms`, so that work queued by a save ends
// before a measurement starts.
void settleFor(int ms) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

int envCount(const char* name, int fallback) {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue(name, &ok);
    return ok && n > 0 ? n : fallback;
}

Session oneHour(const QString& id, int seed) { return syncbench::hourSession(id, kBenchDay, seed); }

Session shortNote(int i) {
    Session s;
    s.id = QStringLiteral("short-%1").arg(i);
    s.title = QStringLiteral("Note %1").arg(i);
    s.createdAt = kBenchDay.addingSeconds(-i * 60.0);
    s.editedAt = s.createdAt;
    s.notes = QStringLiteral("a short note");
    s.tracks = {Session::Track::you, Session::Track::them};
    return s;
}

struct BenchPair {
    syncbench::SyncServerThread server;
    TestDevice a{server.server(), kRecordsBenchUid};
    TestDevice b{server.server(), kRecordsBenchUid};
    BenchPair() {
        server.on([] {});  // the server's thread sees the accounts the devices added
        finish(a.engine().bootstrap(kRecordsBenchUid));
        finish(a.engine().createVault(std::nullopt));
    }
    void enrolB() {
        finish(b.engine().bootstrap(kRecordsBenchUid));
        finish([](BenchPair& p) -> QCoro::Task<bool> {
            co_await p.b.engine().requestSyncAccess();
            const QString id = p.b.id();
            co_await p.a.engine().approveDevice(id);
            co_return true;
        }(*this));
        if (finish(b.engine().bootstrap(kRecordsBenchUid)).kind != Kind::ready) qFatal("B is not ready");
    }
};

void pushAfterOneEdit(benchmark::State& state) {
    const int library = envCount("QUILLMERE_BENCH_LIBRARY", 10000);
    BenchPair p;
    Session hour = oneHour(QStringLiteral("the-hour"), 1);
    if (!p.a.store().save(hour)) state.SkipWithError("save failed");
    for (int i = 1; i < library; ++i) p.a.store().save(shortNote(i));
    finish(p.a.engine().push());  // the first push sends everything
    const clockid_t runtimeClock = syncbench::runtimeThreadClock(p.a.runtime());
    const std::size_t payloadBytes = syncing::SessionSyncMapper::payloadText(hour).size();
    for (auto _ : state) {
        std::vector<double> cpu;
        std::vector<double> mainCpu;
        std::vector<double> runtimeCpu;
        std::vector<double> serverCpu;
        for (int i = 0; i < 5; ++i) {
            hour.notes = QStringLiteral("edit %1").arg(i);
            hour.editedAt = hour.editedAt.addingSeconds(1);
            p.a.store().save(hour);
            settleFor(300);
            const double before = syncbench::processCpuMs();
            const double mainBefore = mainThreadCpuMs();
            const double runtimeBefore = syncbench::cpuMsOf(runtimeClock);
            const double serverBefore = p.server.cpuMs();
            if (finish(p.a.engine().push()) != 1) state.SkipWithError("the edit was not sent");
            const double server = p.server.cpuMs() - serverBefore;
            cpu.push_back(syncbench::processCpuMs() - before - server);
            mainCpu.push_back(mainThreadCpuMs() - mainBefore);
            runtimeCpu.push_back(syncbench::cpuMsOf(runtimeClock) - runtimeBefore);
            serverCpu.push_back(server);
        }
        state.counters["cpu_ms"] = medianOf(cpu);
        state.counters["main_cpu_ms"] = medianOf(mainCpu);
        state.counters["runtime_cpu_ms"] = medianOf(runtimeCpu);
        state.counters["server_cpu_ms"] = medianOf(serverCpu);
        state.counters["payload_kb"] = double(payloadBytes) / 1000.0;
        state.counters["library"] = library;
    }
}

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void firstPull(benchmark::State& state) {
    const int count = envCount("QUILLMERE_BENCH_PULL", 1000);
    BenchPair p;
    for (int i = 0; i < count; ++i) p.a.store().save(oneHour(QStringLiteral("hour-%1").arg(i), i + 1));
    finish(p.a.engine().push());
    p.enrolB();
    for (auto _ : state) {
        const long rssBefore = peakRssKb();
        QElapsedTimer gap;
        double longestStallMs = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestStallMs = std::max(longestStallMs, double(gap.nsecsElapsed()) / 1e6);
            gap.restart();
        });
        gap.start();
        ticker.start();
        QElapsedTimer wall;
        wall.start();
        const syncing::SyncEngine::PullResult got = finish(p.b.engine().pull());
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        ticker.stop();
        if (got.applied != count) state.SkipWithError("not every note was applied");
        state.counters["wall_s"] = seconds;
        state.counters["notes_per_s"] = double(count) / seconds;
        state.counters["main_stall_ms"] = longestStallMs;
        state.counters["peak_rss_growth_mb"] = double(peakRssKb() - rssBefore) / 1024.0;
    }
}

}  // namespace

BENCHMARK(pushAfterOneEdit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(firstPull)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
