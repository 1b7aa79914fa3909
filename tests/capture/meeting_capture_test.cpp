// The microphone side of a capture over the fake sound server and a virtual clock.
#include "capture/AudioLevel.h"
#include "capture/MeetingCapture.h"
#include "core/Log.h"
#include "platform/PulseTestTools.h"
#include "support/FakeSoundServer.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>

using namespace capture;
using namespace platform::audio;
using sessions::Session;
using testsupport::waitUntil;

namespace {

constexpr qint64 kOwnPid = 4242;

// Joins a MeetingCapture to a fake server and a clock that moves only when told, and records what
// the capture reports. Tests add a microphone, call start(), then move time with advance() and
// sound with deliver(). The two are independent: delivering audio does not move the clock.
class CaptureRig {
public:
    // The server and the clock are declared before the capture, which holds pointers to both.
    // Members are destroyed in reverse order, so the capture goes first.
    FakeSoundServer server;
    core::VirtualClock clock;
    // One shared list, because the separate lists of statuses and chunks cannot show which of the
    // two came first.
    std::vector<QString> events;  // statuses and chunks, in order
    std::vector<CaptureStatus> statuses;
    QStringList diagnostics;
    std::vector<AudioChunk> chunks;
    int systemAudioReports = 0;
    std::unique_ptr<MeetingCapture> capture;

    // Returns the server's index for the source. The tests select a device with that index plus
    // one, so the two numbers must not be mixed up.
    std::uint32_t addMic(const QString& name, const QString& description, SampleFormat format = {48000, 2},
                         bool makeDefault = true) {
        const auto index = server.addSource(name, description, format);
        if (makeDefault) server.setDefaultSource(name);
        pump();
        return index;
    }

    // Builds the capture and attaches the callbacks without starting it, so a status raised during
    // start() is already recorded. It also serves the tests that stop a capture before or just
    // after its start.
    void make(std::optional<quint32> pinned = std::nullopt, QProcessEnvironment environment = {}) {
        capture = std::make_unique<MeetingCapture>(QStringLiteral("Standup"), std::nullopt, pinned,
                                                   CaptureServices{&server, &clock, environment, kOwnPid});
        capture->onStatus = [this](CaptureStatus s) {
            statuses.push_back(s);
            events.push_back(QStringLiteral("status ") + rawValue(s));
        };
        capture->onDiagnostic = [this](const QString& d) { diagnostics.push_back(d); };
        capture->onSystemAudioStatus = [this](SystemAudioStatus) { ++systemAudioReports; };
    }

    void start(std::optional<quint32> pinned = std::nullopt, QProcessEnvironment environment = {}) {
        make(pinned, environment);
        capture->start([this](const AudioChunk& chunk) {
            chunks.push_back(chunk);
            events.push_back(QStringLiteral("chunk"));
        });
        pump();
    }

    // Lets queued work on the main thread run; the virtual clock stands still.
    static void pump() {
        // Several rounds, since handling one event may queue the next.
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }
    // Pumps first so that work already queued runs, and sets its timers, at the old time. Pumping
    // again afterwards runs what the step has made due. Without the first round, a delay could be
    // counted from the wrong moment.
    void advance(std::int64_t ms) {
        pump();
        clock.advance(ms);
        pump();
    }

    // One 4096-frame buffer of a sine at `amplitude` (0 = silence) for the open stream.
    void deliver(double amplitude, int count = 1) {
        // Uses the stream opened last, so after a rebuild the sound goes to the new one, in that
        // stream's own rate and channel count.
        auto stream = server.lastStream();
        ASSERT_TRUE(stream);
        const auto channels = static_cast<std::size_t>(stream->format().channels);
        const double rate = stream->format().sampleRate;
        std::vector<float> buffer(4096 * channels);
        for (int n = 0; n < count; ++n) {
            for (std::size_t i = 0; i < 4096; ++i) {
                // The phase carries on from buffer to buffer and from call to call, so the tone
                // has no jump at the joins that would disturb a level measurement.
                const auto v =
                    static_cast<float>(amplitude * std::sin(2 * M_PI * 440 * static_cast<double>(phase_++) / rate));
                // Channels are interleaved and carry the same value, so mixing them down by
                // averaging leaves the amplitude as it was.
                for (std::size_t c = 0; c < channels; ++c) buffer[i * channels + c] = v;
            }
            stream->deliver(buffer);
        }
    }

