// Supervision of the far-end track over the in-memory sound server and a
// virtual clock: silence verdicts, the rebuild budget, coalescing, the default
// output, sleep and wake, and the microphone's share of recovery.
#include "capture/SystemAudioSupervisor.h"
#include "support/FakeSoundServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace capture;
using namespace platform::audio;
using testsupport::waitUntil;
using Status = SystemAudioStatus;

namespace {

// Runs a supervisor against fakes and records what it reports. The supervisor gets plain pointers
// to the server, clock and sleep signals, so those are declared before it and destroyed after it.
struct Rig {
    FakeSoundServer server;
    core::VirtualClock clock;
    platform::ManualSleepWakeSignals sleepWake;
    std::unique_ptr<SystemAudioSupervisor> supervisor;

    std::vector<Status> statuses;
    std::vector<std::pair<QString, double>> micRebuilds;
    int micSuspends = 0;
    std::mutex mutex;  // diagnostics and chunk counts also come from the tap's queue
    QStringList diagnostics;
    qint64 chunkBytes = 0;
    // What feed has handed to the taps so far. Like chunkBytes it is never reset, so the two can
    // be compared across rebuilds.
    qint64 deliveredBytes = 0;

    explicit Rig(std::optional<SystemAudioTapTarget> target = SystemAudioTapTarget::systemWide(),
                 TapConverterFactory converter = {}) {
        server.addSink(QStringLiteral("meet"), QStringLiteral("Meeting speaker"), {16000, 1});
        server.setDefaultSink(QStringLiteral("meet"));
        SystemAudioSupervisor::Services services;
        services.server = &server;
        services.clock = &clock;
        services.sleepWake = &sleepWake;
        services.ownProcessId = 1;
        services.makeConverter = std::move(converter);
        supervisor = std::make_unique<SystemAudioSupervisor>(std::move(target), services);
        // The callbacks are set before start, because start already reports a status and
        // diagnostics; set later, they would miss the first capturing.
        supervisor->onSystemAudioStatus = [this](Status s) { statuses.push_back(s); };
        supervisor->onDiagnostic = [this](const QString& text) {
            std::lock_guard lock(mutex);
            diagnostics << text;
        };
        supervisor->microphone.scheduleRebuild = [this](const QString& reason, double settle) {
            micRebuilds.emplace_back(reason, settle);
        };
        supervisor->microphone.suspend = [this] { ++micSuspends; };
        supervisor->start(
            [this](const AudioChunk& chunk) {
                std::lock_guard lock(mutex);
                chunkBytes += chunk.pcm.size();
            },
            0);
    }

    std::shared_ptr<FakeStreamControl> stream() { return server.lastStream(); }
    int streams() { return static_cast<int>(server.streams().size()); }

    // Feeds the current tap `seconds` of audio (or zeros) in one-second
    // buffers and waits until it has been watched and what it posted has run.
    void feed(double seconds, float amplitude) {
        auto s = stream();
        // A failed assertion here leaves only feed, not the calling test, which goes on to its
        // next line.
        ASSERT_TRUE(s);
        // The cast drops fractions: 1.5 seconds would feed one buffer.
        for (int i = 0; i < static_cast<int>(seconds); ++i) {
            s->deliver(std::vector<float>(16000, amplitude));
            // 16000 mono samples at two bytes each. This holds because the sinks here run at 16000
            // Hz with one channel, so conversion does not change the number of samples.
            deliveredBytes += 32000;
        }
        // Chunks are counted on the tap's queue, so equal totals show that every buffer has passed
        // through. A converter that fails yields no chunks and this wait would run out, so such a
        // test must deliver to the stream directly.
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard lock(mutex);
            return chunkBytes == deliveredBytes;
        }));
        settle();
    }
    void zeros(double seconds) { feed(seconds, 0); }
    void audio(double seconds) { feed(seconds, 0.1f); }
    // Runs what was posted to the main thread (and what that posted in turn).
    // The short wait lets other threads' posts arrive; the passes after it
    // run chains of posts however long a loaded machine stalled the wait.
    void settle() {
        waitUntil([] { return false; }, 30);
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }
    // Settling first lets requests already posted set their deadlines at the current virtual time;
    // otherwise they would start from the advanced time and fire late. Settling afterwards runs
    // what the expired timers posted.
    void advance(std::int64_t ms) {
        settle();
        clock.advance(ms);
        settle();
    }

    // Counts lines equal to the whole text, so the strings below must match the supervisor's
    // wording exactly. Use hasPrefix where the rest of a line varies.
    int count(const QString& text) {
        std::lock_guard lock(mutex);
        return static_cast<int>(diagnostics.count(text));
    }
    bool hasPrefix(const QString& prefix) {
        std::lock_guard lock(mutex);
        return std::any_of(diagnostics.begin(), diagnostics.end(),
                           [&](const QString& d) { return d.startsWith(prefix); });
    }
};

