// The main window over the 10,000-note demo library, offscreen, beside the
// toolkit's floor (a QListView over a QStringListModel of the same titles with
// a two-line delegate): construction to first paint, scrolling page by page
// (the worst frame and the mean), a search keystroke's work on the window's
// thread, search results shown (a word in few notes and one in all, through
// the store's index), a note edit reaching the list, the tray menu's rebuild,
// and the memory the window and its model add after scrolling through
// everything, against the bytes of the texts they show. First paint and
// scrolling run again with all four rows above the notes filled (five
// meetings, both sync banners, the ask bar). Each is the median of five runs.
//
//   QUILLMERE_MAIN_WINDOW_BENCH_NOTES   notes in the library (10,000)
//   QUILLMERE_MAIN_WINDOW_BENCH_LINES   transcript lines per note (60; 720 is an hour)
#include "BenchAppState.h"
#include "DemoLibrary.h"
#include "EventWait.h"
#include "MainThreadProbe.h"
#include "QtBenchmarkMain.h"
#include "account/GoogleCalendarTokenStore.h"
#include "account/TokenStore.h"
#include "app/AppState.h"
#include "app/NotePreview.h"
#include "core/Http.h"
#include "core/Settings.h"
#include "core/TextZoom.h"
#include "meetings/CalendarCache.h"
#include "meetings/CalendarManager.h"
#include "meetings/GoogleCalendarSource.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/SQLiteDatabase.h"
#include "sessions/SQLiteSessionStore.h"
#include "ui/main/MainToolbar.h"
#include "ui/main/MainWindow.h"
#include "ui/main/NotesListModel.h"
#include "ui/main/NotesListView.h"
#include "ui/main/NotesSearch.h"
#include "ui/main/SearchControl.h"
#include "ui/shell/TrayMenu.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <malloc.h>

namespace {

using benchsupport::msSince;
using benchsupport::SteadyClock;

int envInt(const char* name, int fallback) {
    const QByteArray value = qgetenv(name);
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok && n > 0 ? n : fallback;
}

// The heap in use: what is allocated and not yet freed, whatever the allocator keeps.
double heapBytes() { return double(mallinfo2().uordblks); }

// The demo library in a SQLite store, indexed: "budget" is in every hundredth
// note's notes, "sense" in every note.
struct BenchLibrary {
    QTemporaryDir dir;
    core::InMemorySettings settings;
    core::VirtualClock clock{demo::fixedNow()};
    std::shared_ptr<sessions::SQLiteSessionStore> store;
    std::unique_ptr<app::AppState> state;
    std::unique_ptr<core::TextZoom> zoom;
    QStringList titles;

    BenchLibrary() {
        const int count = envInt("QUILLMERE_MAIN_WINDOW_BENCH_NOTES", 10000);
        const int lines = envInt("QUILLMERE_MAIN_WINDOW_BENCH_LINES", 60);
        const std::vector<sessions::Session> notes = demo::largeLibrary(count, lines, 100);
        {
            auto made = std::make_unique<sessions::SQLiteSessionStore>(dir.path());
            made->searchIndex().waitUntilIdle();
        }
        sessions::sqlite::Connection c(QDir(sessions::SessionStore::applicationFolder(dir.path()))
                                           .filePath(QString::fromLatin1(sessions::SQLiteSessionStore::kDatabaseName)));
        c.execute("BEGIN");
        for (const auto& s : notes) {
            c.prepare("INSERT INTO session (id, createdAt, updatedAt, payload) VALUES (?, ?, ?, ?)")
                .bindText(1, s.id)
                .bindReal(2, s.createdAt.unixSeconds())
                .bindReal(3, 0)
                .bindBlob(4, s.toJsonText())
                .run();
            titles << s.title;
        }
        c.execute("COMMIT");
        store = std::make_shared<sessions::SQLiteSessionStore>(dir.path());
        store->searchIndex().waitUntilIdle();
        state = benchsupport::benchState(store, dir.path(), settings, clock);
        zoom = std::make_unique<core::TextZoom>(settings);
    }
};

BenchLibrary& library() {
    static BenchLibrary lib;
    return lib;
}

// The floor's rows: a title and a line under it.
class TwoLineDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), 2 * option.fontMetrics.height() + 14};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect r = option.rect.adjusted(10, 7, -10, -7);
        p->drawText(r, Qt::AlignTop | Qt::AlignLeft, index.data().toString());
        p->drawText(r, Qt::AlignBottom | Qt::AlignLeft, QStringLiteral("Preview of ") + index.data().toString());
    }
};

