// The agent mirror's cost: an idle pass over a large library (the pass that
// runs 2 s after every save when nothing else changed), mapping and encoding
// one long meeting on the mirror's queue, and the longest wait of the main
// thread while a backfill uploads to a loopback server. The library comes from
// the session search benchmark's generator (QUILLMERE_MIRROR_BENCH_SESSIONS,
// 10,000 by default).
#include "MainThreadProbe.h"
#include "MeetingCorpus.h"
#include "QtBenchmarkMain.h"
#include "agents/AgentMirrorMapper.h"
#include "agents/AgentMirrorUploader.h"
#include "core/SerialQueue.h"
#include "fakes/FakeAgentServer.h"
#include "server/SyncTransport.h"
#include "sessions/EditStamp.h"
#include "sessions/SQLiteDatabase.h"
#include "sessions/SQLiteSessionStore.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QThread>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

namespace {

using agents::AgentMirrorUploader;
using sessions::Session;

int mirrorLibrarySize() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("QUILLMERE_MIRROR_BENCH_SESSIONS", &ok);
    return ok && n > 0 ? n : 10000;
}

// The resident set now, from /proc/self/statm.
double mirrorRssMB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// Samples the resident set every millisecond from its start; stop() gives the
// highest one above what it was at the start.
class MirrorRssSampler {
public:
    MirrorRssSampler() : start_(mirrorRssMB()) {
        thread_ = std::thread([this] {
            while (running_) {
                peak_ = std::max(peak_.load(), mirrorRssMB());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~MirrorRssSampler() { stop(); }
    double stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        return std::max(0.0, peak_.load() - start_);
    }

private:
    double start_;
    std::atomic<bool> running_{true};
    std::atomic<double> peak_{0};
    std::thread thread_;
};

std::shared_ptr<AgentMirrorUploader> mirrorUploader(std::shared_ptr<sessions::SessionStore> store,
                                                    std::shared_ptr<agents::AgentMirrorStateStore> state,
                                                    const QUrl& server) {
    account::TokenServerConfig config;
    config.baseURL = server;
    auto transport = std::make_shared<server::TokenServerSyncTransport>(
        config, [] { return std::optional<QString>(QStringLiteral("tok")); }, QStringLiteral("DEVICE"));
    return std::make_shared<AgentMirrorUploader>(std::move(store), std::move(state), std::move(transport),
                                                 QStringLiteral("DEVICE"));
}

AgentMirrorUploader::RunResult mirrorRun(const std::shared_ptr<AgentMirrorUploader>& uploader) {
    auto result = std::make_shared<std::optional<AgentMirrorUploader::RunResult>>();
    [](std::shared_ptr<AgentMirrorUploader> u,
       std::shared_ptr<std::optional<AgentMirrorUploader::RunResult>> out) -> QCoro::Task<> {
        *out = co_await u->run();
    }(uploader, result);
    benchsupport::spinUntil([&] { return result->has_value(); }, 600000);
    return result->value_or(AgentMirrorUploader::RunResult::failed(QStringLiteral("timed out")));
}

// A pass with nothing due: the bookkeeping holds every note's current stamp.
void BM_IdlePass(benchmark::State& state) {
    QTemporaryDir dir;
    const int n = mirrorLibrarySize();
    auto bookkeeping = std::make_shared<agents::InMemoryAgentMirrorStateStore>();
    {
        // Written as rows, as the search benchmark does; the store's first
        // listing below has their headers stored.
        sessions::SQLiteSessionStore(dir.path()).searchIndex().waitUntilIdle();
        sessions::sqlite::Connection c(QDir(sessions::SessionStore::applicationFolder(dir.path()))
                                           .filePath(QString::fromLatin1(sessions::SQLiteSessionStore::kDatabaseName)));
        std::mt19937 rng(42);
        agents::AgentMirrorState uploaded;
        c.execute("BEGIN");
        for (int i = 0; i < n; ++i) {
            const Session s = benchcorpus::meeting(i, rng);
            uploaded.uploaded.insert(s.id, sessions::editStamp(s.editedAt));
            sessions::sqlite::Statement st =
                c.prepare("INSERT INTO session (id, createdAt, updatedAt, payload) VALUES (?, ?, ?, ?)");
            st.bindText(1, s.id)
                .bindReal(2, s.createdAt.unixSeconds())
                .bindReal(3, 0)
                .bindBlob(4, s.toJsonText())
                .run();
        }
        c.execute("COMMIT");
        bookkeeping->save(uploaded);
    }
    auto store = std::make_shared<sessions::SQLiteSessionStore>(dir.path());
    store->searchIndex().waitUntilIdle();
    store->loadHeadersThrowing();
    {
        // Until every row has its header, as a store that saved its notes itself has.
        sessions::sqlite::Connection c(QDir(sessions::SessionStore::applicationFolder(dir.path()))
                                           .filePath(QString::fromLatin1(sessions::SQLiteSessionStore::kDatabaseName)));
        for (int waited = 0; waited < 1800; ++waited) {
            sessions::sqlite::Statement st = c.prepare(
                "SELECT count(*) FROM session s JOIN sessionHeader h ON h.id = s.id AND h.updatedAt = s.updatedAt");
            if (st.step() && st.int64(0) >= n) break;
            QThread::sleep(1);
        }
    }
    fakes::FakeAgentServer server;
    auto uploader = mirrorUploader(store, bookkeeping, server.baseUrl());
    mirrorRun(uploader);  // loads the bookkeeping

    // What the set-up freed goes back to the system, so the pass's own memory shows.
    malloc_trim(0);
    {
        MirrorRssSampler rss;
        const auto began = benchsupport::SteadyClock::now();
        const std::size_t listed = store->loadHeadersThrowing().size();
        state.counters["listing_ms"] = benchsupport::msSince(began);
        state.counters["listing_rss_MB"] = rss.stop();
        state.counters["listed"] = double(listed);
        malloc_trim(0);
    }
    double worstMs = 0;
    double aboveStartMB = 0;
    for (auto _ : state) {
        MirrorRssSampler rss;
        const auto began = benchsupport::SteadyClock::now();
        const AgentMirrorUploader::RunResult result = mirrorRun(uploader);
        worstMs = std::max(worstMs, benchsupport::msSince(began));
        aboveStartMB = std::max(aboveStartMB, rss.stop());
        if (result != AgentMirrorUploader::RunResult::upToDate(n)) state.SkipWithError("the pass was not idle");
    }
    state.counters["sessions"] = n;
    state.counters["worst_ms"] = worstMs;
    state.counters["peak_rss_above_start_MB"] = aboveStartMB;
    state.counters["requests"] = double(server.http().requests().size());
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_IdlePass)->Unit(benchmark::kMillisecond)->Iterations(10);

// One 6,000-line meeting mapped and encoded on the mirror's queue.
void BM_MapAndEncodeLongMeeting(benchmark::State& state) {
    std::mt19937 rng(7);
    Session s = benchcorpus::meeting(0, rng);
    while (s.segments.size() < 6000) {
        Session more = benchcorpus::meeting(1, rng);
        for (const auto& line : more.segments) {
            if (s.segments.size() >= 6000) break;
            Session::Segment copy = line;
            copy.startMs += std::int64_t(s.segments.size()) * 5000;
            s.segments.push_back(std::move(copy));
        }
    }
    core::SerialQueue queue(QString::fromLatin1(AgentMirrorUploader::kQueueLabel));
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = queue.sync([&] {
            return std::size_t(
                agents::AgentMirrorMapper::encode(agents::AgentMirrorMapper::record(s, QStringLiteral("DEVICE")))
                    .size());
        });
    }
    state.counters["record_KB"] = double(bytes) / 1024.0;
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_MapAndEncodeLongMeeting)->Unit(benchmark::kMillisecond);

// A loopback agent server answering on a thread of its own, so a stall of the
// main thread is the mirror's, not the server's.
class AgentServerThread {
public:
    AgentServerThread() {
        thread_.start();
        home_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &home_, [this] { server_ = std::make_unique<fakes::FakeAgentServer>(); }, Qt::BlockingQueuedConnection);
    }
    ~AgentServerThread() {
        QMetaObject::invokeMethod(
            &home_, [this] { server_.reset(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    QUrl baseUrl() const { return server_->baseUrl(); }

private:
    QThread thread_;
    QObject home_;
    std::unique_ptr<fakes::FakeAgentServer> server_;
};

// The longest wait of a queued call on the main thread while 500 meetings are
// uploaded to a loopback server.
void BM_BackfillMainThreadStall(benchmark::State& state) {
    QTemporaryDir dir;
    auto store = std::make_shared<sessions::SQLiteSessionStore>(dir.path());
    std::mt19937 rng(42);
    for (int i = 0; i < 500; ++i) store->save(benchcorpus::meeting(i, rng));
    store->searchIndex().waitUntilIdle();
    AgentServerThread server;
    benchsupport::StallProbe probe;
    double longest = 0;
    double longestAt = 0;
    benchsupport::StallCause cause;
    double probeGap = 0;
    double probeGapAt = 0;
    int over4ms = 0;
    int calls = 0;
    double p99 = 0;
    double passMs = 0;
    rusage before{};
    rusage after{};
    for (auto _ : state) {
        auto uploader =
            mirrorUploader(store, std::make_shared<agents::InMemoryAgentMirrorStateStore>(), server.baseUrl());
        const auto began = benchsupport::SteadyClock::now();
        getrusage(RUSAGE_THREAD, &before);
        probe.begin();
        const AgentMirrorUploader::RunResult result = mirrorRun(uploader);
        probe.end();
        getrusage(RUSAGE_THREAD, &after);
        passMs = benchsupport::msSince(began);
        over4ms = std::max(over4ms, probe.waitsOver(4));
        calls = std::max(calls, probe.delivered());
        p99 = std::max(p99, probe.waitQuantile(0.99));
        if (probe.longestMs() > longest) {
            longest = probe.longestMs();
            longestAt = probe.longestAt();
            cause = probe.longestCause();
            probeGap = probe.longestProbeGapMs();
            probeGapAt = probe.longestProbeGapAt();
        }
        if (result != AgentMirrorUploader::RunResult::finished(500, 0)) state.SkipWithError("the backfill failed");
    }
    state.counters["longest_stall_ms"] = longest;
    state.counters["longest_stall_at_s"] = longestAt;
    state.counters["waits_over_4ms"] = over4ms;
    state.counters["wait_p99_ms"] = p99;
    state.counters["probe_calls"] = calls;
    // The main thread between the call before the longest wait and its call:
    // working (CPU), faulting, sleeping or pushed off its core.
    state.counters["stall_span_ms"] = cause.spanMs;
    state.counters["stall_cpu_ms"] = cause.cpuMs;
    state.counters["stall_faults"] = double(cause.minorFaults + cause.majorFaults);
    state.counters["stall_sleeps"] = double(cause.voluntarySwitches);
    state.counters["stall_preempted"] = double(cause.involuntarySwitches);
    // Near the stall's size and time: the probe thread was held up too.
    state.counters["probe_gap_ms"] = probeGap;
    state.counters["probe_gap_at_s"] = probeGapAt;
    // The main thread's sleeps over the pass: the probe's calls wake it too,
    // so compare runs of about the same length.
    state.counters["main_sleeps"] = double(after.ru_nvcsw - before.ru_nvcsw);
    state.counters["main_preempted"] = double(after.ru_nivcsw - before.ru_nivcsw);
    // The floor: the same probe as long again with nothing to do. A wait the
    // idle loop sees as well is the machine's (a virtual CPU the host took
    // away, a thread not run), not the pass's.
    const auto idleFrom = benchsupport::SteadyClock::now();
    probe.begin();
    benchsupport::spinUntil([&] { return benchsupport::msSince(idleFrom) > passMs; }, int(passMs) + 10000);
    probe.end();
    state.counters["floor_longest_stall_ms"] = probe.longestMs();
    state.counters["floor_waits_over_4ms"] = probe.waitsOver(4);
    state.counters["floor_stall_cpu_ms"] = probe.longestCause().cpuMs;
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_BackfillMainThreadStall)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
