/*
 * Drives an OnDeviceTranscriber with a fake speech model and a virtual clock, and checks what it
 * makes of audio chunks, stream results and stream ends. Chunks go in through feed(); the
 * transcriber opens a stream per track on its queue, and the tests then play the engine by calling
 * onResult and onEnd on the fake stream. Opening and restarting happen in the background, so a
 * test calls settle() before it looks at their outcome. Where the order matters, hold() keeps an
 * open blocked until release().
 */
#include "transcription/OnDeviceTranscriber.h"

#include "FakeSpeechModel.h"
#include "support/LogLines.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <thread>

using namespace transcription;
using sttfake::FakeModel;
using sttfake::FakeStream;
using Track = sessions::Session::Track;
using Segment = sessions::Session::Segment;

namespace {

// `seconds` of 16 kHz audio, every sample `value`.
capture::AudioChunk chunk(Track t, double timestamp, double seconds = 1.0, qint16 value = 1000) {
    // Samples are 16-bit little endian, two bytes each, whatever the byte order of the machine.
    // The default value of 1000 counts as audible in the statistics; 10 does not.
    capture::AudioChunk c;
    c.track = t;
    c.timestamp = timestamp;
    const auto n = static_cast<qsizetype>(seconds * 16000);
    c.pcm.resize(n * 2);
    for (qsizetype i = 0; i < n; ++i) qToLittleEndian<qint16>(value, c.pcm.data() + 2 * i);
    return c;
}

SpeechStreamResult result(std::vector<SpeechStreamResult::Segment> segments, QString hypothesis = {}) {
    return {std::move(segments), std::move(hypothesis)};
}

// The callbacks store into the members below under mutex. Several tests read segments and
// hypotheses without it, which relies on settle(), or on having called onResult themselves, so
// that no callback is running.
class OnDeviceTranscriberTest : public ::testing::Test {
protected:
    void SetUp() override {
        transcriber = OnDeviceTranscriber::create(model, 16000, 5, clock);
        transcriber->setOnStats([this](const SttStats& s) {
            std::lock_guard g(mutex);
            stats.push_back(s);
        });
        transcriber->setOnDiagnostic([this](const QString& d) {
            std::lock_guard g(mutex);
            diagnostics << d;
        });
        transcriber->setOnHypothesis([this](Track t, const QString& h) {
            std::lock_guard g(mutex);
            hypotheses.emplace_back(t, h);
        });
    }
    void TearDown() override {
        // Jobs still on the queue may outlive the fixture: they must find no callback into it.
        if (transcriber) {
            transcriber->setOnStats(nullptr);
            transcriber->setOnDiagnostic(nullptr);
            transcriber->setOnHypothesis(nullptr);
        }
        // A test may end with the model still held, as the one on chunk statistics does. The
        // blocked open has to go on first, or the drain below would wait for it.
        model->release();
        // A job that still holds the transcriber would otherwise be its last
        // owner: the queue would then finish on a detached thread that can
        // outlive the test program's statics (the log) at exit.
        if (transcriber) transcriber->waitUntilDrained();
        transcriber.reset();
    }

    // The segment callback travels with each chunk, yet it is called later, when a stream delivers
    // a result.
    void feed(const capture::AudioChunk& c) {
        transcriber->accept(c, [this](const Segment& s) {
            std::lock_guard g(mutex);
            segments.push_back(s);
        });
    }
    void settle() { transcriber->waitUntilDrained(); }
    // at() throws when fewer streams were opened, so a wrong index fails the test instead of
    // reading past the end.
    std::shared_ptr<FakeStream> stream(std::size_t i) { return model->opened().at(i); }
    QStringList diagnosticLines() {
        std::lock_guard g(mutex);
        return diagnostics;
    }
    std::size_t statsCount() {
        std::lock_guard g(mutex);
        return stats.size();
    }

