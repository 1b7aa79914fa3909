// Session search over 1,000 one-hour meetings (about 60 KB of transcript each), as the
// search field runs it on every keystroke; then, over a larger library in the SQLite
// store (QUILLMERE_SEARCH_BENCH_SESSIONS, 10,000 by default), the same queries with
// the store's search index against the scan, one save with the index, the index's
// size, the time to build it, and the next launch, which must find it sound.
#include "MeetingCorpus.h"
#include "core/TextSearch.h"
#include "sessions/SQLiteDatabase.h"
#include "sessions/SQLiteSessionStore.h"
#include "sessions/SessionSearch.h"
#include "sessions/SessionSearchFields.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>

namespace {

using sessions::Session;

using benchcorpus::meeting;
using benchcorpus::sentence;

const std::vector<Session>& library() {
    static const std::vector<Session> sessions = [] {
        std::mt19937 rng(42);
        std::vector<Session> out;
        out.reserve(1000);
        for (int i = 0; i < 1000; ++i) out.push_back(meeting(i, rng));
        // A word said late in the last meeting only.
        out.back().segments.back().text += QStringLiteral(" Kubernetes");
        return out;
    }();
    return sessions;
}

std::int64_t transcriptBytes(const std::vector<Session>& sessions) {
    std::int64_t bytes = 0;
    for (const auto& s : sessions)
        for (const auto& seg : s.segments) bytes += seg.text.size() * 2;
    return bytes;
}

void runQuery(benchmark::State& state, const QString& query) {
    const auto& sessions = library();
    std::size_t matches = 0;
    for (auto _ : state) {
        auto result = sessions::SessionSearch::filter(sessions, query);
        matches = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["matches"] = double(matches);
    state.SetBytesProcessed(state.iterations() * transcriptBytes(sessions));
}

// Worst case: a word found nowhere, so every field of every session is scanned.
void BM_FilterWordFoundNowhere(benchmark::State& state) { runQuery(state, QStringLiteral("zeppelin")); }
BENCHMARK(BM_FilterWordFoundNowhere)->Unit(benchmark::kMillisecond);

// A word at the very end of the last transcript only.
void BM_FilterWordInOneTranscript(benchmark::State& state) { runQuery(state, QStringLiteral("kubernetes")); }
BENCHMARK(BM_FilterWordInOneTranscript)->Unit(benchmark::kMillisecond);

// A word that every transcript contains (after accent folding): all 1,000 match.
void BM_FilterWordInEveryTranscript(benchmark::State& state) { runQuery(state, QStringLiteral("cafe")); }
BENCHMARK(BM_FilterWordInEveryTranscript)->Unit(benchmark::kMillisecond);

// The first keystroke: one letter, found in every title.
void BM_FilterOneLetter(benchmark::State& state) { runQuery(state, QStringLiteral("w")); }
BENCHMARK(BM_FilterOneLetter)->Unit(benchmark::kMillisecond);

// ---- The SQLite store with its search index -------------------------------------

int largeLibrarySize() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("QUILLMERE_SEARCH_BENCH_SESSIONS", &ok);
    return ok && n > 0 ? n : 10000;
}

double peakMemoryMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

struct IndexedLibrary {
    QTemporaryDir dir;
    std::unique_ptr<sessions::SQLiteSessionStore> store;
    std::vector<Session> sessions;
    double buildSeconds = 0;
    double foldedBytes = 0;
    double indexBytes = 0;

