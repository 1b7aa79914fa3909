// The transcript panel of the note page, offscreen, over the real state object
// and a SQLite store, on the two-hour meeting of 6,000 lines (word timings,
// three speakers): opening the panel to its first paint at the latest line;
// scrolling from the bottom to the top in 120 px steps (worst step); each
// keystroke of a find (worst); a live minute of a line every 2 s and ten
// hypothesis updates a second (worst step, and an appended line's delivery to
// its paint); the memory the open panel adds. Beside it, a stock QListView
// whose delegate measures every wrapped row with QFontMetrics::boundingRect.
#include "BenchAppState.h"
#include "DemoLibrary.h"
#include "EventWait.h"
#include "LiveLine.h"
#include "MainThreadProbe.h"
#include "QtBenchmarkMain.h"
#include "app/AppState.h"
#include "core/Settings.h"
#include "core/TextZoom.h"
#include "sessions/SQLiteSessionStore.h"
#include "ui/main/NoteDetailInputs.h"
#include "ui/sessiondetail/SessionDetailView.h"
#include "ui/sessiondetail/TranscriptLineModel.h"
#include "ui/sessiondetail/TranscriptListView.h"
#include "ui/sessiondetail/TranscriptPanel.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <optional>

namespace {

using benchsupport::msSince;
using benchsupport::SteadyClock;

double residentMiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> parts = statm.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toDouble() * 4096 / (1024.0 * 1024.0) : -1;
}

void drain() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

struct TranscriptBench {
    QTemporaryDir dir;
    core::InMemorySettings settings;
    core::VirtualClock clock{demo::fixedNow()};
    std::shared_ptr<sessions::SQLiteSessionStore> store;
    std::unique_ptr<app::AppState> state;
    std::unique_ptr<core::TextZoom> zoom;
    sessions::Session meeting = withBudgetTalk(demo::twoHourMeeting());

    // Every 50th line mentions the budget, so a find has 120 matches to colour.
    static sessions::Session withBudgetTalk(sessions::Session meeting) {
        std::vector<sessions::Session::Segment> lines = meeting.segments.toVector();
        for (std::size_t i = 0; i < lines.size(); i += 50) lines[i].text += QStringLiteral(" and the budget");
        meeting.segments = std::move(lines);
        return meeting;
    }

    TranscriptBench() {
        store = std::make_shared<sessions::SQLiteSessionStore>(dir.path(), clock);
        store->save(meeting);
        state = benchsupport::benchState(store, dir.path(), settings, clock);
        zoom = std::make_unique<core::TextZoom>(settings);
        state->wholeSession(meeting.id);  // read whole once, as a note opened before is
    }

    // A page over the meeting, shown, its panel closed.
    std::unique_ptr<ui::sessiondetail::SessionDetailView> page(const app::SessionSnapshot& note) {
        auto p = std::make_unique<ui::sessiondetail::SessionDetailView>(clock, *zoom);
        p->setInputs(ui::main::noteDetailInputs(ui::main::notePageParts(*state), note, {}));
        p->resize(680, 900);
        p->show();
        drain();
        return p;
    }
    // Opens the panel and waits for the list's first paint at its end; none
    // when the lines never came.
    static std::optional<double> openToFirstPaint(ui::sessiondetail::SessionDetailView& page) {
        ui::sessiondetail::TranscriptPanel& panel = *page.transcriptPanel();
        const auto start = SteadyClock::now();
        page.setPanel(true);
        // Woken by the build's result rather than polled, so the figure has no polling step in it.
        if (!benchsupport::waitUntil([&] { return !panel.isBuilding() && !panel.isLoading(); })) return std::nullopt;
        QApplication::processEvents();
        panel.list()->viewport()->repaint();
        return msSince(start);
    }
};

TranscriptBench& bench() {
    static TranscriptBench b;
    return b;
}

