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
//   (a 1 ms timer on it) and memory. Targets: 60 s, 16 ms, and a peak at most
//   two pages' bytes above the store's own. The server runs in a child process
//   (this program started again with --serve-sync), so neither its records nor
//   the copies of a page it sends count here. From a high-water mark reset
//   just before the pull: peak_growth_mb is the peak resident size less the
//   size at the start; retained_mb what is still resident after the pull once
//   the allocator handed back what it could (the store's own and anything else
//   kept); page_mb the largest page's body as received; peak_pages the peak
//   above what is retained, in those pages. Pinned with taskset, the server
//   shares the core unless QUILLMERE_BENCH_SERVER_CPU gives it one.
// - reading one pulled hour's payload on the engine's thread: its text to a
//   dictionary, the note it describes, and both freed again (the largest
//   share of the engine's time in a pull).
// Run: build/bench/sync_records_bench --benchmark_counters_tabular=true
#include "sync/SessionSyncMapper.h"
#include "sync/SyncTestSupport.h"

#include "EventWait.h"
#include "MainThreadProbe.h"
#include "ProcessMemory.h"
#include "QtBenchmarkMain.h"
#include "SyncBenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrlQuery>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sched.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

using sessions::Session;
using syncbench::finish;
using syncbench::medianOf;
using synctest::TestDevice;
using Kind = syncing::SyncEngine::Phase::Kind;

const QString kRecordsBenchUid = QStringLiteral("user-records-bench");
const core::Date kBenchDay = core::Date::fromUnix(1772611200);  // 2026-03-04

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

// A creates the vault; B asks for access, A approves it, and B opens the vault.
void createVault(TestDevice& a, const QString& uid) {
    finish(a.engine().bootstrap(uid));
    finish(a.engine().createVault(std::nullopt));
}

void enrol(TestDevice& a, TestDevice& b, const QString& uid) {
    finish(b.engine().bootstrap(uid));
    finish([](TestDevice& a, TestDevice& b) -> QCoro::Task<bool> {
        co_await b.engine().requestSyncAccess();
        const QString id = b.id();
        const std::optional<QString> print = co_await b.engine().ownFingerprint();
        co_await a.engine().approveDevice(id, print);
        co_return true;
    }(a, b));
    // B shows A's fingerprint; the user says it matches.
    finish(b.engine().bootstrap(uid));
    finish([](TestDevice& b) -> QCoro::Task<bool> {
        const syncing::SyncWait wait = b.engine().wait();
        co_await b.engine().confirmApprover(wait.deviceId, wait.fingerprint);
        co_return true;
    }(b));
    if (finish(b.engine().bootstrap(uid)).kind != Kind::ready) qFatal("B is not ready");
}

struct BenchPair {
    syncbench::SyncServerThread server;
    TestDevice a{server.server(), kRecordsBenchUid};
    TestDevice b{server.server(), kRecordsBenchUid};
    BenchPair() {
        server.on([] {});  // the server's thread sees the accounts the devices added
        createVault(a, kRecordsBenchUid);
    }
    void enrolB() { enrol(a, b, kRecordsBenchUid); }
};

const char kServeSync[] = "--serve-sync";

// The loopback sync server as a process of its own: this program started
// again with --serve-sync, the user and the tokens it knows. It prints its
// address and ends with this process.
class SyncServerProcess {
public:
    SyncServerProcess(const QString& uid, const QStringList& tokens) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QCoreApplication::applicationFilePath(),
                       QStringList{QString::fromLatin1(kServeSync), uid} + tokens);
        if (!process_.waitForStarted()) qFatal("the sync server process did not start");
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(30000)) qFatal("the sync server process gave no address");
        url_ = QUrl(QString::fromUtf8(process_.readLine().trimmed()));
    }
    ~SyncServerProcess() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) process_.kill();
        process_.waitForFinished();
    }
    SyncServerProcess(const SyncServerProcess&) = delete;
    SyncServerProcess& operator=(const SyncServerProcess&) = delete;
    QUrl url() const { return url_; }

