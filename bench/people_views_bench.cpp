// The people pages, offscreen, over the real state object: the people list of
// 10,000 people (construction to first paint, one search keystroke to the
// repainted list, the worst frame scrolling the whole list page by page) and
// the page of a person in 500 of 10,000 notes (first paint, and its rebuild
// when a line of the live note arrives). Each is the median of five runs.
//
//   QUILLMERE_PEOPLE_VIEWS_BENCH_PEOPLE   people in the list (10,000)
//   QUILLMERE_PEOPLE_VIEWS_BENCH_NOTES    notes of the person page's library (10,000)
//   QUILLMERE_PEOPLE_VIEWS_BENCH_LINES    lines per note (720: an hour, one every 5 s)
#include "BenchAppState.h"
#include "EventWait.h"
#include "MainThreadProbe.h"
#include "QtBenchmarkMain.h"
#include "app/AppState.h"
#include "core/Settings.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/InMemorySessionStore.h"
#include "ui/people/PeopleListModel.h"
#include "ui/people/PeopleView.h"
#include "ui/people/PersonPageModel.h"
#include "ui/people/PersonView.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using benchsupport::msSince;
using benchsupport::SteadyClock;

// Gives the fallback when the variable is unset, empty, not a whole number, too large for an int,
// zero or negative, so callers can count on a size of at least 1.
int peopleBenchEnv(const char* name, int fallback) {
    bool ok = false;
    const int n = qgetenv(name).toInt(&ok);
    return ok && n > 0 ? n : fallback;
}

const core::Date kBenchNow = core::Date::fromUnix(1773138600);  // 10 March 2026

// Builds note `n` starting `n` hours before kBenchNow and lasting one hour, so consecutive notes
// meet end to start. A negative `n` lies ahead: -1 starts an hour after kBenchNow. With `lines` 0
// the note has no segments.
sessions::Session benchNote(int n, int lines) {
    sessions::Session s = sessions::Session::makeNew(kBenchNow.addingSeconds(-3600.0 * n), QStringLiteral("BENCH"));
    s.title = QStringLiteral("Meeting %1").arg(n);
    s.endedAt = s.createdAt.addingSeconds(3600);
    for (int i = 0; i < lines; ++i) {
        sessions::Session::Segment seg;
        seg.track = sessions::Session::Track::them;
        // Even lines go to Speaker 2 with id 0 and odd ones to Ann Lee with id 1, so a note needs
        // at least two lines before she speaks in it.
        seg.speakerId = i % 2;
        seg.speaker = i % 2 ? QStringLiteral("Ann Lee") : QStringLiteral("Speaker 2");
        seg.text = QStringLiteral("Line %1 of the meeting about the plan for next week").arg(i);
        // A line starts every 5 s and lasts 4 s: of 720 lines the last runs from 3,595,000 to
        // 3,599,000 ms, just inside the note's hour.
        seg.startMs = std::int64_t(i) * 5000;
        seg.endMs = seg.startMs + 4000;
        s.segments.push_back(seg);
    }
    return s;
}

// Owns a filled state object and what it was built with. `state` is declared last, so it is
// destroyed before the clock, settings and directory handed to it.
struct BenchWorld {
    QTemporaryDir dir;
    core::InMemorySettings settings;
    core::VirtualClock clock{kBenchNow};
    std::unique_ptr<app::AppState> state;

    explicit BenchWorld(const std::vector<sessions::Session>& notes) {
        auto store = std::make_shared<sessions::InMemorySessionStore>();
        // The store is filled before the state object is built on it, so the notes are there from
        // the start rather than arriving as changes.
        for (const auto& n : notes) store->save(n);
        state = benchsupport::benchState(store, dir.path(), settings, clock);
        // Several passes, because handling one event can queue another; work left over from
        // building would otherwise land in the first timed run.
        for (int i = 0; i < 20; ++i) QApplication::processEvents();
    }
};

// 10,000 people: notes of ten invitees each, every person in one or two notes.
BenchWorld& crowd() {
    // Built on the first call and shared by every benchmark that asks for it, so what one of them
    // changes in it stays for the next. It is never deleted, so nothing in it is torn down at
    // program exit.
    static BenchWorld* world = [] {
        const int people = peopleBenchEnv("QUILLMERE_PEOPLE_VIEWS_BENCH_PEOPLE", 10000);
        std::vector<sessions::Session> notes;
        // The last note takes the remainder: 25 people make three notes, holding numbers 0 to 9,
        // 10 to 19 and 20 to 24.
        for (int n = 0; n * 10 < people; ++n) {
            sessions::Session s = benchNote(n, 0);
            for (int k = 0; k < 10 && n * 10 + k < people; ++k) {
                sessions::Participant p;
                p.name = QStringLiteral("Person %1 Walker").arg(n * 10 + k);
                p.email = QStringLiteral("person%1@example.com").arg(n * 10 + k);
                s.participants.push_back(p);
            }
            notes.push_back(std::move(s));
        }
        return new BenchWorld(notes);
    }();
    return *world;
}

// 10,000 notes of `lines` lines; Ann Lee speaks in every 20th.
BenchWorld& annLibrary() {
    static BenchWorld* world = [] {
        const int count = peopleBenchEnv("QUILLMERE_PEOPLE_VIEWS_BENCH_NOTES", 10000);
        const int lines = peopleBenchEnv("QUILLMERE_PEOPLE_VIEWS_BENCH_LINES", 720);
        std::vector<sessions::Session> notes;
        notes.reserve(std::size_t(count));
        for (int n = 0; n < count; ++n) {
            // Only notes 0, 20, 40 and so on get lines; the rest are empty. With the defaults that
            // is 500 notes and 360,000 lines.
            sessions::Session s = benchNote(n, n % 20 == 0 ? lines : 0);
            if (n % 20 == 0) s.attendees = {QStringLiteral("Ann Lee")};
            notes.push_back(std::move(s));
        }
        return new BenchWorld(notes);
    }();
    return *world;
}

