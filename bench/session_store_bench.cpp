// The SQLite session store with 2,000 stored sessions of 500 segments each:
// loading all of them, and saving one. The breakdown benchmarks show what
// loading spends in SQLite and what in decoding the JSON payloads.
#include "core/Json.h"
#include "sessions/SQLiteDatabase.h"
#include "sessions/SQLiteSessionStore.h"
#include "sessions/Session.h"

#include <QTemporaryDir>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kSessions = 2000;
constexpr int kSegments = 500;

sessions::Session makeSession(int n) {
    using sessions::Session;
    Session s =
        Session::makeNew(core::Date(700000000.0 + n * 3600.25), QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
    s.title = QStringLiteral("Weekly planning %1").arg(n);
    s.notes = QStringLiteral("- ship the migration\n- review the budget\n");
    s.summary = QStringLiteral("# Planning\n\nThe team agreed to ship the migration on Friday.");
    s.attendees = {QStringLiteral("ana@example.com"), QStringLiteral("ben@example.com")};
    s.endedAt = s.createdAt.addingSeconds(3000);
    s.segments.reserve(kSegments);
    for (int i = 0; i < kSegments; ++i) {
        Session::Segment seg;
        seg.track = i % 2 ? Session::Track::them : Session::Track::you;
        seg.speaker = i % 2 ? QStringLiteral("Speaker 2") : QStringLiteral("You");
        seg.text = QStringLiteral(
            "so the plan for this week is to finish the migration, review it together and ship it on Friday");
        seg.startMs = i * 6000;
        seg.endMs = i * 6000 + 5400;
        if (i % 2) seg.speakerId = i % 3;
        s.segments.push_back(std::move(seg));
    }
    return s;
}

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<sessions::SQLiteSessionStore> store;
    std::int64_t payloadBytes = 0;

    Fixture() {
        store = std::make_unique<sessions::SQLiteSessionStore>(dir.path());
        for (int n = 0; n < kSessions; ++n) {
            sessions::Session s = makeSession(n);
            payloadBytes += std::int64_t(s.toJsonText().size());
            store->save(s);
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_LoadAll(benchmark::State& state) {
    Fixture& f = fixture();
    rusage before;
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        auto all = f.store->loadAll();
        if (all.size() != size_t(kSessions)) state.SkipWithError("sessions missing");
        benchmark::DoNotOptimize(all);
    }
    state.SetBytesProcessed(state.iterations() * f.payloadBytes);
    state.counters["payload_MB"] = double(f.payloadBytes) / 1e6;
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    // CPU seconds of all threads per load: the figure to read on a busy machine.
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    const double cpu = seconds(u.ru_utime) + seconds(u.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);
    state.counters["cpu_s_per_load"] = cpu / double(state.iterations());
}
BENCHMARK(BM_LoadAll)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// Reading the rows alone, without decoding.
void BM_ReadPayloadsOnly(benchmark::State& state) {
    Fixture& f = fixture();
    sessions::sqlite::Connection c(f.store->databasePath());
    for (auto _ : state) {
        std::vector<std::string> rows;
        auto st = c.prepare("SELECT payload FROM session ORDER BY createdAt DESC");
        while (st.step()) rows.emplace_back(st.blob(0));
        benchmark::DoNotOptimize(rows);
    }
    state.SetBytesProcessed(state.iterations() * f.payloadBytes);
}
BENCHMARK(BM_ReadPayloadsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding one payload on one thread: the JSON decoder's own rate.
void BM_DecodeOnePayload(benchmark::State& state) {
    const std::string text = makeSession(1).toJsonText();
    for (auto _ : state) {
        auto s = sessions::Session::fromJsonText(text);
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
}
BENCHMARK(BM_DecodeOnePayload)->Unit(benchmark::kMicrosecond);

// Encoding one payload: the part of a save spent before the database.
void BM_EncodeOnePayload(benchmark::State& state) {
    const sessions::Session s = makeSession(1);
    for (auto _ : state) {
        auto text = s.toJsonText();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_EncodeOnePayload)->Unit(benchmark::kMicrosecond);

// Saving one session (encode, upsert, commit) into the full database.
void BM_SaveOne(benchmark::State& state) {
    Fixture& f = fixture();
    sessions::Session s = makeSession(kSessions / 2);
    int edit = 0;
    for (auto _ : state) {
        s.notes = QStringLiteral("edit %1").arg(++edit);
        if (!f.store->save(s)) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveOne)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