const QString kNothingHeard =
    QStringLiteral("system audio: nothing heard yet — no audio playing, wrong output device, or permission denied");
const QString kWentQuiet = QStringLiteral("system audio: went quiet mid-session (nothing had output IO open)");
const QString kBudgetRestored = QStringLiteral("system audio: recovered — rebuild budget restored");
// Attempt 0 stands for a rebuild that is not charged to the budget and has no suffix; attempt 2
// ends in "(attempt 2/3)".
QString rebuilding(const QString& reason, int attempt = 0) {
    QString text = QStringLiteral("system audio: rebuilding tap (") + reason + QLatin1Char(')');
    if (attempt) text += QStringLiteral(" (attempt %1/3)").arg(attempt);
    return text;
}

}  // namespace

TEST(SystemAudioSupervision, NothingPlayingIsSilentOnceAndNotRebuilt) {
    Rig rig;
    EXPECT_EQ(rig.statuses, std::vector<Status>{Status::capturing});
    EXPECT_EQ(rig.count(QStringLiteral("system audio: tap started (systemWide)")), 1);
    EXPECT_EQ(rig.count(QStringLiteral("system audio: tap health — tap=valid aggregate=alive/running subtap=present "
                                       "16000 Hz — no fault detected")),
              1);

    // A first tap that has heard nothing is judged after 10 seconds of zeros: 9 are not enough,
    // the tenth brings silent.
    rig.zeros(9);
    EXPECT_EQ(rig.statuses.size(), 1u);
    rig.zeros(1);
    EXPECT_EQ(rig.statuses, (std::vector<Status>{Status::capturing, Status::silent}));
    EXPECT_EQ(rig.count(kNothingHeard), 1);
    // The total is now 210 seconds, well past the 120 that count as going quiet mid-call. As this
    // tap never heard audio, it gets neither a second verdict nor a rebuild.
    rig.zeros(200);
    rig.advance(5000);
    EXPECT_EQ(rig.statuses.size(), 2u);
    EXPECT_EQ(rig.streams(), 1);

    rig.audio(1);
    EXPECT_EQ(rig.statuses.back(), Status::capturing);
    EXPECT_EQ(rig.count(QStringLiteral("system audio: signal recovered")), 1);
    EXPECT_TRUE(rig.hasPrefix(QStringLiteral("system audio: tap health (audio flowing) — tap=valid")));
    EXPECT_EQ(rig.count(kBudgetRestored), 0);  // nothing had been charged
}