    // Capture log lines of this test, in order.
    QStringList captureLog() const { return log_.messages(QStringLiteral("Capture")); }
    int logCount(const QString& text) const { return log_.countContaining(QStringLiteral("Capture"), text); }

private:
    testsupport::LogLines log_;
    std::uint64_t phase_ = 0;
};

}  // namespace

TEST(MeetingCapture, BindsTheDefaultMicrophoneAndDeliversSixteenKilohertzChunks) {
    CaptureRig rig;
    rig.addMic("desk", "Desk Mic");
    rig.start();
    EXPECT_EQ(rig.statuses, (std::vector<CaptureStatus>{CaptureStatus::capturing}));
    EXPECT_EQ(rig.capture->boundInputDeviceName(), QStringLiteral("Desk Mic"));
    EXPECT_TRUE(rig.diagnostics.contains("mic: bound Desk Mic at 48000 Hz, 2 ch"));
    EXPECT_EQ(rig.logCount("mic authorization: authorized"), 1);
    EXPECT_EQ(rig.logCount("mic bound Desk Mic at 48000 Hz, 2 ch"), 1);
    auto stream = rig.server.lastStream();
    EXPECT_EQ(stream->options().sourceName, "desk");
    EXPECT_EQ(stream->options().framesPerBuffer, 4096u);
    EXPECT_EQ(stream->format(), (SampleFormat{48000, 2}));

    // Moves the clock directly rather than through advance(), so that each buffer is converted at
    // a known time: 0.085 s for the first and 1.02 s for the twelfth.
    for (int i = 0; i < 12; ++i) {
        rig.clock.advance(85);
        rig.deliver(0.5);
    }
    ASSERT_EQ(rig.chunks.size(), 12u);
    qsizetype bytes = 0;
    for (std::size_t i = 0; i < rig.chunks.size(); ++i) {
        const auto& c = rig.chunks[i];
        EXPECT_EQ(c.track, Session::Track::you);
        EXPECT_EQ(c.pcm.size() % 2, 0);
        EXPECT_NEAR(c.timestamp, 0.085 * static_cast<double>(i + 1), 1e-9);  // the moment of conversion
        bytes += c.pcm.size();
    }
    // Going from 48000 to 16000 Hz keeps a third of the frames, as one channel of two bytes each:
    // 12 * 4096 / 3 * 2 = 32768 bytes. The margin of 8 bytes allows four samples for the
    // converter's edges.
    EXPECT_NEAR(static_cast<double>(bytes), 12 * 4096 / 3.0 * 2, 8);
    // The effective value of a sine is its amplitude divided by the square root of two: 0.5 /
    // 1.414 = 0.354. The last chunk is measured, well after the converter has started up.
    EXPECT_NEAR(AudioLevel::normalizedRMS(rig.chunks.back().pcm), 0.354, 0.01);
    EXPECT_EQ(rig.systemAudioReports, 0);  // no tap target, no system-audio status

    rig.capture->stop();
    EXPECT_TRUE(stream->isClosed());
    // A second stop must do no harm.
    rig.capture->stop();
}

TEST(MeetingCapture, DeniedMicrophoneReportsOnceAndNeverBinds) {
    CaptureRig rig;
    rig.addMic("desk", "Desk Mic");
    rig.server.setAuthorization(MicrophoneAuthorization::denied);
    rig.start();
    EXPECT_EQ(rig.statuses, (std::vector<CaptureStatus>{CaptureStatus::micDenied}));
    EXPECT_EQ(rig.logCount("mic authorization: denied"), 1);
    // Once access is denied, neither choosing a device nor a new default may lead to an open. Two
    // seconds is well past the 300 ms after which a rebuild would otherwise run.
    rig.capture->setInputDevice(7u);
    rig.server.addSource("usb", "USB Mic", {48000, 1});
    rig.server.setDefaultSource("usb");
    rig.advance(2000);
    EXPECT_EQ(rig.server.openAttempts(), 0);
    EXPECT_EQ(rig.statuses.size(), 1u);
    rig.capture->stop();
}

