// Sync as the app runs it: state objects with the real coordinator on one
// virtual clock (so the debounce and the periodic checks cost no waiting),
// and the loopback sync server on a thread of its own (so a stall of the main
// thread is the app's, not the server's).
//
// - one note (a recorded hour) renamed on A until B's notes list shows it:
//   from the end of A's debounce (the save runs during it; its time is shown
//   apart) through A's pass and B's check while B is watched (5 s), the
//   waits themselves left out; wall time, median of 7 (the first apart,
//   `first_edit_ms`). Target: 150 ms.
//   Beside it the CPU time of every thread over that span (`cpu_ms`), the
//   loopback server's (`server_cpu_ms`, counted in `cpu_ms` too).
// - the main thread's longest stall while B, with 10,000 notes listed, takes
//   in 100 recorded hours (QUILLMERE_BENCH_PULL) in one pass and lists them.
//   Target: 16 ms.
// - refreshPendingSyncDevices with 20 waiting devices: CPU time of the main
//   thread, the first refresh (which posts the 20 cards) and later ones.
//   Target: 5 ms.
//
// Run: build/bench/sync_app_bench --benchmark_counters_tabular=true
#include "MainThreadProbe.h"
#include "QtBenchmarkMain.h"
#include "SyncBenchSupport.h"
#include "app/SyncComputer.h"
#include "fakes/FakeSyncServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <memory>

