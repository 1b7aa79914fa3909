// The far-end track on the real sound server of the test services: what is
// played into a sink is recorded as "them", one application can be recorded
// alone, switching the default output rebuilds the tap once, the probe hears
// playback, and both tracks record together with the far end kept on disk.
//
// Tests here run in parallel against one daemon. Those that record "the
// default output" hold a shared lock; the one test that switches the default
// holds it exclusively, uses a sink of its own and restores the default.
// Switching the default moves every stream playing on the old default, so
// tests that play elsewhere use sinks of their own.
#include "capture/AudioDeviceManager.h"
#include "capture/AudioLevel.h"
#include "capture/MeetingCapture.h"
#include "capture/SystemAudioProbe.h"
#include "capture/SystemAudioSupervisor.h"
#include "capture/SystemAudioTap.h"
#include "capture/ThemAudioStore.h"
#include "capture/system_audio_test_tools.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace capture;
using namespace platform::audio;
using sessions::Session;
using systemaudiotest::DefaultSinkLock;
using testsupport::waitUntil;

namespace {

struct CollectedPlayback {
    std::mutex mutex;
    std::vector<AudioChunk> chunks;
    QStringList diagnostics;
    std::vector<SystemAudioStatus> statuses;  // main thread

    CaptureProvider::ChunkSink sink(ThemAudioStore* store = nullptr) {
        return [this, store](const AudioChunk& chunk) {
            if (store) store->append(chunk);
            std::lock_guard lock(mutex);
            chunks.push_back(chunk);
        };
    }
    void wire(SystemAudioSupervisor& supervisor) {
        supervisor.onSystemAudioStatus = [this](SystemAudioStatus s) { statuses.push_back(s); };
        supervisor.onDiagnostic = [this](const QString& d) {
            std::lock_guard lock(mutex);
            diagnostics << d;
        };
    }
    // Seconds of audible audio (level at least 0.01) on a track.
    double audibleSeconds(Session::Track track) {
        std::lock_guard lock(mutex);
        double seconds = 0;
        for (const auto& c : chunks)
            if (c.track == track && AudioLevel::normalizedRMS(c.pcm) >= 0.01f)
                seconds += static_cast<double>(c.pcm.size()) / CaptureFormat::bytesPerSecond;
        return seconds;
    }
    QByteArray pcm(Session::Track track) {
        std::lock_guard lock(mutex);
        QByteArray all;
        for (const auto& c : chunks)
            if (c.track == track) all += c.pcm;
        return all;
    }
    int count(const QString& text) {
        std::lock_guard lock(mutex);
        return static_cast<int>(diagnostics.count(text));
    }
    std::string diagnosticLines() {
        std::lock_guard lock(mutex);
        return diagnostics.join(QLatin1Char('\n')).toStdString();
    }
    void clear() {
        std::lock_guard lock(mutex);
        chunks.clear();
    }
};

// The sink whose monitor a tap records.
QString sinkRecordedBy(const SystemAudioTap& tap) {
    for (const auto& sink : SoundServer::shared().sinks())
        if (sink.monitorSourceName == tap.monitorSourceName()) return sink.name;
    return {};
}

// Whether the process plays a stream that is linked to the sink and running.
bool isPlayingOn(qint64 pid, std::uint32_t sinkIndex) {
    const auto inputs = SoundServer::shared().sinkInputs();
    return std::any_of(inputs.begin(), inputs.end(), [&](const ClientStreamInfo& i) {
        return i.processId == pid && i.deviceIndex == sinkIndex && !i.corked;
    });
}

bool hasPlayback(const QString& appId) {
    const auto inputs = SoundServer::shared().sinkInputs();
    return std::any_of(inputs.begin(), inputs.end(),
                       [&](const ClientStreamInfo& i) { return i.applicationId == appId; });
}

}  // namespace

TEST(SystemAudioOnPulseAudio, WhatIsPlayedIntoTheDefaultOutputIsRecordedAsThem) {
    testsupport::TempDir dir;
    const QString tone = dir.file(QStringLiteral("tone.wav"));
    ASSERT_TRUE(pulsetest::makeTone(1000, 4, tone));
    DefaultSinkLock lock(DefaultSinkLock::Mode::shared);

    SystemAudioTap tap(SystemAudioTapTarget::systemWide(), 0);
    CollectedPlayback got;
    tap.start(got.sink());
    const QString sink = sinkRecordedBy(tap);
    ASSERT_FALSE(sink.isEmpty());
    EXPECT_EQ(sink, SoundServer::shared().defaults()->sinkName);
    EXPECT_TRUE(tap.health().summary().endsWith(QStringLiteral(" Hz — no fault detected")))
        << tap.health().summary().toStdString();

    systemaudiotest::Player player(tone, sink);
    // Other tests play into the same output: what counts is heard once our
    // own tone plays there.
    const auto speaker = SoundServer::shared().sinkByName(sink);
    ASSERT_TRUE(speaker);
    ASSERT_TRUE(waitUntil([&] { return isPlayingOn(player.pid(), speaker->index); }, 10000));
    got.clear();
    ASSERT_TRUE(waitUntil([&] { return got.audibleSeconds(Session::Track::them) >= 1.5; }, 15000));
    tap.cleanup();
    const QByteArray pcm = got.pcm(Session::Track::them);
    // Other tests' audio may be mixed in: only our tone is checked.
    EXPECT_GT(systemaudiotest::tonePower(pcm, 1000), 0.01);
    std::lock_guard guard(got.mutex);
    for (const auto& c : got.chunks) {
        EXPECT_EQ(c.track, Session::Track::them);
        EXPECT_EQ(c.pcm.size() % 2, 0);
    }
}

