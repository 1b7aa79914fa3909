// The capture on the real sound server of the test services: spoken words
// played into "micfeed" arrive on the fake microphone "testmic".
//
// Tests here run in parallel against one daemon. Only the device-switching
// test changes the server's default source (and restores it); the others pin
// their device or use devices of their own.
#include "capture/AudioDeviceManager.h"
#include "capture/AudioDiagnostics.h"
#include "capture/AudioLevel.h"
#include "capture/MeetingCapture.h"
#include "platform/PulseTestTools.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

using namespace capture;
using namespace platform::audio;
using sessions::Session;
using testsupport::waitUntil;

namespace {

// What a capture reported, collected from whichever thread reported it.
struct Collected {
    std::mutex mutex;
    std::vector<AudioChunk> chunks;
    std::vector<CaptureStatus> statuses;
    QStringList diagnostics;

    void wire(MeetingCapture& capture) {
        capture.onStatus = [this](CaptureStatus s) {
            std::lock_guard lock(mutex);
            statuses.push_back(s);
        };
        capture.onDiagnostic = [this](const QString& d) {
            std::lock_guard lock(mutex);
            diagnostics.push_back(d);
        };
    }
    CaptureProvider::ChunkSink sink() {
        return [this](const AudioChunk& c) {
            std::lock_guard lock(mutex);
            chunks.push_back(c);
        };
    }
    std::size_t chunkCount() {
        std::lock_guard lock(mutex);
        return chunks.size();
    }
    bool has(CaptureStatus s) {
        std::lock_guard lock(mutex);
        return std::find(statuses.begin(), statuses.end(), s) != statuses.end();
    }
    bool diagnosed(const QString& text) {
        std::lock_guard lock(mutex);
        return diagnostics.contains(text);
    }
    std::string diagnosticLines() {
        std::lock_guard lock(mutex);
        return diagnostics.join(QLatin1Char('\n')).toStdString();
    }
};

// The device id of a source, 0 when there is none. On PipeWire the source of a
// loaded module appears a little after load-module returns, so this waits.
quint32 deviceIdOf(const QString& sourceName) {
    quint32 id = 0;
    waitUntil([&] {
        const auto source = SoundServer::shared().sourceByName(sourceName);
        id = source ? AudioDeviceManager::idOfSourceIndex(source->index) : 0;
        return id != 0;
    });
    return id;
}

QString soxi(const QString& option, const QString& file) { return pulsetest::run("soxi", {option, file}); }

// Restores the server's default source however the test ends.
struct DefaultSourceGuard {
    QString saved = SoundServer::shared().defaults().value_or(ServerDefaults{}).sourceName;
    ~DefaultSourceGuard() {
        if (!saved.isEmpty()) pulsetest::run("pactl", {"set-default-source", saved});
    }
};

}  // namespace

TEST(CaptureOnPulseAudio, SpeechOnTheFakeMicrophoneArrivesAsChunksAndInTheDump) {
    testsupport::TempDir dir;
    const QString speech = dir.file("speech.wav");
    ASSERT_TRUE(pulsetest::makeSpeech("The quarterly numbers look good. Let us ship the release on Friday.", speech));
    const quint32 testmic = deviceIdOf("testmic");
    ASSERT_NE(testmic, 0u);

    QProcessEnvironment environment;
    environment.insert("QUILLMERE_DUMP_AUDIO", dir.file("dumps"));
    MeetingCapture capture("Standup", std::nullopt, testmic, CaptureServices{nullptr, nullptr, environment, {}});
    Collected got;
    got.wire(capture);
    capture.start(got.sink());
    ASSERT_TRUE(got.has(CaptureStatus::capturing));
    EXPECT_EQ(capture.boundInputDeviceName(), AudioDeviceManager::displayName(testmic));

    // Our own stream never counts as someone else holding the microphone.
    EXPECT_FALSE(AudioDiagnostics::processesCapturingInput(SoundServer::shared(), AudioDiagnostics::ownProcessId())
                     .contains(QCoreApplication::applicationName()));

    ASSERT_TRUE(waitUntil([&] { return got.chunkCount() >= 3; }));
    {
        pulsetest::Player player(speech, "micfeed");
        ASSERT_TRUE(player.waitForFinished());
    }
    waitUntil([] { return false; }, 500);
    capture.stop();
    const std::size_t afterStop = got.chunkCount();
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(got.chunkCount(), afterStop);

    std::lock_guard lock(got.mutex);
    const auto& chunks = got.chunks;
    ASSERT_GT(chunks.size(), 30u);
    const SampleFormat hardware = SoundServer::shared().sourceByName("testmic")->format;
    const double expectedFrames = 4096.0 * 16000.0 / hardware.sampleRate;
    QByteArray all;
    int loud = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto& c = chunks[i];
        EXPECT_EQ(c.track, Session::Track::you);
        EXPECT_EQ(c.pcm.size() % 2, 0);
        if (i > 0) {
            EXPECT_GE(c.timestamp, chunks[i - 1].timestamp);
            EXPECT_NEAR(static_cast<double>(c.pcm.size()) / 2, expectedFrames, 4) << i;
        }
        if (AudioLevel::normalizedRMS(c.pcm) > 0.03) ++loud;
        all += c.pcm;
    }
    // The speech lasts about four seconds: many chunks of it are loud.
    EXPECT_GT(loud * expectedFrames / 16000.0, 2.0);
    // As much audio arrived as time passed. A chunk's time is when it was
    // handed over, which a loaded machine delays but never advances: so the
    // least lead of time over audio among the first chunks and among the last
    // ones is the true one, and the two agree unless audio was lost or doubled.
    const auto leastLead = [&](std::size_t from, std::size_t to) {
        double audioBefore = 0, least = 1e9;
        for (std::size_t i = 0; i < to; ++i) {
            if (i >= from) least = std::min(least, chunks[i].timestamp - audioBefore);
            audioBefore += static_cast<double>(chunks[i].pcm.size()) / 32000.0;
        }
        return least;
    };
    const std::size_t window = 10;
    EXPECT_NEAR(leastLead(chunks.size() - window, chunks.size()), leastLead(0, window), 0.25);

    // The dump holds exactly the chunks, and sox reads it as 16 kHz mono 16-bit.
    const QStringList files = QDir(dir.file("dumps")).entryList({"quillmere-*-you.wav"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QString dump = dir.file("dumps/" + files.front());
    EXPECT_EQ(soxi("-r", dump), "16000");
    EXPECT_EQ(soxi("-c", dump), "1");
    EXPECT_EQ(soxi("-b", dump), "16");
    EXPECT_EQ(soxi("-s", dump), QString::number(all.size() / 2));
    QFile file(dump);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().mid(44), all);
}

