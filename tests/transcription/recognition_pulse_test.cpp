// Speech played into a sink of the test's own reaches the capture through a
// fake microphone that hears it, and the on-device transcriber writes it down.
#include "capture/AudioDeviceManager.h"
#include "capture/MeetingCapture.h"
#include "platform/audio/SoundServer.h"
#include "transcription/OnDeviceSpeechModel.h"
#include "transcription/OnDeviceTranscriber.h"

#include "SpeechFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace transcription;
using Segment = sessions::Session::Segment;
using testsupport::waitUntil;

TEST(OnDeviceRecognitionOnPulseAudio, SpeechOnTheFakeMicrophoneIsTranscribed) {
    testsupport::TempDir dir;
    const QString sentence = sttfixtures::sentences()[0];
    const QString speech = dir.file("speech.wav");
    ASSERT_TRUE(pulsetest::makeSpeech(sentence, speech, sttfixtures::kVoice, sttfixtures::kWordsPerMinute));

    // A feed sink and a microphone of this test's own, so parallel tests never mix in.
    const QString sink = pulsetest::uniqueName("qm_sttfeed");
    const QString mic = sink + "_mic";
    pulsetest::Module sinkModule("module-null-sink", pulsetest::nullSinkArgs(sink));
    pulsetest::Module micModule("module-remap-source", pulsetest::remapSourceArgs(sink, mic, "STT-Mic-" + sink));
    ASSERT_TRUE(micModule.loaded());
    // On PipeWire the module's source appears a little after load-module returns.
    std::optional<platform::audio::SourceInfo> source;
    ASSERT_TRUE(
        waitUntil([&] { return (source = platform::audio::SoundServer::shared().sourceByName(mic)).has_value(); }));

    auto model = std::make_shared<OnDeviceSpeechModel>(SttEngineRequest{SttEngine::pocketSphinxEnUS, {}});
    auto transcriber = OnDeviceTranscriber::create(model);
    std::mutex mutex;
    std::vector<Segment> segments;
    capture::MeetingCapture capture("Standup", std::nullopt,
                                    capture::AudioDeviceManager::idOfSourceIndex(source->index));
    capture.start([&](const capture::AudioChunk& c) {
        transcriber->accept(c, [&](const Segment& s) {
            std::lock_guard g(mutex);
            segments.push_back(s);
        });
    });
    ASSERT_TRUE(waitUntil([&] { return transcriber->stats().you.chunksReceived >= 3; }, 10000));
    {
        pulsetest::Player player(speech, sink);
        ASSERT_TRUE(player.waitForFinished());
    }
    // Trailing silence closes the utterance.
    waitUntil(
        [&] {
            std::lock_guard g(mutex);
            return !segments.empty();
        },
        60000);
    capture.stop();
    transcriber->finish();
    transcriber->waitUntilDrained();

    QStringList heard;
    {
        std::lock_guard g(mutex);
        for (const auto& s : segments) heard += sttfixtures::words(s.text);
    }
    const QStringList expected = sttfixtures::words(sentence);
    EXPECT_GE(sttfixtures::matchedWords(expected, heard) * 10, expected.size() * 7) << heard.join(' ').toStdString();
}