    std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
    core::VirtualClock clock;
    std::shared_ptr<OnDeviceTranscriber> transcriber;
    // This and the containers after it are destroyed before transcriber, as members go in reverse
    // order. TearDown() therefore has to let go of the transcriber while they still exist.
    std::mutex mutex;
    std::vector<Segment> segments;
    QStringList diagnostics;
    std::vector<std::pair<Track, QString>> hypotheses;
    std::vector<SttStats> stats;
};

TEST_F(OnDeviceTranscriberTest, PrewarmsAtOnceAndOpensOneStreamPerTrackWithTheBacklogInOneAppend) {
    testsupport::LogLines log;
    model->hold();
    feed(chunk(Track::you, 0.0));
    // Waits until the open is under way, so the next two chunks certainly arrive during it and
    // must be held back.
    ASSERT_TRUE(model->waitForOpenCalls(1));
    feed(chunk(Track::you, 1.0));
    feed(chunk(Track::you, 2.0, 0.5));
    EXPECT_EQ(transcriber->stats().you.streamState, SttStreamState::opening);
    model->release();
    settle();

    EXPECT_EQ(model->prewarmCount(), 1);
    ASSERT_EQ(model->opened().size(), 1u);
    EXPECT_EQ(stream(0)->appendCount(), 1u);
    // 1 + 1 + 0.5 s at 16 kHz are 40000 samples, the first chunk included, all in one append.
    EXPECT_EQ(stream(0)->sampleCount(), 40000u);
    EXPECT_EQ(log.count("STT", "stream open for You (backlog 40000 samples)"), 1);
    EXPECT_EQ(diagnosticLines(), QStringList{"STT You: stream open"});
    EXPECT_EQ(transcriber->stats().you.streamState, SttStreamState::live);
    EXPECT_EQ(transcriber->stats().them.streamState, SttStreamState::idle);

    feed(chunk(Track::you, 2.5));  // straight to the open stream
    // No settle() in between: once the stream is live, a chunk is appended within accept() itself.
    EXPECT_EQ(stream(0)->appendCount(), 2u);
    feed(chunk(Track::them, 2.5));
    settle();
    EXPECT_EQ(model->opened().size(), 2u);
}

TEST_F(OnDeviceTranscriberTest, ABlockedOpenKeepsTheNewest120SecondsAndTimesThemFromTheOldestKept) {
    model->hold();
    // Each chunk carries its own index as sample value, which shows below which chunks were kept.
    for (int i = 0; i < 150; ++i) feed(chunk(Track::them, 10.0 + i, 1.0, static_cast<qint16>(i)));
    model->release();
    settle();

    ASSERT_EQ(model->opened().size(), 1u);
    const std::vector<float> backlog = stream(0)->firstAppend();
    // 120 s * 16000 = 1920000 samples. Of the 150 one-second chunks the oldest 30 are dropped, so
    // the kept audio begins with the value 30.
    ASSERT_EQ(backlog.size(), 1920000u);
    EXPECT_EQ(backlog.front(), 30.0f / 32768.0f);
    EXPECT_EQ(backlog.back(), 149.0f / 32768.0f);

    stream(0)->onResult(result({{0.0, 1.25, "hello there", {}}}));
    ASSERT_EQ(segments.size(), 1u);
    // Stream time 0 is the start of the oldest kept chunk, 10 + 30 = 40 s. Timing it from the
    // first chunk received would place every segment 30 s too early.
    EXPECT_EQ(segments[0].startMs, 40000);
    EXPECT_EQ(segments[0].endMs, 41250);
}

TEST_F(OnDeviceTranscriberTest, ResultsBecomeTimedSegmentsAndHypotheses) {
    feed(chunk(Track::them, 0.2));
    settle();
    // The stream began at 0.2 s, which is added to each time: 0.5 becomes 700 ms, and -1.0 becomes
    // -0.8 s and is clamped to 0. Texts that consist only of markers are empty after cleaning and
    // are dropped, which leaves three of the five. A speaker id of -1 means no known speaker, so
    // the track's own name is used.
    stream(0)->onResult(result(
        {
            {-1.0, 0.5, "early words", {}},
            {1.0, 2.0, "[BLANK_AUDIO]", {}},
            {2.0, 3.0, "<|en|>", {}},
            {3.0, 4.0, "  second   speaker ", 0},
            {4.0, 5.0, "unknown", -1},
        },
        "[NOISE]"));

    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].text, "early words");
    EXPECT_EQ(segments[0].startMs, 0);  // mapped to -0.8 s
    EXPECT_EQ(segments[0].endMs, 700);
    EXPECT_EQ(segments[0].speaker, "Them");
    EXPECT_EQ(segments[0].track, Track::them);
    EXPECT_EQ(segments[0].speakerId, std::nullopt);
    EXPECT_EQ(segments[1].text, "second speaker");
    EXPECT_EQ(segments[1].speaker, "Speaker 1");
    EXPECT_EQ(segments[1].speakerId, 0);
    EXPECT_EQ(segments[2].speaker, "Them");
    EXPECT_NE(segments[0].id, segments[1].id);
    ASSERT_EQ(hypotheses.size(), 1u);
    // A hypothesis that is empty after cleaning is still passed on, so a listener can clear the
    // text it showed before.
    EXPECT_EQ(hypotheses[0], std::make_pair(Track::them, QString()));

    const SttTrackStats s = transcriber->stats().them;
    EXPECT_EQ(s.resultsReceived, 1);
    EXPECT_EQ(s.segmentsConfirmed, 3);
    // Counts the raw text: "[NOISE]" has 7 characters although nothing of it is shown.
    EXPECT_EQ(s.hypothesisChars, 7);
    EXPECT_EQ(s.lastResultAt, clock.now());
    // A gap needs two results, so the first leaves it unset; the second, 2500 ms later on the
    // virtual clock, gives 2.5.
    EXPECT_EQ(s.lastResultGapSeconds, std::nullopt);

    clock.advance(2500);
    stream(0)->onResult(result({}, "partial words"));
    EXPECT_EQ(hypotheses.back().second, "partial words");
    EXPECT_EQ(transcriber->stats().them.lastResultGapSeconds, 2.5);
}

