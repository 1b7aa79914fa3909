// Decoding and encoding a session of 5,000 segments with word timings (4.5 MB
// of compact JSON), compact as in the database and pretty-printed with sorted
// keys as in the journal and the JSON file, and decoding the 500-segment
// sessions a store loads by the thousand.
#include "core/Json.h"
#include "sessions/Session.h"

#include <benchmark/benchmark.h>

static std::string makeSessionText(int segments = 5000) {
    sessions::Session s = sessions::Session::makeNew(core::Date(700000000.123), QStringLiteral("device"));
    s.title = QStringLiteral("Weekly planning");
    for (int i = 0; i < segments; ++i) {
        sessions::Session::Segment seg;
        seg.track = i % 2 ? sessions::Session::Track::them : sessions::Session::Track::you;
        seg.speaker = i % 2 ? QStringLiteral("Speaker 2") : QStringLiteral("You");
        seg.text = QStringLiteral("so the plan for this week is to finish the migration and ship it");
        seg.startMs = i * 1000;
        seg.endMs = i * 1000 + 900;
        std::vector<sessions::Session::WordTiming> words;
        int t = seg.startMs;
        for (const QString& w : seg.text.split(QLatin1Char(' '))) words.push_back({w, t, t += 60});
        seg.words = std::move(words);
        seg.speakerId = i % 3;
        s.segments.push_back(std::move(seg));
    }
    return s.toJsonText();
}

static void BM_SessionDecodeEncode(benchmark::State& state) {
    const std::string text = makeSessionText();
    for (auto _ : state) {
        sessions::Session s = sessions::Session::fromJsonText(text);
        std::string out = s.toJsonText();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["json_bytes"] = double(text.size());
}
BENCHMARK(BM_SessionDecodeEncode)->Unit(benchmark::kMillisecond);

// What a store loading a saved session pays; the argument is the number of segments.
static void BM_SessionDecode(benchmark::State& state) {
    const std::string text = makeSessionText(int(state.range(0)));
    for (auto _ : state) {
        sessions::Session s = sessions::Session::fromJsonText(text);
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_SessionDecode)->Arg(5000)->Arg(500)->Unit(benchmark::kMillisecond);

static void BM_SessionEncode(benchmark::State& state) {
    const std::string text = makeSessionText();
    const sessions::Session s = sessions::Session::fromJsonText(text);
    for (auto _ : state) {
        std::string out = s.toJsonText();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_SessionEncode)->Unit(benchmark::kMillisecond);

// What the crash journal and the JSON file store write and read: the same
// record pretty-printed with sorted keys.
static void BM_SessionEncodePrettySorted(benchmark::State& state) {
    const sessions::Session s = sessions::Session::fromJsonText(makeSessionText());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = s.toJsonText(core::json::Layout::prettySorted);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["json_bytes"] = double(bytes);
}
BENCHMARK(BM_SessionEncodePrettySorted)->Unit(benchmark::kMillisecond);

static void BM_SessionDecodePrettySorted(benchmark::State& state) {
    const std::string text =
        sessions::Session::fromJsonText(makeSessionText()).toJsonText(core::json::Layout::prettySorted);
    for (auto _ : state) {
        sessions::Session s = sessions::Session::fromJsonText(text);
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_SessionDecodePrettySorted)->Unit(benchmark::kMillisecond);

// The nlohmann DOM alone (parse into sorted objects, pretty dump, no record in
// between): a floor under what a DOM codec of the record costs.
static void BM_DomParseAndPrettyDumpOnly(benchmark::State& state) {
    const std::string text = makeSessionText();
    for (auto _ : state) {
        std::string out = core::json::dumpPretty(core::json::parse(text));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_DomParseAndPrettyDumpOnly)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
