// A far-end track the relay refuses mid-recording moves to the real
// on-device engine, which transcribes the spoken audio from the point the
// cloud had covered on, at its session times.
#include "transcription/OnDeviceSpeechModel.h"
#include "transcription/OnDeviceTranscriber.h"

#include "MuseHarness.h"
#include "SpeechFixtures.h"

using namespace museharness;
using fakes::RelayAction;
using fakes::RelayScript;
using fakes::RelayTrigger;

namespace {

using MuseFallbackRecognition = MuseHarness;

TEST_F(MuseFallbackRecognition, ARefusedFarEndIsTranscribedOnThisComputerFromTheCoveredPointOn) {
    testsupport::TempDir dir;
    const QStringList all = sttfixtures::sentences();
    const sttfixtures::TrackAudio them = sttfixtures::trackAudio({all[1], all[0]}, dir.path(), "them");
    ASSERT_FALSE(them.pcm.isEmpty()) << "espeak-ng or sox failed";

    // The service covers the first 1.5 s of silence, then the relay refuses the stream.
    RelayScript script;
    script.on(RelayTrigger::afterHandshake(), RelayAction::send(RelayScript::ack()))
        .on(RelayTrigger::afterAudio(64000), RelayAction::send(progress(1500)))
        .on(RelayTrigger::afterAudio(64000), RelayAction::close(1008, QStringLiteral("policy")));
    relay.setScript(script);
    auto model = std::make_shared<transcription::OnDeviceSpeechModel>(
        transcription::SttEngineRequest{transcription::SttEngine::pocketSphinxEnUS, {}});
    auto recording = std::make_unique<RecordingTranscriber>(transcription::OnDeviceTranscriber::create(model));
    RecordingTranscriber* fallback = recording.get();
    auto t = make({}, std::move(recording));

    const double offset = 12.0;  // the recording started before this audio
    const auto chunks = sttfixtures::chunks(them.pcm, Track::them, offset);
    feed(*t, {chunks.front()});
    ASSERT_TRUE(testsupport::waitUntil([&] { return countContaining("stream open") == 1; }));
    feed(*t, {chunks.begin() + 1, chunks.end()});
    ASSERT_TRUE(waitFor("Muse Them: Muse refused the stream (1008: policy) — transcribing on this computer for the "
                        "rest of this note"));
    // Utterances close at the silence edge; give a loaded machine time to get there.
    testsupport::waitUntil([&] { return delivered(Track::them).size() >= 2; }, 90000);
    t->finish();
    drain(*t);

    EXPECT_EQ(fallback->bytes(), them.pcm.mid(48000));  // from 1.5 s on, nothing missing
    EXPECT_DOUBLE_EQ(fallback->chunks().front().timestamp, offset + 1.5);
    EXPECT_EQ(locked(fallbacks), std::vector<Track>{Track::them});
    QStringList words;
    for (const Segment& s : delivered(Track::them)) {
        words += sttfixtures::words(s.text);
        EXPECT_GE(s.endMs, s.startMs);
        EXPECT_GE(s.startMs, (offset + 1.5) * 1000);
    }
    const int matched = sttfixtures::matchedWords(them.expected, words);
    EXPECT_GE(matched * 10, them.expected.size() * 7) << words.join(' ').toStdString();
    const auto farEnd = delivered(Track::them);
    ASSERT_FALSE(farEnd.empty());
    EXPECT_NEAR(farEnd.front().startMs, (offset + them.firstOnset) * 1000, 300);
}

}  // namespace
