#include "capture/CaptureConverter.h"

#include "capture/AudioChunk.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace capture {

namespace {

constexpr int kMaxChannels = 32;          // what a PulseAudio stream can carry
constexpr double kStopBandHz = 8000.0;    // the capture format's Nyquist frequency
constexpr double kTransitionHz = 1100.0;  // pass band up to about 6.9 kHz
constexpr double kAttenuationDb = 70.0;

double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-12) break;
    }
    return sum;
}

// Kaiser-windowed sinc low-pass for a given input rate, unity gain at 0 Hz.
std::vector<float> designLowPass(double rate, std::size_t& count) {
    const double beta = 0.1102 * (kAttenuationDb - 8.7);
    auto n = static_cast<std::size_t>(std::ceil((kAttenuationDb - 7.95) / (14.36 * kTransitionHz / rate))) + 1;
    if (n % 2 == 0) ++n;
    const double cutoff = (kStopBandHz - kTransitionHz / 2) / rate;  // cycles per sample
    std::vector<double> h(n);
    double sum = 0;
    const double middle = (static_cast<double>(n) - 1) / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const double m = static_cast<double>(i) - middle;
        const double sinc = m == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * m) / (M_PI * m);
        const double r = m / middle;
        const double window = besselI0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / besselI0(beta);
        h[i] = sinc * window;
        sum += h[i];
    }
    count = n;
    std::vector<float> taps((n + 7) / 8 * 8, 0.0f);
    for (std::size_t i = 0; i < n; ++i) taps[i] = static_cast<float>(h[i] / sum);
    return taps;
}

// Eight independent partial sums keep the multiply-adds in flight in parallel.
inline float dot(const float* h, const float* x, std::size_t n) {
    float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t k = 0; k < n; k += 8)
        for (std::size_t l = 0; l < 8; ++l) acc[l] += h[k + l] * x[k + l];
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

}  // namespace

std::unique_ptr<CaptureConverter> CaptureConverter::make(platform::audio::SampleFormat from) {
    if (from.channels < 1 || from.channels > kMaxChannels) return nullptr;
    if (!std::isfinite(from.sampleRate) || from.sampleRate <= 0) return nullptr;
    if (!src_is_valid_ratio(CaptureFormat::sampleRate / from.sampleRate)) return nullptr;
    std::unique_ptr<CaptureConverter> converter(new CaptureConverter(from));
    const double stageRate = from.sampleRate / converter->decimation_;
    if (stageRate != CaptureFormat::sampleRate) {
        int error = 0;
        converter->resampler_ = src_new(SRC_SINC_FASTEST, 1, &error);
        if (!converter->resampler_) return nullptr;
        converter->ratio_ = CaptureFormat::sampleRate / stageRate;
    }
    return converter;
}

CaptureConverter::CaptureConverter(platform::audio::SampleFormat from) : from_(from) {
    decimation_ = std::max(1, static_cast<int>(std::floor(from.sampleRate / CaptureFormat::sampleRate)));
    if (decimation_ >= 2) {
        taps_ = designLowPass(from.sampleRate, tapCount_);
        history_.assign(taps_.size() - 1, 0.0f);
    }
}

CaptureConverter::~CaptureConverter() {
    if (resampler_) src_delete(resampler_);
}

std::optional<QByteArray> CaptureConverter::convert(const float* interleaved, std::size_t frames) {
    if (!interleaved && frames > 0) return std::nullopt;
    const auto channels = static_cast<std::size_t>(from_.channels);

    // Average the channels.
    mono_.resize(frames);
    if (channels == 1) {
        std::copy(interleaved, interleaved + frames, mono_.begin());
    } else {
        const float scale = 1.0f / static_cast<float>(channels);
        for (std::size_t i = 0; i < frames; ++i) {
            const float* frame = interleaved + i * channels;
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c) sum += frame[c];
            mono_[i] = sum * scale;
        }
    }

    // Low-pass and keep every M-th sample.
    const std::vector<float>* stage = &mono_;
    if (decimation_ >= 2) {
        history_.insert(history_.end(), mono_.begin(), mono_.end());
        const std::size_t n = taps_.size();
        const auto m = static_cast<std::size_t>(decimation_);
        stage_.clear();
        std::size_t pos = 0;
        for (; pos + n <= history_.size(); pos += m) stage_.push_back(dot(taps_.data(), history_.data() + pos, n));
        history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(pos));
        stage = &stage_;
    }

    // Whatever ratio is left.
    if (resampler_) {
        const std::size_t capacity =
            static_cast<std::size_t>(std::ceil(static_cast<double>(stage->size()) * ratio_)) + 16;
        resampled_.resize(capacity);
        std::size_t used = 0, produced = 0;
        while (true) {
            SRC_DATA data{};
            data.data_in = stage->data() + used;
            data.input_frames = static_cast<long>(stage->size() - used);
            data.data_out = resampled_.data() + produced;
            data.output_frames = static_cast<long>(resampled_.size() - produced);
            data.src_ratio = ratio_;
            if (src_process(resampler_, &data) != 0) return std::nullopt;
            used += static_cast<std::size_t>(data.input_frames_used);
            produced += static_cast<std::size_t>(data.output_frames_gen);
            if (used >= stage->size()) break;
            if (data.input_frames_used == 0 && data.output_frames_gen == 0) return std::nullopt;
            if (produced == resampled_.size()) resampled_.resize(resampled_.size() * 2);
        }
        resampled_.resize(produced);
        stage = &resampled_;
    }

    QByteArray pcm(static_cast<qsizetype>(stage->size() * CaptureFormat::bytesPerFrame), Qt::Uninitialized);
    src_float_to_short_array(stage->data(), reinterpret_cast<short*>(pcm.data()), static_cast<int>(stage->size()));
    return pcm;
}

}  // namespace capture
