#pragma once
// Converts float audio as the sound server delivers it (any rate, any channel
// count, interleaved) to the capture format: the channels are averaged, then
// resampled to 16 kHz by libsoxr at medium quality and written as signed
// 16-bit samples (rounded and clipped, never dithered, so silence stays
// digital silence).
#include "platform/audio/AudioTypes.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct soxr;

namespace capture {

class CaptureConverter {
public:
    // No converter exists for formats without channels, with more channels than
    // a sound server carries, or with a rate more than 256 times the capture
    // rate or less than a 256th of it.
    static std::unique_ptr<CaptureConverter> make(platform::audio::SampleFormat from);
    ~CaptureConverter();
    CaptureConverter(const CaptureConverter&) = delete;
    CaptureConverter& operator=(const CaptureConverter&) = delete;

    platform::audio::SampleFormat inputFormat() const { return from_; }

    // Converts one buffer of `frames` frames into the frames it accounts for
    // (to within one). Absent when the conversion fails. When resampling, the
    // output starts with a short silence (about 40 ms at common rates) that
    // covers how far the resampler may lag behind its input, and the audio
    // runs that much behind.
    std::optional<QByteArray> convert(const float* interleaved, std::size_t frames);

private:
    explicit CaptureConverter(platform::audio::SampleFormat from);
    bool resample(const float* mono, std::size_t frames);  // appends to pending_
    bool primeReserve();

    platform::audio::SampleFormat from_;
    soxr* resampler_ = nullptr;  // absent at 16 kHz
    double ratio_ = 1.0;         // output frames per input frame
    std::vector<float> mono_;
    std::vector<qint16> pending_;  // resampled, not handed out yet
    std::uint64_t inputFrames_ = 0;
    std::uint64_t emittedFrames_ = 0;
};

}  // namespace capture
