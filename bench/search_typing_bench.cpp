// Search and launch over the library of ScaleLibrary.h (10,000 one-hour
// meetings by default), offscreen, through the main window:
//
//   BM_TypeRareWord    "zanzibarite" typed key by key, 150 ms apart: from the
//                      last key to its final results;
//   BM_CommonWord      "honestly", said in every meeting and written in none:
//                      from the keystroke to the first results, and to all;
//   BM_LaunchIdleMemory the resident size once the window is up, everything
//                      read and the speech decoder loaded (run it alone:
//                      --benchmark_filter=LaunchIdle, once per process);
//   BM_LaunchCheck     the search index's check at launch: from the store's
//                      opening to its verdict, and the process's CPU time;
//   BM_SaveBurstLog    the largest the write-ahead log grows while meetings
//                      are saved back to back and the index's worker keeps
//                      up (QUILLMERE_SEARCH_BENCH_BURST saves, 2,000 by
//                      default, into a library of their own).
//
// Each prints the machine's load. Medians of five runs.
#include "ScaleLibrary.h"
#include "core/FreedMemoryTrimmer.h"
#include "core/TextZoom.h"
#include "sessions/SQLiteSessionStore.h"
#include "support/AppStateTestSupport.h"
#include "transcription/OnDeviceSpeechModel.h"
#include "ui/main/MainToolbar.h"
#include "ui/main/MainWindow.h"
#include "ui/main/NotesListView.h"
#include "ui/main/NotesSearch.h"
#include "ui/main/SearchControl.h"

#include "EventWait.h"
#include "MainThreadProbe.h"
#include "QtBenchmarkMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using benchscale::ScaleLibrary;
using benchsupport::loadAverage;
using benchsupport::msSince;
using Clock = benchsupport::SteadyClock;

ScaleLibrary& library() {
    static ScaleLibrary made(benchscale::librarySize(10000));
    return made;
}

// The state object and the main window over the library, the index ready.
struct Window : apptest::AppStateTestBed {
    std::unique_ptr<app::AppState> state;
    std::unique_ptr<core::TextZoom> zoom;
    std::unique_ptr<ui::main::MainWindow> window;

    bool painted = false;

    explicit Window(benchmark::State& bench) {
        auto sqlite = std::make_shared<sessions::SQLiteSessionStore>(library().path, clock);
        sqlite->waitForBackgroundWork();
        store = sqlite;
        state = build(dependencies());
        zoom = std::make_unique<core::TextZoom>(settings);
        window = std::make_unique<ui::main::MainWindow>(*state, *zoom);
        painted = benchsupport::showAndPaint(bench, *window, *window->list());
        search().open();
    }
    ~Window() {
        window.reset();
        state.reset();
    }
    ui::main::SearchControl& search() { return *window->toolbar()->search(); }
    ui::main::NotesSearch& results() { return *window->search(); }

    bool searchEnded() { return results().isCurrent() && results().isComplete(); }
    // Whether the last query's results all came; the benchmark is marked failed when not.
    bool clearQuery(benchmark::State& bench) {
        if (search().field()->text().isEmpty()) return true;  // no query ran: nothing to wait for
        search().field()->clear();
        return waitFor(bench, [&] { return searchEnded(); });
    }
    template <class Done>
    static bool waitFor(benchmark::State& bench, Done done) {
        if (benchsupport::waitUntil(done)) return true;
        bench.SkipWithError("the search never ended");
        return false;
    }
};

void BM_TypeRareWord(benchmark::State& bench) {
    Window w(bench);
    if (!w.painted) return;
    const QString word = QStringLiteral("zanzibarite");
    for (auto _ : bench) {
        if (!w.clearQuery(bench)) return;
        Clock::time_point last;
        for (qsizetype n = 1; n <= word.size(); ++n) {
            last = Clock::now();
            w.search().field()->setText(word.left(n));
            if (n < word.size()) benchsupport::runEventsFor(150);
        }
        if (!Window::waitFor(bench, [&] { return w.searchEnded(); })) return;
        bench.SetIterationTime(msSince(last) / 1000.0);
        bench.counters["matches"] = double(w.results().results().size());
    }
    bench.counters["load"] = loadAverage();
}
BENCHMARK(BM_TypeRareWord)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// What the process has read through system calls so far (/proc/self/io):
// calls and bytes, whatever the machine's load.
struct ReadCount {
    double calls = 0;
    double bytes = 0;
    static ReadCount now() {
        ReadCount count;
        QFile io(QStringLiteral("/proc/self/io"));
        if (!io.open(QIODevice::ReadOnly)) return count;
        for (const QByteArray& line : io.readAll().split('\n')) {
            if (line.startsWith("syscr:")) count.calls = line.mid(6).trimmed().toDouble();
            if (line.startsWith("rchar:")) count.bytes = line.mid(6).trimmed().toDouble();
        }
        return count;
    }
};