TEST(SystemAudioSupervision, MidCallSilenceRebuildsAtMostThreeTimesInARow) {
    Rig rig;
    // Having heard audio once, the tap is judged by the 120-second window instead of the 10-second
    // one.
    rig.audio(5);
    rig.zeros(119);
    EXPECT_EQ(rig.count(kWentQuiet), 0);
    rig.zeros(1);
    EXPECT_EQ(rig.count(kWentQuiet), 1);
    EXPECT_EQ(rig.statuses.back(), Status::wentQuiet);
    EXPECT_TRUE(rig.hasPrefix(QStringLiteral("system audio: tap health — ")));

    // The verdict only requests a rebuild; the new tap opens 300 ms later, so 299 ms still shows
    // one stream.
    rig.advance(299);
    EXPECT_EQ(rig.streams(), 1);
    rig.advance(1);
    EXPECT_EQ(rig.streams(), 2);
    EXPECT_TRUE(rig.server.streams()[0]->isClosed());
    EXPECT_EQ(rig.count(rebuilding(QStringLiteral("mid-call silence"), 1)), 1);
    // A rebuilt tap reports capturing as soon as it opens, before it has heard anything.
    EXPECT_EQ(rig.statuses.back(), Status::capturing);

    // A rebuilt tap is judged by the long window at once and is never "silent".
    for (int attempt = 2; attempt <= 3; ++attempt) {
        // No audio is fed between the rounds, so nothing restores the budget and the attempts add
        // up to 3, leaving four streams with the first one.
        rig.zeros(120);
        rig.advance(300);
        EXPECT_EQ(rig.count(rebuilding(QStringLiteral("mid-call silence"), attempt)), 1);
    }
    EXPECT_EQ(rig.streams(), 4);
    EXPECT_EQ(rig.supervisor->tapRebuilds(), 3);

    // The fourth verdict finds the budget spent: it leaves a diagnostic and opens no stream.
    rig.zeros(120);
    rig.advance(300);
    EXPECT_EQ(rig.count(QStringLiteral("system audio: NOT rebuilding tap (mid-call silence) — limit of 3 reached")), 1);
    EXPECT_EQ(rig.streams(), 4);
    EXPECT_FALSE(rig.stream()->isClosed());  // the silent tap stays in place
    EXPECT_EQ(rig.count(kNothingHeard), 0);

    // Audio on that tap is reported; being the first this tap ever heard, it
    // also restores the budget.
    const auto before = rig.statuses.size();
    rig.audio(1);
    EXPECT_EQ(rig.statuses.size(), before + 1);
    EXPECT_EQ(rig.statuses.back(), Status::capturing);
    EXPECT_EQ(rig.count(kBudgetRestored), 1);
    EXPECT_EQ(rig.supervisor->tapRebuilds(), 0);
}

TEST(SystemAudioSupervision, ANewTapsFirstAudioRestoresTheBudget) {
    Rig rig;
    // This second of audio is needed for the 120 zeros below to count as mid-call silence; without
    // it they would only bring silent and no rebuild.
    rig.audio(1);
    rig.zeros(120);
    rig.advance(300);
    ASSERT_EQ(rig.supervisor->tapRebuilds(), 1);
    // The rebuilt tap hears its first audio, which takes the count from 1 back to 0.
    rig.audio(1);
    EXPECT_EQ(rig.supervisor->tapRebuilds(), 0);
    EXPECT_EQ(rig.count(kBudgetRestored), 1);
}