struct Floor {
    QStringListModel model;
    QListView view;
    explicit Floor(const QStringList& titles) : model(titles) {
        view.setItemDelegate(new TwoLineDelegate(&view));
        view.setModel(&model);
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.resize(680, 760);
    }
};

// All four widgets above the notes: five meetings (from the same-day cache, the
// source pointing at a closed local port), a device asking, the setup banner
// and the ask bar. Undone when it goes.
struct AboveNotesOn {
    BenchLibrary& lib;
    core::HttpClient http{lib.clock};

    bool ready = false;  // the calendar's rows arrived

    AboveNotesOn(BenchLibrary& l, benchmark::State& state) : lib(l) {
        std::vector<meetings::CalendarEvent> events;
        for (int i = 0; i < 5; ++i) {
            meetings::CalendarEvent e;
            e.id = e.title = QStringLiteral("Meeting %1").arg(i + 1);
            e.start = lib.clock.now().addingSeconds(600.0 * (i + 1));
            e.end = e.start.addingSeconds(1800);
            e.meetingURL = QUrl(QStringLiteral("https://meet.example.com/%1").arg(i));
            events.push_back(e);
        }
        auto cache = std::make_shared<meetings::CalendarCache>(lib.settings);
        cache->store(events, lib.clock.now());
        auto tokens = std::make_shared<account::GoogleCalendarTokenStore>(
            std::make_shared<account::InMemoryTokenStore>(QStringLiteral("bench-refresh")));
        tokens->access = QStringLiteral("bench-access");
        tokens->accessExpiry = lib.clock.now().addingSeconds(3600);
        account::GoogleEndpoints closed;
        closed.authEndpoint = closed.tokenEndpoint = closed.apiBase = QUrl(QStringLiteral("http://127.0.0.1:9"));
        lib.state->calendar().attachGoogleSource(
            std::make_shared<meetings::GoogleCalendarSource>(QStringLiteral("bench"), tokens, cache, http, closed));
        ready = benchsupport::waitUntil([&] { return lib.state->calendar().comingUp().size() >= 5; });
        if (!ready) state.SkipWithError("the calendar's meetings never came");
        lib.state->syncSetup().setCanApproveSyncRequests(true);
        lib.state->syncSetup().setPendingSyncDevices({QStringLiteral("device-1")});
        lib.state->syncSetup().setSyncBanner(
            app::SyncBanner{QStringLiteral("your iPhone"), false, app::SyncSituation::noVault});
    }
    ~AboveNotesOn() {
        lib.state->syncSetup().setSyncBanner(std::nullopt);
        lib.state->calendar().attachGoogleSource(nullptr);
        lib.state->syncSetup().setPendingSyncDevices({});
        lib.state->syncSetup().setCanApproveSyncRequests(false);
    }
    // The window's own switch: the ask bar.
    static void fill(ui::main::MainWindow& window) { window.setChatEnabled(true); }
};

