// Converting one hour of 48 kHz and of 44.1 kHz stereo float, in the
// microphone's 4096-frame buffers, to 16 kHz mono 16-bit PCM. Target: at least
// 4,000x real time on one core at both rates. The counter "realtime_x" is
// seconds of audio per second of CPU time.
#include "capture/CaptureConverter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr std::size_t kFrames = 4096;

std::vector<float> speechLikeBuffer(double rate, int channels) {
    std::vector<float> buffer(kFrames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const float v = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 3100 * t) +
                                           0.05 * std::sin(2 * M_PI * 11000 * t));
        for (int c = 0; c < channels; ++c)
            buffer[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = v;
    }
    return buffer;
}

void convertOneHour(benchmark::State& state, double rate, int channels) {
    const auto buffer = speechLikeBuffer(rate, channels);
    const auto buffers = static_cast<std::size_t>(std::ceil(3600.0 * rate / kFrames));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto converter = capture::CaptureConverter::make({rate, channels});
        for (std::size_t b = 0; b < buffers; ++b) {
            auto pcm = converter->convert(buffer.data(), kFrames);
            bytes += static_cast<std::size_t>(pcm->size());
            benchmark::DoNotOptimize(pcm->data());
        }
    }
    state.counters["realtime_x"] =
        benchmark::Counter(3600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["out_MB"] = static_cast<double>(bytes) / 1e6 / static_cast<double>(state.iterations());
}

void BM_OneHour48kStereo(benchmark::State& state) { convertOneHour(state, 48000, 2); }
void BM_OneHour44k1Stereo(benchmark::State& state) { convertOneHour(state, 44100, 2); }

}  // namespace

BENCHMARK(BM_OneHour48kStereo)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_OneHour44k1Stereo)->Unit(benchmark::kSecond)->Iterations(3);

BENCHMARK_MAIN();