TEST(CaptureOnPulseAudio, DefaultSourceChangesRebindOnceAndUnloadingMovesToTheNextDefault) {
    DefaultSourceGuard guard;
    const QString sink = pulsetest::uniqueName("qm_switch");
    const QString mic = sink + "_mic";
    const QString description = "Switch-Mic-" + sink;
    pulsetest::Module sinkModule("module-null-sink", pulsetest::nullSinkArgs(sink));
    auto micModule =
        std::make_unique<pulsetest::Module>("module-remap-source", pulsetest::remapSourceArgs(sink, mic, description));
    ASSERT_TRUE(micModule->loaded());
    const quint32 micId = deviceIdOf(mic);
    ASSERT_NE(micId, 0u);

    MeetingCapture capture("Standup", std::nullopt, std::nullopt);
    Collected got;
    got.wire(capture);
    capture.start(got.sink());
    ASSERT_TRUE(got.has(CaptureStatus::capturing));
    ASSERT_NE(capture.boundInputDeviceName(), description);

    pulsetest::run("pactl", {"set-default-source", mic});
    ASSERT_TRUE(waitUntil([&] { return capture.micRebuilds() == 1 && capture.isRunning(); }))
        << capture.micRebuilds() << " rebuilds, running " << capture.isRunning() << "\n"
        << got.diagnosticLines();
    EXPECT_EQ(capture.boundInputDeviceName(), description);
    EXPECT_TRUE(got.diagnosed("mic: default input changed to " + description));
    EXPECT_TRUE(got.diagnosed("mic: rebuilding capture (input device changed)"));
    // Our stream now records the new device.
    const auto ours = [] {
        std::optional<ClientStreamInfo> found;
        for (const auto& o : SoundServer::shared().sourceOutputs())
            if (o.processId == AudioDiagnostics::ownProcessId()) found = o;
        return found;
    };
    ASSERT_TRUE(waitUntil([&] { return ours() && ours()->deviceIndex == micId - 1; }));
    const std::size_t before = got.chunkCount();
    ASSERT_TRUE(waitUntil([&] { return got.chunkCount() > before + 3; }));
    waitUntil([] { return false; }, 800);
    EXPECT_EQ(capture.micRebuilds(), 1);

    // Unloading the bound default: the stream fails, and the capture follows
    // whichever device the server names next. PipeWire's session manager may
    // take its time or name none; meanwhile the capture says it is waiting,
    // and the test names the device as a user would.
    micModule.reset();
    const auto serverDefault = [] {
        const auto defaults = SoundServer::shared().defaults();
        return defaults ? SoundServer::shared().sourceByName(defaults->sourceName) : std::nullopt;
    };
    const QString waiting = "mic: no default input — waiting for the sound server to name one";
    ASSERT_TRUE(
        waitUntil([&] { return capture.micRebuilds() >= 2 && (capture.isRunning() || got.diagnosed(waiting)); }, 15000))
        << capture.micRebuilds() << " rebuilds\n"
        << got.diagnosticLines();
    if (!serverDefault()) pulsetest::run("pactl", {"set-default-source", "testmic"});
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto source = serverDefault();
            return source && capture.isRunning() && capture.boundInputDeviceName() == source->description;
        },
        15000))
        << capture.micRebuilds() << " rebuilds, running " << capture.isRunning() << "\n"
        << got.diagnosticLines();
    // One rebuild for the failure and the new default together, or one for
    // each when the server named the device only after the capture waited.
    const int rebuilds = capture.micRebuilds();
    EXPECT_LE(rebuilds, 3) << got.diagnosticLines();
    EXPECT_NE(capture.boundInputDeviceName(), description);
    EXPECT_EQ(got.diagnosticLines().find("retries"), std::string::npos) << got.diagnosticLines();
    const std::size_t bound = got.chunkCount();
    ASSERT_TRUE(waitUntil([&] { return got.chunkCount() > bound + 3; }));
    EXPECT_EQ(capture.micRebuilds(), rebuilds);
    capture.stop();
}