// Shows `window` and returns when its list has painted once.
void BM_FirstPaintWithAboveNotes(benchmark::State& state) {
    BenchLibrary& lib = library();
    AboveNotesOn rows(lib, state);
    if (!rows.ready) return;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        ui::main::MainWindow window(*lib.state, *lib.zoom);
        AboveNotesOn::fill(window);
        if (!benchsupport::showAndPaint(state, window, *window.list())) return;
        state.SetIterationTime(msSince(start) / 1000.0);
    }
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_FirstPaintWithAboveNotes)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_FirstPaint(benchmark::State& state, bool floor) {
    BenchLibrary& lib = library();
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        if (floor) {
            Floor f(lib.titles);
            if (!benchsupport::showAndPaint(state, f.view, f.view)) return;
            state.SetIterationTime(msSince(start) / 1000.0);
        } else {
            ui::main::MainWindow window(*lib.state, *lib.zoom);
            if (!benchsupport::showAndPaint(state, window, *window.list())) return;
            state.SetIterationTime(msSince(start) / 1000.0);
        }
    }
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK_CAPTURE(BM_FirstPaint, window, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstPaint, floor, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

// Page by page through the first 200 pages (every page repainted at once).
void scrollPages(benchmark::State& state, QAbstractScrollArea& list) {
    QScrollBar* bar = list.verticalScrollBar();
    double worst = 0, sum = 0;
    int frames = 0;
    bar->setValue(0);
    list.viewport()->repaint();
    for (int page = 0; page < 200 && bar->value() < bar->maximum(); ++page) {
        const auto start = SteadyClock::now();
        bar->setValue(bar->value() + bar->pageStep());
        list.viewport()->repaint();
        const double ms = msSince(start);
        worst = std::max(worst, ms);
        sum += ms;
        ++frames;
    }
    state.SetIterationTime(worst / 1000.0);
    state.counters["mean_ms"] = frames ? sum / frames : 0;
    state.counters["worst_ms"] = worst;
    state.counters["load"] = benchsupport::loadAverage();
}

void BM_ScrollPages(benchmark::State& state, bool floor) {
    BenchLibrary& lib = library();
    for (auto _ : state) {
        if (floor) {
            Floor f(lib.titles);
            if (!benchsupport::showAndPaint(state, f.view, f.view)) return;
            scrollPages(state, f.view);
        } else {
            ui::main::MainWindow window(*lib.state, *lib.zoom);
            if (!benchsupport::showAndPaint(state, window, *window.list())) return;
            scrollPages(state, *window.list());
        }
    }
}
void BM_ScrollPagesWithAboveNotes(benchmark::State& state) {
    BenchLibrary& lib = library();
    AboveNotesOn rows(lib, state);
    if (!rows.ready) return;
    for (auto _ : state) {
        ui::main::MainWindow window(*lib.state, *lib.zoom);
        AboveNotesOn::fill(window);
        if (!benchsupport::showAndPaint(state, window, *window.list())) return;
        scrollPages(state, *window.list());
    }
}
BENCHMARK(BM_ScrollPagesWithAboveNotes)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrollPages, window, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrollPages, floor, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

// A keystroke in the search field: what the window's thread does before it
// can draw again, and how long until the results of that query are shown.
void BM_Search(benchmark::State& state, const char* word) {
    BenchLibrary& lib = library();
    ui::main::MainWindow window(*lib.state, *lib.zoom);
    if (!benchsupport::showAndPaint(state, window, *window.list())) return;
    ui::main::SearchControl* control = window.toolbar()->search();
    control->open();
    double keystrokeWorst = 0;
    for (auto _ : state) {
        control->field()->clear();
        window.search()->waitForWorker();
        QApplication::processEvents();
        // All the results: the last delivery of the query, handled by the window.
        const auto allShown = [&] {
            return window.search()->isCurrent() && window.search()->isComplete() && window.notes()->isFiltering();
        };
        const auto start = SteadyClock::now();
        control->field()->setText(QString::fromLatin1(word));
        keystrokeWorst = std::max(keystrokeWorst, msSince(start));
        if (!benchsupport::waitUntil(allShown)) {
            state.SkipWithError("the results were never all shown");
            return;
        }
        state.SetIterationTime(msSince(start) / 1000.0);
        state.counters["matches"] = double(window.search()->results().size());
    }
    state.counters["keystroke_ms"] = keystrokeWorst;
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK_CAPTURE(BM_Search, word_in_100_notes, "budget")
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, word_in_all, "sense")
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

// A keystroke in a stored note's notes, until its row is redrawn; the list is
// never rebuilt for it.
void BM_NoteEditReachesTheList(benchmark::State& state) {
    BenchLibrary& lib = library();
    ui::main::MainWindow window(*lib.state, *lib.zoom);
    if (!benchsupport::showAndPaint(state, window, *window.list())) return;
    const QString id = lib.state->library().sessions().at(3)->id;
    const int rebuilds = window.notes()->rebuilds();
    QString notes = lib.state->library().session(id)->notes;
    double repaintSum = 0;
    int edits = 0;
    for (auto _ : state) {
        notes += QLatin1Char('x');
        const auto start = SteadyClock::now();
        // The row's update is emitted within the edit; the repaint is measured apart.
        lib.state->library().updateNotes(notes, id);
        state.SetIterationTime(msSince(start) / 1000.0);
        const auto painting = SteadyClock::now();
        window.list()->viewport()->repaint();
        repaintSum += msSince(painting);
        ++edits;
    }
    if (window.notes()->rebuilds() != rebuilds) state.SkipWithError("an edit rebuilt the list");
    state.counters["repaint_ms"] = edits ? repaintSum / edits : 0;
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_NoteEditReachesTheList)->UseManualTime()->Iterations(50)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_TrayMenuRebuild(benchmark::State& state) {
    BenchLibrary& lib = library();
    QMenu menu;
    ui::shell::TrayMenu::Actions actions;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        ui::shell::TrayMenu::fill(
            menu, ui::shell::TrayMenu::build(*lib.state, lib.state->calendar(), lib.clock.now(), actions));
        state.SetIterationTime(msSince(start) / 1000.0);
    }
}
BENCHMARK(BM_TrayMenuRebuild)->UseManualTime()->Iterations(100)->Repetitions(5)->Unit(benchmark::kMillisecond);

