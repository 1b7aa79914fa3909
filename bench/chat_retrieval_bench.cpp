// Chat retrieval over a large library (QUILLMERE_CHAT_BENCH_SESSIONS, 10,000
// one-hour meetings by default, 90 % with summaries) in the SQLite store with its
// search index built: the retrieval plan and the meeting catalogue of one
// question, with the expander suggesting nothing, through the index and, side by
// side, by the scan on the same data. Each row also reports how many transcripts
// the question rendered and the peak resident memory it added above the loaded
// library.
#include "ChatLibrary.h"
#include "MainThreadProbe.h"
#include "MeetingCorpus.h"
#include "QtBenchmarkMain.h"
#include "chat/ChatCorpus.h"
#include "chat/ChatIndexedTranscripts.h"
#include "chat/ChatRetrieval.h"
#include "sessions/EchoFilter.h"
#include "sessions/SQLiteDatabase.h"
#include "sessions/SQLiteSessionStore.h"
#include "sessions/TranscriptMerge.h"
#include "sessions/WireTranscript.h"
#include "sharing/PosixDateFormat.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>

namespace {

using benchchat::ChatLibrary;
using benchchat::chatLibrary;
using benchchat::resetPeakMemory;
using benchchat::statusMB;
using sessions::Session;

// The coroutine returns without ever suspending, so the plan's time holds no wait for a model.
chat::ChatRetrieval::Expander suggestsNothing() {
    return [](QString, QStringList) -> QCoro::Task<QStringList> { co_return QStringList(); };
}

// Each iteration builds its own transcripts object, so no text rendered for one iteration is kept
// there for the next. The reported figures combine differently: plan and catalogue times are
// averaged over the iterations, the memory peak is the largest of them, and the tier, the rendered
// count and the catalogue size come from the last one.
void runQuestion(benchmark::State& state, const QString& question, bool withIndex) {
    ChatLibrary& lib = chatLibrary();
    std::size_t rendered = 0;
    double peakAboveMB = 0;
    bool peakMeasured = true;
    chat::ChatRetrieval retrieval;
    chat::ChatCorpus corpus;
    double planMs = 0, catalogueMs = 0;
    for (auto _ : state) {
        // The memory probes are kept out of the row's time, here and after the catalogue is built.
        state.PauseTiming();
        // The reset stands left of && so that it still runs in every iteration after one has
        // failed; the other way round, a first failure would skip all later resets.
        peakMeasured = resetPeakMemory() && peakMeasured;
        // Read after the reset, as the baseline for this iteration's peak: 900 MB here and a later
        // VmHWM of 1,150 MB count as 250 MB added.
        const double before = statusMB("VmRSS");
        state.ResumeTiming();
        // Both branches convert to a pointer to the base class, so the code below is the same for
        // index and scan. Construction falls inside the row's time but before the timer starts, so
        // neither plan_ms nor catalogue_ms includes it.
        std::unique_ptr<chat::ChatSessionTranscripts> transcripts =
            withIndex ? std::make_unique<chat::ChatIndexedTranscripts>(lib.pointers, *lib.store)
                      : std::make_unique<chat::ChatSessionTranscripts>(lib.pointers);
        QElapsedTimer timer;
        timer.start();
        retrieval = QCoro::waitFor(chat::ChatRetrieval::plan(question, *transcripts, suggestsNothing()));
        planMs += double(timer.nsecsElapsed()) / 1e6;
        // Restarted so that the catalogue's figure leaves out the plan.
        timer.restart();
        // The catalogue gets the same transcripts object the plan used. The date and time zone are
        // fixed, so the text does not depend on when or where the benchmark runs.
        corpus = chat::ChatCorpus::build(lib.pointers, *transcripts, question, retrieval, core::Date(800000000.0),
                                         QStringLiteral("UTC"));
        catalogueMs += double(timer.nsecsElapsed()) / 1e6;
        // Read after both steps, so it covers what the plan and the catalogue rendered together.
        rendered = transcripts->renderCount();
        state.PauseTiming();
        peakAboveMB = std::max(peakAboveMB, statusMB("VmHWM") - before);
        state.ResumeTiming();
    }
    state.SetLabel(chat::ChatRetrieval::rawValue(retrieval.tier).toStdString());
    state.counters["sessions"] = double(lib.sessions.size());
    state.counters["rendered"] = double(rendered);
    // The sums become means per question: 30 ms over 3 iterations is reported as 10.
    state.counters["plan_ms"] = planMs / double(state.iterations());
    state.counters["catalogue_ms"] = catalogueMs / double(state.iterations());
    state.counters["catalogue_chars"] = double(corpus.text.size());
    // A single failed reset makes the whole row report -1, since that iteration's high-water mark
    // could stem from earlier work.
    state.counters["peak_above_loaded_MB"] = peakMeasured ? peakAboveMB : -1;
    state.counters["loaded_MB"] = lib.loadedMB;
    state.counters["load"] = benchsupport::loadAverage();
}

// Each question feeds two benchmarks that differ only in the withIndex flag, which is what makes
// their rows comparable.
const QString kFoundNowhere = QStringLiteral("Did anyone mention the zeppelin hangar?");
const QString kFoundInTen = QStringLiteral("What did we say about Kubernetes?");
const QString kFoundEverywhere = QStringLiteral("What did we decide on the budget?");

void BM_IndexUnmatched(benchmark::State& state) { runQuestion(state, kFoundNowhere, true); }
// Wall-clock time is used because CPU time would miss whatever the main thread merely waits for.
// With no fixed count, the library repeats the question until it has run long enough; the scan
// rows are held to one iteration.
BENCHMARK(BM_IndexUnmatched)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_ScanUnmatched(benchmark::State& state) { runQuestion(state, kFoundNowhere, false); }
BENCHMARK(BM_ScanUnmatched)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_IndexInTenSessions(benchmark::State& state) { runQuestion(state, kFoundInTen, true); }
BENCHMARK(BM_IndexInTenSessions)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_ScanInTenSessions(benchmark::State& state) { runQuestion(state, kFoundInTen, false); }
BENCHMARK(BM_ScanInTenSessions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_IndexInEverySession(benchmark::State& state) { runQuestion(state, kFoundEverywhere, true); }
BENCHMARK(BM_IndexInEverySession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
void BM_ScanInEverySession(benchmark::State& state) { runQuestion(state, kFoundEverywhere, false); }
BENCHMARK(BM_ScanInEverySession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// One meeting's transcript text, step by step, without the store.
const Session& oneMeeting() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The fixed seed gives all five step benchmarks below the same meeting.
    static const Session s = [] {
        std::mt19937 rng(5);
        return benchcorpus::meeting(0, rng);
    }();
    return s;
}
void BM_EchoFilter(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(sessions::EchoFilter::withoutEchoes(oneMeeting().segments));
}
BENCHMARK(BM_EchoFilter)->Unit(benchmark::kMicrosecond);
void BM_Merge(benchmark::State& state) {
    // The echo filter runs before the loop, so only the merge is timed.
    const auto lines = sessions::EchoFilter::withoutEchoes(oneMeeting().segments);
    for (auto _ : state) benchmark::DoNotOptimize(sessions::TranscriptMerge::merged(lines));
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMicrosecond);
void BM_Wire(benchmark::State& state) {
    // Filtered and merged beforehand, so the loop times the last step of the chain alone.
    const auto lines = sessions::TranscriptMerge::merged(sessions::EchoFilter::withoutEchoes(oneMeeting().segments));
    for (auto _ : state) benchmark::DoNotOptimize(sessions::wireTranscript(lines));
}
BENCHMARK(BM_Wire)->Unit(benchmark::kMicrosecond);
void BM_Countable(benchmark::State& state) {
    const QString text = chat::ChatTranscripts::rendered(oneMeeting().segments);
    for (auto _ : state) benchmark::DoNotOptimize(chat::ChatQuery::countable(text));
}
BENCHMARK(BM_Countable)->Unit(benchmark::kMicrosecond);
void BM_Count(benchmark::State& state) {
    // The search runs on text already passed through countable, whose own cost BM_Countable
    // reports.
    const QString text = chat::ChatQuery::countable(chat::ChatTranscripts::rendered(oneMeeting().segments));
    for (auto _ : state) benchmark::DoNotOptimize(chat::ChatQuery::occurrences(u"budget", text));
}
BENCHMARK(BM_Count)->Unit(benchmark::kMicrosecond);

// The catalogue alone, over sessions without transcripts: its cost per meeting.
void BM_CatalogueOfHeaders(benchmark::State& state) {
    std::vector<Session> headers;
    std::mt19937 rng(3);
    for (int i = 0; i < 10000; ++i) {
        // The start times lie one day (86,400 s) apart, so no two meetings share a date.
        Session s = Session::makeNew(core::Date(700000000.0 + i * 86400.0), QStringLiteral("device"));
        s.title = QStringLiteral("Weekly sync %1").arg(i);
        s.attendees = {QStringLiteral("ana@example.com"), QStringLiteral("bo@example.com")};
        // Every tenth meeting, starting with the first, goes without a summary, leaving 9,000 of
        // the 10,000 with one, the same share as in the large library.
        if (i % 10) s.summary = benchcorpus::sentence(rng, 2000);
        headers.push_back(std::move(s));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(chat::ChatCorpus::build(headers, std::nullopt, std::nullopt, core::Date(800000000.0),
                                                         QStringLiteral("UTC")));
}
BENCHMARK(BM_CatalogueOfHeaders)->Unit(benchmark::kMillisecond);
void BM_DayFormat(benchmark::State& state) {
    // The formatter is built once outside the loop, so its setup is not timed. One iteration
    // formats the same 10,000 dates that BM_CatalogueOfHeaders uses, so the two rows can be set
    // side by side; 5 ms here would mean 0.5 µs per date.
    const sharing::PosixDateFormat day(u"yyyy-MM-dd (EEE) HH:mm", QStringLiteral("UTC"));
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i) benchmark::DoNotOptimize(day.format(core::Date(700000000.0 + i * 86400.0)));
}
BENCHMARK(BM_DayFormat)->Unit(benchmark::kMillisecond);

// Building the index of the library in the background.
void BM_LibraryAndIndex(benchmark::State& state) {
    ChatLibrary& lib = chatLibrary();
    // The loop only reads a duration that was measured earlier, so the row's own time says nothing
    // about the index; the figure to look at is index_build_s.
    for (auto _ : state) benchmark::DoNotOptimize(lib.buildSeconds);
    state.counters["sessions"] = double(lib.sessions.size());
    state.counters["index_build_s"] = lib.buildSeconds;
    state.counters["loaded_MB"] = lib.loadedMB;
}
// One iteration is enough, as repeating would read the same stored number.
BENCHMARK(BM_LibraryAndIndex)->Iterations(1);

}  // namespace

// QCoro::waitFor in runQuestion runs a nested Qt event loop, which needs an application object, so
// a plain BENCHMARK_MAIN() would not do here.
int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
