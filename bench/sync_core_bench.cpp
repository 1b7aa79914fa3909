// The bundled sync core through its typed front.
//
// - seal / open: `encryptRecord` and `decryptRecord` of a recorded hour's
//   payload (900 segments with word timings, about 629 KB), median of 50:
//   CPU time of every thread of the process ("cpu_ms": the caller, the
//   runtime's thread and any other), of the runtime's thread alone
//   ("core_cpu_ms"), and wall time. Targets: 10 ms of CPU each.
// - age: Debian's `age` sealing the same bytes to one X25519 recipient, median
//   of 20 runs: CPU of the child ("age_cpu_ms", from its resource usage) and
//   wall time including starting the process ("age_wall_ms").
// - wrap + unwrap: `wrapVaultKey` then `unwrapVaultKey`, median of 200, wall
//   and CPU. Target: 2 ms.
// - unlock: `unlockRecoveryPriv` with the core's Argon2id parameters (t 3,
//   m 64 MiB, p 1), median of 5, wall. Target: 1.1 s.
//
// Run: build/bench/sync_core_bench --benchmark_counters_tabular=true
#include "sync/SyncCrypto.h"
#include "sync/SyncTestSupport.h"

#include "QtBenchmarkMain.h"
#include "SyncBenchSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

using syncbench::cpuMsOf;
using syncbench::finish;
using syncbench::medianOf;
using syncbench::processCpuMs;
using syncbench::recordedHour;
using syncbench::runtimeThreadClock;
using syncing::SyncCrypto;

const QString kBenchUid = QStringLiteral("user-bench");

// One core, started, with a vault key and two devices.
struct BenchCore {
    std::shared_ptr<syncing::SyncRuntime> runtime = std::make_shared<syncing::SyncRuntime>();
    SyncCrypto crypto{runtime};
    syncing::DeviceKeyMaterial maker = finish(crypto.generateDeviceKeys());
    syncing::DeviceKeyMaterial target = finish(crypto.generateDeviceKeys());
    QString vaultKey = finish(crypto.generateVaultKey());
    clockid_t coreClock = runtimeThreadClock(*runtime);

    SyncCrypto::EncryptArgs hourArgs(const QString& hour) const {
        return {vaultKey,
                kBenchUid,
                QStringLiteral("8F14E45F-CEEA-467F-A0E6-6D1B5A3C2E11"),
                hour,
                1,
                QStringLiteral("2026-03-01T10:00:00.000Z"),
                QStringLiteral("dev-a"),
                false};
    }
};

