#include "capture/CaptureConverter.h"

#include "capture/AudioChunk.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace capture {

namespace {

constexpr int kMaxChannels = 32;  // what a PulseAudio stream can carry
constexpr double kMaxRatio = 256.0;
constexpr double kReserveMarginFrames = 16;  // over the lag measured on silence

// Rounded to the nearest step and clipped, as libsoxr writes 16-bit samples.
void toPcm16(const float* in, std::size_t count, qint16* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const double scaled = std::nearbyint(static_cast<double>(in[i]) * 32768.0);
        out[i] = static_cast<qint16>(std::clamp(scaled, -32768.0, 32767.0));
    }
}

}  // namespace

std::unique_ptr<CaptureConverter> CaptureConverter::make(platform::audio::SampleFormat from) {
    if (from.channels < 1 || from.channels > kMaxChannels) return nullptr;
    if (!std::isfinite(from.sampleRate) || from.sampleRate <= 0) return nullptr;
    const double ratio = CaptureFormat::sampleRate / from.sampleRate;
    if (ratio > kMaxRatio || ratio < 1.0 / kMaxRatio) return nullptr;
    std::unique_ptr<CaptureConverter> converter(new CaptureConverter(from));
    converter->ratio_ = ratio;
    if (from.sampleRate == CaptureFormat::sampleRate) return converter;

    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    converter->resampler_ = soxr_create(from.sampleRate, CaptureFormat::sampleRate, 1, &error, &io, &quality, &runtime);
    if (error || !converter->resampler_ || !converter->primeReserve()) return nullptr;
    return converter;
}

CaptureConverter::CaptureConverter(platform::audio::SampleFormat from) : from_(from) {}

CaptureConverter::~CaptureConverter() {
    if (resampler_) soxr_delete(resampler_);
}

bool CaptureConverter::resample(const float* mono, std::size_t frames) {
    const std::size_t start = pending_.size();
    // Room for what this input yields and some of what the filter held back.
    std::size_t capacity = static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * ratio_)) + 64;
    pending_.resize(start + capacity);
    std::size_t used = 0, produced = 0;
    while (true) {
        std::size_t inDone = 0, outDone = 0;
        // A null input would tell libsoxr that the stream has ended.
        static const float kNothing = 0;
        const float* in = frames > used ? mono + used : &kNothing;
        if (soxr_process(resampler_, in, frames - used, &inDone, pending_.data() + start + produced,
                         capacity - produced, &outDone))
            return false;
        used += inDone;
        produced += outDone;
        if (produced == capacity) {  // there may be more
            capacity *= 2;
            pending_.resize(start + capacity);
            continue;
        }
        if (used >= frames) break;
        if (inDone == 0 && outDone == 0) return false;
    }
    pending_.resize(start + produced);
    return true;
}

// libsoxr hands its output over in blocks of a few hundred frames, so how far
// it lags behind its input varies from buffer to buffer. The lag is measured
// on a second of silence; starting the output with that much silence keeps
// every buffer's output at its ratio's worth.
bool CaptureConverter::primeReserve() {
    const std::size_t piece = std::max<std::size_t>(64, static_cast<std::size_t>(from_.sampleRate / 750));
    const std::vector<float> zeros(piece, 0.0f);
    double lag = 0;
    std::uint64_t in = 0, out = 0;
    for (std::size_t done = 0; done < static_cast<std::size_t>(from_.sampleRate); done += piece) {
        pending_.clear();
        if (!resample(zeros.data(), piece)) return false;
        in += piece;
        out += pending_.size();
        lag = std::max(lag, static_cast<double>(in) * ratio_ - static_cast<double>(out));
    }
    pending_.clear();
    if (soxr_clear(resampler_)) return false;
    const auto reserve = static_cast<std::size_t>(std::ceil((lag + kReserveMarginFrames) / ratio_));
    const std::vector<float> silence(reserve, 0.0f);
    return resample(silence.data(), reserve);
}

std::optional<QByteArray> CaptureConverter::convert(const float* interleaved, std::size_t frames) {
    if (!interleaved && frames > 0) return std::nullopt;
    const auto channels = static_cast<std::size_t>(from_.channels);

    // Average the channels.
    const float* mono = interleaved;
    if (channels == 2) {  // the common case, without the inner loop
        mono_.resize(frames);
        for (std::size_t i = 0; i < frames; ++i) mono_[i] = (interleaved[2 * i] + interleaved[2 * i + 1]) * 0.5f;
        mono = mono_.data();
    } else if (channels > 2) {
        mono_.resize(frames);
        const float scale = 1.0f / static_cast<float>(channels);
        for (std::size_t i = 0; i < frames; ++i) {
            const float* frame = interleaved + i * channels;
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c) sum += frame[c];
            mono_[i] = sum * scale;
        }
        mono = mono_.data();
    }

    if (!resampler_) {
        QByteArray pcm(static_cast<qsizetype>(frames * CaptureFormat::bytesPerFrame), Qt::Uninitialized);
        toPcm16(mono, frames, reinterpret_cast<qint16*>(pcm.data()));
        return pcm;
    }

    if (!resample(mono, frames)) return std::nullopt;
    inputFrames_ += frames;
    // The frames the input so far accounts for; a lag beyond the reserve is made up later.
    const auto due = static_cast<std::uint64_t>(std::llround(static_cast<double>(inputFrames_) * ratio_));
    const std::size_t count = std::min<std::size_t>(due > emittedFrames_ ? due - emittedFrames_ : 0, pending_.size());
    QByteArray pcm(static_cast<qsizetype>(count * CaptureFormat::bytesPerFrame), Qt::Uninitialized);
    std::memcpy(pcm.data(), pending_.data(), count * CaptureFormat::bytesPerFrame);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    emittedFrames_ += count;
    return pcm;
}

}  // namespace capture
