// What summaries cost the window's thread. For a 6,000-line stored note: a
// summary's start up to the summariser's await, and landing its outcome
// (summary, title, the save handed to the store's queue); and, for scale, how
// long the real summariser holds the caller before its first await. And a
// backfill over 200 one-hour notes with a summariser that answers on the next
// turn of the event loop: the longest stall of queued calls (a probe posts one
// every 2 ms) and the wall time, which the 0.2 s poll puts near 40 s.
//   build/bench/summary_road_bench
#include "app/AppState.h"
#include "app/NoteStorage.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "llm/AttestedSummarizer.h"
#include "llm/Summarizer.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/SQLiteSessionStore.h"
#include "support/TestSupport.h"

#include "MainThreadProbe.h"
#include "QtBenchmarkMain.h"

#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <coroutine>
#include <memory>
#include <vector>

// A summary waiting for its answer. Named outside the anonymous namespace:
// the summariser's coroutine keeps it in its frame.
struct SummaryRoadHeld {
    std::optional<llm::SummaryOutcome> outcome;
    std::coroutine_handle<> waiting;
};

// Holds a plain pointer: the coroutine's own parameter keeps the summary
// alive, and the awaiter stays trivial to destroy.
struct SummaryRoadAwaiter {
    SummaryRoadHeld* held;
    bool await_ready() const noexcept { return held->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { held->waiting = h; }
    llm::SummaryOutcome await_resume() const { return *held->outcome; }
};

inline QCoro::Task<llm::SummaryOutcome> summaryRoadAnswer(std::shared_ptr<SummaryRoadHeld> held) {
    const llm::SummaryOutcome outcome = co_await SummaryRoadAwaiter{held.get()};
    co_return outcome;
}

namespace {

using benchsupport::loadAverage;
using benchsupport::msSince;
using benchsupport::spinUntil;
using benchsupport::StallProbe;
using benchsupport::SteadyClock;
using sessions::Session;

const QString kSummaryText = QStringLiteral("### Launch date agreed\n\n- Ship on Friday\n- Ana sends the report");

// Answers every summary with kSummaryText: when the benchmark says so, or on
// the next turn of the event loop.
class InstantSummarizer final : public llm::Summarizer {
public:
    explicit InstantSummarizer(bool nextTurn) : nextTurn_(nextTurn) {}
    bool isConfigured() const override { return true; }
    QCoro::Task<llm::SummaryOutcome> summarize(Session, std::optional<QString>) const override {
        auto held = std::make_shared<SummaryRoadHeld>();
        if (nextTurn_) {
            QTimer::singleShot(0, QCoreApplication::instance(), [held] { answer(*held); });
        } else {
            waiting_ = held;
        }
        ++asked;
        return summaryRoadAnswer(held);
    }
    // Answers the summary the benchmark holds.
    void answerHeld() const {
        if (std::shared_ptr<SummaryRoadHeld> held = std::exchange(waiting_, nullptr)) answer(*held);
    }
    mutable int asked = 0;

private:
    static void answer(SummaryRoadHeld& held) {
        held.outcome = llm::SummaryOutcome::summary(kSummaryText);
        if (std::coroutine_handle<> h = std::exchange(held.waiting, {})) h.resume();
    }
    bool nextTurn_;
    mutable std::shared_ptr<SummaryRoadHeld> waiting_;
};

// A meeting of `lines` lines, one every 5 s on alternating tracks, with an
// application-chosen title and no summary.
Session meetingOf(int lines, double startedAt) {
    Session s = Session::makeNew(core::Date(startedAt), QStringLiteral("DEVICE"));
    s.title = QStringLiteral("Zoom meeting");
    for (int i = 0; i < lines; ++i) {
        Session::Segment seg;
        seg.track = i % 2 ? Session::Track::them : Session::Track::you;
        seg.speaker = i % 2 ? QStringLiteral("Them") : QStringLiteral("You");
        seg.text = QStringLiteral("so the plan for this week is to finish the migration and ship it %1").arg(i);
        seg.startMs = std::int64_t(i) * 5000;
        seg.endMs = seg.startMs + 4000;
        s.segments.push_back(std::move(seg));
    }
    s.endedAt = core::Date(startedAt + lines * 5.0);
    return s;
}

struct SummaryRoadBed {
    QTemporaryDir dir;
    core::InMemorySettings settings;
    std::shared_ptr<sessions::SessionStore> store =
        std::make_shared<sessions::SQLiteSessionStore>(dir.path(), core::Clock::system());

