/*
 * Turns audio samples into log-mel rows and one loudness figure per frame. The constructor does
 * the costly work once: it checks the settings, then builds the window, the mel triangles and an
 * FFT plan, which nothing changes afterwards. Each compute call then takes every frame through
 * window, energy, FFT, power spectrum, band sums and logarithm, using scratch memory of its own.
 * Only making and destroying plans takes the process-wide lock; executing one does not.
 */
#include "speakers/LogMelFrontEnd.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace speakers {

namespace {

// FFTW's planner (and plan destruction) may run on one thread at a time, in
// the whole process.
std::mutex& plannerMutex() {
    static std::mutex mutex;
    return mutex;
}

double hzToMel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double melToHz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

template <class T>
struct FftwBuffer {
    explicit FftwBuffer(std::size_t count) : data(static_cast<T*>(fftwf_malloc(sizeof(T) * count))) {
        if (!data) throw std::bad_alloc();
    }
    ~FftwBuffer() { fftwf_free(data); }
    FftwBuffer(const FftwBuffer&) = delete;
    FftwBuffer& operator=(const FftwBuffer&) = delete;
    T* data;
};

}  // namespace

// Destroys the plan under the planner lock. A plan still null, as when the constructor throws on
// bad settings, returns before taking it.
struct LogMelFrontEnd::Plan {
    fftwf_plan plan = nullptr;
    ~Plan() {
        if (!plan) return;
        std::lock_guard lock(plannerMutex());
        fftwf_destroy_plan(plan);
    }
};

LogMelFrontEnd::LogMelFrontEnd(Config config) : config_(config), plan_(std::make_unique<Plan>()) {
    const int bins = config_.fftSize / 2 + 1;
    // The negated comparisons on lowHz and highHz also refuse NaN, for which < and > are false.
    // highHz may equal half the sample rate but not pass it.
    if (config_.sampleRate <= 0 || config_.windowSamples <= 0 || config_.hopSamples <= 0 ||
        config_.fftSize < config_.windowSamples || config_.bands <= 0 || !(config_.lowHz >= 0) ||
        !(config_.highHz > config_.lowHz) || config_.highHz > config_.sampleRate / 2.0)
        throw Error("the front-end settings are not usable");

    // Periodic Hann window.
    window_.resize(static_cast<std::size_t>(config_.windowSamples));
    windowPower_ = 0;
    for (int n = 0; n < config_.windowSamples; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / config_.windowSamples);
        window_[static_cast<std::size_t>(n)] = static_cast<float>(w);
        windowPower_ += w * w;
    }

    // Triangles on the mel scale, evaluated at each FFT bin's frequency.
    const double lowMel = hzToMel(config_.lowHz);
    const double highMel = hzToMel(config_.highHz);
    // Neighbouring triangles share edges, so n bands need n + 2 of them: band b rises from edge b
    // to b + 1 and falls to b + 2.
    std::vector<double> edges(static_cast<std::size_t>(config_.bands) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] =
            melToHz(lowMel + (highMel - lowMel) * static_cast<double>(i) / static_cast<double>(edges.size() - 1));
    const double binHz = static_cast<double>(config_.sampleRate) / config_.fftSize;
    bands_.resize(static_cast<std::size_t>(config_.bands));
    for (std::size_t b = 0; b < bands_.size(); ++b) {
        const double left = edges[b], centre = edges[b + 1], right = edges[b + 2];
        Band& band = bands_[b];
        band.firstBin = -1;
        for (int k = 0; k < bins; ++k) {
            const double hz = k * binHz;
            double weight = 0;
            if (hz > left && hz < centre)
                weight = (hz - left) / (centre - left);
            else if (hz >= centre && hz < right)
                weight = (right - hz) / (right - centre);
            if (weight <= 0) {
                if (band.firstBin >= 0) break;
                continue;
            }
            if (band.firstBin < 0) band.firstBin = k;
            band.weights.push_back(static_cast<float>(weight));
        }
        // A band narrower than one bin takes the bin nearest its centre.
        if (band.firstBin < 0) {
            // At 16 kHz with 512 points, bins lie 31.25 Hz apart, so a triangle from 95 to 120 Hz
            // would hold none and its band would stay at the floor. With its centre at 107 Hz, 107
            // / 31.25 = 3.42 picks bin 3.
            band.firstBin = std::clamp(static_cast<int>(std::lround(centre / binHz)), 0, bins - 1);
            band.weights = {1.0f};
        }
    }

    FftwBuffer<float> in(static_cast<std::size_t>(config_.fftSize));
    FftwBuffer<fftwf_complex> out(static_cast<std::size_t>(bins));
    {
        std::lock_guard lock(plannerMutex());
        // Estimated rather than measured: the same plan, and so bit-identical
        // features, on every run.
        plan_->plan = fftwf_plan_dft_r2c_1d(config_.fftSize, in.data, out.data, FFTW_ESTIMATE);
    }
    if (!plan_->plan) throw Error("FFTW made no plan for the front-end's FFT");
}

