// The note page, offscreen, over the real state object and a SQLite store:
// its first paint for a note of 5 KB of notes, 3 KB of summary and 500 lines,
// and for the two-hour meeting of 6,000 lines with the transcript closed; and a
// keystroke's work on the window's thread in the two-hour meeting (the page's
// hand-over, AppState's updateNotes and the page's redraw with the new
// inputs; the editor's own work left out), with updateNotes alone beside it.
// The meeting is measured as the list holds it (its header) and once read
// whole. "Copy as Markdown" of the meeting, from the menu item to the
// clipboard set, and one refresh of the open statistics popover while
// recording. A change of the live two-hour meeting through the main window's
// own wiring: a statistics update, and a new line until it is in the open
// transcript's list. Each is the median of five runs.
#include "BenchAppState.h"
#include "DemoLibrary.h"
#include "EventWait.h"
#include "LiveLine.h"
#include "MainThreadProbe.h"
#include "QtBenchmarkMain.h"
#include "app/AppState.h"
#include "core/Settings.h"
#include "core/TextZoom.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/SQLiteSessionStore.h"
#include "ui/main/MainWindow.h"
#include "ui/main/NoteDetailInputs.h"
#include "ui/sessiondetail/NoteControls.h"
#include "ui/sessiondetail/SessionDetailView.h"
#include "ui/sessiondetail/StatsPopover.h"
#include "ui/sessiondetail/TranscriptLineModel.h"
#include "ui/sessiondetail/TranscriptPanel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>
#include <optional>

#include <sys/resource.h>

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
            ui::sessiondetail::SessionDetailView page(b.clock, *b.zoom);
            page.setInputs(
                ui::main::noteDetailInputs(ui::main::notePageParts(*b.state), b.state->library().session(id), {}));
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
    ui::sessiondetail::SessionDetailView page(b.clock, *b.zoom);
    page.setInputs(
        ui::main::noteDetailInputs(ui::main::notePageParts(*b.state), b.state->library().session(b.longID), {}));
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
        page.setInputs(
            ui::main::noteDetailInputs(ui::main::notePageParts(*b.state), b.state->library().session(b.longID), {}));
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

// "Copy as Markdown" of the two-hour meeting: the menu item triggered, the
// document built and put on the clipboard as Markdown and HTML. The first
// copy also reads the lines (the note is listed as its header; the menu
// starts that read when it opens, which this leaves out); it is given as
// first_copy_ms, the later ones are the measure.
void BM_CopyAsMarkdown(benchmark::State& state) {
    PageBench& b = bench();
    ui::sessiondetail::SessionDetailView page(b.clock, *b.zoom);
    page.setInputs(
        ui::main::noteDetailInputs(ui::main::notePageParts(*b.state), b.state->library().session(b.longID), {}));
    page.resize(680, 760);
    page.show();
    QApplication::processEvents();
    QClipboard* clipboard = QGuiApplication::clipboard();
    const auto copyOnce = [&]() -> std::optional<double> {
        clipboard->clear();
        QMenu* menu = page.controls()->actionsMenu();
        const auto start = SteadyClock::now();
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("Copy as Markdown")) a->trigger();
        if (!benchsupport::waitUntil([&] { return !clipboard->text().isEmpty(); })) return std::nullopt;
        return msSince(start);
    };
    // Only the process's first copy finds the note as its header. Its CPU (of
    // every thread) and page faults, as the wall time swings with the host.
    static double firstCpuMs = 0;
    static double firstFaults = 0;
    static const std::optional<double> first = [&] {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const std::optional<double> ms = copyOnce();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const auto cpuMs = [](const rusage& u) {
            return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
                   double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
        };
        firstCpuMs = cpuMs(after) - cpuMs(before);
        firstFaults = double(after.ru_minflt - before.ru_minflt);
        return ms;
    }();
    for (auto _ : state) {
        const std::optional<double> ms = copyOnce();
        if (!first || !ms) {
            state.SkipWithError("the note never reached the clipboard");
            return;
        }
        state.SetIterationTime(*ms / 1000.0);
    }
    state.counters["first_copy_ms"] = first.value_or(0);
    state.counters["first_copy_cpu_ms"] = firstCpuMs;
    state.counters["first_copy_faults"] = firstFaults;
    state.counters["chars"] = double(clipboard->text().size());
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_CopyAsMarkdown)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// One tick of the open statistics popover while recording: the clock's
// one-second timer, the column's texts with a resource sample, the labels set.
void BM_StatsRefresh(benchmark::State& state) {
    PageBench& b = bench();
    ui::sessiondetail::SessionDetailView page(b.clock, *b.zoom);
    ui::sessiondetail::SessionDetailInputs in =
        ui::main::noteDetailInputs(ui::main::notePageParts(*b.state), b.state->library().session(b.longID), {});
    in.isLive = true;
    in.stats.you.streamState = transcription::SttStreamState::live;
    in.stats.you.chunksReceived = 400;
    in.stats.you.audioSeconds = 95;
    in.stats.you.lastChunkAt = b.clock.now();
    in.stats.them = in.stats.you;
    in.micStatus = capture::CaptureStatus::capturing;
    in.micDeviceName = QStringLiteral("Built-in Audio");
    page.setInputs(in);
    page.resize(680, 760);
    page.show();
    page.controls()->setStatsShown(true, &page);
    QApplication::processEvents();
    ui::sessiondetail::StatsPopover* popover = page.controls()->statsPopover();
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        b.clock.advance(ui::sessiondetail::StatsPopover::kRefreshMs);
        state.SetIterationTime(msSince(start) / 1000.0);
    }
    state.counters["rows"] = double(popover->lines().size());
    state.counters["load"] = benchsupport::loadAverage();
    page.controls()->setStatsShown(false);
}
BENCHMARK(BM_StatsRefresh)
    ->UseManualTime()
    ->Iterations(100)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The main thread's CPU time for one change of the live note: the state