TEST(MeetingCapture, UnreachableServerCountsAsDenied) {
    CaptureRig rig;
    rig.addMic("desk", "Desk Mic");
    // The microphone is still registered, so what decides the status is the lost connection and
    // not a missing device.
    rig.server.setReachable(false);
    rig.start();
    EXPECT_EQ(rig.statuses, (std::vector<CaptureStatus>{CaptureStatus::micDenied}));
    rig.capture->stop();
}

TEST(MeetingCapture, AsksForAccessWhenNotYetAsked) {
    for (bool granted : {true, false}) {
        CaptureRig rig;
        rig.addMic("desk", "Desk Mic");
        rig.server.setAuthorization(MicrophoneAuthorization::notDetermined);
        rig.server.setAccessAnswer(granted);
        rig.start();
        EXPECT_EQ(rig.logCount("mic authorization: not yet asked"), 1);
        // The answer does not come within start(), so the test waits for the first status instead
        // of expecting it at once.
        ASSERT_TRUE(waitUntil([&] { return !rig.statuses.empty(); })) << granted;
        EXPECT_EQ(rig.statuses.front(), granted ? CaptureStatus::capturing : CaptureStatus::micDenied);
        rig.capture->stop();
    }
    // Stopped before the answer: stays stopped.
    CaptureRig rig;
    rig.addMic("desk", "Desk Mic");
    rig.server.setAuthorization(MicrophoneAuthorization::notDetermined);
    rig.make();
    rig.capture->start([](const AudioChunk&) {});
    // Stops while the question is still open. No events are processed between the two calls, so
    // the answer can only arrive after the stop.
    rig.capture->stop();
    // The condition never holds, so this waits out its full limit and gives the late answer time
    // to arrive.
    waitUntil([] { return false; }, 100);
    EXPECT_TRUE(rig.statuses.empty());
    EXPECT_EQ(rig.server.openAttempts(), 0);
}

TEST(MeetingCapture, ZeroHertzIsRetriedTwiceThenUnavailable) {
    CaptureRig rig;
    const auto mic = rig.addMic("desk", "Desk Mic", {0, 2});
    // Another program recording from the same device, with a process id other than the rig's own
    // 4242. Its application id should then appear in the log lines and diagnostics about the
    // device.
    ClientStreamInfo other;
    other.deviceIndex = mic;
    other.applicationId = QStringLiteral("org.zoom");
    other.processId = 100;
    rig.server.addSourceOutput(other);
    rig.start();
    EXPECT_TRUE(rig.statuses.empty());
    // The first attempt, made during start(), already counts as a failure and schedules the first
    // retry. The second attempt comes at 300 ms and the third at 600 ms, where the capture gives
    // up.
    EXPECT_EQ(rig.capture->zeroRateRetries(), 1);
    rig.advance(300);
    EXPECT_EQ(rig.capture->zeroRateRetries(), 2);
    // One millisecond short of the last attempt, to show that the status is held back until the
    // retries are used up.
    rig.advance(299);
    EXPECT_TRUE(rig.statuses.empty());
    rig.advance(1);
    EXPECT_EQ(rig.statuses, (std::vector<CaptureStatus>{CaptureStatus::micUnavailable}));
    rig.advance(5000);
    EXPECT_EQ(rig.statuses.size(), 1u);
    // A device at 0 Hz is turned down before a stream is opened, so the server sees no attempt at
    // all.
    EXPECT_EQ(rig.server.openAttempts(), 0);

    const QString suffix = " — mic also held by org.zoom";
    EXPECT_EQ(rig.logCount("mic bound 0 Hz on Desk Mic" + suffix + " — retry 1/2"), 1);
    EXPECT_EQ(rig.logCount("mic bound 0 Hz on Desk Mic" + suffix + " — retry 2/2"), 1);
    // Retries go through the ordinary rebuild and share its numbering, so the second retry is
    // logged as rebuild #2.
    EXPECT_EQ(rig.logCount("rebuilding mic capture (device not ready, rebuild #2)"), 1);
    EXPECT_EQ(rig.logCount("mic unavailable: Desk Mic still 0 Hz after 2 retries" + suffix), 1);
    EXPECT_EQ(rig.diagnostics.count("mic: Desk Mic reported 0 Hz (not ready)" + suffix + " — retrying"), 2);
    EXPECT_TRUE(rig.diagnostics.contains("mic: Desk Mic unavailable — 0 Hz after 2 retries" + suffix));
    rig.capture->stop();
}