TEST_F(OnDeviceTranscriberTest, AudibleSecondsCountOnlyWhileLiveAndResetWithAResult) {
    feed(chunk(Track::you, 0, 1.0, 1000));  // opening: not counted
    settle();
    feed(chunk(Track::you, 1, 1.0, 1000));
    feed(chunk(Track::you, 2, 1.0, 10));  // below the audible level
    feed(chunk(Track::you, 3, 0.5, 1000));
    // Only the second and the fourth chunk count, 1.0 + 0.5 s. audioSeconds below takes in all
    // four, quiet or not.
    EXPECT_DOUBLE_EQ(transcriber->stats().you.audibleSecondsSinceLastResult, 1.5);
    EXPECT_DOUBLE_EQ(transcriber->stats().you.audioSeconds, 3.5);
    // Even a result without segments or text resets the counter, because it shows that the stream
    // still answers.
    stream(0)->onResult(result({}));
    EXPECT_EQ(transcriber->stats().you.audibleSecondsSinceLastResult, 0);
}

TEST_F(OnDeviceTranscriberTest, ChunkStatisticsArePublishedAtMostTwiceASecond) {
    model->hold();  // keeps the opening from publishing
    feed(chunk(Track::you, 0, 0.02));
    EXPECT_EQ(statsCount(), 1u);
    // 400 ms after the first publication the chunk is counted but not published; another 100 ms
    // complete the half second.
    clock.advance(400);
    feed(chunk(Track::you, 0.4, 0.02));
    EXPECT_EQ(statsCount(), 1u);
    clock.advance(100);
    feed(chunk(Track::them, 0.5, 0.02));
    EXPECT_EQ(statsCount(), 2u);
}

