// What a view pays to read the sessions with the live one, and what a new
// transcript line costs the live session (change rule and signal included).
#include "app/AppStateTestSupport.h"

#include "QtBenchmarkMain.h"

#include <QCoreApplication>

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

}  // namespace

int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