// What the window and its model add once every row has been drawn, against
// the bytes of the texts they show (titles, previews, times and headers).
void BM_MemoryAfterScrollingEverything(benchmark::State& state) {
    BenchLibrary& lib = library();
    for (auto _ : state) {
        QApplication::processEvents();
        const double before = heapBytes();
        {
            ui::main::MainWindow window(*lib.state, *lib.zoom);
            if (!benchsupport::showAndPaint(state, window, *window.list())) return;
            QScrollBar* bar = window.list()->verticalScrollBar();
            while (bar->value() < bar->maximum()) {
                bar->setValue(bar->value() + bar->pageStep());
                window.list()->viewport()->repaint();
            }
            const double after = heapBytes();
            double textBytes = 0;
            const ui::main::NotesListModel& model = *window.notes();
            for (int row = 0; row < model.rowCount(); ++row) {
                const QModelIndex i = model.index(row);
                textBytes += double(i.data(Qt::DisplayRole).toString().toUtf8().size());
                textBytes += double(i.data(ui::main::NotesListModel::PreviewRole).toString().toUtf8().size());
                textBytes += double(i.data(ui::main::NotesListModel::TimeRole).toString().toUtf8().size());
            }
            state.counters["added_bytes"] = after - before;
            state.counters["text_bytes"] = textBytes;
            state.counters["ratio"] = textBytes > 0 ? (after - before) / textBytes : 0;
            state.SetIterationTime(0.001);
        }
    }
    state.counters["heap_with_state_bytes"] = heapBytes();
}
BENCHMARK(BM_MemoryAfterScrollingEverything)->UseManualTime()->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksOffscreen<QApplication>(argc, argv); }