namespace {

using syncbench::finish;
using syncbench::medianOf;
using syncbench::SyncServerThread;
using synctwo::SyncComputer;
using Kind = syncing::SyncStatus::Kind;

const QString kAppBenchUid = QStringLiteral("user-app-bench");
const core::Date kAppBenchDay = core::Date::fromUnix(1772611200);  // 2026-03-04

int appBenchCount(const char* name, int fallback) {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue(name, &ok);
    return ok && n > 0 ? n : fallback;
}

// finish() for a task without a value.
void finishAction(QCoro::Task<void> task) {
    finish([](QCoro::Task<void> action) -> QCoro::Task<bool> {
        co_await std::move(action);
        co_return true;
    }(std::move(task)));
}

// Runs the event loop until `done`, looking at it after every event (a 1 ms
// timer keeps the loop waking), so the figures carry no polling pause.
bool runUntil(const std::function<bool()>& done, int timeoutMs = 120000) {
    QTimer tick;
    tick.start(1);
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// One account: A with the vault, B let in by A (both in memory keyrings).
struct AppBenchPair {
    SyncServerThread server;
    core::VirtualClock clock{kAppBenchDay.addingSeconds(7200)};  // after the notes' last edits
    platform::ManualSleepWakeSignals wake;
    SyncComputer a{server.baseUrl(), clock, wake, QStringLiteral("BENCH-A"), false};
    SyncComputer b{server.baseUrl(), clock, wake, QStringLiteral("BENCH-B"), false};

    AppBenchPair() {
        for (SyncComputer* c : {&a, &b}) server.on([&] { server.server().addAccount(c->syncToken, kAppBenchUid); });
    }
    void enrolA() {
        a.launch(kAppBenchUid);
        if (!runUntil([&] { return a.kind() == Kind::pendingEnrollment; })) qFatal("A found no account");
        finishAction(a.state->syncSetup().createSyncVault(std::nullopt));
    }
    // B launches (with what its store holds), asks, and A approves it.
    void enrolB() {
        b.launch(kAppBenchUid);
        if (!runUntil([&] { return b.kind() == Kind::awaitingApproval; })) qFatal("B is not waiting");
        finishAction(b.state->syncSetup().requestSyncAccess());
        finishAction(
            a.state->syncSetup().approveSyncDevice(b.deviceId, finish(b.coordinator().engine()->ownFingerprint())));
        // B shows A's fingerprint; the user says it matches.
        syncNow(b);
        const syncing::SyncWait wait = b.coordinator().wait();
        finishAction(b.state->syncSetup().confirmSyncApprover(wait.deviceId, wait.fingerprint));
        if (b.kind() != Kind::upToDate) qFatal("B is not up to date");
    }
    static void syncNow(SyncComputer& c) { finishAction(c.coordinator().syncNow(c.coordinator().generation())); }
};

// Counts the passes a coordinator finishes (each ends in a published status after `syncing`).
struct PassCounter {
    explicit PassCounter(syncing::SyncCoordinator& c) : coordinator(c) {
        QObject::connect(&c, &syncing::SyncCoordinator::changed, &context, [this] {
            const bool now = coordinator.status().kind == Kind::syncing;
            if (wasSyncing && !now) ++passes;
            wasSyncing = now;
        });
    }
    syncing::SyncCoordinator& coordinator;
    QObject context;
    bool wasSyncing = false;
    int passes = 0;
};

void BM_EditReachesTheOtherComputer(benchmark::State& state) {
    AppBenchPair p;
    p.enrolA();
    const QString id = QStringLiteral("the-hour");
    p.a.store->save(syncbench::hourSession(id, kAppBenchDay, 1));
    p.a.state->library().reloadFromStore();
    AppBenchPair::syncNow(p.a);
    p.enrolB();
    if (p.b.titleOf(id).isEmpty()) {
        state.SkipWithError("B did not list the hour");
        return;
    }
    const std::function<void()> release = p.b.coordinator().watchClosely();
    PassCounter aPasses(p.a.coordinator());
    int edit = 0;
    for (auto _ : state) {
        std::vector<double> ms, saves, aPass, cpu, serverCpu;
        for (int i = 0; i < 7; ++i) {
            const QString title = QStringLiteral("Planning, edit %1").arg(++edit);
            const int before = aPasses.passes;
            QElapsedTimer saving;
            saving.start();
            p.a.state->library().rename(id, title);
            // The save runs during the debounce; the figure starts where the debounce ends.
            p.a.state->storage().waitForSaves();
            saves.push_back(double(saving.nsecsElapsed()) / 1e6);
            QElapsedTimer wall;
            wall.start();
            const double cpuBefore = syncbench::processCpuMs();
            const double serverBefore = p.server.cpuMs();
            p.clock.advance(2000);
            if (!runUntil([&] { return aPasses.passes > before && p.a.kind() == Kind::upToDate; }))
                state.SkipWithError("A's pass did not end");
            aPass.push_back(double(wall.nsecsElapsed()) / 1e6);
            // A check of B's that the debounce's advance started ends first, so
            // that B's next 5 s check is armed.
            if (!runUntil([&] { return p.b.kind() != Kind::syncing; })) state.SkipWithError("B's check did not end");
            p.clock.advance(5000);
            if (!runUntil([&] { return p.b.titleOf(id) == title; }, 20000)) {
                state.SkipWithError("B did not list the edit");
                break;
            }
            ms.push_back(double(wall.nsecsElapsed()) / 1e6);
            cpu.push_back(syncbench::processCpuMs() - cpuBefore);
            serverCpu.push_back(p.server.cpuMs() - serverBefore);
        }
        state.counters["edit_to_list_ms"] = medianOf(ms);
        // The run's first edit apart: its push and pull meet the engines' memory still growing.
        state.counters["first_edit_ms"] = ms.empty() ? 0 : ms.front();
        state.counters["save_ms"] = medianOf(saves);
        state.counters["a_pass_ms"] = medianOf(aPass);
        // CPU of every thread over the same span, the loopback server's among
        // them (apart): on a loaded host the wall time is mostly waits for a core.
        state.counters["cpu_ms"] = medianOf(cpu);
        state.counters["server_cpu_ms"] = medianOf(serverCpu);
        state.counters["load"] = benchsupport::loadAverage();
    }
    release();
}

void BM_MainThreadStallTakingInHours(benchmark::State& state) {
    const int library = appBenchCount("QUILLMERE_BENCH_LIBRARY", 10000);
    const int count = appBenchCount("QUILLMERE_BENCH_PULL", 100);
    AppBenchPair p;
    p.enrolA();
    for (int i = 0; i < library; ++i) {
        sessions::Session s;
        s.id = QStringLiteral("b-note-%1").arg(i);
        s.title = QStringLiteral("Note %1").arg(i);
        s.createdAt = kAppBenchDay.addingSeconds(-60.0 * (i + 1));
        s.editedAt = s.createdAt;
        s.notes = QStringLiteral("a short note");
        p.b.store->save(s);
    }
    p.enrolB();  // its first pass sends its own notes
    if (p.b.listed().size() != library) state.SkipWithError("B does not list its library");
    for (int i = 0; i < count; ++i)
        p.a.store->save(syncbench::hourSession(QStringLiteral("hour-%1").arg(i), kAppBenchDay.addingSeconds(i), i));
    AppBenchPair::syncNow(p.a);
    for (auto _ : state) {
        benchsupport::StallProbe probe;
        QElapsedTimer wall;
        wall.start();
        probe.begin();
        AppBenchPair::syncNow(p.b);
        const bool listed = runUntil([&] { return p.b.listed().size() == library + count; });
        probe.end();
        if (!listed) state.SkipWithError("B did not list every hour");
        state.counters["main_stall_ms"] = probe.longestMs();
        state.counters["wall_s"] = double(wall.nsecsElapsed()) / 1e9;
        state.counters["notes"] = count;
        state.counters["library"] = library;
        state.counters["load"] = benchsupport::loadAverage();
    }
}

void BM_RefreshTwentyWaitingDevices(benchmark::State& state) {
    AppBenchPair p;
    p.enrolA();
    p.server.on([&] {
        for (int i = 0; i < 20; ++i) {
            fakes::FakeSyncServer::Device d;
            d.platform = QStringLiteral("linux");
            d.pending = true;
            p.server.server().putDevice(kAppBenchUid, QStringLiteral("WAITING-%1").arg(i), d);
        }
    });
    for (auto _ : state) {
        double before = benchsupport::threadCpuMs();
        finishAction(p.a.state->syncSetup().refreshPendingSyncDevices(std::nullopt));
        const double first = benchsupport::threadCpuMs() - before;
        if (p.a.state->syncSetup().pendingSyncDevices().size() != 20) state.SkipWithError("not every device waits");
        std::vector<double> later;
        for (int i = 0; i < 9; ++i) {
            before = benchsupport::threadCpuMs();
            finishAction(p.a.state->syncSetup().refreshPendingSyncDevices(std::nullopt));
            later.push_back(benchsupport::threadCpuMs() - before);
        }
        state.counters["first_cpu_ms"] = first;
        state.counters["later_cpu_ms"] = medianOf(later);
        state.counters["load"] = benchsupport::loadAverage();
    }
}

}  // namespace

BENCHMARK(BM_EditReachesTheOtherComputer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainThreadStallTakingInHours)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshTwentyWaitingDevices)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return runBenchmarksOffscreen<QApplication>(argc, argv); }
