// The live level meter: window means, the adaptive ceiling, ticks, staleness,
// the silence warning and the generation guard.
#include "capture/LiveAudioLevels.h"

#include <QSignalSpy>
#include <QtEndian>

#include <gtest/gtest.h>

using capture::LiveAudioLevels;
using Track = sessions::Session::Track;
using Heights = std::array<float, 3>;

namespace {

QByteArray pcmOf(const std::vector<qint16>& values) {
    QByteArray pcm(static_cast<qsizetype>(values.size() * 2), 0);
    for (std::size_t i = 0; i < values.size(); ++i) qToLittleEndian(values[i], pcm.data() + 2 * i);
    return pcm;
}

QByteArray steadyPcm(qint16 value, std::size_t count) { return pcmOf(std::vector<qint16>(count, value)); }

struct Meter {
    LiveAudioLevels levels;
    Meter(float jitter = 0) {
        levels.random = [jitter] { return jitter; };
    }
    void feed(Track track, const QByteArray& pcm, double at) {
        levels.ingest(track, LiveAudioLevels::windowMeans(pcm), at, levels.generation());
    }
    void feedMeans(Track track, std::vector<float> means, double at) {
        levels.ingest(track, means, at, levels.generation());
    }
};

}  // namespace

TEST(LiveLevelsWindowMeans, CutsTenMillisecondWindows) {
    // 2048 samples: 12 windows of 160 and a last one of 128.
    std::vector<qint16> values(2048, 0);
    for (std::size_t i = 1920; i < 2048; ++i) values[i] = static_cast<qint16>(i % 2 ? -100 : 300);
    const auto means = LiveAudioLevels::windowMeans(pcmOf(values));
    ASSERT_EQ(means.size(), 13u);
    EXPECT_EQ(means[0], 0.0f);
    EXPECT_EQ(means[12], 200.0f);

    EXPECT_TRUE(LiveAudioLevels::windowMeans(QByteArray()).empty());
    EXPECT_TRUE(LiveAudioLevels::windowMeans(QByteArray(1, 'x')).empty());
    // An odd trailing byte is ignored; the most negative sample counts as 32768.
    QByteArray odd = pcmOf({-32768});
    odd.append('\x7f');
    EXPECT_EQ(LiveAudioLevels::windowMeans(odd), std::vector<float>{32768.0f});
}