    std::unique_ptr<app::AppState> build(std::shared_ptr<llm::Summarizer> summarizer) {
        app::AppState::Dependencies d;
        d.store = store;
        d.journal = std::make_shared<sessions::ActiveSessionJournal>(dir.path());
        d.settings = &settings;
        d.environment = QProcessEnvironment();
        d.baseDirectory = dir.path();
        d.deviceIdentifier = [] { return QStringLiteral("DEVICE"); };
        d.summarizer = std::move(summarizer);
        return std::make_unique<app::AppState>(std::move(d), app::AppState::Options{true});
    }
};

struct Spread {
    double median = 0;
    double max = 0;
};
Spread spreadOf(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

// A 6,000-line note as the stop leaves it (listed, its save handed to the
// store's queue): the summary's start, then its outcome landing.
void BM_SummaryOfALongNote(benchmark::State& bench) {
    const int lines = static_cast<int>(bench.range(0));
    SummaryRoadBed bed;
    auto summarizer = std::make_shared<InstantSummarizer>(false);
    std::unique_ptr<app::AppState> state = bed.build(summarizer);
    app::Library& library = state->library();
    const Session meeting = meetingOf(lines, 700000000.0);

    std::vector<double> starts;
    std::vector<double> applies;
    for (auto _ : bench) {
        Session fresh = meeting;
        fresh.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        library.setSessions({std::make_shared<const Session>(std::move(fresh))});
        const QString id = library.sessions().front()->id;
        state->storage().save(library.sessions().front(), false);
        state->flushJournal();

        SteadyClock::time_point at = SteadyClock::now();
        library.generateSummary(id);
        const double start = msSince(at);
        at = SteadyClock::now();
        summarizer->answerHeld();
        const double apply = msSince(at);
        if (library.session(id)->title != QStringLiteral("Launch date agreed")) {
            bench.SkipWithError("the summary did not land");
            return;
        }
        starts.push_back(start);
        applies.push_back(apply);
        bench.SetIterationTime((start + apply) / 1000.0);
        state->flushJournal();  // the store catches up outside the figures
    }
    const Spread start = spreadOf(starts);
    const Spread apply = spreadOf(applies);
    bench.counters["start_median_ms"] = start.median;
    bench.counters["start_max_ms"] = start.max;
    bench.counters["apply_median_ms"] = apply.median;
    bench.counters["apply_max_ms"] = apply.max;
    bench.counters["load_avg"] = loadAverage();
}
BENCHMARK(BM_SummaryOfALongNote)->Arg(6000)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The real summariser, signed out so nothing is sent: how long summarize()
// holds its caller before its first await (the prompt and the request body
// are built there).
void BM_AttestedSummarizerBeforeItsAwait(benchmark::State& bench) {
    const Session meeting = meetingOf(static_cast<int>(bench.range(0)), 700000000.0);
    llm::AttestedSummarizer summarizer(std::make_shared<llm::AttestedRuntime>(), llm::AttestedConfig{},
                                       []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    std::vector<double> calls;
    for (auto _ : bench) {
        const SteadyClock::time_point at = SteadyClock::now();
        QCoro::Task<llm::SummaryOutcome> task = summarizer.summarize(meeting, std::nullopt);
        const double call = msSince(at);
        calls.push_back(call);
        bench.SetIterationTime(call / 1000.0);
        benchmark::DoNotOptimize(testsupport::runTask(std::move(task), 30000));
    }
    const Spread spread = spreadOf(calls);
    bench.counters["call_median_ms"] = spread.median;
    bench.counters["call_max_ms"] = spread.max;
    bench.counters["load_avg"] = loadAverage();
}
BENCHMARK(BM_AttestedSummarizerBeforeItsAwait)
    ->Arg(6000)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 200 one-hour notes (720 lines each) without summaries, backfilled.
void BM_BackfillTwoHundredNotes(benchmark::State& bench) {
    constexpr int kNotes = 200;
    constexpr int kLinesPerHour = 720;
    for (auto _ : bench) {
        bench.PauseTiming();
        SummaryRoadBed bed;
        for (int i = 0; i < kNotes; ++i) bed.store->save(meetingOf(kLinesPerHour, 700000000.0 + i * 86400.0));
        auto summarizer = std::make_shared<InstantSummarizer>(true);
        std::unique_ptr<app::AppState> state = bed.build(summarizer);
        app::Library& library = state->library();
        StallProbe probe;
        spinUntil([] { return false; }, 50);
        bench.ResumeTiming();

        probe.begin();
        const SteadyClock::time_point at = SteadyClock::now();
        library.backfillMissingSummaries();
        const double startCall = msSince(at);
        spinUntil([&] { return !library.isBackfillingSummaries(); }, 600000);
        const double wall = msSince(at);
        probe.end();

        bench.PauseTiming();
        int summarised = 0;
        for (const app::SessionSnapshot& s : library.sessions()) summarised += s->summary ? 1 : 0;
        bench.counters["wall_s"] = wall / 1000.0;
        bench.counters["start_call_ms"] = startCall;
        bench.counters["stall_max_ms"] = probe.longestMs();
        bench.counters["stall_at_s"] = probe.longestAt();
        bench.counters["probes"] = probe.delivered();
        bench.counters["summarised"] = summarised;
        bench.counters["asked"] = summarizer->asked;
        bench.counters["load_avg"] = loadAverage();
        state->flushJournal();
        state.reset();
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_BackfillTwoHundredNotes)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    core::Log::setStderrEnabled(false);
    return runBenchmarksWithQt(argc, argv);
}