TEST_F(OnDeviceTranscriberTest, StreamsThatDieAreReopenedFiveTimesThenTheTrackIsDisabled) {
    testsupport::LogLines log;
    feed(chunk(Track::you, 0));
    settle();
    // Each round ends the current stream, then feeds a chunk, since a stream is reopened only when
    // audio arrives. Odd rounds end without an error and even ones with "boom", as both count as a
    // death. The sixth death exceeds the cap, so its chunk opens nothing.
    for (int i = 1; i <= 6; ++i) {
        if (i % 2)
            stream(i - 1)->onEnd(std::nullopt);
        else
            stream(i - 1)->onEnd(SpeechStreamError{"boom"});
        settle();
        feed(chunk(Track::you, i));
        settle();
    }
    const QStringList lines = diagnosticLines().filter("died");
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], "STT You: stream died mid-session (ended without error) — restarting (1/5)");
    EXPECT_EQ(lines[1], "STT You: stream died mid-session (error: boom) — restarting (2/5)");
    EXPECT_EQ(lines[4], "STT You: stream died mid-session (ended without error) — restarting (5/5)");
    EXPECT_EQ(lines[5], "STT You: stream died again (error: boom) — restart cap (5) reached, track disabled");
    EXPECT_EQ(log.count("STT", "You stream died mid-session (error: boom) — reopening on next audio (restart 2/5)"), 1);
    EXPECT_EQ(
        log.count("STT", "You stream died mid-session (error: boom) — restart cap reached, giving up on this track"),
        1);
    // The first stream and its five reopenings.
    EXPECT_EQ(model->opened().size(), 6u);  // none after the cap
    EXPECT_EQ(stream(0)->finishes(), 1);    // a died stream is finished
    EXPECT_EQ(stream(5)->finishes(), 0);    // the last one is dropped

    const SttStats s = transcriber->stats();
    // The death that hit the cap is counted too, hence 6 and not 5.
    EXPECT_EQ(s.you.restarts, 6);
    EXPECT_EQ(s.you.streamState, SttStreamState::failed);
    EXPECT_EQ(s.you.chunksReceived, 7);  // still counted
    EXPECT_EQ(SttHealth::warnings(s, clock.now()), QStringList{"You: transcription stopped"});
}

TEST_F(OnDeviceTranscriberTest, EndReportsOfOldStreamsOrAfterFinishChangeNothing) {
    feed(chunk(Track::them, 0));
    settle();
    auto first = stream(0);
    first->onEnd(std::nullopt);
    settle();
    // Without new audio the track stays in this state.
    EXPECT_EQ(transcriber->stats().them.streamState, SttStreamState::restarting);
    feed(chunk(Track::them, 1));
    settle();
    // An end report counts only when it comes from the track's current stream. Otherwise this late
    // one would kill the live second stream and use up another restart.
    first->onEnd(SpeechStreamError{"late"});  // the old stream again
    settle();
    EXPECT_EQ(transcriber->stats().them.restarts, 1);
    EXPECT_EQ(transcriber->stats().them.streamState, SttStreamState::live);

    transcriber->finish();
    settle();
    // After finish() an end is expected, so it neither counts as a restart nor moves the track out
    // of ended.
    stream(1)->onEnd(std::nullopt);
    settle();
    EXPECT_EQ(transcriber->stats().them.restarts, 1);
    EXPECT_EQ(transcriber->stats().them.streamState, SttStreamState::ended);
}

TEST_F(OnDeviceTranscriberTest, FinishWhileAStreamOpensFeedsItTheAcceptedAudioThenFinishesIt) {
    testsupport::LogLines log;
    // The fake delivers its only result while it is being finished, so the segment arrives only if
    // the late stream really is fed and finished.
    model->finishHook = [](FakeStream& s) { s.onResult(result({{0.5, 1.5, "first words", {}}})); };
    model->hold();
    feed(chunk(Track::you, 4.0));
    ASSERT_TRUE(model->waitForOpenCalls(1));
    feed(chunk(Track::you, 5.0, 0.5));
    transcriber->finish();
    feed(chunk(Track::you, 5.5));  // after the stop: not kept
    // The state is ended at once, although the open is still blocked.
    EXPECT_EQ(transcriber->stats().you.streamState, SttStreamState::ended);
    model->release();
    settle();

    ASSERT_EQ(model->opened().size(), 1u);
    EXPECT_EQ(stream(0)->appendCount(), 1u);
    // 1.0 + 0.5 s were accepted before the stop; the chunk at 5.5 s is missing. The result at 0.5
    // s then maps to 4.0 + 0.5 = 4500 ms.
    EXPECT_EQ(stream(0)->sampleCount(), 24000u);
    EXPECT_EQ(stream(0)->finishes(), 1);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "first words");
    EXPECT_EQ(segments[0].startMs, 4500);
    EXPECT_EQ(log.count("STT", "stream open for You after the stop (backlog 24000 samples)"), 1);
    EXPECT_TRUE(diagnosticLines().isEmpty());
    EXPECT_EQ(transcriber->stats().you.streamState, SttStreamState::ended);
    EXPECT_EQ(transcriber->stats().them.streamState, SttStreamState::idle);
}