void BM_Open(benchmark::State& state) {
    TranscriptBench& b = bench();
    double worst = 0;
    for (auto _ : state) {
        auto page = b.page(b.state->library().session(b.meeting.id));
        const std::optional<double> opened = TranscriptBench::openToFirstPaint(*page);
        if (!opened) {
            state.SkipWithError("the panel's lines never came");
            break;
        }
        const double ms = *opened;
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1000.0);
        const ui::sessiondetail::TranscriptListView& list = *page->transcriptPanel()->list();
        if (list.verticalScrollBar()->value() != list.verticalScrollBar()->maximum())
            state.SkipWithError("not at the latest line");
    }
    state.counters["worst_ms"] = worst;
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_Open)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_ScrollToTop(benchmark::State& state) {
    TranscriptBench& b = bench();
    auto page = b.page(b.state->library().session(b.meeting.id));
    if (!TranscriptBench::openToFirstPaint(*page)) {
        state.SkipWithError("the panel's lines never came");
        return;
    }
    ui::sessiondetail::TranscriptListView& list = *page->transcriptPanel()->list();
    QScrollBar* bar = list.verticalScrollBar();
    double worst = 0;
    int steps = 0;
    for (auto _ : state) {
        bar->setValue(bar->maximum());
        drain();
        worst = 0;
        steps = 0;
        while (bar->value() > 0) {
            const auto start = SteadyClock::now();
            bar->setValue(bar->value() - 120);
            QApplication::processEvents();  // one turn: the measuring chunk, the layout
            list.viewport()->repaint();
            worst = std::max(worst, msSince(start));
            ++steps;
        }
    }
    state.counters["worst_step_ms"] = worst;
    state.counters["steps"] = steps;
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_ScrollToTop)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FindKeystrokes(benchmark::State& state) {
    TranscriptBench& b = bench();
    auto page = b.page(b.state->library().session(b.meeting.id));
    if (!TranscriptBench::openToFirstPaint(*page)) {
        state.SkipWithError("the panel's lines never came");
        return;
    }
    ui::sessiondetail::TranscriptPanel& panel = *page->transcriptPanel();
    double worst = 0;
    for (auto _ : state) {
        panel.endFind();
        panel.startFind();
        drain();
        worst = 0;
        const QString query = QStringLiteral("budget");
        for (qsizetype n = 1; n <= query.size(); ++n) {
            const auto start = SteadyClock::now();
            panel.findField()->setText(query.left(n));
            Q_EMIT panel.findField()->textEdited(query.left(n));
            panel.list()->viewport()->repaint();
            worst = std::max(worst, msSince(start));
        }
    }
    state.counters["worst_keystroke_ms"] = worst;
    state.counters["matches"] = double(panel.occurrences().size());
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_FindKeystrokes)->Iterations(5)->Unit(benchmark::kMillisecond);

