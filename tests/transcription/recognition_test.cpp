// Real recognition with the shipped PocketSphinx model: spoken sentences fed
// as capture chunks to both tracks at once come back as timed segments.
#include "transcription/OnDeviceSpeechModel.h"
#include "transcription/OnDeviceTranscriber.h"

#include "SpeechFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace transcription;
using Track = sessions::Session::Track;
using Segment = sessions::Session::Segment;

namespace {

// Collects the segments of both tracks. Callbacks append while the test thread polls in waitUntil,
// so the mutex guards every access to the vector.
struct Transcript {
    std::mutex mutex;
    std::vector<Segment> segments;

    void add(const Segment& s) {
        std::lock_guard g(mutex);
        segments.push_back(s);
    }
    // Returns a copy in order of arrival, taken under the lock, so the caller can walk it while
    // new segments still come in.
    std::vector<Segment> of(Track t) {
        std::lock_guard g(mutex);
        std::vector<Segment> out;
        for (const auto& s : segments)
            if (s.track == t) out.push_back(s);
        return out;
    }
    // Takes no lock itself: of() locks, and std::mutex is not recursive, so locking here as well
    // would deadlock.
    QStringList words(Track t) {
        QStringList w;
        for (const auto& s : of(t)) w += sttfixtures::words(s.text);
        return w;
    }
};

// The shipped model, as slow to load as on a busy computer: ready no sooner than `readyAt`.
class SlowLoadingSpeechModel final : public SpeechModel {
public:
    explicit SlowLoadingSpeechModel(std::chrono::steady_clock::time_point readyAt) : readyAt_(readyAt) {}
    std::shared_ptr<SpeechStream> openStream(ResultCallback onResult, EndCallback onEnd) override {
        return model_.openStream(std::move(onResult), std::move(onEnd));
    }
    // Loads the real model first, then sleeps until a fixed point in time. A load that has already
    // run past readyAt_ adds no further wait.
    void prewarm() override {
        model_.prewarm();
        std::this_thread::sleep_until(readyAt_);
    }

private:
    OnDeviceSpeechModel model_{SttEngineRequest{SttEngine::pocketSphinxEnUS, {}}};
    const std::chrono::steady_clock::time_point readyAt_;
};

}  // namespace

TEST(OnDeviceRecognition, ChunksOfBothTracksBecomeSegmentsAtTheirSessionTimes) {
    testsupport::TempDir dir;
    const QStringList all = sttfixtures::sentences();
    const sttfixtures::TrackAudio you = sttfixtures::trackAudio({all[0], all[2]}, dir.path(), "you");
    const sttfixtures::TrackAudio them = sttfixtures::trackAudio({all[1], all[0]}, dir.path(), "them");
    ASSERT_FALSE(you.pcm.isEmpty() || them.pcm.isEmpty()) << "espeak-ng or sox failed";

    auto model = std::make_shared<OnDeviceSpeechModel>(SttEngineRequest{SttEngine::pocketSphinxEnUS, {}});
    auto transcriber = OnDeviceTranscriber::create(model);
    Transcript got;
    const double offset = 12.0;  // the recording started before this audio
    auto feed = [&](const sttfixtures::TrackAudio& audio, Track track) {
        for (const auto& c : sttfixtures::chunks(audio.pcm, track, offset))
            transcriber->accept(c, [&](const Segment& s) { got.add(s); });
    };
    // One thread per track, so that accept() runs on the same transcriber from two threads at
    // once. Both are joined before the wait, so all audio has been handed over by then.
    std::thread a([&] { feed(you, Track::you); });
    std::thread b([&] { feed(them, Track::them); });
    a.join();
    b.join();
    // Utterances close at the silence edge; give a loaded machine time to get there.
    testsupport::waitUntil([&] { return got.of(Track::you).size() >= 2 && got.of(Track::them).size() >= 2; }, 90000);
    // finish() comes before waitUntilDrained(), and both before the checks, so that late segments
    // count too. The wait above gives no verdict: on a timeout the test goes on and the checks
    // below decide.
    transcriber->finish();
    transcriber->waitUntilDrained();

    const int expected = you.expected.size() + them.expected.size();
    const int matched = sttfixtures::matchedWords(you.expected, got.words(Track::you)) +
                        sttfixtures::matchedWords(them.expected, got.words(Track::them));
    // At least 70 percent of the words must match, in integers to avoid rounding: with 20 expected
    // words, 14 matches give 140 >= 140 and pass, 13 give 130 and fail. Both tracks share one
    // total, so a strong track can make up for a weak one.
    EXPECT_GE(matched * 10, expected * 7) << "you: " << got.words(Track::you).join(' ').toStdString()
                                          << "\nthem: " << got.words(Track::them).join(' ').toStdString();

    const auto youSegments = got.of(Track::you);
    ASSERT_FALSE(youSegments.empty());
    // Chunk times carry the offset, so a first onset at 0.5 s should start near (12.0 + 0.5) *
    // 1000 = 12500 ms, give or take 300 ms.
    EXPECT_NEAR(youSegments.front().startMs, (offset + you.firstOnset) * 1000, 300);
    EXPECT_EQ(youSegments.front().speaker, "You");
    for (const auto& s : got.of(Track::them)) {
        EXPECT_EQ(s.speaker, "Them");
        EXPECT_GE(s.endMs, s.startMs);
    }
    const SttStats stats = transcriber->stats();
    // After the drain the stream must read as ended, not failed, and have got there without a
    // restart.
    EXPECT_EQ(stats.you.streamState, SttStreamState::ended);
    EXPECT_EQ(stats.you.restarts, 0);
    EXPECT_GE(stats.them.segmentsConfirmed, 2);
}

TEST(OnDeviceRecognition, SpeechAcceptedBeforeAStopWhileTheStreamOpensComesBack) {
    testsupport::TempDir dir;
    const QString sentence = sttfixtures::sentences()[1];
    const QByteArray speech = sttfixtures::speechPcm(sentence, dir.path(), "short");
    ASSERT_FALSE(speech.isEmpty()) << "espeak-ng or sox failed";

    const auto started = std::chrono::steady_clock::now();
    // prewarm() cannot return before 1200 ms, while finish() is called at about 500 ms, so the
    // stop falls inside the load.
    auto model = std::make_shared<SlowLoadingSpeechModel>(started + std::chrono::milliseconds(1200));
    auto transcriber = OnDeviceTranscriber::create(model);
    Transcript got;
    for (const auto& c : sttfixtures::chunks(sttfixtures::silence(0.3) + speech, Track::you))
        transcriber->accept(c, [&](const Segment& s) { got.add(s); });
    std::this_thread::sleep_until(started + std::chrono::milliseconds(500));
    // Guards the premise: were the stream already live here, the test could pass without covering
    // a stop during opening.
    ASSERT_EQ(transcriber->stats().you.streamState, SttStreamState::opening);
    transcriber->finish();
    transcriber->waitUntilDrained();

    const QStringList expected = sttfixtures::words(sentence);
    EXPECT_GE(sttfixtures::matchedWords(expected, got.words(Track::you)) * 10, expected.size() * 7)
        << got.words(Track::you).join(' ').toStdString();
}
