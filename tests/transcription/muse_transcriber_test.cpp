// The cloud transcriber end to end: both tracks against the loopback relay,
// over real websockets, fed with chunk streams as the capture delivers them.
#include "MuseHarness.h"

using namespace transcription;
using namespace museharness;
using fakes::RelayAction;
using fakes::RelayScript;
using fakes::RelayTrigger;

namespace {

using MuseTranscriberTest = MuseHarness;

// The audio of a track is sent without gaps, so the relay's times count streamed audio and must be
// mapped back to session time. For "them", stream 0 to 2 s is session 10 to 12 s, and stream 2 to
// 3 s is session 50 to 51 s.
TEST_F(MuseTranscriberTest, BothTracksStreamAndComeBackAsSegments) {
    // The two connections may arrive in either order, so the script is chosen by the mode in the
    // handshake: DIARIZATION belongs to "them", the other one to "you".
    relay.setScriptChooser([](const QString& handshake) {
        RelayScript script;
        // The delay leaves time for the first feeds to run while the stream is still
        // unacknowledged, so that pending audio is exercised.
        script.on(RelayTrigger::afterHandshake(500), RelayAction::send(RelayScript::ack()));
        if (handshake.contains("DIARIZATION")) {
            // Turn 1 has no speechEnd, turn 2 has one, and turn 3 completes without a speechStart,
            // which covers three ways of timing a segment. The unreadable frame sits inside turn 2
            // to show that the events after it still count.
            for (const char* e :
                 {R"({"type":"speechStart","turnId":1,"audioProcessedMs":500})",
                  R"({"type":"speaker","label":"A","audioProcessedMs":500})",
                  R"({"type":"transcript","transcript":"hello","audioProcessedMs":900})",
                  R"({"type":"speechComplete","turnId":1,"transcript":"Hello there.","audioProcessedMs":1500})",
                  R"({"type":"speechStart","turnId":2,"audioProcessedMs":2200})",
                  R"({"type":"speaker","label":"B","audioProcessedMs":2200})",
                  R"({"type":"speechEnd","turnId":2,"audioProcessedMs":2800})", "not json at all",
                  R"({"type":"speechComplete","turnId":2,"transcript":"Later words.","audioProcessedMs":2900})",
                  R"({"type":"speechComplete","turnId":3,"transcript":"A says more.","audioProcessedMs":2950})"})
                script.on(RelayTrigger::afterEndStream(), RelayAction::send(event(e)));
        } else {
            // The spaces around the word are deliberate: the delivered segment must read "testing"
            // without them.
            script.on(RelayTrigger::afterEndStream(),
                      RelayAction::send(event(R"({"type":"transcript","transcript":" testing ","final":true,)"
                                              R"("audioProcessedMs":300})")));
        }
        script.on(RelayTrigger::afterEndStream(), RelayAction::close(1000));
        return script;
    });
    auto t = make();

    // "them": 2 s from session 10 s, then a jump to 50 s for 1 s. "you": 1.5 s from 10 s.
    const QByteArray themFirst = pcm(64000, 1), themSecond = pcm(32000, 2), you = pcm(48000, 3);
    auto themChunks = chunked(Track::them, themFirst, 10.0);
    // Chunk sizes that are not multiples of the 2560-byte frame force frames to be put together
    // across chunk borders, here also across the jump in time.
    for (auto c : chunked(Track::them, themSecond, 50.0, {4000, 3000})) themChunks.push_back(c);
    const auto youChunks = chunked(Track::you, you, 10.0, {3200});

    // The first half goes out before the acknowledgement and waits; the rest after it.
    const std::size_t half = themChunks.size() / 2;
    feed(*t, {themChunks.begin(), themChunks.begin() + std::ptrdiff_t(half)});
    feed(*t, {youChunks.begin(), youChunks.begin() + 5});
    ASSERT_TRUE(relay.waitForConnections(2));
    // One report for the whole transcriber, not one per track: the count is still 1 after both
    // streams have ended.
    ASSERT_TRUE(testsupport::waitUntil([&] { return locked(streamOpens) == 1; }));
    feed(*t, {themChunks.begin() + std::ptrdiff_t(half), themChunks.end()});
    feed(*t, {youChunks.begin() + 5, youChunks.end()});
    t->finish();
    // The chunk must not be counted either: chunksReceived is later compared with the size of
    // themChunks.
    t->accept(capture::AudioChunk{Track::them, pcm(3200, 9), 60.0}, collector());  // after finish: never sent
    drain(*t);

    const auto* them = relay.connectionWithHandshake("DIARIZATION");
    const auto* mine = relay.connectionWithHandshake("ENDPOINTING");
    ASSERT_TRUE(them && mine);
    // Compared as a whole string, so an added field, a changed value or another key order fails
    // here.
    EXPECT_EQ(them->handshake,
              R"({"audioEncoding":"PCM_16KHZ","authorization":{"accessToken":"Bearer vutro"},"emitAudioProgress":true,)"
              R"("mode":"DIARIZATION","model":"muse-voice-transcribe-1.0","partialMode":"CUMULATIVE"})");
    for (const auto* c : {them, mine}) {
        const QByteArray fed = c == them ? themFirst + themSecond : you;
        const QList<QByteArray> frames = c->binaries();
        ASSERT_FALSE(frames.isEmpty());
        // Only the last frame may be short. At 32000 bytes a second, 2560 bytes are 80 ms of
        // audio.
        for (qsizetype i = 0; i + 1 < frames.size(); ++i) ASSERT_EQ(frames[i].size(), 2560) << i;
        // "them" sends 96000 bytes, 37 whole frames and a rest of 1280. "you" sends 48000 bytes,
        // 18 frames and a rest of 1920. A total that divides evenly would end in a full frame.
        EXPECT_EQ(frames.back().size(), fed.size() % 2560 ? fed.size() % 2560 : 2560);
        EXPECT_EQ(frames.join(), fed);  // byte for byte, pending frames first
        // The end marker must follow the short last frame, or the relay would be told the stream
        // is over before it has all the audio.
        EXPECT_EQ(c->texts().last(), R"({"type":"endStream"})");
        EXPECT_FALSE(c->messages.last().binary);
        EXPECT_EQ(c->upgrade.values("authorization"), QList<QByteArray>{"Bearer tok"});
    }

    const auto farEnd = delivered(Track::them);
    const auto first = withText(farEnd, "Hello there.");
    const auto second = withText(farEnd, "Later words.");
    const auto third = withText(farEnd, "A says more.");
    const auto partial = withText(farEnd, "hello");
    ASSERT_TRUE(first && second && third && partial);
    EXPECT_EQ(partial->speaker, "Speaker 1");
    // The start comes from the turn's speechStart at 500 ms, not from the 900 ms on the partial
    // itself.
    EXPECT_EQ(partial->startMs, 10500);
    EXPECT_EQ(first->speaker, "Speaker 1");
    EXPECT_EQ(first->speakerId, 0);
    EXPECT_EQ(first->startMs, 10500);
    // Without a speechEnd, the time on speechComplete ends the turn: 10000 + 1500.
    EXPECT_EQ(first->endMs, 11500);
    EXPECT_EQ(second->speaker, "Speaker 2");
    EXPECT_EQ(second->speakerId, 1);
    EXPECT_EQ(second->startMs, 50200);  // after the jump: stream 2.2 s is session 50.2 s
    // Here speechEnd at 2800 ms sets the end, not the later speechComplete at 2900 ms: 48000 +
    // 2800.
    EXPECT_EQ(second->endMs, 50800);
    // The last label, B, is not carried over to a turn that was never opened, so the track's plain
    // name is used.
    EXPECT_EQ(third->speaker, "Them");  // turn 3 was never opened: it stands alone at its own time
    EXPECT_EQ(third->startMs, 50950);
    const auto microphone = delivered(Track::you);
    ASSERT_EQ(microphone.size(), 1u);
    EXPECT_EQ(microphone[0].text, "testing");
    EXPECT_EQ(microphone[0].speaker, "You");
    // No turn was opened on this track, so the result's own time is the start: 10000 + 300.
    EXPECT_EQ(microphone[0].startMs, 10300);

    EXPECT_EQ(locked(streamOpens), 1);
    const auto last = locked(stats).back();
    EXPECT_EQ(last.them.streamState, SttStreamState::ended);
    EXPECT_EQ(last.you.streamState, SttStreamState::ended);
    EXPECT_EQ(last.them.chunksReceived, qint64(themChunks.size()));
    EXPECT_EQ(last.you.segmentsConfirmed, 1);
    EXPECT_NEAR(last.you.audioSeconds, 1.5, 1e-9);
    const QStringList d = locked(diagnostics);
    EXPECT_TRUE(d.contains("Muse Them: connecting"));
    EXPECT_TRUE(d.contains("Muse You: stream open (session session-1)"));
    // An unreadable frame goes to the log once and is kept out of the diagnostics.
    EXPECT_EQ(log.count("STT", "Muse Them: unreadable frame not json at all"), 1);
    EXPECT_FALSE(d.join('\n').contains("unreadable"));
    // The handshake contains a token, so it must not be written to the log as it stands.
    EXPECT_EQ(log.countContaining("", "Bearer"), 0);
}

// Time comes from the harness clock, which moves only when the test advances it, so the 0.5 s
// throttle does not depend on how fast the test runs.
TEST_F(MuseTranscriberTest, AudioStatisticsAreThrottledAndResultsPublishAtOnce) {
    relay.setScript(RelayScript::standard());
    auto t = make();
    const auto chunks = chunked(Track::you, pcm(32000, 4), 0.0, {3200});
    auto published = [&] { return locked(stats).size(); };

    feed(*t, {chunks[0]});  // audio publishes (nothing before), then the stream state "opening"
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const auto s = locked(stats);
        return !s.empty() && s.back().you.streamState == SttStreamState::live;
    }));
    const std::size_t atLive = published();
    // The third publication is the change to live. State changes are not held back by the
    // throttle, since no time has passed on the clock.
    EXPECT_EQ(atLive, 3u);

    feed(*t, {chunks.begin() + 1, chunks.begin() + 6});
    // Six chunks are 19200 bytes, of which 7 whole frames (17920) can go out and 1280 wait for
    // more. Subtracting one frame gives a bound that holds whatever the framer keeps back.
    ASSERT_TRUE(testsupport::waitUntil([&] { return relay.connection(0).audioBytes >= 6 * 3200 - 2560; }));
    EXPECT_EQ(published(), atLive);  // within 0.5 s of the last publication

    clock.advance(500);
    feed(*t, {chunks[6]});
    ASSERT_TRUE(testsupport::waitUntil([&] { return published() == atLive + 1; }));
    // The chunks fed during the quiet period were counted all along, so this one publication
    // catches up from 1 to 7.
    EXPECT_EQ(locked(stats).back().you.chunksReceived, 7);

    // The clock has not moved since the last publication, so audio would still be throttled here,
    // but a result is published at once.
    relay.sendToAll(event(R"({"type":"transcript","transcript":"now","audioProcessedMs":100})"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return published() == atLive + 2; }));
    const auto s = locked(stats).back().you;
    EXPECT_EQ(s.resultsReceived, 1);
    EXPECT_EQ(s.segmentsConfirmed, 0);  // provisional
    EXPECT_TRUE(s.lastResultAt.has_value());
    EXPECT_GT(s.level, 0.0f);
    t->finish();
    drain(*t);
}

