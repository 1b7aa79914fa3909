// The settings page over the demo library, offscreen: the page's first paint,
// one note's change reaching the Summaries card's counts, and "Generate" to
// the progress footnote. Of the notes, every hundredth lacks a summary. Each
// is the median of five runs.
//
//   QUILLMERE_SETTINGS_BENCH_NOTES   notes in the library (10,000)
//   QUILLMERE_SETTINGS_BENCH_LINES   transcript lines per note (720: an hour)
#include "BenchAppState.h"
#include "DemoLibrary.h"
#include "EventWait.h"
#include "MainThreadProbe.h"
#include "QtBenchmarkMain.h"
#include "account/AccountManager.h"
#include "app/AppState.h"
#include "core/Settings.h"
#include "llm/Summarizer.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/SQLiteDatabase.h"
#include "sessions/SQLiteSessionStore.h"
#include "ui/settings/SettingsParts.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SummariesSettingsCard.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>

#include <QCoroTimer>

#include <benchmark/benchmark.h>

namespace {

using benchsupport::msSince;
using benchsupport::SteadyClock;

// An unset variable, text that is no whole number, zero and a negative number all give the
// fallback, so a caller gets at least 1 as long as its fallback is positive. "250" gives 250; "0"
// and "many" give 10,000 for the notes.
int settingsBenchEnv(const char* name, int fallback) {
    bool ok = false;
    const int n = qgetenv(name).toInt(&ok);
    return ok && n > 0 ? n : fallback;
}

// A language model that never answers: a backfill started here stays running until stopped.
QCoro::Task<llm::SummaryOutcome> settingsBenchNeverAnswers() {
    // The sleep far outlasts a run, so the outcome below exists only to complete the coroutine's
    // type.
    co_await QCoro::sleepFor(std::chrono::hours(24));
    co_return llm::SummaryOutcome::nothingToSummarize();
}
// Claims to be configured, yet leaves each request pending. The task comes from a free coroutine
// without arguments, so its frame refers neither to this object nor to the session.
class SilentSummarizer final : public llm::Summarizer {
public:
    bool isConfigured() const override { return true; }
    QCoro::Task<llm::SummaryOutcome> summarize(sessions::Session, std::optional<QString>) const override {
        return settingsBenchNeverAnswers();
    }
};

// Members are destroyed in reverse order: the app state goes before the store, clock and settings
// it was built with, and the directory holding the database goes last.
struct SettingsBenchLibrary {
    QTemporaryDir dir;
    core::InMemorySettings settings;
    core::VirtualClock clock{demo::fixedNow()};
    std::shared_ptr<sessions::SQLiteSessionStore> store;
    std::unique_ptr<app::AppState> state;
    QStringList missing;  // the notes without a summary