TEST(SystemAudioOnPulseAudio, OneApplicationIsRecordedAloneAndItsEndIsNoticed) {
    testsupport::TempDir dir;
    const QString low = dir.file(QStringLiteral("low.wav")), high = dir.file(QStringLiteral("high.wav"));
    ASSERT_TRUE(pulsetest::makeTone(440, 10, low));
    ASSERT_TRUE(pulsetest::makeTone(2500, 10, high));
    const QString appId = pulsetest::uniqueName(QStringLiteral("org.quillmere.test.meeting"));
    // A speaker of the test's own: switching the default output moves the
    // streams that play on the old default, which would end ours.
    const QString speaker = pulsetest::uniqueName(QStringLiteral("qm_app"));
    pulsetest::Module module(QStringLiteral("module-null-sink"), pulsetest::nullSinkArgs(speaker));
    ASSERT_TRUE(module.loaded());

    systemaudiotest::Player tagged(low, speaker, appId);
    systemaudiotest::Player other(high, speaker);
    ASSERT_TRUE(waitUntil([&] { return hasPlayback(appId); }, 10000));

    SystemAudioTap tap(SystemAudioTapTarget::process(appId), 0);
    std::atomic<int> ended{0};
    tap.onStreamFailed = [&](const QString&) { ++ended; };
    CollectedPlayback got;
    tap.start(got.sink());
    ASSERT_TRUE(waitUntil([&] { return got.audibleSeconds(Session::Track::them) >= 1.5; }, 15000))
        << got.pcm(Session::Track::them).size() << " bytes, ended " << ended.load() << ", "
        << tap.health().summary().toStdString();
    const QByteArray pcm = got.pcm(Session::Track::them);
    EXPECT_GT(systemaudiotest::tonePower(pcm, 440), 100 * systemaudiotest::tonePower(pcm, 2500));
    EXPECT_TRUE(tap.health().summary().endsWith(QStringLiteral(" Hz — no fault detected")));

    // The application's stream goes away: the server ends ours, and we hear of it.
    tagged.stop();
    ASSERT_TRUE(waitUntil([&] { return ended.load() == 1; }, 10000));
    EXPECT_FALSE(tap.health().tapValid);
    tap.cleanup();
}

TEST(SystemAudioOnPulseAudio, AnApplicationThatPlaysNothingIsNotFound) {
    SystemAudioTap tap(
        SystemAudioTapTarget::process(pulsetest::uniqueName(QStringLiteral("org.quillmere.test.absent"))), 0);
    CollectedPlayback got;
    try {
        tap.start(got.sink());
        ADD_FAILURE() << "started without the application";
    } catch (const SystemAudioTap::Failure& failure) {
        EXPECT_EQ(failure.kind(), SystemAudioTap::FailureKind::processNotFound);
    }
}

TEST(SystemAudioOnPulseAudio, TheProbeHearsPlayback) {
    testsupport::TempDir dir;
    const QString tone = dir.file(QStringLiteral("tone.wav"));
    ASSERT_TRUE(pulsetest::makeTone(440, 6, tone));
    DefaultSinkLock lock(DefaultSinkLock::Mode::shared);
    const auto speaker = SoundServer::shared().sinkByName(SoundServer::shared().defaults()->sinkName);
    ASSERT_TRUE(speaker);
    systemaudiotest::Player player(tone, speaker->name);
    // The probe listens briefly: our tone must already be playing on the
    // speaker, not merely some other test's stream or ours still unlinked.
    ASSERT_TRUE(waitUntil([&] { return isPlayingOn(player.pid(), speaker->index); }, 10000));
    const auto outcome = testsupport::runTask(SystemAudioProbe::run(), 25000);
    EXPECT_EQ(outcome, SystemAudioProbe::Outcome::confirmed());
}