TEST_F(MuseTranscriberTest, PendingAudioIsTrimmedFromTheFrontAndTimesStillMatch) {
    relay.setScript(RelayScript::standard(-1));  // acknowledged only when the test says so
    MuseTranscriber::Options options;
    // One second is 32000 bytes. Twelve frames (30720) fit and a thirteenth would make 33280, so
    // the oldest frames are dropped whole.
    options.maxPendingSeconds = 1;
    auto t = make(options);
    const QByteArray audio = pcm(96000, 5);  // 3 s from session 5 s
    feed(*t, chunked(Track::you, audio, 5.0));
    ASSERT_TRUE(relay.waitForConnections(1));
    // The acknowledgement below goes only to connections that exist, so the handshake must have
    // arrived first.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !relay.connection(0).handshake.isEmpty(); }));
    // A pause in which audio sent too early would show up. Nothing may go out before the
    // acknowledgement.
    testsupport::waitUntil([] { return false; }, 100);
    EXPECT_TRUE(relay.connection(0).binaries().isEmpty());

    relay.sendToAll(RelayScript::ack());
    // 37 whole frames were cut; only the latest 12 (30720 bytes, at most 1 s) were kept.
    ASSERT_TRUE(testsupport::waitUntil([&] { return relay.connection(0).audioBytes >= 30720; }));
    relay.sendToAll(event(R"({"type":"speechComplete","turnId":1,"transcript":"kept","audioProcessedMs":100})"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !delivered(Track::you).empty(); }));
    // Of 37 whole frames the first 25 are gone, and 25 x 2560 is 64000 bytes, the offset at which
    // the kept audio begins.
    EXPECT_EQ(relay.connection(0).binaries().join(), audio.mid(64000, 30720));
    // 2 s were dropped, so stream 0.1 s is 2.1 s into the captured audio: session 7.1 s.
    EXPECT_EQ(delivered(Track::you)[0].startMs, 7100);

    t->finish();
    drain(*t);
    // The last 1280 bytes never filled a frame, so they were not part of the trimming and go out
    // only on finish().
    EXPECT_EQ(relay.connection(0).binaries().join(), audio.mid(64000));  // then the remainder
}

