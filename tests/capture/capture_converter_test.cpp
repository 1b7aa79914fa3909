#include "capture/AudioLevel.h"
#include "capture/CaptureConverter.h"

#include <gtest/gtest.h>

#include <cmath>

using capture::CaptureConverter;
using platform::audio::SampleFormat;

namespace {

// Converts `seconds` of a sine (same on every channel) in 4096-frame buffers.
QByteArray convertTone(SampleFormat format, double hz, double seconds, double amplitude = 0.5) {
    auto converter = CaptureConverter::make(format);
    EXPECT_NE(converter, nullptr);
    if (!converter) return {};
    const auto channels = static_cast<std::size_t>(format.channels);
    const auto total = static_cast<std::size_t>(seconds * format.sampleRate);
    QByteArray out;
    std::vector<float> buffer;
    for (std::size_t start = 0; start < total; start += 4096) {
        const std::size_t frames = std::min<std::size_t>(4096, total - start);
        buffer.assign(frames * channels, 0);
        for (std::size_t i = 0; i < frames; ++i) {
            const float v = static_cast<float>(
                amplitude * std::sin(2 * M_PI * hz * static_cast<double>(start + i) / format.sampleRate));
            for (std::size_t c = 0; c < channels; ++c) buffer[i * channels + c] = v;
        }
        const auto pcm = converter->convert(buffer.data(), frames);
        EXPECT_TRUE(pcm.has_value());
        if (pcm) out += *pcm;
    }
    return out;
}

// Level of the second half, past any filter start-up.
float steadyLevel(const QByteArray& pcm) {
    const qsizetype half = pcm.size() / 4 * 2;
    return capture::AudioLevel::normalizedRMS(QByteArrayView(pcm).sliced(half));
}

}  // namespace

TEST(CaptureConverter, ProducesSixteenKilohertzMonoOfTheRightLength) {
    for (SampleFormat format : {SampleFormat{48000, 2}, SampleFormat{44100, 2}, SampleFormat{16000, 1},
                                SampleFormat{8000, 1}, SampleFormat{96000, 6}, SampleFormat{22050, 1}}) {
        const QByteArray pcm = convertTone(format, 440, 2.0);
        const double seconds = static_cast<double>(pcm.size()) / 32000.0;
        // The filters hold back a few milliseconds at most.
        EXPECT_NEAR(seconds, 2.0, 0.02) << format.sampleRate << " Hz, " << format.channels << " ch";
        EXPECT_EQ(pcm.size() % 2, 0);
        // A sine of amplitude 0.5 has an RMS of 0.354.
        EXPECT_NEAR(steadyLevel(pcm), 0.354, 0.01) << format.sampleRate;
    }
}

TEST(CaptureConverter, KeepsSpeechBandAndRemovesWhatWouldAlias) {
    for (double rate : {48000.0, 44100.0, 96000.0}) {
        EXPECT_NEAR(steadyLevel(convertTone({rate, 2}, 3000, 1.0)), 0.354, 0.01) << rate;
        EXPECT_NEAR(steadyLevel(convertTone({rate, 2}, 6000, 1.0)), 0.354, 0.03) << rate;
        // 12 kHz would fold to 4 kHz; it must be at least 60 dB down.
        EXPECT_LT(steadyLevel(convertTone({rate, 2}, 12000, 1.0)), 0.354f / 1000) << rate;
    }
}

TEST(CaptureConverter, AveragesChannels) {
    auto converter = CaptureConverter::make({16000, 2});
    ASSERT_NE(converter, nullptr);
    std::vector<float> frames(2 * 4096);
    for (std::size_t i = 0; i < 4096; ++i) {
        frames[2 * i] = 0.5f;
        frames[2 * i + 1] = -0.25f;
    }
    const auto pcm = converter->convert(frames.data(), 4096);
    ASSERT_TRUE(pcm.has_value());
    EXPECT_EQ(pcm->size(), 4096 * 2);
    EXPECT_NEAR(capture::AudioLevel::normalizedRMS(*pcm), 0.125, 0.001);
}

TEST(CaptureConverter, RefusesFormatsItCannotConvert) {
    EXPECT_EQ(CaptureConverter::make({48000, 0}), nullptr);
    EXPECT_EQ(CaptureConverter::make({48000, 33}), nullptr);
    EXPECT_EQ(CaptureConverter::make({0, 2}), nullptr);
    EXPECT_EQ(CaptureConverter::make({-44100, 2}), nullptr);
    EXPECT_EQ(CaptureConverter::make({std::nan(""), 2}), nullptr);
    EXPECT_EQ(CaptureConverter::make({16000.0 * 300, 1}), nullptr);  // beyond libsamplerate's ratio
}
