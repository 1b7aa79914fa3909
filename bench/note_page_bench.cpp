// The note page, offscreen, over the real state object and a SQLite store:
// its first paint for a note of 5 KB of notes, 3 KB of summary and 500 lines,
// and for the two-hour meeting of 6,000 lines with the transcript closed; and a
// keystroke's work on the window's thread in the two-hour meeting (the page's
// hand-over, AppState's updateNotes and the page's redraw with the new
// inputs; the editor's own work left out), with updateNotes alone beside it.
// The meeting is measured as the list holds it (its header) and once read
// whole. Each is the median of five runs.
#include "BenchAppState.h"
#include "DemoLibrary.h"
#include "MainThreadProbe.h"
#include "app/AppState.h"
#include "core/Settings.h"
#include "core/TextZoom.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/SQLiteSessionStore.h"
#include "ui/detail/SessionDetailView.h"
#include "ui/main/NoteDetailInputs.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using benchsupport::msSince;
using benchsupport::SteadyClock;

struct PageBench {
    QTemporaryDir dir;
    core::InMemorySettings settings;
    core::VirtualClock clock{demo::fixedNow()};
    std::shared_ptr<sessions::SQLiteSessionStore> store;
    std::unique_ptr<app::AppState> state;
    std::unique_ptr<core::TextZoom> zoom;
    QString sizedID;
    QString longID;

    PageBench() {
        store = std::make_shared<sessions::SQLiteSessionStore>(dir.path(), clock);
        const sessions::Session sized = demo::sizedNote(500);
        const sessions::Session meeting = demo::twoHourMeeting();
        sizedID = sized.id;
        longID = meeting.id;
        store->save(sized);
        store->save(meeting);
        state = benchsupport::benchState(store, dir.path(), settings, clock);
        zoom = std::make_unique<core::TextZoom>(settings);
    }
};

PageBench& bench() {
    static PageBench b;
    return b;
}

// Made, given its inputs, laid out and painted once.
void BM_FirstPaint(benchmark::State& state, bool longMeeting) {
    PageBench& b = bench();
    const QString id = longMeeting ? b.longID : b.sizedID;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        {
            ui::detail::SessionDetailView page(b.clock, *b.zoom);
            page.setInputs(ui::main::noteDetailInputs(*b.state, b.state->library().session(id), {}));
            page.resize(680, 760);
            const QPixmap painted = page.grab();
            benchmark::DoNotOptimize(painted.cacheKey());
            state.SetIterationTime(msSince(start) / 1000.0);
        }
    }
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK_CAPTURE(BM_FirstPaint, notes5k_summary3k_lines500, false)
    ->UseManualTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstPaint, lines6000_panel_closed, true)
    ->UseManualTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// One typed character: the page hands the text over (AppState changes the
// note in memory and schedules its save) and draws the new inputs.
void BM_Keystroke(benchmark::State& state, bool whole) {
    PageBench& b = bench();
    if (whole) b.state->wholeSession(b.longID);
    ui::detail::SessionDetailView page(b.clock, *b.zoom);
    page.setInputs(ui::main::noteDetailInputs(*b.state, b.state->library().session(b.longID), {}));
    page.resize(680, 760);
    page.show();
    QApplication::processEvents();
    QString text = b.state->library().session(b.longID)->notes;
    double updateSum = 0;
    int keys = 0;
    for (auto _ : state) {
        text += QLatin1Char('x');
        const auto start = SteadyClock::now();
        const auto before = SteadyClock::now();
        b.state->library().updateNotes(text, b.longID);
        updateSum += msSince(before);
        page.setInputs(ui::main::noteDetailInputs(*b.state, b.state->library().session(b.longID), {}));
        state.SetIterationTime(msSince(start) / 1000.0);
        ++keys;
    }
    state.counters["updateNotes_ms"] = keys ? updateSum / keys : 0;
    state.counters["whole"] = whole ? 1 : 0;
    state.counters["load"] = benchsupport::loadAverage();
    b.state->library().flushPendingNotes();
}
BENCHMARK_CAPTURE(BM_Keystroke, lines6000_as_listed, false)
    ->UseManualTime()
    ->Iterations(100)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Keystroke, lines6000_read_whole, true)
    ->UseManualTime()
    ->Iterations(100)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