// Shows `window` and returns when `list` has painted once.
void BM_PeopleListFirstPaint(benchmark::State& state) {
    // Fetched before the loop, so that building the library on first use is not timed.
    BenchWorld& world = crowd();
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        ui::peopleview::PeopleView view(*world.state, [](const QString&) {});
        if (!benchsupport::showAndPaint(state, view, *view.list())) return;
        // Manual time is given in seconds, hence the division. The view is destroyed after this,
        // at the end of the loop body, so its teardown is not counted.
        state.SetIterationTime(msSince(start) / 1000.0);
        state.counters["rows"] = view.model()->rowCount();
    }
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_PeopleListFirstPaint)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// One key typed into the field ("Person 1" then "7"), to the list repainted.
void BM_PeopleListKeystroke(benchmark::State& state) {
    BenchWorld& world = crowd();
    ui::peopleview::PeopleView view(*world.state, [](const QString&) {});
    if (!benchsupport::showAndPaint(state, view, *view.list())) return;
    for (auto _ : state) {
        // Puts the prefix back, untimed; without it a second iteration would type onto "Person 17"
        // and search for "Person 177".
        view.searchField()->setText(QStringLiteral("Person 1"));
        view.list()->viewport()->repaint();
        const auto start = SteadyClock::now();
        QTest::keyClick(view.searchField(), Qt::Key_7);
        // repaint() paints at once instead of queueing an update, so the paint falls inside the
        // measured time. The event loop is not run here, so anything left to it is not counted.
        view.list()->viewport()->repaint();
        state.SetIterationTime(msSince(start) / 1000.0);
    }
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_PeopleListKeystroke)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// Page by page through the whole list; the iteration's time is the worst frame.
void BM_PeopleListScroll(benchmark::State& state) {
    BenchWorld& world = crowd();
    ui::peopleview::PeopleView view(*world.state, [](const QString&) {});
    if (!benchsupport::showAndPaint(state, view, *view.list())) return;
    for (auto _ : state) {
        QScrollBar* bar = view.list()->verticalScrollBar();
        bar->setValue(0);
        double worst = 0, sum = 0;
        int frames = 0;
        // The scroll bar clamps its value, so the last step lands on the maximum and ends the
        // loop: with a maximum of 1000 and a page of 300 it stops at 300, 600, 900 and 1000, four
        // frames. A list that fits its viewport gives no frames.
        while (bar->value() < bar->maximum()) {
            const auto start = SteadyClock::now();
            bar->setValue(bar->value() + bar->pageStep());
            view.list()->viewport()->repaint();
            const double ms = msSince(start);
            worst = std::max(worst, ms);
            sum += ms;
            ++frames;
        }
        state.SetIterationTime(worst / 1000.0);
        state.counters["frames"] = frames;
        // Guards the division for a list with nothing to scroll. This counter is in milliseconds,
        // unlike the iteration time.
        state.counters["mean_ms"] = frames ? sum / frames : 0;
    }
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_PeopleListScroll)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_PersonPageFirstPaint(benchmark::State& state) {
    BenchWorld& world = annLibrary();
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        ui::peopleview::PersonView view(*world.state, QStringLiteral("name:ann lee"), [](const QString&) {});
        if (!benchsupport::showAndPaint(state, view, *view.list())) return;
        state.SetIterationTime(msSince(start) / 1000.0);
        state.counters["rows"] = view.model()->rowCount();
    }
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_PersonPageFirstPaint)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// A line of the live note arrives: the page derives everything again and repaints.
void BM_PersonPageLiveLine(benchmark::State& state) {
    BenchWorld& world = annLibrary();
    // Starts an hour after kBenchNow, which makes it newer than every note in the library, and has
    // no lines yet.
    sessions::Session live = benchNote(-1, 0);
    live.attendees = {QStringLiteral("Ann Lee")};
    world.state->live().setActiveSession(std::make_shared<const sessions::Session>(live));
    // Lets the arrival of the live note be dealt with before the page is built, so that only the
    // new line is timed.
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    ui::peopleview::PersonView view(*world.state, QStringLiteral("name:ann lee"), [](const QString&) {});
    if (!benchsupport::showAndPaint(state, view, *view.list())) return;
    int line = 0;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        world.state->live().updateActiveSession([&line](sessions::Session& s) {
            sessions::Session::Segment seg;
            seg.track = sessions::Session::Track::them;
            seg.speaker = QStringLiteral("Ann Lee");
            seg.speakerId = 1;
            seg.text = QStringLiteral("Live line %1").arg(line);
            seg.startMs = std::int64_t(line++) * 5000;
            s.segments.push_back(seg);
        });
        view.list()->viewport()->repaint();
        state.SetIterationTime(msSince(start) / 1000.0);
    }
    // The library outlives this run; left in place, the live note would still be active when the
    // next repetition starts.
    world.state->live().setActiveSession(nullptr);
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_PersonPageLiveLine)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

// The benchmarks create widgets, which need a QApplication rather than a plainer application
// class.
int main(int argc, char** argv) { return runBenchmarksOffscreen<QApplication>(argc, argv); }
