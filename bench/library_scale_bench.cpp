// The library of ScaleLibrary.h (2,000 meetings by default): the import of
// "sessions.json" (wall time, peak memory, the largest the log grew), the
// state object's construction and its memory once idle, opening one note, a
// live line and a keystroke on a 6,000-line note while a snapshot of it is
// held, and a search for a word found in one note. The import runs alone with
// --benchmark_filter=Import so that its peak memory is its own.
#include "ScaleLibrary.h"
#include "sessions/FileSessionStore.h"
#include "sessions/SQLiteSessionStore.h"
#include "support/AppStateTestSupport.h"

#include "QtBenchmarkMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

namespace {

using benchscale::ScaleLibrary;
using sessions::Session;

int librarySize() { return benchscale::librarySize(2000); }

Session scaleMeeting(int index, int hours = 1, bool words = false) {
    return benchscale::scaleMeeting(index, librarySize(), hours, words);
}

double rssMB() { return benchscale::vmRssMB(); }

ScaleLibrary& library() {
    static ScaleLibrary made(librarySize());
    return made;
}

double peakRssMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// "sessions.json" of the library, written one meeting at a time.
void writeLegacyFile(const QString& base, int count) {
    sessions::FileSessionStore file(base);
    QDir().mkpath(file.directory());
    QFile out(file.fileURL());
    out.open(QIODevice::WriteOnly);
    out.write("[\n");
    for (int i = 0; i < count; ++i) {
        if (i) out.write(",\n");
        out.write(QByteArray::fromStdString(scaleMeeting(i).toJsonText(core::json::Layout::prettySorted)));
    }
    out.write("\n]\n");
}

void BM_Import(benchmark::State& bench) {
    const int count = librarySize();
    for (auto _ : bench) {
        bench.PauseTiming();
        QTemporaryDir base;
        writeLegacyFile(base.path(), count);
        const double fileMB = double(QFileInfo(sessions::FileSessionStore(base.path()).fileURL()).size()) / 1e6;
        const double before = peakRssMB();
        std::atomic<bool> done{false};
        std::atomic<qint64> largestLog{0};
        const QString wal =
            sessions::SessionStore::applicationFolder(base.path()) + QStringLiteral("/sessions.sqlite-wal");
        std::thread watcher([&] {
            while (!done) {
                largestLog = std::max(largestLog.load(), QFileInfo(wal).size());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        bench.ResumeTiming();
        QElapsedTimer wall;
        wall.start();
        {
            sessions::SQLiteSessionStore store(base.path());
            benchmark::DoNotOptimize(store.importLegacyStore(sessions::FileSessionStore(base.path())));
        }
        bench.counters["wall_s"] = double(wall.elapsed()) / 1000.0;
        done = true;
        watcher.join();
        bench.counters["file_MB"] = fileMB;
        bench.counters["db_MB"] = double(QFileInfo(sessions::SessionStore::applicationFolder(base.path()) +
                                                   QStringLiteral("/sessions.sqlite"))
                                             .size()) /
                                  1e6;
        bench.counters["peak_rss_MB"] = peakRssMB();
        bench.counters["peak_rss_before_MB"] = before;
        bench.counters["largest_wal_MB"] = double(largestLog.load()) / 1e6;
    }
}
BENCHMARK(BM_Import)->Iterations(1)->Unit(benchmark::kMillisecond);

struct ScaleState : apptest::AppStateTestBed {
    std::unique_ptr<app::AppState> state;
};

// The process's CPU time, every thread's, in milliseconds.
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Besides the wall time, what does not depend on the machine's load: the CPU
// time of every thread and the pages faulted in, from the store's opening to
// the state object's end.
void BM_Construction(benchmark::State& bench) {
    ScaleLibrary& lib = library();
    const double before = rssMB();
    for (auto _ : bench) {
        const double cpu = processCpuMs();
        const long faults = minorFaults();
        ScaleState s;
        s.store = std::make_shared<sessions::SQLiteSessionStore>(lib.path, s.clock);
        s.state = ScaleState::build(s.dependencies());
        benchmark::DoNotOptimize(s.state->library().sessions().size());
        bench.PauseTiming();
        bench.counters["cpu_ms"] = processCpuMs() - cpu;
        bench.counters["faults"] = double(minorFaults() - faults);
        s.settle();
        bench.counters["rss_idle_MB"] = rssMB();
        bench.counters["rss_before_MB"] = before;
        bench.counters["notes"] = double(s.state->library().sessions().size());
        s.state.reset();
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_Construction)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_OpenNote(benchmark::State& bench) {
    ScaleLibrary& lib = library();
    sessions::SQLiteSessionStore store(lib.path);
    const int hours = int(bench.range(0));
    const QString id = store.loadHeaders()[hours == 6 ? 0 : 1].id;  // the six-hour note is the newest
    for (auto _ : bench) {
        std::optional<Session> note = store.load(id);
        benchmark::DoNotOptimize(note);
        if (!note || note->segments.size() != std::size_t(720 * hours)) bench.SkipWithError("not the note asked for");
    }
}
BENCHMARK(BM_OpenNote)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

// A new line on a 6,000-line live note while the journal's queue holds a snapshot of it.
void BM_LiveLineWhileSnapshotHeld(benchmark::State& bench) {
    ScaleState s;
    s.state = ScaleState::build(s.dependencies());
    Session live = scaleMeeting(1, 9, true);
    live.segments.eraseRange(6000, live.segments.size());
    s.state->live().setActiveSession(std::make_shared<const Session>(std::move(live)));
    const Session::Segment line = scaleMeeting(2, 1, true).segments.front();
    for (auto _ : bench) {
        const app::SessionSnapshot held = s.state->live().activeSession();  // as the journal holds it
        s.state->live().updateActiveSession([&](Session& n) { n.segments.push_back(line); });
        benchmark::DoNotOptimize(held);
    }
}
BENCHMARK(BM_LiveLineWhileSnapshotHeld)->Unit(benchmark::kMicrosecond);

void BM_NotesKeystrokeWhileSnapshotHeld(benchmark::State& bench) {
    ScaleState s;
    s.state = ScaleState::build(s.dependencies());
    Session live = scaleMeeting(1, 9, true);
    live.segments.eraseRange(6000, live.segments.size());
    s.state->live().setActiveSession(std::make_shared<const Session>(std::move(live)));
    const QString id = s.state->live().activeSession()->id;
    QString text;
    for (auto _ : bench) {
        const app::SessionSnapshot held = s.state->live().activeSession();
        text += QLatin1Char('a');
        s.state->library().updateNotes(text, id);
        benchmark::DoNotOptimize(held);
    }
}
BENCHMARK(BM_NotesKeystrokeWhileSnapshotHeld)->Unit(benchmark::kMicrosecond);

void BM_SearchOneNote(benchmark::State& bench) {
    ScaleLibrary& lib = library();
    ScaleState s;
    s.store = std::make_shared<sessions::SQLiteSessionStore>(lib.path, s.clock);
    s.state = ScaleState::build(s.dependencies());
    std::static_pointer_cast<sessions::SQLiteSessionStore>(s.store)->waitForBackgroundWork();
    for (auto _ : bench) {
        const app::SessionList found = s.state->searchResults(QStringLiteral("zanzibarite"));
        if (found.size() != 1) bench.SkipWithError("expected one note");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_SearchOneNote)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
