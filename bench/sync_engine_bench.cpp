// The waits a user has in the sync engine, against the loopback sync server
// (tests/fakes/FakeSyncServer.h) with the bundled core, wall time:
//
// - bootstrap of a ready device: registration, the vault's status and the
//   keyring read, median of 50. Target: 30 ms.
// - approval of a waiting device (`approveDevice`: the directory, then
//   `wrapVaultKey` and `uploadWrap`), median of 50. Target: 20 ms.
// - recovery with the passphrase (`recoverWithPassphrase`: the entry, Argon2id
//   with the core's parameters, the directory, unwrapping, its own wrap and
//   its upload), median of 5. Target: 1.5 s.
//
// The keyrings are in memory, so the figures leave out the Secret Service.
// Run: build/bench/sync_engine_bench --benchmark_counters_tabular=true
#include "sync/SyncTestSupport.h"

#include "QtBenchmarkMain.h"
#include "SyncBenchSupport.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace {

using syncbench::finish;
using syncbench::medianOf;
using synctest::TestDevice;
using Kind = syncing::SyncEngine::Phase::Kind;

const QString kEngineBenchUid = QStringLiteral("user-bench");
const QString kEngineBenchPassphrase = QStringLiteral("lantern orbit violet 42");

// A task without a value, run by syncbench::finish.
QCoro::Task<bool> engineBenchDone(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}

template <class F>
double wallMs(F run) {
    QElapsedTimer timer;
    timer.start();
    run();
    return double(timer.nsecsElapsed()) / 1e6;
}

void bootstrapReady(benchmark::State& state) {
    fakes::FakeSyncServer server;
    TestDevice a(server, kEngineBenchUid);
    finish(a.engine().bootstrap(kEngineBenchUid));
    finish(a.engine().createVault(std::nullopt));
    for (auto _ : state) {
        std::vector<double> wall;
        for (int i = 0; i < 50; ++i)
            wall.push_back(wallMs([&] {
                if (finish(a.engine().bootstrap(kEngineBenchUid)).kind != Kind::ready) state.SkipWithError("not ready");
            }));
        state.counters["wall_ms"] = medianOf(wall);
    }
}

void approval(benchmark::State& state) {
    fakes::FakeSyncServer server;
    TestDevice a(server, kEngineBenchUid);
    TestDevice b(server, kEngineBenchUid);
    finish(a.engine().bootstrap(kEngineBenchUid));
    finish(a.engine().createVault(std::nullopt));
    finish(b.engine().bootstrap(kEngineBenchUid));
    finish(engineBenchDone(b.engine().requestSyncAccess()));
    for (auto _ : state) {
        std::vector<double> wall;
        for (int i = 0; i < 50; ++i)
            wall.push_back(wallMs([&] { finish(engineBenchDone(a.engine().approveDevice(b.id()))); }));
        state.counters["wall_ms"] = medianOf(wall);
    }
}

void recovery(benchmark::State& state) {
    fakes::FakeSyncServer server;
    TestDevice a(server, kEngineBenchUid);
    TestDevice c(server, kEngineBenchUid);
    finish(a.engine().bootstrap(kEngineBenchUid));
    finish(a.engine().createVault(kEngineBenchPassphrase));
    finish(c.engine().bootstrap(kEngineBenchUid));
    for (auto _ : state) {
        std::vector<double> wall;
        for (int i = 0; i < 5; ++i)
            wall.push_back(wallMs([&] {
                if (finish(c.engine().recoverWithPassphrase(kEngineBenchPassphrase)).kind != Kind::ready)
                    state.SkipWithError("not ready");
            }));
        state.counters["wall_ms"] = medianOf(wall);
    }
}

}  // namespace

BENCHMARK(bootstrapReady)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(approval)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(recovery)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