void BM_CommonWord(benchmark::State& bench) {
    Window w(bench);
    if (!w.painted) return;
    for (auto _ : bench) {
        if (!w.clearQuery(bench)) return;
        const ReadCount before = ReadCount::now();
        const Clock::time_point start = Clock::now();
        w.search().field()->setText(QStringLiteral("honestly"));
        if (!Window::waitFor(bench, [&] { return w.results().isCurrent() && !w.results().results().isEmpty(); }))
            return;
        bench.counters["first_ms"] = msSince(start);
        bench.counters["first_count"] = double(w.results().results().size());
        if (!Window::waitFor(bench, [&] { return w.searchEnded(); })) return;
        bench.SetIterationTime(msSince(start) / 1000.0);
        const ReadCount after = ReadCount::now();
        bench.counters["read_calls"] = after.calls - before.calls;
        bench.counters["read_MB"] = (after.bytes - before.bytes) / 1e6;
        bench.counters["matches"] = double(w.results().results().size());
    }
    bench.counters["load"] = loadAverage();
}
BENCHMARK(BM_CommonWord)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_LaunchIdleMemory(benchmark::State& bench) {
    library();  // made before the measure, when missing
    for (auto _ : bench) {
        auto model = std::make_shared<transcription::OnDeviceSpeechModel>();
        model->prewarm();
        // A stream holds a decoder of its own, as a recording does.
        const auto stream = model->openStream([](const transcription::SpeechStreamResult&) {},
                                              [](const std::optional<transcription::SpeechStreamError>&) {});
        Window w(bench);
        if (!w.painted) return;
        benchsupport::runEventsFor(2000);  // the people, the list's rows and the store's background work
        std::dynamic_pointer_cast<sessions::SQLiteSessionStore>(w.store)->waitForBackgroundWork();
        benchsupport::runEventsFor(500);
        bench.counters["rss_MB"] = benchscale::vmRssMB();
        // What the heaps hold free (trimmed pages count too).
        bench.counters["free_heap_MB"] = double(core::FreedMemoryTrimmer::freeHeapBytes()) / 1e6;
        // What trimming everything now would give.
        malloc_trim(0);
        bench.counters["rss_trimmed_MB"] = benchscale::vmRssMB();
        bench.counters["decoder"] = stream ? 1 : 0;
        bench.counters["notes"] = double(w.state->library().sessions().size());
    }
    bench.counters["load"] = loadAverage();
}
BENCHMARK(BM_LaunchIdleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void BM_LaunchCheck(benchmark::State& bench) {
    library();  // made before the measure, when missing
    using Verdict = sessions::SessionSearchIndex::Verdict;
    for (auto _ : bench) {
        const double cpu = processCpuMs();
        const Clock::time_point start = Clock::now();
        sessions::SQLiteSessionStore store(library().path);
        while (store.searchIndex().launchVerdict() == Verdict::pending)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bench.SetIterationTime(msSince(start) / 1000.0);
        bench.counters["cpu_ms"] = processCpuMs() - cpu;
        bench.counters["sound"] = store.searchIndex().launchVerdict() == Verdict::sound ? 1 : 0;
    }
    bench.counters["load"] = loadAverage();
}
BENCHMARK(BM_LaunchCheck)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_SaveBurstLog(benchmark::State& bench) {
    const int asked = qEnvironmentVariableIntValue("QUILLMERE_SEARCH_BENCH_BURST");
    const int saves = asked > 0 ? asked : 2000;
    for (auto _ : bench) {
        QTemporaryDir base;
        const QString wal = benchscale::databaseIn(base.path()) + QStringLiteral("-wal");
        std::atomic<bool> done{false};
        std::atomic<qint64> largest{0};
        std::thread watcher([&] {
            while (!done) {
                largest = std::max(largest.load(), QFileInfo(wal).size());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        {
            sessions::SQLiteSessionStore store(base.path());
            benchscale::saveLibrary(store, saves);
            store.waitForBackgroundWork();
        }
        done = true;
        watcher.join();
        bench.counters["largest_wal_MB"] = double(largest.load()) / 1e6;
        bench.counters["saves"] = saves + 1;
    }
    bench.counters["load"] = loadAverage();
}
BENCHMARK(BM_SaveBurstLog)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksOffscreen<QApplication>(argc, argv); }
