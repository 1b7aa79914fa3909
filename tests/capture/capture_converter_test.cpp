#include "capture/AudioLevel.h"
#include "capture/CaptureConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

constexpr std::size_t kLastSecond = 16000;

// The amplitude of the `hz` component in the last second of the output: a
// whole number of cycles of a whole-hertz tone, so nothing leaks in from the
// window's edges.
double toneAmplitude(const QByteArray& pcm, double hz) {
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const auto count = static_cast<std::size_t>(pcm.size() / 2);
    if (count < kLastSecond) return 0;
    double re = 0, im = 0;
    for (std::size_t i = 0; i < kLastSecond; ++i) {
        const double x = samples[count - kLastSecond + i] / 32768.0;
        const double phase = 2 * M_PI * hz * static_cast<double>(i) / 16000.0;
        re += x * std::cos(phase);
        im += x * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(kLastSecond);
}

// Everything in the last second of the output, in dB below a full sine of amplitude `amplitude`.
double residualDb(const QByteArray& pcm, double amplitude) {
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const auto count = static_cast<std::size_t>(pcm.size() / 2);
    double sum = 0;
    for (std::size_t i = count - kLastSecond; i < count; ++i) sum += std::pow(samples[i] / 32768.0, 2);
    const double rms = std::sqrt(sum / static_cast<double>(kLastSecond));
    return 20 * std::log10(std::max(rms, 1e-12) / (amplitude / std::sqrt(2.0)));
}

}  // namespace

TEST(CaptureConverter, ProducesSixteenKilohertzMonoOfTheRightLength) {
    for (SampleFormat format : {SampleFormat{48000, 2}, SampleFormat{44100, 2}, SampleFormat{16000, 1},
                                SampleFormat{8000, 1}, SampleFormat{96000, 6}, SampleFormat{22050, 1}}) {
        const QByteArray pcm = convertTone(format, 440, 2.0);
        const double seconds = static_cast<double>(pcm.size()) / 32000.0;
        EXPECT_NEAR(seconds, 2.0, 0.001) << format.sampleRate << " Hz, " << format.channels << " ch";
        EXPECT_EQ(pcm.size() % 2, 0);
        // A sine of amplitude 0.5 has an RMS of 0.354.
        EXPECT_NEAR(steadyLevel(pcm), 0.354, 0.01) << format.sampleRate;
    }
}

// The speech band comes through flat, and what lies above 8 kHz, which would
// fold back into it, is gone below the 16-bit floor. Measured: within 0.0001 dB
// up to 7 kHz at whole ratios, 0.051 dB down at 7 kHz from 44.1 kHz (the medium
// quality's roll-off), and nothing at all left of the tones above 8 kHz.
TEST(CaptureConverter, FlatPassBandAndNoAliasing) {
    constexpr double kAmplitude = 0.5;
    const struct {
        double rate;
        double flatWithinDb;
    } cases[] = {{48000, 0.01}, {96000, 0.01}, {32000, 0.01}, {44100, 0.1}};
    for (const auto& c : cases) {
        for (double hz : {100.0, 1000.0, 3000.0, 5000.0, 6000.0, 7000.0}) {
            const double gainDb = 20 * std::log10(toneAmplitude(convertTone({c.rate, 2}, hz, 1.5), hz) / kAmplitude);
            EXPECT_LT(std::abs(gainDb), c.flatWithinDb) << c.rate << " Hz in, " << hz << " Hz tone";
        }
        for (double hz : {8500.0, 9000.0, 12000.0, 15000.0, 20000.0}) {
            if (hz >= c.rate / 2) continue;
            EXPECT_LT(residualDb(convertTone({c.rate, 2}, hz, 1.5), kAmplitude), -90.0)
                << c.rate << " Hz in, " << hz << " Hz tone";
        }
    }
}