// A live minute, played as fast as the window takes it: every step is a frame's work.
void BM_LiveMinute(benchmark::State& state) {
    TranscriptBench& b = bench();
    sessions::Session live = b.meeting;
    live.id = QStringLiteral("live-bench");
    live.endedAt.reset();
    b.state->live().setActiveSession(std::make_shared<const sessions::Session>(live));
    auto page = b.page(b.state->live().activeSession());
    double worstRedraw = 0;  // the page's whole redraw for a change of the live note
    const auto again = [&] {
        const auto start = SteadyClock::now();
        page->setInputs(
            ui::main::noteDetailInputs(ui::main::notePageParts(*b.state), b.state->live().activeSession(), {}));
        worstRedraw = std::max(worstRedraw, msSince(start));
    };
    QObject::connect(&b.state->live(), &app::LiveMeeting::activeSessionChanged, page.get(), again);
    QObject::connect(&b.state->live(), &app::LiveMeeting::liveHypothesesChanged, page.get(), again);
    if (!TranscriptBench::openToFirstPaint(*page)) {
        state.SkipWithError("the panel's lines never came");
        return;
    }
    ui::sessiondetail::TranscriptPanel& panel = *page->transcriptPanel();
    double worstStep = 0;
    double worstAppend = 0;
    double worstUpsert = 0;
    double worstHypothesis = 0;
    double worstPanelAfterUpsert = 0;  // the turn after the call: the build's result reaching the list
    std::int64_t at = 6000 * 1200;
    for (auto _ : state) {
        for (int tenth = 0; tenth < 600; ++tenth) {
            const auto start = SteadyClock::now();
            if (tenth % 20 == 0) {
                const sessions::Session::Segment seg = benchsupport::arrivingLine(at += 2000, tenth);
                const std::size_t before = panel.model()->lineCount();
                b.state->live().upsertSegment(seg);  // the state object's own work and the page's redraw
                worstUpsert = std::max(worstUpsert, msSince(start));
                const auto afterUpsert = SteadyClock::now();
                QApplication::processEvents();
                worstStep = std::max(worstStep, msSince(start));
                worstPanelAfterUpsert = std::max(worstPanelAfterUpsert, msSince(afterUpsert));
                if (!benchsupport::waitUntil(
                        [&] { return panel.model()->lineCount() > before || !panel.isBuilding(); })) {
                    state.SkipWithError("the new line never reached the list");
                    break;
                }
                QApplication::processEvents();
                panel.list()->viewport()->repaint();
                worstAppend = std::max(worstAppend, msSince(start));
                b.state->live().setLiveHypotheses({});
                continue;
            }
            b.state->live().setLiveHypotheses(
                {{sessions::Session::Track::you, QStringLiteral("words heard so far %1").arg(tenth)}});
            QApplication::processEvents();
            panel.list()->viewport()->repaint();
            worstStep = std::max(worstStep, msSince(start));
            worstHypothesis = std::max(worstHypothesis, msSince(start));
        }
    }
    b.state->live().setActiveSession(nullptr);
    state.counters["worst_step_ms"] = worstStep;
    state.counters["append_to_paint_ms"] = worstAppend;
    state.counters["upsert_call_ms"] = worstUpsert;
    state.counters["page_redraw_ms"] = worstRedraw;
    state.counters["hypothesis_step_ms"] = worstHypothesis;
    state.counters["turn_after_upsert_ms"] = worstPanelAfterUpsert;
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_LiveMinute)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MemoryOfTheOpenPanel(benchmark::State& state) {
    TranscriptBench& b = bench();
    double added = 0;
    for (auto _ : state) {
        auto page = b.page(b.state->library().session(b.meeting.id));
        const double before = residentMiB();
        if (!TranscriptBench::openToFirstPaint(*page)) state.SkipWithError("the panel's lines never came");
        added = residentMiB() - before;
    }
    state.counters["added_MiB"] = added;
}
BENCHMARK(BM_MemoryOfTheOpenPanel)->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor a plain Qt list gives: every wrapped row measured exactly.
class BoundingRectDelegate final : public QStyledItemDelegate {
public:
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QFontMetrics fm(option.font);
        const QRect r = fm.boundingRect(QRect(0, 0, 560, 100000), Qt::TextWordWrap, index.data().toString());
        return {600, r.height() + 22};
    }
};

void BM_StockListFirstPaintAtBottom(benchmark::State& state) {
    TranscriptBench& b = bench();
    QStandardItemModel model;
    for (const sessions::Session::Segment& s : b.meeting.segments) model.appendRow(new QStandardItem(s.text));
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        QListView view;
        BoundingRectDelegate delegate;
        view.setItemDelegate(&delegate);
        view.setWordWrap(true);
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.setModel(&model);
        view.resize(680, 500);
        view.show();
        view.scrollToBottom();
        view.viewport()->repaint();
        state.SetIterationTime(msSince(start) / 1000.0);
    }
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_StockListFirstPaintAtBottom)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksOffscreen<QApplication>(argc, argv); }
