// Building the summary request of a four-hour meeting: 6,000 lines of about
// 300,000 characters through the echo filter, the merge, the wire transcript,
// the preparation, both messages and the JSON text. Target: under 50 ms, which
// is negligible next to the model's first token.
#include "SyntheticWords.h"
#include "llm/NoteTemplate.h"
#include "llm/SummaryPrompt.h"

#include <benchmark/benchmark.h>

#include <random>

using llm::SummaryPrompt;
using sessions::Session;

namespace {

using benchtext::vocabulary;

// Lines of about 50 characters, 2.4 s apart; one line in five is the
// microphone, and one microphone line in four echoes the far end.
Session meeting(int lines, int charactersPerLine) {
    std::mt19937 rng(20240611);
    const auto words = vocabulary(rng, 4000);
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    Session s;
    s.title = QStringLiteral("Quarterly planning");
    s.attendees = {QStringLiteral("Ana"), QStringLiteral("Ben"), QStringLiteral("Cara")};
    s.agenda = QStringLiteral("Budget\nHiring\nRoadmap");
    s.notes = QStringLiteral("- budget is flat\n- two hires");
    QString lastThem;
    for (int i = 0; i < lines; ++i) {
        Session::Segment line;
        const bool mic = i % 5 == 4;
        line.track = mic ? Session::Track::you : Session::Track::them;
        line.startMs = std::int64_t(i) * 2400;
        line.endMs = line.startMs + 2200;
        if (mic && i % 20 == 4) {
            line.text = lastThem;
            line.startMs -= 2300;
        } else {
            while (line.text.size() < charactersPerLine) line.text += words[pick(rng)] + QLatin1Char(' ');
            line.text = line.text.trimmed() + QLatin1Char('.');
        }
        line.speakerId = mic ? std::nullopt : std::optional<std::int64_t>((i / 7) % 4);
        line.speaker = mic ? QStringLiteral("You") : QStringLiteral("Speaker %1").arg(*line.speakerId + 1);
        if (!mic) lastThem = line.text;
        s.segments.push_back(line);
    }
    return s;
}

void BM_SummaryRequestOfAFourHourMeeting(benchmark::State& state) {
    const Session s = meeting(6000, 47);
    qsizetype characters = 0;
    for (const auto& line : s.segments) characters += line.text.size();
    const QString guidance = llm::NoteTemplate::builtins()[1].promptFragment;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto request = SummaryPrompt::request(s, guidance, QStringLiteral("Qwen/Qwen3.6-27B-FP8"));
        const std::string body = request->encoded();
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["transcript_chars"] = double(characters);
    state.counters["body_bytes"] = double(bytes);
}
BENCHMARK(BM_SummaryRequestOfAFourHourMeeting)->Unit(benchmark::kMillisecond);

// The same meeting past the cap: the transcript is cut in the middle.
void BM_SummaryRequestOverTheCap(benchmark::State& state) {
    const Session s = meeting(9000, 47);
    for (auto _ : state) {
        const auto request = SummaryPrompt::request(s, std::nullopt, QStringLiteral("m"));
        benchmark::DoNotOptimize(request->encoded().size());
    }
}
BENCHMARK(BM_SummaryRequestOverTheCap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