TEST(SystemAudioSupervision, OutputChangesCoalesceIntoOneRebuildThatRestoresTheBudget) {
    Rig rig;
    rig.server.addSink(QStringLiteral("headset"), QStringLiteral("Headset"), {16000, 1});
    rig.audio(1);
    rig.zeros(120);  // a charged rebuild is now pending
    // Taking the silence verdict as 0 ms, its rebuild is due at 300. The output changes at 100,
    // which moves the deadline to 400.
    rig.advance(100);
    rig.server.setDefaultSink(QStringLiteral("headset"));
    rig.advance(100);
    EXPECT_EQ(rig.count(QStringLiteral("system audio: default output changed to Headset")), 1);
    // The first request's deadline passes: still waiting for the later one.
    rig.advance(150);
    EXPECT_EQ(rig.streams(), 1);
    // 100 + 100 + 150 + 50 reaches the 400 ms deadline, and the single rebuild carries the later
    // request's reason, without a charge.
    rig.advance(50);
    EXPECT_EQ(rig.streams(), 2);
    EXPECT_EQ(rig.count(rebuilding(QStringLiteral("output device changed"))), 1);
    EXPECT_EQ(rig.count(rebuilding(QStringLiteral("mid-call silence"), 1)), 0);
    EXPECT_EQ(rig.supervisor->tapRebuilds(), 0);
    EXPECT_EQ(rig.stream()->options().sourceName, QStringLiteral("headset.monitor"));

    // Two changes within the settle time: one rebuild after the last.
    rig.server.setDefaultSink(QStringLiteral("meet"));
    // The second change comes 200 ms after the first and moves the deadline from 300 to 500 ms,
    // reached by 299 + 1 below. The default ends where the tap already was, yet the tap is still
    // rebuilt.
    rig.advance(200);
    rig.server.setDefaultSink(QStringLiteral("headset"));
    rig.advance(299);
    EXPECT_EQ(rig.streams(), 2);
    rig.advance(1);
    EXPECT_EQ(rig.streams(), 3);
    // The same default reported again changes nothing.
    rig.server.setDefaultSink(QStringLiteral("headset"));
    rig.advance(1000);
    EXPECT_EQ(rig.streams(), 3);
}

TEST(SystemAudioSupervision, ATapThatFailsStaysOffUntilTheOutputChanges) {
    Rig rig(SystemAudioTapTarget::systemWide(), {});
    // The rig has already started its supervisor with a working tap, so it is stopped and its
    // status history cleared before the start that is meant to fail.
    rig.supervisor->stop();
    rig.statuses.clear();
    rig.server.failOpens(1);
    // This sink counts no bytes, so feed cannot be used after this start: its wait would never see
    // the totals match.
    rig.supervisor->start([](const AudioChunk&) {}, 0);
    EXPECT_EQ(rig.statuses, std::vector<Status>{Status::unavailable});
    EXPECT_EQ(rig.count(QStringLiteral(
                  "system audio: tap failed (tapCreationFailed(3) — The sound server refused the recording.)")),
              1);
    // Ten seconds pass without a retry or another status; a failed open does not schedule a
    // rebuild by itself.
    rig.advance(10000);
    EXPECT_EQ(rig.statuses.size(), 1u);

    // Only one open was set to fail, so the one caused by the new default output succeeds once the
    // 300 ms have passed.
    rig.server.addSink(QStringLiteral("headset"), QStringLiteral("Headset"), {16000, 1});
    rig.server.setDefaultSink(QStringLiteral("headset"));
    rig.advance(300);
    EXPECT_EQ(rig.statuses, (std::vector<Status>{Status::unavailable, Status::capturing}));
}

TEST(SystemAudioSupervision, SleepSuspendsBothTracksAndWakeRebuildsThem) {
    Rig rig;
    rig.audio(1);
    rig.zeros(120);  // a charged rebuild pending when the machine sleeps
    rig.sleepWake.simulateSleep();
    rig.settle();
    EXPECT_EQ(rig.micSuspends, 1);
    EXPECT_TRUE(rig.stream()->isClosed());
    EXPECT_EQ(rig.count(QStringLiteral("system: going to sleep, suspending capture")), 1);
    // Far longer than the 300 ms the pending rebuild had left, so a surviving request would have
    // opened a second stream.
    rig.advance(2000);
    EXPECT_EQ(rig.streams(), 1);  // the pending rebuild was cancelled

    rig.sleepWake.simulateWake();
    rig.settle();
    // The microphone is asked at once and told to settle for 1.5 seconds, while the tap's own
    // rebuild waits the same 1500 ms on the virtual clock.
    EXPECT_EQ(rig.micRebuilds, (std::vector<std::pair<QString, double>>{{QStringLiteral("woke from sleep"), 1.5}}));
    rig.advance(1499);
    EXPECT_EQ(rig.streams(), 1);
    rig.advance(1);
    EXPECT_EQ(rig.streams(), 2);
    // The text has no attempt suffix: waking up is not charged, unlike the silence rebuild it
    // replaced.
    EXPECT_EQ(rig.count(rebuilding(QStringLiteral("woke from sleep"))), 1);
}