// The relay sends a partial and then never closes, so drain can only end by its timeout. The open
// turn must then be kept as a segment, not lost.
TEST_F(MuseTranscriberTest, DrainGivesUpAfterItsTimeoutAndKeepsTheOpenTurns) {
    RelayScript script;
    script.on(RelayTrigger::afterHandshake(), RelayAction::send(RelayScript::ack()))
        .on(RelayTrigger::afterAudio(2560),
            RelayAction::send(event(R"({"type":"transcript","transcript":"unfinished","audioProcessedMs":400})")));
    relay.setScript(script);  // never closes
    MuseTranscriber::Options options;
    options.drainTimeout = 1;
    auto t = make(options);
    feed(*t, chunked(Track::them, pcm(16000, 6), 2.0));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !delivered(Track::them).empty(); }));  // the partial
    t->finish();
    const double waited = drain(*t);
    // Slightly under the one-second timeout, to tolerate timer and measuring differences.
    EXPECT_GE(waited, 0.9);

    const auto farEnd = delivered(Track::them);
    ASSERT_EQ(farEnd.size(), 2u);
    EXPECT_EQ(farEnd[1].text, "unfinished");
    EXPECT_EQ(farEnd[1].startMs, 2400);
    // The partial's 400 ms is the only time known for this turn, so start and end are both 2000 +
    // 400.
    EXPECT_EQ(farEnd[1].endMs, 2400);
    // The kept text is delivered as a new segment with its own id, not under the id of the
    // partial.
    EXPECT_NE(farEnd[1].id, farEnd[0].id);
    const QString abandon =
        QStringLiteral("Muse: final results did not arrive within 1 s — kept the last partial text instead");
    EXPECT_EQ(locked(diagnostics).count(abandon), 1);
    EXPECT_EQ(log.count("STT", abandon), 1);
    const auto h = locked(hypotheses);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].first, Track::them);
    // The only hypothesis reported is an empty one for the track with the open turn.
    EXPECT_TRUE(h[0].second.isEmpty());
    ASSERT_TRUE(testsupport::waitUntil([&] { return relay.connection(0).closed; }));
    // Giving up also closes the connection from this side with going away, so it is not left open
    // on the relay.
    EXPECT_EQ(relay.connection(0).clientCloseCode, 1001);
}