    IndexedLibrary() {
        const int n = largeLibrarySize();
        // The rows go in as a database from before the index would hold them; the
        // store's launch work then indexes them all in the background.
        {
            store = std::make_unique<sessions::SQLiteSessionStore>(dir.path());
            store->searchIndex().waitUntilIdle();
            store.reset();
            sessions::sqlite::Connection c(
                QDir(sessions::SessionStore::applicationFolder(dir.path()))
                    .filePath(QString::fromLatin1(sessions::SQLiteSessionStore::kDatabaseName)));
            std::mt19937 rng(42);
            c.execute("BEGIN");
            for (int i = 0; i < n; ++i) {
                Session s = meeting(i, rng);
                // As a conferencing client names every note: a title of four letters.
                s.title = QStringLiteral("Zoom");
                if (i == n - 1) s.segments.back().text += QStringLiteral(" Kubernetes");
                for (const auto& text : sessions::SessionSearchFields::of(s).folded) foldedBytes += double(text.size());
                const std::string payload = s.toJsonText();
                sessions::sqlite::Statement st =
                    c.prepare("INSERT INTO session (id, createdAt, updatedAt, payload) VALUES (?, ?, ?, ?)");
                st.bindText(1, s.id).bindReal(2, s.createdAt.unixSeconds()).bindReal(3, 0).bindBlob(4, payload).run();
            }
            c.execute("COMMIT");
        }
        QElapsedTimer timer;
        timer.start();
        store = std::make_unique<sessions::SQLiteSessionStore>(dir.path());
        store->searchIndex().waitUntilIdle();
        buildSeconds = double(timer.elapsed()) / 1000.0;
        sessions = store->loadAll();

        sessions::sqlite::Connection c(store->databasePath());
        for (const char* sql : {"SELECT sum(length(block)) FROM sessionSearch_data",
                                "SELECT sum(length(segid) + length(term) + 8) FROM sessionSearch_idx",
                                "SELECT sum(length(folded) + length(digest) + 16) FROM sessionSearchText",
                                "SELECT sum(length(sessionId) + 16) FROM sessionSearchDocument"}) {
            auto st = c.prepare(sql);
            if (st.step()) indexBytes += st.real(0);
        }
    }
};

IndexedLibrary& indexedLibrary() {
    static IndexedLibrary library;
    return library;
}

void runLargeQuery(benchmark::State& state, const QString& query, bool withIndex) {
    IndexedLibrary& lib = indexedLibrary();
    std::size_t matches = 0;
    for (auto _ : state) {
        auto result = withIndex ? sessions::SessionSearch::filter(lib.sessions, query, *lib.store)
                                : sessions::SessionSearch::filter(lib.sessions, query);
        matches = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["sessions"] = double(lib.sessions.size());
    state.counters["matches"] = double(matches);
    state.counters["peak_MB"] = peakMemoryMB();
}

void BM_IndexedWordFoundNowhere(benchmark::State& state) { runLargeQuery(state, QStringLiteral("zeppelin"), true); }
BENCHMARK(BM_IndexedWordFoundNowhere)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_IndexedWordInOneTranscript(benchmark::State& state) {
    runLargeQuery(state, QStringLiteral("kubernetes"), true);
}
BENCHMARK(BM_IndexedWordInOneTranscript)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_IndexedWordInEveryTranscript(benchmark::State& state) { runLargeQuery(state, QStringLiteral("cafe"), true); }
BENCHMARK(BM_IndexedWordInEveryTranscript)->Unit(benchmark::kMillisecond)->UseRealTime();
// Two common words that never follow each other: the phrase narrows to nothing.
void BM_IndexedPhraseFoundNowhere(benchmark::State& state) {
    runLargeQuery(state, QStringLiteral("budget feedback pipeline"), true);
}
BENCHMARK(BM_IndexedPhraseFoundNowhere)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_IndexedOneLetter(benchmark::State& state) { runLargeQuery(state, QStringLiteral("w"), true); }
BENCHMARK(BM_IndexedOneLetter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same library scanned, for comparison.
void BM_ScanWordFoundNowhere(benchmark::State& state) { runLargeQuery(state, QStringLiteral("zeppelin"), false); }
BENCHMARK(BM_ScanWordFoundNowhere)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
void BM_ScanWordInOneTranscript(benchmark::State& state) { runLargeQuery(state, QStringLiteral("kubernetes"), false); }
BENCHMARK(BM_ScanWordInOneTranscript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Building the index of the whole library in the background, and its size.
void BM_IndexBuildAndSize(benchmark::State& state) {
    IndexedLibrary& lib = indexedLibrary();
    for (auto _ : state) benchmark::DoNotOptimize(lib.buildSeconds);
    state.counters["build_s"] = lib.buildSeconds;
    state.counters["folded_MB"] = lib.foldedBytes / 1e6;
    state.counters["index_MB"] = lib.indexBytes / 1e6;
    state.counters["index_per_folded"] = lib.indexBytes / lib.foldedBytes;
    state.counters["peak_MB"] = peakMemoryMB();
}
BENCHMARK(BM_IndexBuildAndSize)->Iterations(1);

// The next launches over the library just indexed: the store opens and its
// worker checks the index and finds nothing to add. The label is the launch
// check's verdict ("sound"); an unsound index would be rebuilt, all of it,
// inside the timed part.
void BM_SecondLaunch(benchmark::State& state) {
    using Verdict = sessions::SessionSearchIndex::Verdict;
    IndexedLibrary& lib = indexedLibrary();
    int sound = 0;
    int unsound = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lib.store.reset();
        state.ResumeTiming();
        lib.store = std::make_unique<sessions::SQLiteSessionStore>(lib.dir.path());
        lib.store->searchIndex().waitUntilIdle();
        const Verdict verdict = lib.store->searchIndex().launchVerdict();
        sound += verdict == Verdict::sound;
        unsound += verdict == Verdict::unsound;
    }
    state.SetLabel(unsound > 0 ? "unsound: rebuilt" : sound == state.iterations() ? "sound" : "not checked");
    state.counters["sessions"] = double(lib.sessions.size());
    state.counters["rebuilds"] = unsound;
}
BENCHMARK(BM_SecondLaunch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Each save's own time, as counters: median, 90th percentile and worst (ms).
struct SaveTimes {
    std::vector<double> ms;

    template <class F>
    void time(F&& save) {
        const auto start = std::chrono::steady_clock::now();
        save();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    void report(benchmark::State& state) {
        if (ms.empty()) return;
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["p90_ms"] = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
        state.counters["max_ms"] = ms.back();
        state.counters["loadavg"] = loadAverage();
    }
    static double loadAverage() {
        double load[1] = {0};
        return getloadavg(load, 1) == 1 ? load[0] : -1;
    }
};

// Saving a one-hour meeting with the index: a new one (every field indexed), a
// renamed one (only the title's row), one whose notes or transcript changed.
// The index's worker finishes what a save left it before the next save, so each
// save is timed alone. Each change is paired with a save of the same session
// unchanged (its row and commit, no index work), in alternating order, so that
// the difference of the two medians is the index's own cost under the same load.
enum class SaveKind { newMeeting, renamed, notesEdited, transcriptEdited };

// A pause before each timed save (QUILLMERE_SEARCH_BENCH_SETTLE_MS, none by
// default): the disk finishes what the worker's last commit started, as it
// would between two saves of a user.
int settleMilliseconds() { return qEnvironmentVariableIntValue("QUILLMERE_SEARCH_BENCH_SETTLE_MS"); }

void runSave(benchmark::State& state, SaveKind kind) {
    IndexedLibrary& lib = indexedLibrary();
    std::mt19937 rng(7);
    Session s = meeting(900000, rng);
    lib.store->save(s);
    lib.store->waitForBackgroundWork();
    SaveTimes times;
    SaveTimes unchanged;
    auto settle = [&] {
        lib.store->waitForBackgroundWork();
        if (settleMilliseconds() > 0) QThread::msleep(ulong(settleMilliseconds()));
    };
    auto saveUnchanged = [&] {
        settle();
        unchanged.time([&] { lib.store->save(s); });
    };
    int n = 0;
    for (auto _ : state) {
        ++n;
        state.PauseTiming();
        if (n % 2 == 0) saveUnchanged();
        if (kind == SaveKind::newMeeting) lib.store->deleteSession(s.id);
        settle();
        state.ResumeTiming();
        if (kind == SaveKind::renamed)
            // A title of another length each time: the payload after it shifts.
            s.title = (n % 2 ? QStringLiteral("Renamed %1") : QStringLiteral("Design review, renamed %1")).arg(n);
        else if (kind == SaveKind::notesEdited)
            s.notes += QStringLiteral(" more");
        else if (kind == SaveKind::transcriptEdited)
            s.segments[std::size_t(n) % s.segments.size()].text += QStringLiteral(" edited");
        times.time([&] {
            if (!lib.store->save(s)) state.SkipWithError("save failed");
        });
        state.PauseTiming();
        if (n % 2 == 1) saveUnchanged();
        state.ResumeTiming();
    }
    times.report(state);
    if (!unchanged.ms.empty()) {
        std::sort(unchanged.ms.begin(), unchanged.ms.end());
        const double floor = unchanged.ms[unchanged.ms.size() / 2];
        state.counters["unchanged_median_ms"] = floor;
        state.counters["index_ms"] = state.counters["median_ms"] - floor;
    }
    lib.store->deleteSession(s.id);
    lib.store->waitForBackgroundWork();
}
void BM_SaveNewMeetingWithIndex(benchmark::State& state) { runSave(state, SaveKind::newMeeting); }
BENCHMARK(BM_SaveNewMeetingWithIndex)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_SaveRenamedMeetingWithIndex(benchmark::State& state) { runSave(state, SaveKind::renamed); }
BENCHMARK(BM_SaveRenamedMeetingWithIndex)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_SaveNotesEditWithIndex(benchmark::State& state) { runSave(state, SaveKind::notesEdited); }
BENCHMARK(BM_SaveNotesEditWithIndex)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_SaveTranscriptEditWithIndex(benchmark::State& state) { runSave(state, SaveKind::transcriptEdited); }
BENCHMARK(BM_SaveTranscriptEditWithIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

// Saving a six-hour meeting (6,000 lines) for the first time: what the stop of a
// long recording writes.
void BM_SaveSixHourMeeting(benchmark::State& state) {
    IndexedLibrary& lib = indexedLibrary();
    std::mt19937 rng(11);
    Session s = meeting(900001, rng);
    while (s.segments.size() < 6000) {
        Session::Segment seg = s.segments[s.segments.size() % 720];
        seg.startMs = std::int64_t(s.segments.size()) * 3600;
        seg.endMs = seg.startMs + 3000;
        seg.text = sentence(rng, 85);
        s.segments.push_back(std::move(seg));
    }
    SaveTimes times;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lib.store->deleteSession(s.id);
        s.id = QStringLiteral("six-hours-%1").arg(++n);
        lib.store->waitForBackgroundWork();
        if (settleMilliseconds() > 0) QThread::msleep(ulong(settleMilliseconds()));
        state.ResumeTiming();
        times.time([&] {
            if (!lib.store->save(s)) state.SkipWithError("save failed");
        });
    }
    times.report(state);
    lib.store->deleteSession(s.id);
    lib.store->waitForBackgroundWork();
}
BENCHMARK(BM_SaveSixHourMeeting)->Unit(benchmark::kMillisecond)->UseRealTime();

// Commits of one tiny row each, with the connection's durability (WAL,
// synchronous = FULL: one flush to disk per commit).
void timeTinyCommits(benchmark::State& state, sessions::sqlite::Connection& c) {
    c.execute("CREATE TABLE IF NOT EXISTS benchFloor (id INTEGER PRIMARY KEY, v INTEGER NOT NULL)");
    SaveTimes times;
    int n = 0;
    for (auto _ : state) {
        ++n;
        times.time([&] {
            c.inTransaction([&](sessions::sqlite::Connection& t) {
                t.cached("INSERT OR REPLACE INTO benchFloor (id, v) VALUES (1, ?)").bindInt64(1, n).run();
            });
        });
    }
    times.report(state);
}

// The floor on the store's own database, from a second connection.
void BM_CommitFloorSameDatabase(benchmark::State& state) {
    IndexedLibrary& lib = indexedLibrary();
    sessions::sqlite::Connection c(lib.store->databasePath());
    lib.store->waitForBackgroundWork();
    timeTinyCommits(state, c);
}
BENCHMARK(BM_CommitFloorSameDatabase)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same save without any index: the session's JSON and the row's upsert in a
// database of the same schema and settings, as the store wrote it before.
void BM_SaveMeetingWithoutIndex(benchmark::State& state) {
    QTemporaryDir dir;
    sessions::sqlite::Connection c(dir.filePath(QStringLiteral("plain.sqlite")));
    c.execute("CREATE TABLE session (id TEXT NOT NULL PRIMARY KEY, createdAt DOUBLE NOT NULL, "
              "updatedAt DOUBLE NOT NULL, payload BLOB NOT NULL)");
    std::mt19937 rng(7);
    Session s = meeting(900000, rng);
    SaveTimes times;
    int n = 0;
    for (auto _ : state) {
        s.title = QStringLiteral("Renamed %1").arg(++n);
        times.time([&] {
            const std::string payload = s.toJsonText();
            c.inTransaction([&](sessions::sqlite::Connection& t) {
                t.prepare("INSERT INTO session (id, createdAt, updatedAt, payload) VALUES (?, ?, ?, ?) "
                          "ON CONFLICT(id) DO UPDATE SET updatedAt = excluded.updatedAt, payload = excluded.payload")
                    .bindText(1, s.id)
                    .bindReal(2, s.createdAt.unixSeconds())
                    .bindReal(3, double(n))
                    .bindBlob(4, payload)
                    .run();
            });
        });
    }
    times.report(state);
}
BENCHMARK(BM_SaveMeetingWithoutIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under every save, on a fresh database.
void BM_CommitFloor(benchmark::State& state) {
    QTemporaryDir dir;
    sessions::sqlite::Connection c(dir.filePath(QStringLiteral("floor.sqlite")));
    timeTinyCommits(state, c);
}
BENCHMARK(BM_CommitFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// Folding and packing all of a one-hour meeting's search fields: what the
// index's worker does for a session.
void BM_FoldAndPackSearchFields(benchmark::State& state) {
    std::mt19937 rng(7);
    const Session s = meeting(900000, rng);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sessions::SessionSearchFields::of(s));
    }
}
BENCHMARK(BM_FoldAndPackSearchFields)->Unit(benchmark::kMillisecond);

// What a save digests beside the encoding: every kind, nothing folded yet.
void BM_SearchFieldsOfASave(benchmark::State& state) {
    std::mt19937 rng(7);
    const Session s = meeting(900000, rng);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            sessions::SessionSearchFields::digested(s, sessions::SessionSearchIndex::kInlineTextBytes));
}
BENCHMARK(BM_SearchFieldsOfASave)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