private:
    QProcess process_;
    QUrl url_;
};

// The server's side of it: runs until its input closes (or its parent ends).
int serveSync(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A benchmark pinned to one core leaves the server's work to other cores
    // when QUILLMERE_BENCH_SERVER_CPU names one, as a real server is elsewhere.
    bool cpuGiven = false;
    const int cpu = qEnvironmentVariableIntValue("QUILLMERE_BENCH_SERVER_CPU", &cpuGiven);
    if (cpuGiven && cpu >= 0 && cpu < CPU_SETSIZE) {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        CPU_SET(cpu, &cpus);
        sched_setaffinity(0, sizeof cpus, &cpus);
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    fakes::FakeSyncServer server;
    for (qsizetype i = 3; i < args.size(); ++i) server.addAccount(args[i], args[2]);
    std::printf("%s\n", server.baseUrl().toString().toUtf8().constData());
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
    });
    return app.exec();
}

void pushAfterOneEdit(benchmark::State& state) {
    const int library = envCount("QUILLMERE_BENCH_LIBRARY", 10000);
    BenchPair p;
    Session hour = oneHour(QStringLiteral("the-hour"), 1);
    if (!p.a.store().save(hour)) state.SkipWithError("save failed");
    for (int i = 1; i < library; ++i) p.a.store().save(shortNote(i));
    finish(p.a.engine().push());  // the first push sends everything
    const clockid_t runtimeClock = syncbench::runtimeThreadClock(p.a.runtime());
    const std::size_t payloadBytes = syncing::SessionSyncMapper::payloadText(hour).size();
    // The first pushes of one edit grow the engine's memory to what an hour
    // needs (thousands of page faults), once per run of the program: they are
    // reported apart (first_push_cpu_ms), and the median is of the pushes after.
    constexpr int kWarmUpPushes = 2;
    constexpr int kMeasuredPushes = 7;
    for (auto _ : state) {
        std::vector<double> cpu;
        std::vector<double> mainCpu;
        std::vector<double> runtimeCpu;
        std::vector<double> serverCpu;
        std::vector<double> faults;
        double firstPushCpu = 0;
        for (int i = 0; i < kWarmUpPushes + kMeasuredPushes; ++i) {
            hour.notes = QStringLiteral("edit %1").arg(i);
            hour.editedAt = hour.editedAt.addingSeconds(1);
            p.a.store().save(hour);
            benchsupport::runEventsFor(300);  // work queued by a save ends before the measure
            const double before = syncbench::processCpuMs();
            const double mainBefore = benchsupport::threadCpuMs();
            const double runtimeBefore = syncbench::cpuMsOf(runtimeClock);
            const double serverBefore = p.server.cpuMs();
            const double faultsBefore = syncbench::processMinorFaults();
            if (finish(p.a.engine().push()) != 1) state.SkipWithError("the edit was not sent");
            const double server = p.server.cpuMs() - serverBefore;
            const double total = syncbench::processCpuMs() - before - server;
            if (i == 0) firstPushCpu = total;
            if (i < kWarmUpPushes) continue;
            cpu.push_back(total);
            mainCpu.push_back(benchsupport::threadCpuMs() - mainBefore);
            runtimeCpu.push_back(syncbench::cpuMsOf(runtimeClock) - runtimeBefore);
            serverCpu.push_back(server);
            faults.push_back(syncbench::processMinorFaults() - faultsBefore);
        }
        state.counters["cpu_ms"] = medianOf(cpu);
        state.counters["first_push_cpu_ms"] = firstPushCpu;
        state.counters["page_faults"] = medianOf(faults);  // the loopback server's among them
        state.counters["main_cpu_ms"] = medianOf(mainCpu);
        state.counters["runtime_cpu_ms"] = medianOf(runtimeCpu);
        state.counters["server_cpu_ms"] = medianOf(serverCpu);
        state.counters["payload_kb"] = double(payloadBytes) / 1000.0;
        state.counters["library"] = library;
    }
}