TEST(MeetingCapture, DeviceThatComesUpOnTheFirstRetryBindsNormally) {
    CaptureRig rig;
    const auto mic = rig.addMic("desk", "Desk Mic", {0, 2});
    rig.start();
    // The format changes before the first retry is due, and that retry is what picks it up.
    rig.server.setSourceFormat(mic, {44100, 2});
    rig.advance(300);
    EXPECT_EQ(rig.statuses, (std::vector<CaptureStatus>{CaptureStatus::capturing}));
    // A successful binding sets the count back to zero, so a later spell at 0 Hz gets its full
    // number of retries.
    EXPECT_EQ(rig.capture->zeroRateRetries(), 0);
    EXPECT_EQ(rig.logCount("mic bound Desk Mic at 44100 Hz, 2 ch"), 1);
    rig.capture->stop();
}

TEST(MeetingCapture, WithoutADefaultMicrophoneItWaitsUntilTheServerNamesOne) {
    const QString waiting = "mic: no default input — waiting for the sound server to name one";
    CaptureRig rig;
    rig.start();
    EXPECT_EQ(rig.statuses, (std::vector<CaptureStatus>{CaptureStatus::micUnavailable}));
    EXPECT_TRUE(rig.diagnostics.contains(waiting));
    EXPECT_EQ(rig.logCount("mic unavailable: no default input — waiting for the sound server to name one"), 1);
    // No timer gives up meanwhile, however long the server takes.
    rig.advance(60000);
    EXPECT_EQ(rig.statuses.size(), 1u);
    // Waiting for a default is not retrying: no rebuild is counted until the server names a
    // device.
    EXPECT_EQ(rig.capture->micRebuilds(), 0);

    rig.addMic("desk", "Desk Mic");
    // The new default goes through the same 300 ms delay as other device changes, so it counts as
    // rebuild #1.
    rig.advance(300);
    EXPECT_EQ(rig.statuses.back(), CaptureStatus::capturing);
    EXPECT_EQ(rig.capture->boundInputDeviceName(), QStringLiteral("Desk Mic"));
    EXPECT_EQ(rig.capture->micRebuilds(), 1);
    rig.capture->stop();
}

TEST(MeetingCapture, BurstOfChangesGivesOneRebuildWithTheLastReason) {
    CaptureRig rig;
    rig.addMic("desk", "Desk Mic");
    const auto usb = rig.addMic("usb", "USB Mic", {48000, 1}, false);
    rig.start();
    ASSERT_EQ(rig.server.openAttempts(), 1);

    rig.capture->setInputDevice(usb + 1);
    rig.advance(100);
    rig.capture->setInputDevice(std::nullopt);
    rig.advance(100);
    // The third change comes at 200 ms, after those at 0 and 100, and each one restarts the 300 ms
    // delay. The rebuild is therefore due at 500 ms: nothing happens at 499, and the next
    // millisecond brings it.
    rig.server.lastStream()->raise(StreamEvent::failed);  // the server dropped the stream
    rig.advance(299);
    EXPECT_EQ(rig.server.openAttempts(), 1);
    EXPECT_EQ(rig.capture->micRebuilds(), 0);
    rig.advance(1);
    EXPECT_EQ(rig.capture->micRebuilds(), 1);
    EXPECT_EQ(rig.server.openAttempts(), 2);
    // The reason given is that of the last event, the failed stream, although two device changes
    // came before it.
    EXPECT_EQ(rig.logCount("rebuilding mic capture (engine configuration change, rebuild #1)"), 1);
    EXPECT_TRUE(rig.diagnostics.contains("mic: input device changed to USB Mic"));
    EXPECT_TRUE(rig.diagnostics.contains("mic: input device changed to system default"));
    EXPECT_TRUE(rig.diagnostics.contains("mic: rebuilding capture (engine configuration change)"));
    // The choice of the USB microphone was taken back before the rebuild ran, so it binds the
    // default and never opens the other device.
    EXPECT_EQ(rig.server.lastStream()->options().sourceName, "desk");
    // The rebuild must close the old stream, or two recordings would run side by side.
    EXPECT_EQ(rig.server.streams().front()->isClosed(), true);
    rig.advance(2000);
    EXPECT_EQ(rig.capture->micRebuilds(), 1);
    rig.capture->stop();
}

