// The diarizer's cost: one hour of far-end speech (three synthetic voices)
// diarized in 1200 s windows, the way a finished recording is, on one core.
// Target: a real-time factor of at most 0.006 (7.2 s per 1200 s window).
#include "../tests/speakers/SpeechFixtures.h"
#include "OneCore.h"
#include "capture/ThemAudioStore.h"
#include "speakers/DiarizationWindow.h"
#include "speakers/DspDiarizationPipeline.h"
#include "transcription/SpeechText.h"

#include <benchmark/benchmark.h>

namespace {

using namespace speakers;
using benchsupport::pinToOneCore;

const speakerfixtures::Recording& hour() {
    static const speakerfixtures::Recording recording = speakerfixtures::shuffled(3600);
    return recording;
}

// The pipeline alone on one 1200 s window: samples to speaker turns.
// "rtf" is seconds of work per second of audio.
void BM_DiarizeWindow(benchmark::State& state) {
    pinToOneCore();
    const std::vector<float> samples = transcription::floatSamples(
        *capture::ThemAudioStore::readWindow(hour().path, 0, DiarizationWindow::kLengthSeconds));
    const DspDiarizationPipeline pipeline;
    int speakers = 0;
    for (auto _ : state) {
        const DiarizationResult result = pipeline.run(samples);
        speakers = result.speakerCount;
        benchmark::DoNotOptimize(result);
    }
    const double audioSeconds = static_cast<double>(samples.size()) / 16000.0;
    state.counters["speakers"] = speakers;
    state.counters["rtf"] = benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DiarizeWindow)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

// The whole hour as the window runner cuts it (windows at 0, 1020, 2040 and
// 2400 s), each window read from the file and converted as in production.
void BM_DiarizeHourInWindows(benchmark::State& state) {
    pinToOneCore();
    const QString path = hour().path;
    const DspDiarizationPipeline pipeline;
    const std::vector<double> starts = DiarizationWindow::starts(*capture::ThemAudioStore::seconds(path));
    for (auto _ : state) {
        for (double start : starts) {
            const auto pcm = capture::ThemAudioStore::readWindow(path, start, DiarizationWindow::kLengthSeconds);
            benchmark::DoNotOptimize(pipeline.run(transcription::floatSamples(*pcm)));
        }
    }
    state.counters["windows"] = static_cast<double>(starts.size());
}
BENCHMARK(BM_DiarizeHourInWindows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
