/*
 * Checks the loudness measure on hand-built 16-bit samples, and the watchdog that reports when the
 * microphone goes quiet or becomes audible again. The watchdog counts time by the length of the
 * audio it is given, not by a clock, so a minute of quiet passes at once.
 */
#include "capture/AudioLevel.h"
#include "capture/MicLevelWatchdog.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

using namespace capture;

namespace {
QByteArray samples(std::initializer_list<qint16> values) {
    QByteArray out;
    for (qint16 v : values) {
        char b[2];
        qToLittleEndian<qint16>(v, b);
        out.append(b, 2);
    }
    return out;
}
QByteArray constant(qint16 value, int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i) out += samples({value});
    return out;
}
}  // namespace

TEST(AudioLevel, NormalizedRMS) {
    EXPECT_EQ(AudioLevel::normalizedRMS(QByteArray()), 0.0f);
    EXPECT_EQ(AudioLevel::normalizedRMS(QByteArray(1, '\x7f')), 0.0f);
    EXPECT_EQ(AudioLevel::normalizedRMS(constant(0, 100)), 0.0f);
    // Full scale is 32768, so only the most negative sample reaches exactly 1.0.
    EXPECT_EQ(AudioLevel::normalizedRMS(constant(-32768, 100)), 1.0f);
    // Three bytes: one sample, the odd byte ignored.
    EXPECT_FLOAT_EQ(AudioLevel::normalizedRMS(samples({16384}) + QByteArray(1, '\x7f')), 0.5f);
    EXPECT_FLOAT_EQ(AudioLevel::normalizedRMS(samples({16384, -16384, 0, 0})), static_cast<float>(std::sqrt(0.125)));
}

TEST(MicLevelWatchdog, ReportsQuietOnceAfterSixtySecondsAndAudibleOnce) {
    MicLevelWatchdog w;
    const QByteArray quietSecond = constant(50, 16000);  // level ~0.0015
    const QByteArray loud = constant(16384, 1600);
    // One-second chunks: 59 of them stay below the limit and the next one reaches it.
    for (int i = 0; i < 59; ++i) ASSERT_EQ(w.observe(quietSecond), std::nullopt) << i;
    EXPECT_EQ(w.observe(quietSecond), CaptureStatus::quiet);  // 60.0 s exactly
    EXPECT_EQ(w.observe(quietSecond), std::nullopt);
    EXPECT_EQ(w.observe(loud), CaptureStatus::capturing);
    EXPECT_EQ(w.observe(loud), std::nullopt);
    EXPECT_EQ(w.quietSeconds, 0);
}

TEST(MicLevelWatchdog, AudibleFromOneHundredthAndEmptyChunksCountAsQuiet) {
    // 328 / 32768 is just above 0.01; 327 / 32768 just below.
    MicLevelWatchdog w;
    // Starts just short of the limit, so the audible chunk must reset the count rather than add to
    // it.
    w.quietSeconds = 59.99;
    EXPECT_EQ(w.observe(constant(328, 10)), std::nullopt);
    EXPECT_EQ(w.quietSeconds, 0);
    EXPECT_EQ(w.observe(constant(327, 10)), std::nullopt);
    EXPECT_GT(w.quietSeconds, 0);
    w.quietSeconds = 60;
    // One byte holds no whole sample, so its level is 0 and the count already at 60 is enough to
    // report.
    EXPECT_EQ(w.observe(QByteArray(1, '\0')), CaptureStatus::quiet);
}
