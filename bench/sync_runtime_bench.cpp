// The sync runtime and its native key derivation.
//
// - round trip: one `call` of the bundled core's smallest operation
//   ("coreInfo"), from the calling thread to the core and back; the median of
//   2,000 calls is the "median_ms" counter.
// - crossing (CPU time of both threads, "cpu_ms"; of the runtime's thread
//   alone, "core_cpu_ms"; and wall time): one `call` whose argument is the JSON of a recorded
// hour (900
//   segments with word timings, about 629 KB) as one string member, which the
//   core parses; encoding (by the project's JSON writer, as an operation's
//   record writes itself), the hop, the string crossing and the parse, median
//   of 50 calls. The runtime's thread is busy for no longer than that.
// - Argon2id at t 3, m 64 MiB, p 1 (the recovery entry's cost), beside
//   Debian's `argon2` tool on the same inputs (its time includes starting the
//   process); and at the largest parameters the bridge accepts (t 4, m 256 MiB),
//   reported only. Each checks that the two give the same bytes.
//
// Run: build/bench/sync_runtime_bench --benchmark_counters_tabular=true
#include "core/JsonWriter.h"
#include "sync/NativeArgon2.h"
#include "sync/SyncRuntime.h"
#include "sync/SyncTestSupport.h"

#include "QtBenchmarkMain.h"
#include "SyncBenchSupport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

#include <pthread.h>
#include <vector>

namespace {

using syncbench::cpuMsOf;
using syncbench::finish;
using syncbench::medianOf;
using syncbench::processCpuMs;
using syncbench::recordedHour;
using syncbench::runtimeThreadClock;

void callRoundTrip(benchmark::State& state) {
    syncing::SyncRuntime runtime;
    testsupport::runTask(runtime.start());
    const QString op = QStringLiteral("coreInfo");
    for (auto _ : state) {
        std::vector<double> ms;
        ms.reserve(2000);
        for (int i = 0; i < 2000; ++i) {
            QElapsedTimer timer;
            timer.start();
            const core::Json info = finish(runtime.call(op, core::Json::object()));
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
            benchmark::DoNotOptimize(info);
        }
        state.counters["median_ms"] = medianOf(ms);
    }
}

const QString kCrossingCore = QStringLiteral(R"JS(
var SyncCore = { ops: { ingest: function (a) { return { length: a.payload.length }; } } };
)JS");
const QString kCrossingHost = QStringLiteral(R"JS(
var __qlmSync = { call: function (op, argsJSON) { return JSON.stringify({ ok: SyncCore.ops[op](JSON.parse(argsJSON)) }); } };
)JS");

void crossing(benchmark::State& state) {
    synctest::SyncScriptSet scripts(kCrossingCore, kCrossingHost);
    syncing::SyncRuntime runtime(nullptr, scripts.options());
    testsupport::runTask(runtime.start());
    const QString hour = recordedHour();
    const std::string expected = std::to_string(hour.size());
    const clockid_t coreClock = runtimeThreadClock(runtime);
    for (auto _ : state) {
        std::vector<double> ms;
        std::vector<double> cpuMs;
        std::vector<double> coreCpuMs;
        for (int i = 0; i < 50; ++i) {
            QElapsedTimer timer;
            timer.start();
            const double cpuBefore = processCpuMs();
            const double coreBefore = cpuMsOf(coreClock);
            // As an operation's record writes itself.
            core::json::Writer writer;
            writer.beginObject();
            core::json::member(writer, "payload", hour);
            writer.endObject();
            const std::string text = writer.take();
            const syncing::SyncArgs args =
                syncing::SyncArgs::fromText(QString::fromUtf8(text.data(), qsizetype(text.size())));
            const core::Json got = finish(runtime.call(QStringLiteral("ingest"), args));
            cpuMs.push_back(processCpuMs() - cpuBefore);
            coreCpuMs.push_back(cpuMsOf(coreClock) - coreBefore);
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (got["length"].dump() != expected) state.SkipWithError("the core read another length");
        }
        state.counters["median_ms"] = medianOf(ms);
        state.counters["cpu_ms"] = medianOf(cpuMs);
        state.counters["core_cpu_ms"] = medianOf(coreCpuMs);
        state.counters["hour_KB"] = double(hour.toUtf8().size()) / 1000;
    }
}

const QByteArray kPassphrase = "correct horse battery staple";
const QByteArray kSalt = "0123456789abcdef";

// Debian's argon2 tool on the same inputs: its raw hash and its wall time.
QByteArray toolHash(std::uint32_t t, std::uint32_t mKiB, double* seconds) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("argon2"));
    if (tool.isEmpty()) return {};
    int log2m = 0;
    while ((1u << (log2m + 1)) <= mKiB) ++log2m;
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(tool, {QString::fromLatin1(kSalt), QStringLiteral("-id"), QStringLiteral("-t"), QString::number(t),
                         QStringLiteral("-m"), QString::number(log2m), QStringLiteral("-p"), QStringLiteral("1"),
                         QStringLiteral("-l"), QStringLiteral("32"), QStringLiteral("-r")});
    process.write(kPassphrase);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    *seconds = double(timer.nsecsElapsed()) / 1e9;
    return QByteArray::fromHex(process.readAllStandardOutput().trimmed());
}

void argon2id(benchmark::State& state) {
    const auto t = std::uint32_t(state.range(0));
    const auto mKiB = std::uint32_t(state.range(1));
    QByteArray key;
    std::vector<double> seconds;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        key = syncing::NativeArgon2::deriveKey(kPassphrase, kSalt, t, mKiB, 1, 32);
        seconds.push_back(double(timer.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(key);
    }
    state.counters["native_s"] = medianOf(seconds);
    double toolSeconds = 0;
    const QByteArray tool = toolHash(t, mKiB, &toolSeconds);
    if (tool.isEmpty()) {
        state.SetLabel("argon2 tool not installed");
    } else {
        state.counters["argon2_tool_s"] = toolSeconds;
        if (tool != key) state.SkipWithError("the argon2 tool derived other bytes");
    }
}

}  // namespace

BENCHMARK(callRoundTrip)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(crossing)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(argon2id)->Args({3, 65536})->Args({4, 262144})->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