TEST(SystemAudioOnPulseAudio, SwitchingTheDefaultOutputRebuildsTheTapOnce) {
    DefaultSinkLock lock(DefaultSinkLock::Mode::exclusive);
    const QString saved = SoundServer::shared().defaults().value_or(ServerDefaults{}).sinkName;
    ASSERT_FALSE(saved.isEmpty());
    struct Restore {
        QString sink;
        ~Restore() { pulsetest::run(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), sink}); }
    } restore{saved};
    const QString name = pulsetest::uniqueName(QStringLiteral("qm_out"));
    pulsetest::Module module(QStringLiteral("module-null-sink"), pulsetest::nullSinkArgs(name));
    ASSERT_TRUE(module.loaded());

    platform::ManualSleepWakeSignals sleepWake;
    SystemAudioSupervisor supervisor(SystemAudioTapTarget::systemWide(), {nullptr, nullptr, &sleepWake, {}, {}});
    CollectedPlayback got;
    got.wire(supervisor);
    supervisor.start(got.sink(), 0);
    ASSERT_EQ(got.statuses, std::vector<SystemAudioStatus>{SystemAudioStatus::capturing});
    ASSERT_TRUE(supervisor.tap());
    EXPECT_EQ(supervisor.tap()->monitorSourceName(), SoundServer::shared().sinkByName(saved)->monitorSourceName);

    pulsetest::run(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), name});
    const QString rebuilt = QStringLiteral("system audio: rebuilding tap (output device changed)");
    ASSERT_TRUE(waitUntil([&] { return got.count(rebuilt) == 1; }, 10000)) << got.diagnosticLines();
    waitUntil([] { return false; }, 1000);
    EXPECT_EQ(got.count(rebuilt), 1) << got.diagnosticLines();
    EXPECT_EQ(got.count(QStringLiteral("system audio: default output changed to ") + name), 1);
    ASSERT_TRUE(supervisor.tap());
    EXPECT_EQ(supervisor.tap()->monitorSourceName(), SoundServer::shared().sinkByName(name)->monitorSourceName);
    EXPECT_EQ(got.statuses,
              (std::vector<SystemAudioStatus>{SystemAudioStatus::capturing, SystemAudioStatus::capturing}));
    supervisor.stop();
}

TEST(SystemAudioOnPulseAudio, BothTracksRecordTogetherAndTheFarEndIsKept) {
    testsupport::TempDir dir;
    const QString mine = dir.file(QStringLiteral("mine.wav")), theirs = dir.file(QStringLiteral("theirs.wav"));
    ASSERT_TRUE(
        pulsetest::makeSpeech(QStringLiteral("Good morning, I have the numbers for the second quarter."), mine));
    ASSERT_TRUE(
        pulsetest::makeSpeech(QStringLiteral("Thanks. Please share them with the whole team after the call."), theirs));
    DefaultSinkLock lock(DefaultSinkLock::Mode::shared);
    const auto testmic = SoundServer::shared().sourceByName(QStringLiteral("testmic"));
    ASSERT_TRUE(testmic);

    ThemAudioStore store(dir.file(QStringLiteral("them-audio")), QString());
    CollectedPlayback got;
    platform::ManualSleepWakeSignals sleepWake;
    MeetingCapture::Services services;
    services.sleepWake = &sleepWake;
    MeetingCapture capture(QStringLiteral("Weekly sync"), SystemAudioTapTarget::systemWide(),
                           AudioDeviceManager::idOfSourceIndex(testmic->index), services);
    capture.onSystemAudioStatus = [&got](SystemAudioStatus s) { got.statuses.push_back(s); };
    capture.start(got.sink(&store));
    ASSERT_TRUE(capture.systemAudio().tap());
    const QString speaker = sinkRecordedBy(*capture.systemAudio().tap());

    {
        pulsetest::Player me(mine, QStringLiteral("micfeed"));
        systemaudiotest::Player them(theirs, speaker);
        ASSERT_TRUE(me.waitForFinished());
        ASSERT_TRUE(them.waitForFinished());
    }
    waitUntil([] { return false; }, 500);
    capture.stop();
    EXPECT_FALSE(capture.systemAudio().isRunning());

    EXPECT_GE(got.audibleSeconds(Session::Track::you), 1.0);
    EXPECT_GE(got.audibleSeconds(Session::Track::them), 1.0);
    {
        // One clock for both tracks, counted from the capture's start.
        std::lock_guard guard(got.mutex);
        for (const auto& c : got.chunks) {
            EXPECT_GE(c.timestamp, 0);
            EXPECT_LT(c.timestamp, 60);
        }
    }
    EXPECT_EQ(store.seconds(),
              static_cast<double>(got.pcm(Session::Track::them).size()) / CaptureFormat::bytesPerSecond);
    const auto file = store.finish();
    ASSERT_TRUE(file);
    const auto kept = ThemAudioStore::readWindow(*file, 0, 3600);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, got.pcm(Session::Track::them));
    EXPECT_GE(AudioLevel::normalizedRMS(*kept), 0.005f);
    ThemAudioStore::consume(*file);
}
