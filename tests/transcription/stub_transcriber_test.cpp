/*
 * Plays the stub's scripted demo on a virtual clock, so seconds of speech pass in one advance()
 * call. StubRun gathers the segments the demo hands to its callback, and the tests compare them
 * and the clock's pending timers, which tell whether the demo is still running. The last test also
 * needs Qt's event loop, because a finish() from another thread takes effect only when the main
 * thread processes events.
 */
#include "transcription/StubTranscriber.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

using namespace transcription;
using Track = sessions::Session::Track;
using Segment = sessions::Session::Segment;

namespace {
// The clock is declared before the stub built on it, so it is made first and destroyed last.
struct StubRun {
    core::VirtualClock clock;
    StubTranscriber stub{clock};
    std::vector<Segment> segments;
    void start() {
        stub.startDemo([this](const Segment& s) { segments.push_back(s); });
    }
};
}  // namespace

TEST(StubTranscriber, PlaysTheFourLinesEveryOneAndAHalfSecondsAndStops) {
    StubRun run;
    run.start();
    run.clock.advance(20000);
    ASSERT_EQ(run.segments.size(), 4u);
    // Line n starts at n * 1500 ms and lasts 1400: the second runs from 3000 to 4400, 100 ms
    // before the third.
    const std::int64_t starts[] = {1500, 3000, 4500, 6000};
    const std::int64_t ends[] = {2900, 4400, 5900, 7400};
    for (std::size_t i = 0; i < 4; ++i) {
        const Segment& s = run.segments[i];
        EXPECT_EQ(s.startMs, starts[i]) << i;
        EXPECT_EQ(s.endMs, ends[i]) << i;
        EXPECT_EQ(s.track, i % 2 ? Track::them : Track::you) << i;
        EXPECT_EQ(s.speaker, i % 2 ? "Them" : "You") << i;
        EXPECT_EQ(s.text, StubTranscriber::script()[i].second) << i;
        EXPECT_FALSE(s.words || s.speakerId || s.personId) << i;
    }
    EXPECT_EQ(run.segments[1].text, "Sounds good. The desktop app is capturing this locally.");
    EXPECT_EQ(run.segments[3].text, "And summaries still go through the language model.");
    EXPECT_NE(run.segments[0].id, run.segments[2].id);
    EXPECT_EQ(run.clock.pendingTimers(), 0u);  // the fifth tick ended the demo
}

TEST(StubTranscriber, StoppedAfterFourSecondsHasTwoLines) {
    StubRun run;
    run.start();
    // Past the ticks at 1500 and 3000, short of the one at 4500.
    run.clock.advance(4000);
    run.stub.finish();
    run.stub.finish();  // again: nothing left to stop
    run.clock.advance(20000);
    EXPECT_EQ(run.segments.size(), 2u);
    EXPECT_EQ(run.clock.pendingTimers(), 0u);
}

TEST(StubTranscriber, IgnoresAudio) {
    StubRun run;
    bool called = false;
    capture::AudioChunk chunk;
    chunk.pcm = QByteArray(3200, '\x10');
    run.stub.accept(chunk, [&](const Segment&) { called = true; });
    run.clock.advance(10000);
    run.stub.waitUntilDrained();
    EXPECT_FALSE(called);
    EXPECT_TRUE(run.segments.empty());
}

TEST(StubTranscriber, FinishFromAnotherThreadStopsOnTheMainThread) {
    StubRun run;
    run.start();
    run.clock.advance(1500);
    QThread* worker = QThread::create([&] { run.stub.finish(); });
    worker->start();
    worker->wait();
    delete worker;
    EXPECT_EQ(run.clock.pendingTimers(), 1u);  // not touched off the main thread
    // Runs the stop that the worker's finish() left for this thread.
    QCoreApplication::processEvents();
    EXPECT_EQ(run.clock.pendingTimers(), 0u);
    run.clock.advance(10000);
    EXPECT_EQ(run.segments.size(), 1u);
}