TEST_F(MuseTranscriberTest, AFailedConnectionIsFlushedAndRetriedWithItsUnsentAudio) {
    // Tells the first connection, which fails, from the retry. The chooser holds it by reference,
    // so it must stay alive as long as the relay may call the chooser.
    int opened = 0;
    relay.setScriptChooser([&opened](const QString&) {
        RelayScript script;
        script.on(RelayTrigger::afterHandshake(), RelayAction::send(RelayScript::ack()));
        if (opened++ == 0) {
            for (const char* e : {R"({"type":"speaker","label":"A"})",
                                  R"({"type":"transcript","transcript":"cut short","audioProcessedMs":200})"})
                script.on(RelayTrigger::afterAudio(2560), RelayAction::send(event(e)));
            script.on(RelayTrigger::afterAudio(2560), RelayAction::close(1011, QStringLiteral("boom")));
        } else {
            // B comes before A on purpose: numbering that started afresh with the new connection
            // would make B "Speaker 1".
            for (const char* e :
                 {R"({"type":"speaker","label":"B"})", R"({"type":"transcript","transcript":"B first","final":true})",
                  R"({"type":"speaker","label":"A"})", R"({"type":"transcript","transcript":"A again","final":true})"})
                script.on(RelayTrigger::afterAudio(2560), RelayAction::send(event(e)));
            script.on(RelayTrigger::afterEndStream(), RelayAction::close(1000));
        }
        return script;
    });
    auto t = make();
    // 3200 bytes are one full frame, which sets off the failure, and 640 bytes that are still
    // waiting in the framer.
    const QByteArray first = pcm(3200, 8);
    feed(*t, chunked(Track::them, first, 1.0));
    ASSERT_TRUE(testsupport::waitUntil([&] { return delivered(Track::them).size() >= 2; }));
    // The open turn came back twice: live, then flushed as final when the connection closed.
    auto farEnd = delivered(Track::them);
    EXPECT_EQ(farEnd[1].text, "cut short");
    EXPECT_EQ(farEnd[1].speaker, "Speaker 1");
    // The flushed turn keeps the time of its partial: 1000 + 200.
    EXPECT_EQ(farEnd[1].startMs, 1200);
    // The framer's rest never went out: the retry starts with it.
    ASSERT_TRUE(waitFor("Muse Them: stream failed (1011: boom) — retrying (1/3)"));
    ASSERT_TRUE(relay.waitForConnections(2));

    // Continues where the first 0.1 s ended. With the 640 bytes left over, this makes 3840, enough
    // for the one frame that triggers the second script.
    feed(*t, chunked(Track::them, pcm(3200, 9), 1.1));
    ASSERT_TRUE(testsupport::waitUntil([&] { return delivered(Track::them).size() >= 4; }));
    EXPECT_EQ(relay.connectionCount(), 2);
    farEnd = delivered(Track::them);
    EXPECT_EQ(farEnd[2].speaker, "Speaker 2");  // a new letter takes the track's next number
    EXPECT_EQ(farEnd[3].speaker, "Speaker 1");  // the closed connection's letters carried over
    t->finish();
    drain(*t);
    // Only the unsent rest is carried over. The frame that went out on the failed connection is
    // not sent again.
    EXPECT_EQ(relay.connection(1).binaries().join().left(640), first.right(640));
}

// Connections are opened by a track's first audio, not when the transcriber is made, so a silent
// track stays idle and finish() and drain have nothing to wait for there.
TEST_F(MuseTranscriberTest, ATrackThatNeverHadAudioGetsNoConnection) {
    relay.setScript(RelayScript::standard());
    auto t = make();
    feed(*t, chunked(Track::you, pcm(6400, 7), 0.0));
    t->finish();
    drain(*t);
    EXPECT_EQ(relay.upgradeCount(), 1);
    EXPECT_EQ(relay.connection(0).handshake.contains("ENDPOINTING"), true);
    EXPECT_EQ(locked(stats).back().them.streamState, SttStreamState::idle);
}

}  // namespace