TEST_F(OnDeviceTranscriberTest, DrainWaitsForEveryStreamsLastResults) {
    model->finishHook = [](FakeStream& s) {
        // Long enough that a drain which did not wait for the streams to finish would find no
        // segments.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s.onResult(result({{0, 1, "last words", {}}}));
        s.onEnd(std::nullopt);
    };
    feed(chunk(Track::you, 0));
    feed(chunk(Track::them, 0));
    settle();
    transcriber->finish();
    transcriber->waitUntilDrained();
    ASSERT_EQ(segments.size(), 2u);
    // The tracks are finished one after the other, you first, so the segments come in that order.
    EXPECT_EQ(segments[0].track, Track::you);
    EXPECT_EQ(segments[1].track, Track::them);
    EXPECT_EQ(transcriber->stats().you.restarts, 0);  // the closing ends are not deaths
}

TEST_F(OnDeviceTranscriberTest, AfterFinishChunksChangeNothing) {
    feed(chunk(Track::you, 0));
    settle();
    transcriber->finish();
    // The snapshot is compared as a whole: after finish() not even the chunk counters may move,
    // and the other track, which never had a stream, must not open one.
    const SttStats before = transcriber->stats();
    feed(chunk(Track::you, 1));
    feed(chunk(Track::them, 1));
    settle();
    EXPECT_EQ(transcriber->stats(), before);
    EXPECT_EQ(model->opened().size(), 1u);
    EXPECT_EQ(stream(0)->appendCount(), 1u);
}

TEST_F(OnDeviceTranscriberTest, NoModelFailsEachTrackAtItsFirstOpen) {
    testsupport::LogLines log;
    model->available = false;
    feed(chunk(Track::you, 0));
    settle();
    feed(chunk(Track::you, 1));
    feed(chunk(Track::them, 1));
    settle();
    // One attempt per track. The second chunk for you does not try again, unlike after a death,
    // where the next audio reopens the stream.
    EXPECT_EQ(model->openCount(), 2);
    EXPECT_EQ(diagnosticLines(), (QStringList{"STT You: stream open FAILED (model unavailable)",
                                              "STT Them: stream open FAILED (model unavailable)"}));
    EXPECT_EQ(log.count("STT", "stream open FAILED for You"), 1);
    const SttStats s = transcriber->stats();
    EXPECT_EQ(s.you.streamState, SttStreamState::failed);
    // A failed track goes on counting its chunks, which shows that audio still arrives.
    EXPECT_EQ(s.you.chunksReceived, 2);
    EXPECT_EQ(SttHealth::warnings(s, clock.now()),
              (QStringList{"You: transcription stopped", "Them: transcription stopped"}));
}

TEST_F(OnDeviceTranscriberTest, AReleasedTranscriberDropsLateResults) {
    feed(chunk(Track::you, 0));
    settle();
    // Keeps the stream alive beyond the transcriber, so its callbacks can still be called and must
    // find that their owner is gone.
    auto s = stream(0);
    transcriber.reset();
    s->onResult(result({{0, 1, "too late", {}}}));
    s->onEnd(std::nullopt);
    EXPECT_TRUE(segments.empty());
}

}  // namespace