// Whatever the buffer size, each buffer yields its ratio's worth of frames,
// and the audio runs a constant few tens of milliseconds behind.
TEST(CaptureConverter, KeepsPaceBufferByBufferWithAShortConstantDelay) {
    for (double rate : {48000.0, 44100.0, 96000.0, 22050.0, 8000.0}) {
        for (std::size_t size : {std::size_t(4096), std::size_t(441), std::size_t(1000), std::size_t(7)}) {
            auto converter = CaptureConverter::make({rate, 1});
            ASSERT_NE(converter, nullptr);
            // Silence, then a constant level from input frame `onset` on.
            const auto total = static_cast<std::size_t>(rate);
            const std::size_t onset = total / 2;
            QByteArray all;
            std::vector<float> buffer;
            for (std::size_t start = 0; start < total; start += size) {
                const std::size_t frames = std::min(size, total - start);
                buffer.assign(frames, 0.0f);
                for (std::size_t i = 0; i < frames; ++i)
                    if (start + i >= onset) buffer[i] = 0.5f;
                const auto pcm = converter->convert(buffer.data(), frames);
                ASSERT_TRUE(pcm.has_value());
                all += *pcm;
                const double due = std::round(static_cast<double>(start + frames) * 16000.0 / rate);
                ASSERT_NEAR(static_cast<double>(all.size() / 2), due, 1) << rate << " Hz in buffers of " << size;
            }
            const auto* samples = reinterpret_cast<const qint16*>(all.constData());
            std::size_t heard = 0;
            while (heard < static_cast<std::size_t>(all.size() / 2) && samples[heard] < 8192) ++heard;
            const double delay = (static_cast<double>(heard) - static_cast<double>(onset) * 16000.0 / rate) / 16000.0;
            EXPECT_GT(delay, 0.0) << rate << " Hz in buffers of " << size;
            EXPECT_LT(delay, rate >= 22050 ? 0.06 : 0.15) << rate << " Hz in buffers of " << size;
        }
    }
}

TEST(CaptureConverter, SilenceStaysDigitalSilence) {
    for (double rate : {48000.0, 44100.0, 16000.0}) {
        auto converter = CaptureConverter::make({rate, 2});
        ASSERT_NE(converter, nullptr);
        const std::vector<float> zeros(2 * 4096, 0.0f);
        for (int i = 0; i < 8; ++i) {
            const auto pcm = converter->convert(zeros.data(), 4096);
            ASSERT_TRUE(pcm.has_value());
            EXPECT_EQ(pcm->count('\0'), pcm->size()) << rate;
        }
    }
}

TEST(CaptureConverter, AveragesChannelsAndClips) {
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

    const float loud[] = {1.5f, 1.5f, -2.0f, -2.0f};
    const auto clipped = converter->convert(loud, 2);
    ASSERT_TRUE(clipped.has_value());
    ASSERT_EQ(clipped->size(), 4);
    EXPECT_EQ(reinterpret_cast<const qint16*>(clipped->constData())[0], 32767);
    EXPECT_EQ(reinterpret_cast<const qint16*>(clipped->constData())[1], -32768);
}

TEST(CaptureConverter, RefusesFormatsItCannotConvert) {
    EXPECT_EQ(CaptureConverter::make({48000, 0}), nullptr);
    EXPECT_EQ(CaptureConverter::make({48000, 33}), nullptr);
    EXPECT_EQ(CaptureConverter::make({0, 2}), nullptr);
    EXPECT_EQ(CaptureConverter::make({-44100, 2}), nullptr);
    EXPECT_EQ(CaptureConverter::make({std::nan(""), 2}), nullptr);
    EXPECT_EQ(CaptureConverter::make({std::numeric_limits<double>::infinity(), 2}), nullptr);
    EXPECT_EQ(CaptureConverter::make({16000.0 * 300, 1}), nullptr);  // more than 256 times the capture rate
    EXPECT_EQ(CaptureConverter::make({16000.0 / 300, 1}), nullptr);
    EXPECT_NE(CaptureConverter::make({16000.0 * 12, 1}), nullptr);  // 192 kHz

    auto converter = CaptureConverter::make({48000, 2});
    ASSERT_NE(converter, nullptr);
    EXPECT_FALSE(converter->convert(nullptr, 16).has_value());
    const auto none = converter->convert(nullptr, 0);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isEmpty());
}