TEST(CaptureOnPulseAudio, UnloadingTheSelectedSourceClearsTheSelection) {
    const QString sink = pulsetest::uniqueName("qm_select");
    pulsetest::Module sinkModule("module-null-sink", pulsetest::nullSinkArgs(sink));
    auto micModule = std::make_unique<pulsetest::Module>("module-remap-source",
                                                         pulsetest::remapSourceArgs(sink, sink + "_mic", sink));
    ASSERT_TRUE(micModule->loaded());

    AudioDeviceManager manager;
    manager.start();
    const quint32 id = deviceIdOf(sink + "_mic");
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(manager.devices().begin(), manager.devices().end(),
                           [&](const AudioInputDevice& d) { return d.id == id; });
    }));
    const auto device = *std::find_if(manager.devices().begin(), manager.devices().end(),
                                      [&](const AudioInputDevice& d) { return d.id == id; });
    EXPECT_EQ(device.uid, sink + "_mic");
    EXPECT_EQ(device.name, sink);
    for (const auto& d : manager.devices()) EXPECT_FALSE(d.uid.endsWith(".monitor")) << d.uid.toStdString();

    manager.setSelectedDeviceID(id);
    micModule.reset();
    EXPECT_TRUE(waitUntil([&] { return !manager.selectedDeviceID(); }));
    EXPECT_TRUE(std::none_of(manager.devices().begin(), manager.devices().end(),
                             [&](const AudioInputDevice& d) { return d.id == id; }));
}

TEST(CaptureOnPulseAudio, OtherRecordersAndPlayersAreSeen) {
    testsupport::TempDir dir;
    QProcess recorder;
    recorder.start("parecord", {"--device=testmic", dir.file("recorded.wav")});
    ASSERT_TRUE(recorder.waitForStarted());
    const qint64 own = AudioDiagnostics::ownProcessId();
    EXPECT_TRUE(waitUntil(
        [&] { return AudioDiagnostics::processesCapturingInput(SoundServer::shared(), own).contains("pacat"); }));
    recorder.kill();
    recorder.waitForFinished();

    const QString tone = dir.file("tone.wav");
    ASSERT_TRUE(pulsetest::makeTone(440, 10, tone));
    const QString sink = pulsetest::uniqueName("qm_play");
    pulsetest::Module sinkModule("module-null-sink", pulsetest::nullSinkArgs(sink));
    pulsetest::Player player(tone, sink);
    EXPECT_TRUE(waitUntil([&] { return AudioDiagnostics::isAnyProcessRenderingOutput(SoundServer::shared(), own); }));

    // Recording only that playback (a monitor stream) is no use of a microphone.
    std::optional<std::uint32_t> playback;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& input : SoundServer::shared().sinkInputs())
            if (input.processId == player.pid() && input.onDevice()) playback = input.index;
        return playback.has_value();
    }));
    const QString monitorApp = pulsetest::uniqueName("org.quillmere.test.monitor");
    QProcess monitorRecorder;
    monitorRecorder.start("parec", {"--monitor-stream=" + QString::number(*playback), "--device=" + sink + ".monitor",
                                    "--property=application.id=" + monitorApp, "/dev/null"});
    ASSERT_TRUE(monitorRecorder.waitForStarted());
    ASSERT_TRUE(waitUntil([&] {
        const auto outputs = SoundServer::shared().sourceOutputs();
        return std::any_of(outputs.begin(), outputs.end(),
                           [&](const ClientStreamInfo& o) { return o.applicationId == monitorApp; });
    }));
    EXPECT_FALSE(AudioDiagnostics::processesCapturingInput(SoundServer::shared(), own).contains(monitorApp));
    monitorRecorder.kill();
    monitorRecorder.waitForFinished();
}