TEST(MeetingCapture, SameDeviceDoesNothingAndPinnedToDefaultRebinds) {
    CaptureRig rig;
    const auto desk = rig.addMic("desk", "Desk Mic");
    const auto usb = rig.addMic("usb", "USB Mic", {48000, 1}, false);
    // The pinned device wins over the default, which is still the desk microphone.
    rig.start(usb + 1);
    EXPECT_EQ(rig.server.lastStream()->options().sourceName, "usb");
    EXPECT_EQ(rig.capture->boundInputDeviceName(), QStringLiteral("USB Mic"));
    // Choosing the device already chosen must not interrupt the recording, so no rebuild is
    // scheduled.
    rig.capture->setInputDevice(usb + 1);
    rig.advance(1000);
    EXPECT_EQ(rig.capture->micRebuilds(), 0);

    // While pinned, the default changing is not followed.
    rig.server.setDefaultSource("usb");
    rig.advance(1000);
    rig.server.setDefaultSource("desk");
    rig.advance(1000);
    EXPECT_EQ(rig.capture->micRebuilds(), 0);
    EXPECT_FALSE(rig.diagnostics.join("\n").contains("default input changed"));

    // Removing the pin changes the choice even though no device came or went, so the capture moves
    // from the USB microphone to the current default.
    rig.capture->setInputDevice(std::nullopt);
    rig.advance(300);
    EXPECT_EQ(rig.capture->micRebuilds(), 1);
    EXPECT_EQ(rig.server.lastStream()->options().sourceName, "desk");
    EXPECT_EQ(rig.capture->boundInputDeviceName(), QStringLiteral("Desk Mic"));
    EXPECT_EQ(rig.capture->inputDeviceID(), std::nullopt);
    (void)desk;
    rig.capture->stop();
}

TEST(MeetingCapture, FollowsTheDefaultInputWhenNotPinned) {
    CaptureRig rig;
    rig.addMic("desk", "Desk Mic");
    const auto usb = rig.addMic("usb", "USB Mic", {16000, 1}, false);
    rig.start();
    rig.server.setDefaultSource("usb");
    rig.server.setDefaultSource("usb");  // told twice, followed once
    rig.advance(300);
    EXPECT_EQ(rig.capture->micRebuilds(), 1);
    EXPECT_EQ(rig.diagnostics.count("mic: default input changed to USB Mic"), 1);
    EXPECT_EQ(rig.logCount("rebuilding mic capture (input device changed, rebuild #1)"), 1);
    EXPECT_EQ(rig.server.lastStream()->options().sourceName, "usb");
    EXPECT_EQ(rig.server.lastStream()->format(), (SampleFormat{16000, 1}));

    // The bound device goes away and another becomes the default: one rebuild onto it.
    rig.server.removeSource(usb);
    const auto headset = rig.addMic("headset", "Headset");
    rig.advance(300);
    EXPECT_EQ(rig.capture->micRebuilds(), 2);
    EXPECT_EQ(rig.server.lastStream()->options().sourceName, "headset");
    EXPECT_EQ(rig.statuses.back(), CaptureStatus::capturing);

    // The bound default goes away and the server names none for a while: the
    // capture waits, saying so, and follows the device it names at last.
    rig.server.removeSource(headset);
    rig.advance(300);
    EXPECT_EQ(rig.statuses.back(), CaptureStatus::micUnavailable);
    EXPECT_TRUE(rig.diagnostics.contains("mic: no default input — waiting for the sound server to name one"));
    rig.advance(10000);
    // The third rebuild is the one that found no device. Ten more seconds add none, since the
    // capture waits for the server instead of trying again on a timer.
    EXPECT_EQ(rig.capture->micRebuilds(), 3);
    // The desk microphone was there all along; being named as the default is what starts the
    // fourth rebuild.
    rig.server.setDefaultSource("desk");
    rig.advance(300);
    EXPECT_EQ(rig.capture->micRebuilds(), 4);
    EXPECT_EQ(rig.server.lastStream()->options().sourceName, "desk");
    EXPECT_EQ(rig.statuses.back(), CaptureStatus::capturing);
    EXPECT_TRUE(rig.capture->isRunning());
    rig.capture->stop();
}