LogMelFrontEnd::~LogMelFrontEnd() = default;

std::size_t LogMelFrontEnd::frameCount(std::size_t samples) const {
    const auto window = static_cast<std::size_t>(config_.windowSamples);
    if (samples < window) return 0;
    // 480,000 samples at the default sizes give 1 + 479,600 / 160 = 2,998 frames; the division
    // drops the last partial hop. The check above keeps the unsigned subtraction from wrapping.
    return 1 + (samples - window) / static_cast<std::size_t>(config_.hopSamples);
}

double LogMelFrontEnd::frameCentreSeconds(std::size_t frame) const {
    return (static_cast<double>(frame) * config_.hopSamples + config_.windowSamples / 2.0) / config_.sampleRate;
}

LogMelFrontEnd::Features LogMelFrontEnd::compute(std::span<const float> samples) const {
    Features features;
    features.bands = config_.bands;
    features.frames = frameCount(samples.size());
    const auto bandCount = static_cast<std::size_t>(config_.bands);
    features.logMel.resize(features.frames * bandCount);
    features.energyDb.resize(features.frames);

    const auto fftSize = static_cast<std::size_t>(config_.fftSize);
    const std::size_t bins = fftSize / 2 + 1;
    FftwBuffer<float> in(fftSize);
    FftwBuffer<fftwf_complex> out(bins);
    std::fill(in.data, in.data + fftSize, 0.0f);  // the tail past the window stays zero
    std::vector<float> power(bins);
    constexpr double kFloor = 1e-10;

    for (std::size_t f = 0; f < features.frames; ++f) {
        const float* x = samples.data() + f * static_cast<std::size_t>(config_.hopSamples);
        double energy = 0;
        for (std::size_t n = 0; n < window_.size(); ++n) {
            const float v = x[n] * window_[n];
            in.data[n] = v;
            energy += static_cast<double>(v) * v;
        }
        // Dividing by the window's power undoes the loss from windowing: a constant signal of 1.0
        // gives 0 dB. The floor of 1e-10 corresponds to -100 dB, the value of kSilenceDb.
        features.energyDb[f] = energy > 0
                                   ? static_cast<float>(std::max(10.0 * std::log10(energy / windowPower_ + kFloor),
                                                                 static_cast<double>(kSilenceDb)))
                                   : kSilenceDb;
        // FFTW lets threads share a plan when each passes its own arrays, which must match the
        // planned ones in size and alignment; fftwf_malloc sees to the latter. This out-of-place
        // transform leaves its input intact, so the zero tail survives from frame to frame.
        fftwf_execute_dft_r2c(plan_->plan, in.data, out.data);
        for (std::size_t k = 0; k < bins; ++k)
            power[k] = out.data[k][0] * out.data[k][0] + out.data[k][1] * out.data[k][1];
        float* row = features.logMel.data() + f * bandCount;
        for (std::size_t b = 0; b < bandCount; ++b) {
            const Band& band = bands_[b];
            const float* p = power.data() + band.firstBin;
            double sum = 0;
            for (std::size_t i = 0; i < band.weights.size(); ++i) sum += static_cast<double>(band.weights[i]) * p[i];
            // The floor keeps an empty band finite: ln(1e-10) is about -23.03 rather than minus
            // infinity.
            row[b] = static_cast<float>(std::log(sum + kFloor));
        }
    }
    return features;
}

}  // namespace speakers