TEST(SystemAudioSupervision, BreakdownsAndLostStreamsAreChargedRebuilds) {
    Rig rig(SystemAudioTapTarget::systemWide(), [](SampleFormat) -> SystemAudioTap::Conversion {
        // Every conversion fails, so no chunk reaches the sink and the buffers below go straight
        // to the stream instead of through feed.
        return [](const float*, std::size_t) -> std::optional<QByteArray> { return std::nullopt; };
    });
    auto first = rig.stream();
    for (int i = 0; i < 5; ++i) first->deliver(std::vector<float>(1600, 0.1f));
    ASSERT_TRUE(waitUntil([&] { return rig.hasPrefix(QStringLiteral("system audio: conversion broke down (")); }));
    // The sink's format never changed, so both halves of the message show the same one; it is the
    // conversion that failed.
    EXPECT_EQ(rig.count(QStringLiteral("system audio: conversion broke down (resample failed — tap format was "
                                       "16000 Hz/1ch at start, is now 16000 Hz/1ch)")),
              1);
    rig.advance(300);
    EXPECT_EQ(rig.count(rebuilding(QStringLiteral("conversion breakdown"), 1)), 1);

    rig.stream()->raise(StreamEvent::failed);
    ASSERT_TRUE(waitUntil([&] { return rig.hasPrefix(QStringLiteral("system audio: tap stream ended (")); }));
    rig.advance(300);
    // Attempt 2, although the reason differs from the first: breakdowns and ended streams draw on
    // the same budget.
    EXPECT_EQ(rig.count(rebuilding(QStringLiteral("stream ended"), 2)), 1);
    EXPECT_EQ(rig.streams(), 3);
}

TEST(SystemAudioSupervision, WithoutATargetOnlyTheMicrophoneIsRecovered) {
    Rig rig(std::nullopt);
    EXPECT_EQ(rig.streams(), 0);
    EXPECT_TRUE(rig.statuses.empty());
    // Of these four disruptions only the first two concern the microphone. The other two, and the
    // real change of output below, must neither open a stream nor ask for a microphone rebuild.
    rig.supervisor->recover(CaptureDisruption::inputDeviceChanged);
    rig.supervisor->recover(CaptureDisruption::engineConfigurationChanged);
    rig.supervisor->recover(CaptureDisruption::tapWentQuiet);
    rig.supervisor->recover(CaptureDisruption::defaultOutputChanged);
    rig.server.addSink(QStringLiteral("headset"), QStringLiteral("Headset"), {16000, 1});
    rig.server.setDefaultSink(QStringLiteral("headset"));
    rig.advance(1000);
    EXPECT_EQ(rig.micRebuilds,
              (std::vector<std::pair<QString, double>>{{QStringLiteral("input device changed"), 0.3},
                                                       {QStringLiteral("engine configuration change"), 0.3}}));
    EXPECT_EQ(rig.streams(), 0);

    rig.supervisor->stop();
    // Once stopped, the supervisor ignores direct requests and the wake signal alike, so the count
    // stays at the two from before.
    rig.supervisor->recover(CaptureDisruption::inputDeviceChanged);
    rig.sleepWake.simulateWake();
    rig.settle();
    EXPECT_EQ(rig.micRebuilds.size(), 2u);
}

TEST(SystemAudioSupervision, StopCancelsPendingWork) {
    Rig rig;
    rig.audio(1);
    rig.zeros(120);
    rig.supervisor->stop();
    EXPECT_TRUE(rig.stream()->isClosed());
    // Passes the 300 ms deadline of the rebuild that was pending at the stop; a second stream
    // would mean it survived.
    rig.advance(1000);
    EXPECT_EQ(rig.streams(), 1);
    // Stopping again must be harmless, as nothing is running any more.
    rig.supervisor->stop();
}