TEST(MeetingCapture, StopCancelsAPendingRebuild) {
    CaptureRig rig;
    rig.addMic("desk", "Desk Mic");
    const auto usb = rig.addMic("usb", "USB Mic", {48000, 1}, false);
    rig.start();
    rig.capture->setInputDevice(usb + 1);
    // Leaves the rebuild pending, with 200 ms of its delay to go. The stop has to cancel it, or
    // the timer would open a device after the recording has ended.
    rig.advance(100);
    rig.capture->stop();
    rig.advance(1000);
    EXPECT_EQ(rig.capture->micRebuilds(), 0);
    // The one attempt is the binding made at the start.
    EXPECT_EQ(rig.server.openAttempts(), 1);
    EXPECT_TRUE(rig.server.lastStream()->isClosed());

    // Stop before start is harmless too.
    CaptureRig idle;
    idle.make();
    idle.capture->stop();
    idle.capture->stop();
}

TEST(MeetingCapture, EngineThatFailsToStartIsUnavailableAndNotRebuilt) {
    CaptureRig rig;
    rig.addMic("desk", "Desk Mic");
    // Only the next open is refused. A rebuild would therefore succeed and be visible, which gives
    // the check that none happens its meaning.
    rig.server.failOpens(1);
    rig.start();
    // Reported by the binding and again by the start-up.
    EXPECT_EQ(rig.statuses, (std::vector<CaptureStatus>{CaptureStatus::micUnavailable, CaptureStatus::micUnavailable}));
    EXPECT_EQ(rig.logCount("mic engine failed to start: The sound server refused the recording. — recording "
                           "continues with system audio only"),
              1);
    // After a failed start, a newly chosen device is not acted on. This differs from a failed
    // rebuild, after which a later change can bring the microphone back.
    rig.capture->setInputDevice(1u);
    rig.advance(1000);
    EXPECT_EQ(rig.capture->micRebuilds(), 0);
    rig.capture->stop();
}

TEST(MeetingCapture, FailedRebuildIsReportedAndALaterRebuildRecovers) {
    CaptureRig rig;
    rig.addMic("desk", "Desk Mic");
    const auto usb = rig.addMic("usb", "USB Mic", {48000, 1}, false);
    rig.start();
    // Set after the start, so the refusal hits the rebuild and not the first binding.
    rig.server.failOpens(1);
    rig.capture->setInputDevice(usb + 1);
    rig.advance(300);
    EXPECT_EQ(rig.statuses.back(), CaptureStatus::micUnavailable);
    EXPECT_EQ(rig.logCount("mic rebuild failed (input device changed): The sound server refused the recording."), 1);
    EXPECT_TRUE(rig.diagnostics.contains("mic: rebuild failed (The sound server refused the recording.)"));
    EXPECT_FALSE(rig.capture->isRunning());

    // The choice goes back from the USB microphone to the default. That is a change again, so it
    // schedules another rebuild, and this open succeeds.
    rig.capture->setInputDevice(std::nullopt);
    rig.advance(300);
    EXPECT_EQ(rig.statuses.back(), CaptureStatus::capturing);
    EXPECT_TRUE(rig.capture->isRunning());
    rig.capture->stop();
}

