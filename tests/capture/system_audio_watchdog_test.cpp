// The far-end silence watchdog and the tap health line.
#include "capture/TapHealth.h"
#include "capture/TapSilenceWatchdog.h"

#include <QtEndian>

#include <gtest/gtest.h>

using capture::TapHealth;
using capture::TapSilenceWatchdog;
using Verdict = TapSilenceWatchdog::Verdict;

namespace {

// At 16000 two-byte samples a second, the cast drops any part sample before doubling, so the size
// is always even: 0.1 s gives 1600 samples, 3200 bytes.
QByteArray zeros(double seconds) { return QByteArray(static_cast<qsizetype>(seconds * 16000) * 2, 0); }

// One second of zeros with a single sample of 1 in it.
QByteArray whisper() {
    QByteArray pcm = zeros(1);
    // Byte 2000 is the start of sample 1000. The value 1 is the smallest step away from zero, so a
    // loudness threshold above that would fail these tests.
    qToLittleEndian<qint16>(1, pcm.data() + 2000);
    return pcm;
}

// Feeds `seconds` of zeros in 0.1 s chunks and collects the verdicts.
std::vector<Verdict> silence(TapSilenceWatchdog& dog, int tenths) {
    std::vector<Verdict> verdicts;
    // The watchdog keeps its count between calls, so 99 chunks followed by 1 make 9.9 s and then
    // 10 s.
    for (int i = 0; i < tenths; ++i)
        if (auto v = dog.observe(zeros(0.1))) verdicts.push_back(*v);
    return verdicts;
}

}  // namespace

TEST(SystemAudioWatchdog, NothingHeardGivesSilentOnceAfterTenSeconds) {
    TapSilenceWatchdog dog;
    EXPECT_TRUE(silence(dog, 99).empty());
    EXPECT_EQ(silence(dog, 1), std::vector<Verdict>{Verdict::silent});
    // These 200 s also run past the two-minute window, so a verdict already given holds back the
    // other one too.
    EXPECT_TRUE(silence(dog, 2000).empty());  // no second verdict, however long
    EXPECT_EQ(dog.observe(whisper()), Verdict::audioBack);
    EXPECT_EQ(dog.observe(whisper()), std::nullopt);
    EXPECT_TRUE(dog.heardAudioSinceInit);
}

TEST(SystemAudioWatchdog, AfterAudioTheMidCallWindowApplies) {
    TapSilenceWatchdog dog;
    EXPECT_EQ(dog.observe(whisper()), std::nullopt);  // one non-zero sample is audio
    // The run passes ten seconds without a verdict: once audio was heard, the short window no
    // longer counts.
    EXPECT_TRUE(silence(dog, 1199).empty());          // 119.9 s
    EXPECT_EQ(silence(dog, 1), std::vector<Verdict>{Verdict::wentQuiet});
    EXPECT_TRUE(silence(dog, 100).empty());
    EXPECT_EQ(dog.observe(whisper()), Verdict::audioBack);
    // The chunk ends in 14999 zero samples, yet none count: one non-zero sample makes the whole
    // chunk audio.
    EXPECT_DOUBLE_EQ(dog.silentSeconds, 0);
}

TEST(SystemAudioWatchdog, AnAssumedHeardTapIsJudgedByTheLongWindowAtOnce) {
    TapSilenceWatchdog dog;
    // This flag alone picks the window. The other one, checked below, still reports that no audio
    // was observed.
    dog.everHeardAudio = true;
    EXPECT_TRUE(silence(dog, 1199).empty());
    EXPECT_EQ(silence(dog, 1), std::vector<Verdict>{Verdict::wentQuiet});
    EXPECT_FALSE(dog.heardAudioSinceInit);
}

TEST(SystemAudioWatchdog, ShortChunksCountAsSilenceByTheirLength) {
    TapSilenceWatchdog dog;
    EXPECT_EQ(dog.observe(QByteArray()), std::nullopt);
    EXPECT_EQ(dog.observe(QByteArray(1, '\x7f')), std::nullopt);  // one byte is no sample: silence
    EXPECT_DOUBLE_EQ(dog.silentSeconds, 1.0 / 32000);
    EXPECT_FALSE(dog.everHeardAudio);
}

TEST(SystemAudioTapHealth, SummaryNamesTheFirstFault) {
    struct Case {
        TapHealth health;
        const char* expected;
    };
    // A stopped aggregate or an unreadable rate is shown but is not named as the fault, and
    // 44100.9 is cut, not rounded. With both the tap invalid and the sub-tap missing, the tap is
    // named.
    const std::vector<Case> cases = {
        {{true, true, true, true, 48000.0},
         "tap=valid aggregate=alive/running subtap=present 48000 Hz — no fault detected"},
        {{true, true, false, true, 44100.9},
         "tap=valid aggregate=alive/STOPPED subtap=present 44100 Hz — no fault detected"},
        {{true, false, false, true, std::nullopt},
         "tap=valid aggregate=DEAD/STOPPED subtap=present rate unreadable — aggregate no longer alive"},
        {{false, true, true, false, 48000.0},
         "tap=INVALID aggregate=alive/running subtap=MISSING 48000 Hz — tap object invalidated"},
        {{true, true, true, false, 16000.0},
         "tap=valid aggregate=alive/running subtap=MISSING 16000 Hz — sub-tap missing from the aggregate"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.health.summary().toStdString(), c.expected);
}