    SettingsBenchLibrary() {
        const int count = settingsBenchEnv("QUILLMERE_SETTINGS_BENCH_NOTES", 10000);
        const int lines = settingsBenchEnv("QUILLMERE_SETTINGS_BENCH_LINES", 720);
        std::vector<sessions::Session> notes = demo::largeLibrary(count, lines, 0);
        // Index 0 is among those stripped, so even a library of one note leaves an entry for
        // missing.first(). 10,000 notes give 100 entries: 0, 100, up to 9,900.
        for (std::size_t i = 0; i < notes.size(); i += 100) {
            notes[i].summary.reset();
            missing.append(notes[i].id);
        }
        { sessions::SQLiteSessionStore(dir.path()).searchIndex().waitUntilIdle(); }
        // The short-lived store above has already created the database and its session table, and
        // is closed again before this connection writes to it.
        sessions::sqlite::Connection c(QDir(sessions::SessionStore::applicationFolder(dir.path()))
                                           .filePath(QString::fromLatin1(sessions::SQLiteSessionStore::kDatabaseName)));
        // One transaction for all rows; otherwise SQLite would commit each insert on its own.
        c.execute("BEGIN");
        // The payload is encoded here, so the summaries must be gone before this loop. The encoded
        // text is a temporary that lives until the end of the whole statement, run() included.
        for (const auto& s : notes)
            c.prepare("INSERT INTO session (id, createdAt, updatedAt, payload) VALUES (?, ?, ?, ?)")
                .bindText(1, s.id)
                .bindReal(2, s.createdAt.unixSeconds())
                .bindReal(3, 0)
                .bindBlob(4, s.toJsonText())
                .run();
        // The store opened next has its own connection and sees only committed rows.
        c.execute("COMMIT");
        store = std::make_shared<sessions::SQLiteSessionStore>(dir.path());
        // Indexing the new rows is background work; waiting here keeps it out of the measured
        // times.
        store->searchIndex().waitUntilIdle();
        app::AppState::Dependencies d = benchsupport::benchDependencies(store, dir.path(), settings, clock);
        // Must be replaced before the dependencies are moved into the app state.
        d.summarizer = std::make_shared<SilentSummarizer>();
        state = std::make_unique<app::AppState>(std::move(d), app::AppState::Options{true});
    }
};

// Built on the first call, which each benchmark makes before starting its clock. All of them share
// it, so a benchmark that changes it has to put it back.
SettingsBenchLibrary& settingsLibrary() {
    static SettingsBenchLibrary lib;
    return lib;
}

// Shows the page and runs the event loop until its canvas has painted once.
bool showSettingsAndPaint(benchmark::State& state, ui::settings::SettingsView& page) {
    page.resize(680, 760);
    return benchsupport::showAndPaint(state, page, *page.widget());
}

void BM_SettingsFirstPaint(benchmark::State& state) {
    SettingsBenchLibrary& lib = settingsLibrary();
    for (auto _ : state) {
        // The clock covers building the page as well as painting it. The page is destroyed after
        // the time is set, so its teardown is not counted.
        const auto start = SteadyClock::now();
        ui::settings::SettingsView page(*lib.state, *lib.state->account());
        if (!showSettingsAndPaint(state, page)) return;
        // Manual time is given in seconds: 250 ms becomes 0.25.
        state.SetIterationTime(msSince(start) / 1000.0);
    }
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_SettingsFirstPaint)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// A note without a summary gets one (and loses it again): the change reaches the card's counts.
void BM_SettingsOneNoteChange(benchmark::State& state) {
    SettingsBenchLibrary& lib = settingsLibrary();
    ui::settings::SettingsView page(*lib.state, *lib.state->account());
    if (!showSettingsAndPaint(state, page)) return;
    const QString id = lib.missing.first();
    // Each repetition enters the function anew with a single iteration, so what gets measured is
    // adding the summary; removing it would need a second iteration.
    bool summarised = false;
    for (auto _ : state) {
        summarised = !summarised;
        const int before = page.summaries()->counts().retryable;
        const auto start = SteadyClock::now();
        lib.state->updateStoredSession(id, [summarised](sessions::Session& s) {
            if (summarised)
                s.summary = QStringLiteral("Done.");
            else
                s.summary.reset();
        });
        state.SetIterationTime(msSince(start) / 1000.0);
        // The event loop does not run between the change and this check, so a count that follows
        // only later fails the run.
        if (page.summaries()->counts().retryable == before) state.SkipWithError("the count did not change");
    }
    // Leaves the note without a summary again, as the next repetition expects to find it.
    lib.state->updateStoredSession(id, [](sessions::Session& s) { s.summary.reset(); });
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_SettingsOneNoteChange)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// "Generate" to the progress footnote on show; stopped again after each run.
void BM_SettingsGenerateToProgress(benchmark::State& state) {
    SettingsBenchLibrary& lib = settingsLibrary();
    ui::settings::SettingsView page(*lib.state, *lib.state->account());
    if (!showSettingsAndPaint(state, page)) return;
    QPushButton* generate = nullptr;
    QPushButton* stop = nullptr;
    // Looked up before the clock starts, so Stop must already be a child of the page while nothing
    // is being generated.
    for (QPushButton* b : page.findChildren<QPushButton*>()) {
        if (b->accessibleName() == QStringLiteral("Generate")) generate = b;
        if (b->accessibleName() == QStringLiteral("Stop")) stop = b;
    }
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        generate->click();
        bool progress = false;
        // click() runs its directly connected slots before returning, and no event loop turn
        // follows, so the footnote must be up by now. One hidden within the page does not count,
        // whatever its text.
        for (auto* f : page.findChildren<ui::settings::Footnote*>())
            progress = progress || (f->isVisibleTo(&page) && f->text().contains(QStringLiteral(" to go.")));
        state.SetIterationTime(msSince(start) / 1000.0);
        if (!progress) state.SkipWithError("no progress footnote");
        // The silent model would otherwise keep the backfill going in the shared app state, and
        // the next repetition could not start from rest.
        stop->click();
    }
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_SettingsGenerateToProgress)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

// Widgets need a QApplication to exist before them; the library is built lazily, so none of it is
// made before main.
int main(int argc, char** argv) { return runBenchmarksOffscreen<QApplication>(argc, argv); }