TEST(MeetingCapture, FormatWithoutConverterIsUnavailable) {
    CaptureRig rig;
    // The rate is valid but there are no channels. Unlike 0 Hz, this is not treated as a device
    // that needs time: the status comes at once, with no retries.
    rig.addMic("desk", "Desk Mic", {48000, 0});
    rig.start();
    EXPECT_EQ(rig.statuses, (std::vector<CaptureStatus>{CaptureStatus::micUnavailable}));
    EXPECT_EQ(rig.logCount("mic unavailable: no converter from 48000 Hz, 0 ch"), 1);
    EXPECT_TRUE(rig.diagnostics.contains("mic: Desk Mic unavailable — cannot convert 48000 Hz, 0 ch"));
    rig.capture->stop();
}

TEST(MeetingCapture, QuietMicrophoneIsReportedOnceAndItsReturnBeforeTheChunk) {
    CaptureRig rig;
    rig.addMic("desk", "Desk Mic", {16000, 1});
    rig.start();
    // 4096 frames at 16 kHz are 0.256 s: 235 buffers are 60.16 s.
    rig.deliver(0.0, 234);
    EXPECT_EQ(rig.statuses.back(), CaptureStatus::capturing);
    rig.deliver(0.0, 1);
    EXPECT_EQ(rig.statuses.back(), CaptureStatus::quiet);
    // Another 12.8 s at a level that still counts as silence; the report must not be repeated.
    rig.deliver(0.001, 50);  // still below 0.01
    EXPECT_EQ(std::count(rig.statuses.begin(), rig.statuses.end(), CaptureStatus::quiet), 1);
    // Drops the earlier events so that the list holds only what the next buffer causes, in its
    // order.
    rig.events.clear();
    rig.deliver(0.5);
    EXPECT_EQ(rig.events, (std::vector<QString>{"status capturing", "chunk"}));
    EXPECT_EQ(rig.logCount("mic level: nothing audible on Desk Mic"), 1);
    EXPECT_EQ(rig.logCount("mic level: audible again on Desk Mic"), 1);
    rig.capture->stop();
}

TEST(MeetingCapture, DumpsTheMicrophoneTrackWhenAsked) {
    testsupport::TempDir dir;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("QUILLMERE_DUMP_AUDIO"), dir.path());
    CaptureRig rig;
    rig.addMic("desk", "Desk Mic");
    rig.start(std::nullopt, environment);
    rig.deliver(0.5, 10);
    rig.capture->stop();
    qsizetype bytes = 0;
    // Adds up what was delivered, to be compared with the size of the file on disk.
    for (const auto& c : rig.chunks) bytes += c.pcm.size();
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    // A single file: the far end's track was not captured, so nothing is written for it.
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files.front().startsWith("quillmere-") && files.front().endsWith("-you.wav"))
        << files.front().toStdString();
    // The file is a 44-byte WAV header followed by exactly the bytes of the delivered chunks. It
    // is measured after stop(), once writing has ended.
    EXPECT_EQ(QFileInfo(dir.file(files.front())).size(), 44 + bytes);
}

TEST(MeetingCapture, ServerRestartRebindsOnceItIsBack) {
    CaptureRig rig;
    rig.addMic("desk", "Desk Mic");
    rig.start();
    rig.server.setReachable(false);
    // The dropped stream is what schedules the rebuild. The server is made unreachable first, so
    // that the rebuild finds no device to bind.
    rig.server.lastStream()->raise(StreamEvent::failed);
    rig.advance(300);  // rebuild: nothing to bind while the server is away
    EXPECT_EQ(rig.logCount("mic unavailable: no default input — waiting for the sound server to name one"), 1);
    EXPECT_EQ(rig.statuses.back(), CaptureStatus::micUnavailable);

    rig.server.setReachable(true);
    // The returning connection starts a rebuild by itself: the test neither chooses a device nor
    // names a new default.
    rig.advance(300);
    EXPECT_EQ(rig.logCount("sound server connection restored"), 1);
    EXPECT_EQ(rig.statuses.back(), CaptureStatus::capturing);
    EXPECT_TRUE(rig.capture->isRunning());
    rig.capture->stop();
}