TEST(LiveLevels, BarsFollowVolumeAgainstTheAdaptiveCeiling) {
    struct Case {
        const char* name;
        std::vector<float> first;  // means of the first chunk
        float second;              // one window 0.2 s later
        Heights afterFirst, afterSecond;
    };
    const std::vector<Case> cases = {
        // 500 against the starting ceiling of 1000: volume 0.5.
        {"half of the floor", {500}, 0, {5, 9, 5}, {1, 1, 1}},
        // 13 windows of 3000 end at ceiling 3000 (3000, 2700, 3000, …): 1500 then meets 2700.
        {"odd run of loud windows", std::vector<float>(13, 3000), 1500, {9, 10, 9}, {5, 10, 5}},
        // 12 windows end at 2700: 1500 then meets 2430.
        {"even run of loud windows", std::vector<float>(12, 3000), 1500, {9, 10, 9}, {6, 10, 6}},
        // Decay never goes below 1000: 900 after a loud chunk is 0.9.
        {"decay stops at the floor",
         {30000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         900,
         {9, 10, 9},
         {8, 10, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Meter meter;
        meter.feedMeans(Track::them, c.first, 1.0);
        EXPECT_EQ(meter.levels.bars().them, c.afterFirst);
        EXPECT_EQ(meter.levels.bars().you, (Heights{1, 1, 1}));
        meter.feedMeans(Track::them, {c.second}, 1.2);
        EXPECT_EQ(meter.levels.bars().them, c.afterSecond);
    }
}

TEST(LiveLevels, JitterShapesTheBars) {
    Meter low(0);
    low.feed(Track::you, steadyPcm(-32768, 160), 0);
    EXPECT_EQ(low.levels.bars().you, (Heights{9, 10, 9}));
    Meter high(0.9999999f);
    high.feed(Track::you, steadyPcm(-32768, 160), 0);
    EXPECT_EQ(high.levels.bars().you, (Heights{6, 10, 6}));
}

TEST(LiveLevels, RecomputesAtMostEveryTenthOfASecond) {
    Meter meter;
    QSignalSpy changed(&meter.levels, &LiveAudioLevels::barsChanged);
    meter.feedMeans(Track::you, {500}, 5.0);
    EXPECT_EQ(changed.count(), 1);
    meter.feedMeans(Track::you, {30000}, 5.05);  // too soon: no tick
    EXPECT_EQ(meter.levels.bars().you, (Heights{5, 9, 5}));
    meter.feedMeans(Track::them, {30000}, 4.9);  // earlier than the last tick: no tick either
    EXPECT_EQ(meter.levels.bars().them, (Heights{1, 1, 1}));
    meter.feedMeans(Track::you, {30000}, 5.125);
    EXPECT_EQ(meter.levels.bars().you, (Heights{9, 10, 9}));
    EXPECT_EQ(changed.count(), 2);
    // A chunk without samples changes nothing and does not tick.
    meter.levels.ingest(Track::you, {}, 9.0, meter.levels.generation());
    EXPECT_EQ(meter.levels.bars().you, (Heights{9, 10, 9}));
}

TEST(LiveLevels, ATrackThatStopsFallsToRest) {
    Meter meter;
    meter.feedMeans(Track::them, {30000}, 10.0);
    meter.feedMeans(Track::you, {30000}, 10.25);
    EXPECT_EQ(meter.levels.bars().them, (Heights{9, 10, 9}));  // 0.25 s old: still live
    meter.feedMeans(Track::you, {30000}, 10.36);
    EXPECT_EQ(meter.levels.bars().them, (Heights{1, 1, 1}));
    EXPECT_EQ(meter.levels.bars().you, (Heights{9, 10, 9}));
}

TEST(LiveLevels, WarnsAfterMoreThanThreeSecondsOfSilence) {
    Meter meter;
    QSignalSpy flag(&meter.levels, &LiveAudioLevels::silentTooLongChanged);
    // Times in eighths of a second are exact.
    for (int i = 0; i <= 24; ++i) meter.feed(Track::them, steadyPcm(0, 2000), 20.0 + i * 0.125);
    EXPECT_FALSE(meter.levels.silentTooLong());  // exactly 3.0 s
    meter.feed(Track::you, steadyPcm(0, 160), 23.125);
    EXPECT_TRUE(meter.levels.silentTooLong());
    meter.feed(Track::you, steadyPcm(0, 160), 23.25);
    EXPECT_EQ(flag.count(), 1);
    meter.feed(Track::you, steadyPcm(10, 160), 23.375);
    EXPECT_FALSE(meter.levels.silentTooLong());
    EXPECT_EQ(flag.count(), 2);
}

TEST(LiveLevels, ResetStartsANewFeedAndDropsLateUpdates) {
    Meter meter;
    meter.feedMeans(Track::you, {30000}, 1.0);
    const QUuid old = meter.levels.generation();
    QSignalSpy bars(&meter.levels, &LiveAudioLevels::barsChanged);
    QSignalSpy flag(&meter.levels, &LiveAudioLevels::silentTooLongChanged);

    meter.levels.reset();
    EXPECT_NE(meter.levels.generation(), old);
    EXPECT_EQ(meter.levels.bars(), LiveAudioLevels::Bars{});
    EXPECT_EQ(bars.count(), 1);
    EXPECT_EQ(flag.count(), 0);  // was not set: nothing to publish

    // An update of the earlier recording that runs after the reset changes nothing.
    meter.levels.ingest(Track::you, {30000}, 1.5, old);
    EXPECT_EQ(meter.levels.bars(), LiveAudioLevels::Bars{});

    // The warning is cleared too, and the next feed starts without history.
    for (int i = 0; i <= 32; ++i) meter.feedMeans(Track::them, {0}, 2.0 + i * 0.125);
    ASSERT_TRUE(meter.levels.silentTooLong());
    meter.levels.reset();
    EXPECT_FALSE(meter.levels.silentTooLong());
    EXPECT_EQ(flag.count(), 2);
    EXPECT_EQ(bars.count(), 1);
    meter.feedMeans(Track::them, {0}, 7.0);
    EXPECT_FALSE(meter.levels.silentTooLong());
}
