// A two-hour meeting through the echo filter and then the transcript merge,
// as every reader of a finished transcript does: 3,000 far-end lines and
// 3,000 microphone lines, half of which echo the far end.
#include "SyntheticWords.h"
#include "sessions/EchoFilter.h"
#include "sessions/TranscriptMerge.h"

#include <benchmark/benchmark.h>

#include <random>

using sessions::EchoFilter;
using sessions::Session;
using sessions::TranscriptMerge;

namespace {

using benchtext::vocabulary;

// Each word has a 30% chance of coming from `shared`, otherwise from `own`, so sentences built on
// different `own` lists still have words in common. Both lists must be non-empty, as `size() - 1`
// would wrap around, and `words` must be at least 1 for `s[0]` to exist.
QString sentence(std::mt19937& rng, const std::vector<QString>& own, const std::vector<QString>& shared, int words) {
    std::uniform_int_distribution<std::size_t> pickOwn(0, own.size() - 1), pickShared(0, shared.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    QString s;
    for (int i = 0; i < words; ++i) {
        if (i) s += u' ';
        s += percent(rng) < 30 ? shared[pickShared(rng)] : own[pickOwn(rng)];
    }
    s[0] = s[0].toUpper();
    return s + (percent(rng) < 60 ? QStringLiteral(".") : QStringLiteral(","));
}

// `lines` far-end and `lines` microphone lines over lines × 2.4 s.
std::vector<Session::Segment> meeting(int lines) {
    // The fixed seed gives the same meeting on every run, which keeps timings comparable. Adding,
    // dropping or reordering a draw changes all the text after it.
    std::mt19937 rng(20240611);
    const auto shared = vocabulary(rng, 300), farWords = vocabulary(rng, 3000), micWords = vocabulary(rng, 3000);
    std::uniform_int_distribution<int> wordCount(6, 18);
    std::vector<Session::Segment> out;
    out.reserve(std::size_t(lines) * 2);
    for (int i = 0; i < lines; ++i) {
        Session::Segment far;
        far.track = Session::Track::them;
        far.startMs = std::int64_t(i) * 2400;
        far.endMs = far.startMs + 2000;
        far.text = sentence(rng, farWords, shared, wordCount(rng));
        far.speakerId = i % 13 == 0 ? -1 : (i / 5) % 4;  // turns of a few lines each
        far.speaker =
            *far.speakerId < 0 ? QStringLiteral("Them") : QStringLiteral("Speaker %1").arg(*far.speakerId + 1);
        out.push_back(far);

        Session::Segment mic;
        mic.track = Session::Track::you;
        mic.speaker = QStringLiteral("You");
        if (i % 2 == 0) {  // the loudspeakers, heard a little later and a little worse
            mic.startMs = far.startMs + 180;
            mic.endMs = far.endMs + 150;
            QStringList words = far.text.split(u' ');
            // Dropping the middle word keeps the echo from being an exact copy: a 12-word line
            // loses the word at index 6.
            if (words.size() > 4) words.removeAt(words.size() / 2);
            mic.text = words.join(u' ').toLower();
        } else {
            // A real reply overlaps its far-end line: for i = 1 the far end runs 2400 to 4400 ms
            // and the reply 3600 to 5400 ms, past the next far-end start at 4800.
            mic.startMs = far.startMs + 1200;
            mic.endMs = mic.startMs + 1800;
            mic.text = sentence(rng, micWords, shared, wordCount(rng));
        }
        // Far end first, then microphone, leaves the whole list ordered by start time.
        out.push_back(mic);
    }
    return out;
}

void BM_WithoutEchoesThenMerged(benchmark::State& state) {
    const auto segments = meeting(int(state.range(0)));
    std::size_t kept = 0, merged = 0;
    for (auto _ : state) {
        const auto filtered = EchoFilter::withoutEchoes(segments);
        const auto lines = TranscriptMerge::merged(filtered);
        kept = filtered.size();
        merged = lines.size();
        benchmark::DoNotOptimize(lines.data());
    }
    state.counters["segments"] = double(segments.size());
    state.counters["kept"] = double(kept);
    state.counters["merged_lines"] = double(merged);
    // N is the lines per track, half the number of segments.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WithoutEchoesThenMerged)->Arg(3000)->Unit(benchmark::kMillisecond);
// Growth of the two together over meeting length.
BENCHMARK(BM_WithoutEchoesThenMerged)
    ->RangeMultiplier(2)
    ->Range(750, 24000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

void BM_WithoutEchoes(benchmark::State& state) {
    const auto segments = meeting(3000);
    for (auto _ : state) benchmark::DoNotOptimize(EchoFilter::withoutEchoes(segments).data());
}
BENCHMARK(BM_WithoutEchoes)->Unit(benchmark::kMillisecond);

void BM_Merged(benchmark::State& state) {
    // Filtering happens before the loop, so only the merge is timed.
    const auto filtered = EchoFilter::withoutEchoes(meeting(3000));
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptMerge::merged(filtered).data());
}
BENCHMARK(BM_Merged)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
