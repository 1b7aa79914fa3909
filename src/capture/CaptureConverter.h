#pragma once
// Converts float audio as the sound server delivers it (any rate, any channel
// count, interleaved) to the capture format: the channels are averaged, then
// resampled to 16 kHz and written as signed 16-bit samples.
//
// Downsampling by a factor of two or more first runs our own anti-aliasing
// low-pass (stop band from 8 kHz) and keeps every M-th sample; whatever
// fractional ratio is left goes through libsamplerate's sinc converter. On one
// core this does an hour of 48 kHz stereo in a few seconds, where
// libsamplerate's sinc converter alone would need over ten.
#include "platform/audio/AudioTypes.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <vector>

typedef struct SRC_STATE_tag SRC_STATE;

namespace capture {

class CaptureConverter {
public:
    // No converter exists for formats without channels, with more channels than
    // a sound server carries, or with a rate libsamplerate cannot bridge.
    static std::unique_ptr<CaptureConverter> make(platform::audio::SampleFormat from);
    ~CaptureConverter();
    CaptureConverter(const CaptureConverter&) = delete;
    CaptureConverter& operator=(const CaptureConverter&) = delete;

    platform::audio::SampleFormat inputFormat() const { return from_; }

    // Converts one buffer of `frames` frames. Absent when the conversion fails;
    // may be shorter than the ratio says, or empty, as the filters hold a few
    // frames back for the next call.
    std::optional<QByteArray> convert(const float* interleaved, std::size_t frames);

private:
    explicit CaptureConverter(platform::audio::SampleFormat from);

    platform::audio::SampleFormat from_;
    int decimation_ = 1;          // M: input samples per output of the low-pass stage
    std::vector<float> taps_;     // low-pass, padded to a multiple of 8
    std::size_t tapCount_ = 0;    // taps actually designed
    std::vector<float> history_;  // low-pass input not yet consumed
    SRC_STATE* resampler_ = nullptr;
    double ratio_ = 1.0;  // of the libsamplerate stage
    std::vector<float> mono_, stage_, resampled_;
};

}  // namespace capture