// CPU, core CPU and wall milliseconds of each measured run.
struct Spent {
    std::vector<double> cpu, core, wall;
    template <class Work>
    void measure(clockid_t coreClock, Work&& work) {
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = processCpuMs();
        const double coreBefore = cpuMsOf(coreClock);
        work();
        cpu.push_back(processCpuMs() - cpuBefore);
        core.push_back(cpuMsOf(coreClock) - coreBefore);
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    void report(benchmark::State& state) const {
        state.counters["cpu_ms"] = medianOf(cpu);
        state.counters["core_cpu_ms"] = medianOf(core);
        state.counters["median_ms"] = medianOf(wall);
    }
};

// CPU milliseconds the process's finished children have used so far.
double childrenCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Debian's age sealing `plain` to one new X25519 recipient, 20 times: the
// median CPU of the child and wall time, or nothing without the tools.
std::optional<std::pair<double, double>> ageSeal(const QByteArray& plain) {
    const QString age = QStandardPaths::findExecutable(QStringLiteral("age"));
    const QString keygen = QStandardPaths::findExecutable(QStringLiteral("age-keygen"));
    if (age.isEmpty() || keygen.isEmpty()) return std::nullopt;
    QProcess generate;
    generate.start(keygen, {});
    generate.waitForFinished(10000);
    QString recipient;
    for (const QByteArray& line : (generate.readAllStandardOutput() + generate.readAllStandardError()).split('\n'))
        if (line.contains("age1")) recipient = QString::fromLatin1(line.mid(line.indexOf("age1")).trimmed());
    if (recipient.isEmpty()) return std::nullopt;

    testsupport::TempDir dir;
    QFile input(dir.file(QStringLiteral("hour.json")));
    if (!input.open(QIODevice::WriteOnly) || input.write(plain) != plain.size()) return std::nullopt;
    input.close();
    std::vector<double> cpu, wall;
    for (int i = 0; i < 20; ++i) {
        QProcess seal;
        QElapsedTimer timer;
        const double before = childrenCpuMs();
        timer.start();
        seal.start(age, {QStringLiteral("-r"), recipient, QStringLiteral("-o"), dir.file(QStringLiteral("hour.age")),
                         input.fileName()});
        if (!seal.waitForFinished(30000) || seal.exitCode() != 0) return std::nullopt;
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(childrenCpuMs() - before);
    }
    return std::make_pair(medianOf(cpu), medianOf(wall));
}

void sealHour(benchmark::State& state) {
    BenchCore core;
    const QString hour = recordedHour();
    const SyncCrypto::EncryptArgs args = core.hourArgs(hour);
    for (auto _ : state) {
        Spent spent;
        for (int i = 0; i < 50; ++i) {
            spent.measure(core.coreClock, [&] {
                const syncing::SyncEnvelope e = finish(core.crypto.encryptRecord(args));
                benchmark::DoNotOptimize(e);
            });
        }
        spent.report(state);
    }
    state.counters["hour_KB"] = double(hour.toUtf8().size()) / 1000;
    if (const auto age = ageSeal(hour.toUtf8())) {
        state.counters["age_cpu_ms"] = age->first;
        state.counters["age_wall_ms"] = age->second;
    } else {
        state.SetLabel("age not installed");
    }
}

void openHour(benchmark::State& state) {
    BenchCore core;
    const QString hour = recordedHour();
    const syncing::SyncEnvelope sealed = finish(core.crypto.encryptRecord(core.hourArgs(hour)));
    const SyncCrypto::DecryptArgs args{core.vaultKey, kBenchUid, sealed};
    for (auto _ : state) {
        Spent spent;
        std::optional<QString> payload;
        for (int i = 0; i < 50; ++i) {
            payload.reset();
            spent.measure(core.coreClock, [&] { payload = finish(core.crypto.decryptRecord(args)); });
        }
        if (payload != hour) state.SkipWithError("the record opened as something else");
        spent.report(state);
    }
}

void wrapAndUnwrap(benchmark::State& state) {
    BenchCore core;
    for (auto _ : state) {
        Spent spent;
        for (int i = 0; i < 200; ++i) {
            spent.measure(core.coreClock, [&] {
                const syncing::VaultWrap wrap = finish(
                    core.crypto.wrapVaultKey({core.vaultKey, kBenchUid, QStringLiteral("dev-b"), core.target.x25519Pub,
                                              1, QStringLiteral("dev-a"), core.maker.ed25519Priv}));
                const QString key = finish(core.crypto.unwrapVaultKey(
                    {wrap, kBenchUid, QStringLiteral("dev-b"), core.target.x25519Priv, core.maker.ed25519Pub}));
                if (key != core.vaultKey) state.SkipWithError("the wrap opened as another key");
            });
        }
        spent.report(state);
    }
}

void unlockRecovery(benchmark::State& state) {
    BenchCore core;
    const QString passphrase = QStringLiteral("lantern orbit violet 42");
    const SyncCrypto::CreatedRecovery created = finish(core.crypto.createRecoveryEntry(passphrase));
    for (auto _ : state) {
        Spent spent;
        for (int i = 0; i < 5; ++i) {
            spent.measure(core.coreClock, [&] {
                if (finish(core.crypto.unlockRecoveryPriv(created.entry, passphrase)) != created.recoveryPriv)
                    state.SkipWithError("the entry opened as another key");
            });
        }
        spent.report(state);
    }
}

}  // namespace

BENCHMARK(sealHour)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(openHour)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(wrapAndUnwrap)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(unlockRecovery)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