// The largest body of a page of records as the server sends it, read apart
// from the engine.
double largestPageMB(const QUrl& server, const QString& token) {
    QNetworkAccessManager network;
    qint64 largest = 0;
    std::optional<QString> cursor;
    for (;;) {
        QUrl url = server;
        url.setPath(url.path() + QStringLiteral("/sync/records"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("limit"), QStringLiteral("100"));
        if (cursor) query.addQueryItem(QStringLiteral("cursor"), *cursor);
        url.setQuery(query);
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        QNetworkReply* reply = network.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        const core::Json page =
            core::json::parseOrDiscarded(std::string_view(body.constData(), std::size_t(body.size())));
        if (!page.is_object() || !page.contains("records") || page["records"].empty()) break;
        largest = std::max(largest, qint64(body.size()));
        if (!page.contains("nextCursor") || !page["nextCursor"].is_string()) break;
        cursor = core::toQString(page["nextCursor"].get<std::string>());
    }
    return double(largest) / (1024.0 * 1024.0);
}

void firstPull(benchmark::State& state) {
    const int count = envCount("QUILLMERE_BENCH_PULL", 1000);
    const QString tokenA = QStringLiteral("tok-a-") + core::text::uuidText(QUuid::createUuid());
    const QString tokenB = QStringLiteral("tok-b-") + core::text::uuidText(QUuid::createUuid());
    SyncServerProcess server(kRecordsBenchUid, {tokenA, tokenB});
    TestDevice a{server.url(), kRecordsBenchUid, tokenA};
    TestDevice b{server.url(), kRecordsBenchUid, tokenB};
    createVault(a, kRecordsBenchUid);
    for (int i = 0; i < count; ++i) a.store().save(oneHour(QStringLiteral("hour-%1").arg(i), i + 1));
    finish(a.engine().push());
    enrol(a, b, kRecordsBenchUid);
    const double pageMB = largestPageMB(server.url(), tokenA);
    for (auto _ : state) {
        benchsupport::runEventsFor(300);  // work queued by a save ends before the measure
        malloc_trim(0);
        const bool peakMeasured = benchmem::resetPeakMemory();
        const double startMB = benchmem::statusMB("VmRSS");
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
        const syncing::SyncEngine::PullResult got = finish(b.engine().pull());
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        ticker.stop();
        const double peakMB = benchmem::statusMB("VmHWM");
        malloc_trim(0);
        const double retainedMB = benchmem::statusMB("VmRSS") - startMB;
        if (got.applied != count) state.SkipWithError("not every note was applied");
        if (!peakMeasured) state.SkipWithError("the peak resident size cannot be reset here");
        state.counters["wall_s"] = seconds;
        state.counters["notes_per_s"] = double(count) / seconds;
        state.counters["main_stall_ms"] = longestStallMs;
        state.counters["peak_growth_mb"] = peakMB - startMB;
        state.counters["retained_mb"] = retainedMB;
        state.counters["page_mb"] = pageMB;
        state.counters["peak_pages"] = pageMB > 0 ? (peakMB - startMB - retainedMB) / pageMB : 0;
    }
}

void readHourPayload(benchmark::State& state) {
    const Session hour = oneHour(QStringLiteral("the-hour"), 1);
    const std::string text = syncing::SessionSyncMapper::payloadText(hour);
    for (auto _ : state) {
        std::optional<syncing::SessionSyncMapper::Payload> payload = syncing::SessionSyncMapper::decode(text);
        if (!payload) state.SkipWithError("the payload did not read back");
        Session read = syncing::SessionSyncMapper::session(*payload, hour.id, hour.editedAt, QString(), nullptr);
        benchmark::DoNotOptimize(read);
    }
    state.counters["payload_kb"] = double(text.size()) / 1000.0;
}

}  // namespace

BENCHMARK(readHourPayload)->Unit(benchmark::kMillisecond);
BENCHMARK(pushAfterOneEdit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(firstPull)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kServeSync) == 0) return serveSync(argc, argv);
    return runBenchmarksWithQt(argc, argv);
}
