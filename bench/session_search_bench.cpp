// Session search over 1,000 one-hour meetings (about 60 KB of transcript each), as the
// search field runs it on every keystroke.
#include "core/TextSearch.h"
#include "sessions/SessionSearch.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using sessions::Session;

const char* const kWords[] = {
    "the",    "we",       "should",      "probably", "look",     "at",       "numbers",    "before",    "next",
    "week",   "and",      "then",        "decide",   "whether",  "to",       "ship",       "it",        "yeah",
    "I",      "think",    "that",        "makes",    "sense",    "customer", "feedback",   "was",       "pretty",
    "clear",  "about",    "onboarding",  "flow",     "so",       "let's",    "prioritise", "migration", "release",
    "team",   "Q3",       "planning",    "budget",   "design",   "review",   "café",       "José",      "naïve",
    "résumé", "deadline", "engineering", "sales",    "pipeline", "follow",   "up",         "with",      "them",
};

QString sentence(std::mt19937& rng, int targetChars) {
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    QString s;
    while (s.size() < targetChars) {
        if (!s.isEmpty()) s += QLatin1Char(' ');
        s += QString::fromUtf8(kWords[pick(rng)]);
    }
    s[0] = s[0].toUpper();
    s += QLatin1Char('.');
    return s;
}

// One hour: a line every 5 s of about 85 characters, so about 61,000 characters.
Session meeting(int index, std::mt19937& rng) {
    Session s = Session::makeNew(core::Date(700000000.0 + index * 86400.0), QStringLiteral("device"));
    s.title = QStringLiteral("Weekly sync %1").arg(index);
    s.attendees = {QStringLiteral("ana@example.com"), QStringLiteral("bo@example.com")};
    s.notes = sentence(rng, 1000);
    s.summary = sentence(rng, 2000);
    const QString speakers[] = {QStringLiteral("You"), QStringLiteral("Speaker 1"), QStringLiteral("Priya"),
                                QStringLiteral("Speaker 3")};
    for (int i = 0; i < 720; ++i) {
        Session::Segment seg;
        seg.track = i % 3 == 0 ? Session::Track::you : Session::Track::them;
        seg.speaker = speakers[(i / 4) % 4];
        seg.text = sentence(rng, 85);
        seg.startMs = i * 5000;
        seg.endMs = seg.startMs + 4500;
        s.segments.push_back(std::move(seg));
    }
    return s;
}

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

}  // namespace

BENCHMARK_MAIN();