// object's call (and all it sets off at once), then the event loop, asleep
// between events as the application's is, until `done`. `wakes` counts the
// loop's returns. None when the change never shows within the benchmarks' wait.
std::optional<double> busyMs(const std::function<void()>& change, const std::function<bool()>& done,
                             int* wakes = nullptr, double* callMs = nullptr) {
    const double cpuAtStart = benchsupport::threadCpuMs();
    change();
    if (callMs) *callMs += benchsupport::threadCpuMs() - cpuAtStart;
    // What the change posted for this thread (a repaint, a queued call) runs
    // before its end is looked for.
    QApplication::processEvents();
    const bool shown = benchsupport::waitUntil([&] {
        if (wakes) ++*wakes;
        return done();
    });
    if (!shown) return std::nullopt;
    return benchsupport::threadCpuMs() - cpuAtStart;
}

// One change of the live two-hour meeting (6,000 lines) while the main window
// shows its page with the transcript open: a statistics update (both tracks'
// counters move on), or a new line, until the transcript's list holds it.
void BM_LiveChange(benchmark::State& state, bool newLine) {
    PageBench& b = bench();
    sessions::Session meeting = *b.state->wholeSession(b.longID);
    meeting.id = QStringLiteral("live-bench");
    meeting.endedAt.reset();
    app::LiveMeeting& live = b.state->live();
    ui::main::MainWindow window(*b.state, *b.zoom);
    window.resize(900, 800);
    window.show();
    live.setActiveSession(std::make_shared<const sessions::Session>(std::move(meeting)));
    ui::sessiondetail::SessionDetailView* page = window.notePage();
    if (!page) {
        state.SkipWithError("the live note did not open");
        return;
    }
    page->setPanel(true);
    ui::sessiondetail::TranscriptPanel& panel = *page->transcriptPanel();
    while (panel.isBuilding() || panel.isLoading())
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    QApplication::processEvents();
    transcription::SttStats stats;
    stats.you.streamState = transcription::SttStreamState::live;
    stats.them = stats.you;
    std::int64_t at = 6000 * 1200;
    int n = 0;
    int wakes = 0;
    double wallSum = 0;
    double callSum = 0;
    for (auto _ : state) {
        ++n;
        std::optional<double> ms;
        if (newLine) {
            const sessions::Session::Segment seg = benchsupport::arrivingLine(at += 2000, n);
            // A speaker's lines close together show as one: the new words end the last line.
            const auto shown = [&] {
                const ui::sessiondetail::TranscriptLineModel& lines = *panel.model();
                return !panel.isBuilding() && lines.lineCount() > 0 &&
                       lines.line(lines.lineCount() - 1).text().endsWith(seg.text);
            };
            const auto start = SteadyClock::now();
            ms = busyMs([&] { live.upsertSegment(seg); }, shown, &wakes, &callSum);
            wallSum += msSince(start);
        } else {
            stats.you.chunksReceived = stats.them.chunksReceived = n;
            stats.you.audioSeconds = stats.them.audioSeconds = 0.5 * n;
            stats.you.lastChunkAt = stats.them.lastChunkAt = b.clock.now();
            ms = busyMs([&] { live.setSttStats(stats); }, [] { return true; });
        }
        if (!ms) {
            state.SkipWithError("the change never showed");
            break;
        }
        state.SetIterationTime(*ms / 1000.0);
    }
    // The loop's wakes while the lines are built on their worker, and the time
    // from the change until it shows, waits included. The state object's call
    // alone (CPU, the page's redraw it sets off included) beside them.
    if (newLine && n > 0) {
        state.counters["call_ms"] = callSum / n;
        state.counters["wakes"] = double(wakes) / n;
        state.counters["shown_after_ms"] = wallSum / n;
    }
    state.counters["lines"] = double(panel.model()->lineCount());
    state.counters["load"] = benchsupport::loadAverage();
    live.setActiveSession(nullptr);
    QApplication::processEvents();
}
BENCHMARK_CAPTURE(BM_LiveChange, stats_update_lines6000, false)
    ->UseManualTime()
    ->Iterations(100)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LiveChange, new_line_lines6000, true)
    ->UseManualTime()
    ->Iterations(50)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksOffscreen<QApplication>(argc, argv); }
