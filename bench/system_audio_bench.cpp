// The far-end track's per-buffer work, for one hour of audio: what the tap's
// conversion queue does with each 4096-frame buffer of a 48 kHz monitor
// (convert, silence watchdog, level-meter window means), and what the
// far-end store's queue does with the chunks (append to the file). The
// counter "realtime_x" is seconds of audio per second of work; anything far
// above 1 keeps the queues from falling behind.
#include "capture/CaptureConverter.h"
#include "capture/LiveAudioLevels.h"
#include "capture/TapSilenceWatchdog.h"
#include "capture/ThemAudioStore.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr std::size_t kFrames = 4096;
constexpr double kRate = 48000;

std::vector<float> voice() {
    std::vector<float> buffer(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        buffer[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 3100 * t));
    }
    return buffer;
}

void tapQueueOneHour(benchmark::State& state) {
    const auto buffer = voice();
    const auto buffers = static_cast<std::size_t>(std::ceil(3600.0 * kRate / kFrames));
    for (auto _ : state) {
        auto converter = capture::CaptureConverter::make({kRate, 1});
        capture::TapSilenceWatchdog watchdog;
        for (std::size_t b = 0; b < buffers; ++b) {
            const std::vector<float> copy(buffer);  // what the audio thread hands over
            auto pcm = converter->convert(copy.data(), kFrames);
            benchmark::DoNotOptimize(watchdog.observe(*pcm));
            auto means = capture::LiveAudioLevels::windowMeans(*pcm);
            benchmark::DoNotOptimize(means.data());
        }
    }
    state.counters["realtime_x"] =
        benchmark::Counter(3600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void storeOneHour(benchmark::State& state) {
    QTemporaryDir dir;
    const QByteArray pcm(2730, '\x11');  // one converted 4096-frame buffer
    const auto chunks = static_cast<std::size_t>(std::ceil(3600.0 * 32000 / pcm.size()));
    for (auto _ : state) {
        capture::ThemAudioStore store(dir.path(), QString());
        for (std::size_t i = 0; i < chunks; ++i)
            store.append(capture::AudioChunk{sessions::Session::Track::them, pcm, static_cast<double>(i) * 0.0853});
        benchmark::DoNotOptimize(store.seconds());  // waits for every write
    }
    state.counters["realtime_x"] =
        benchmark::Counter(3600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(tapQueueOneHour)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(storeOneHour)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
