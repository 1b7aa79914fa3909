// What a view pays to read the notes with the live one; what a new transcript
// line costs the live note, and a keystroke in a note's own text costs the
// library (change rules and signals included), with 2,000 stored notes. Then,
// over a large library of one-hour meetings in SQLite
// (QUILLMERE_APP_STATE_BENCH_SESSIONS, 10,000 by default): deleting one note
// and erasing them all, on the main thread and until the store is done.
#include "MeetingCorpus.h"
#include "support/AppStateTestSupport.h"

#include "MainThreadProbe.h"
#include "QtBenchmarkMain.h"

#include "sessions/SQLiteDatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <chrono>
#include <random>

#include <benchmark/benchmark.h>

namespace {

sessions::Session makeSession(int segments, bool words) {
    sessions::Session s = sessions::Session::makeNew(core::Date(700000000.0), QStringLiteral("DEVICE"));
    for (int i = 0; i < segments; ++i) {
        sessions::Session::Segment seg;
        seg.track = i % 2 ? sessions::Session::Track::them : sessions::Session::Track::you;
        seg.text = QStringLiteral("so the plan for this week is to finish the migration and ship it");
        seg.startMs = i * 1000;
        seg.endMs = i * 1000 + 900;
        if (words) {
            std::vector<sessions::Session::WordTiming> timings;
            int t = seg.startMs;
            for (const QString& w : seg.text.split(QLatin1Char(' '))) timings.push_back({w, t, t += 60});
            seg.words = std::move(timings);
        }
        s.segments.push_back(std::move(seg));
    }
    return s;
}

struct Fixture : apptest::AppStateTestBed {
    std::unique_ptr<app::AppState> state = build(dependencies());
};

void BM_SessionsIncludingLive(benchmark::State& bench) {
    Fixture f;
    app::SessionList stored;
    for (int i = 0; i < 2000; ++i) stored.append(std::make_shared<const sessions::Session>(makeSession(500, false)));
    f.state->library().setSessions(std::move(stored));
    f.state->live().setActiveSession(std::make_shared<const sessions::Session>(makeSession(500, false)));
    for (auto _ : bench) {
        app::SessionList all = f.state->sessionsIncludingLive();
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_SessionsIncludingLive)->Unit(benchmark::kMicrosecond);

void BM_AppendSegmentToLiveSession(benchmark::State& bench) {
    Fixture f;
    f.state->live().setActiveSession(std::make_shared<const sessions::Session>(makeSession(6000, true)));
    const sessions::Session::Segment line = makeSession(1, true).segments.front();
    int observed = 0;
    QObject::connect(&f.state->live(), &app::LiveMeeting::activeSessionChanged, [&] { ++observed; });
    for (auto _ : bench) {
        f.state->live().updateActiveSession([&](sessions::Session& s) { s.segments.push_back(line); });
        // A view re-reads the list after each change.
        app::SessionList all = f.state->sessionsIncludingLive();
        benchmark::DoNotOptimize(all);
    }
    benchmark::DoNotOptimize(observed);
}
BENCHMARK(BM_AppendSegmentToLiveSession)->Unit(benchmark::kMicrosecond);

// Keeps the notes in memory and says it keeps them for good, so a save
// leaves no recovery file behind.
class DurableMemoryStore final : public sessions::SessionStore {
public:
    std::vector<sessions::Session> loadAllThrowing() const override { return inner_.loadAllThrowing(); }
    bool save(const sessions::Session& session) override { return inner_.save(session); }
    bool deleteSession(const QString& id) override { return inner_.deleteSession(id); }
    bool isDurable() const override { return true; }

private:
    sessions::InMemorySessionStore inner_;
};

// 2,000 stored notes of 500 lines, with the one typed into (`lines` long,
// with word timings) in the middle of the list.
struct LibraryFixture : Fixture {
    explicit LibraryFixture(int lines) {
        store = std::make_shared<DurableMemoryStore>();
        app::SessionList stored;
        for (int i = 0; i < 1999; ++i)
            stored.append(std::make_shared<const sessions::Session>(makeSession(500, false)));
        sessions::Session typed = makeSession(lines, true);
        typedID = typed.id;
        stored.insert(1000, std::make_shared<const sessions::Session>(std::move(typed)));
        // Loaded as at launch, so the notes were made here.
        for (const app::SessionSnapshot& s : stored) store->save(*s);
        state = build(dependencies());
    }
    QString typedID;
};

// One keystroke: the note's new text, its one sessionUpdated, and a view
// reading the new snapshot. The save 0.8 s after the last keystroke never
// runs here (the clock is virtual); the first keystroke after a save copies
// the note once.
void BM_NotesKeystrokeOnStoredNote(benchmark::State& bench) {
    LibraryFixture f(static_cast<int>(bench.range(0)));
    app::Library& library = f.state->library();
    qsizetype read = 0;
    QObject::connect(&library, &app::Library::sessionUpdated,
                     [&](const QString& id) { read += library.session(id)->notes.size(); });
    QString text;
    for (auto _ : bench) {
        text += QLatin1Char('a');
        library.updateNotes(text, f.typedID);
    }
    benchmark::DoNotOptimize(read);
}
BENCHMARK(BM_NotesKeystrokeOnStoredNote)->Arg(0)->Arg(500)->Arg(6000)->Unit(benchmark::kMicrosecond);

// The first keystroke after the save handed the note to the store's queue:
// it is changed on a copy, once.
void BM_NotesKeystrokeAfterASave(benchmark::State& bench) {
    LibraryFixture f(static_cast<int>(bench.range(0)));
    app::Library& library = f.state->library();
    QString text;
    for (auto _ : bench) {
        bench.PauseTiming();
        f.clock.advance(app::Library::kNotesSaveDelayMs);
        f.state->flushJournal();
        f.settle();
        text += QLatin1Char('a');
        bench.ResumeTiming();
        library.updateNotes(text, f.typedID);
    }
}
BENCHMARK(BM_NotesKeystrokeAfterASave)->Arg(500)->Arg(6000)->Unit(benchmark::kMicrosecond);

// The same on the live note while it records (its journal catches up within its lag).
void BM_NotesKeystrokeOnLiveNote(benchmark::State& bench) {
    LibraryFixture f(500);
    f.state->live().setActiveSession(std::make_shared<const sessions::Session>(makeSession(6000, true)));
    const QString id = f.state->live().activeSession()->id;
    QString text;
    for (auto _ : bench) {
        text += QLatin1Char('a');
        f.state->library().updateNotes(text, id);
    }
}
BENCHMARK(BM_NotesKeystrokeOnLiveNote)->Unit(benchmark::kMicrosecond);

// ---- Deleting and erasing over a large library in SQLite

int largeLibrarySize() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("QUILLMERE_APP_STATE_BENCH_SESSIONS", &ok);
    return ok && n > 0 ? n : 10000;
}

// The meetings written once into a database whose search index is built;
// each benchmark works on a copy.
struct StoredLibrary {
    QTemporaryDir dir;
    StoredLibrary() {
        {
            sessions::SQLiteSessionStore made(dir.path());
            made.searchIndex().waitUntilIdle();
        }
        {
            sessions::sqlite::Connection c(databasePath(dir.path()));
            std::mt19937 rng(42);
            c.execute("BEGIN");
            for (int i = 0, n = largeLibrarySize(); i < n; ++i) {
                const sessions::Session s = benchcorpus::meeting(i, rng);
                c.prepare("INSERT INTO session (id, createdAt, updatedAt, payload) VALUES (?, ?, ?, ?)")
                    .bindText(1, s.id)
                    .bindReal(2, s.createdAt.unixSeconds())
                    .bindReal(3, 0)
                    .bindBlob(4, s.toJsonText())
                    .run();
            }
            c.execute("COMMIT");
        }
        // The launch work indexes every row.
        sessions::SQLiteSessionStore indexed(dir.path());
        indexed.searchIndex().waitUntilIdle();
    }
    static QString databasePath(const QString& base) {
        return QDir(sessions::SessionStore::applicationFolder(base))
            .filePath(QString::fromLatin1(sessions::SQLiteSessionStore::kDatabaseName));
    }
    void copyTo(const QString& base) const {
        const QDir from(sessions::SessionStore::applicationFolder(dir.path()));
        const QDir to(sessions::SessionStore::applicationFolder(base));
        QDir().mkpath(to.path());
        for (const QString& name : from.entryList(QDir::Files)) QFile::copy(from.filePath(name), to.filePath(name));
    }
};

const StoredLibrary& storedLibrary() {
    static const StoredLibrary library;
    return library;
}

// A state object launched over a copy of the large library.
struct LargeLibraryFixture : apptest::AppStateTestBed {
    std::unique_ptr<app::AppState> state;
    LargeLibraryFixture() {
        storedLibrary().copyTo(dir.path());
        auto database = std::make_shared<sessions::SQLiteSessionStore>(dir.path(), clock);
        database->searchIndex().waitUntilIdle();
        store = database;
        state = build(dependencies());
        settle();
    }
};

// Main-thread time of one delete, the turn of the main loop after it (the
// people refresh) included; then how long the store's queue takes, from the
// first delete, to be done with all of them (search index included).
void BM_DeleteSession(benchmark::State& bench) {
    LargeLibraryFixture f;
    QStringList ids;
    for (const app::SessionSnapshot& s : f.state->library().sessions()) ids.append(s->id);
    qsizetype next = 0;
    double callMs = 0;
    const auto firstDelete = benchsupport::SteadyClock::now();
    for (auto _ : bench) {
        const auto deleting = benchsupport::SteadyClock::now();
        const bool deleted = f.state->deleteSession(ids.at(next++ % ids.size()));
        callMs += benchsupport::msSince(deleting);
        f.settle();
        benchmark::DoNotOptimize(deleted);
    }
    f.state->flushJournal();
    bench.counters["deletes"] = double(next);
    bench.counters["load"] = benchsupport::loadAverage();
    bench.counters["call_ms"] = callMs / double(next);
    bench.counters["store_done_ms"] = benchsupport::msSince(firstDelete);
}
BENCHMARK(BM_DeleteSession)->Iterations(500)->Unit(benchmark::kMillisecond);

// Main-thread time of erasing the whole library, the next turn of the main
// loop included; then the store's queue until every note is deleted.
void BM_EraseLocalHistory(benchmark::State& bench) {
    for (auto _ : bench) {
        bench.PauseTiming();
        auto f = std::make_unique<LargeLibraryFixture>();
        const qsizetype notes = f->state->library().sessions().size();
        bench.ResumeTiming();
        const auto erasing = benchsupport::SteadyClock::now();
        f->state->eraseLocalHistory();
        const double callMs = benchsupport::msSince(erasing);
        f->settle();
        const double turnMs = benchsupport::msSince(erasing);
        bench.PauseTiming();
        f->state->flushJournal();
        bench.counters["notes"] = double(notes);
        bench.counters["call_ms"] = callMs;
        bench.counters["with_next_turn_ms"] = turnMs;
        bench.counters["store_done_ms"] = benchsupport::msSince(erasing);
        f.reset();
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_EraseLocalHistory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
