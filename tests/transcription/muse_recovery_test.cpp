// What a closed cloud connection means: an end, a reconnect that resends and
// re-hears audio, a counted failure, or the move of that track alone to the
// fallback engine with the audio the cloud did not cover.
#include "MuseHarness.h"

using namespace museharness;
using fakes::RelayAction;
using fakes::RelayPolicy;
using fakes::RelayScript;
using fakes::RelayTrigger;
using transcription::SttStreamState;

namespace {

// Whole frames leave nothing waiting in the framer, so the tests can compare the relay's byte
// count with exactly what was fed. A frame is 2,560 bytes, or 0.08 s.
constexpr qsizetype kChunkBytes = 25600;  // 0.8 s: ten whole frames

// The close comes without an acknowledgement, so every connection that gets this script fails
// before its stream opens.
RelayScript closingAfterHandshake(int code, const QString& reason) {
    RelayScript script;
    script.on(RelayTrigger::afterHandshake(), RelayAction::close(code, reason));
    return script;
}

// Acknowledges and then stays silent, with no transcript, progress or close of its own. A test
// adds further steps or drives the connection by hand when it needs to choose the moment.
RelayScript ackOnly() {
    RelayScript script;
    script.on(RelayTrigger::afterHandshake(), RelayAction::send(RelayScript::ack()));
    return script;
}

// Holds the transcriber under test, so the helpers can feed it. Tests that loop over cases reset
// it after each one, while the relay and the recorded diagnostics live on and have to be cleared
// or counted from a base.
class MuseRecoveryTest : public MuseHarness {
protected:
    // The transcriber takes over the fallback, so the plain pointer is read before the move. It is
    // only for looking at what the fallback received, and must not be used after `t` is reset.
    RecordingTranscriber* withFallback(MuseTranscriber::Options options = {}) {
        auto fallback = std::make_unique<RecordingTranscriber>();
        RecordingTranscriber* raw = fallback.get();
        t = make(options, std::move(fallback));
        return raw;
    }
    // The first chunk opens the connection, and the rest follows once the stream is open. `chunks`
    // must not be empty, and `diagnostics` must hold no "stream open" line from an earlier case,
    // or the wait would end at once.
    void ackFirst(const std::vector<capture::AudioChunk>& chunks) {
        feed(*t, {chunks.front()});
        ASSERT_TRUE(testsupport::waitUntil([&] { return countContaining("stream open") >= 1; }));
        feed(*t, {chunks.begin() + 1, chunks.end()});
    }
    // The relay has received this much on connection `index` (a close drops what is still in flight).
    void received(int index, qsizetype bytes) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return relay.connection(index).audioBytes == bytes; }));
    }

    std::unique_ptr<MuseTranscriber> t;
};

// A refusal is final: one upgrade, no retry and no restart counted. The audio fed before the
// refusal has to wait somewhere, because the fallback must get it ahead of the chunks that follow.
TEST_F(MuseRecoveryTest, ARefusalFallsBackAtOnceWithTheAudioTheCloudNeverGot) {
    relay.setPolicy(RelayPolicy::refuse(403));
    RecordingTranscriber* fallback = withFallback();
    const QByteArray audio = pcm(48000, 1);
    const auto chunks = chunked(Track::you, audio, 4.0);
    feed(*t, {chunks.begin(), chunks.begin() + 5});
    ASSERT_TRUE(waitFor("Muse You: Muse refused the stream (1008: HTTP 403) — transcribing on this computer for "
                        "the rest of this note"));
    feed(*t, {chunks.begin() + 5, chunks.end()});
    t->finish();
    drain(*t);
    EXPECT_EQ(fallback->bytes(), audio);  // pending audio first, then every later chunk
    EXPECT_DOUBLE_EQ(fallback->chunks().front().timestamp, 4.0);
    EXPECT_EQ(locked(fallbacks), std::vector<Track>{Track::you});
    EXPECT_EQ(relay.upgradeCount(), 1);
    // The track still counts as live, since the fallback carries on with it.
    EXPECT_EQ(lastStats().you.streamState, SttStreamState::live);
    EXPECT_EQ(lastStats().you.restarts, 0);
    const auto h = locked(hypotheses);
    ASSERT_FALSE(h.empty());
    // The last hypothesis is empty, so no partial text from the cloud is left standing after the
    // move.
    EXPECT_TRUE(h.back().second.isEmpty());
}

TEST_F(MuseRecoveryTest, WithoutAFallbackTheRefusedTrackIsOffAndTheOtherKeepsStreaming) {
    // The handshake tells the tracks apart: only the far end asks for DIARIZATION. The microphone
    // gets a well-behaved relay, while the far end gets an error and then a 1011 close, a code
    // that would lead to a retry without the error.
    relay.setScriptChooser([](const QString& handshake) {
        if (!handshake.contains("DIARIZATION")) return RelayScript::standard();
        RelayScript script;
        script
            .on(RelayTrigger::afterHandshake(),
                RelayAction::send(event(R"({"type":"error","message":"key revoked","errorCode":"auth"})")))
            .on(RelayTrigger::afterHandshake(), RelayAction::close(1011, QStringLiteral("bye")));
        return script;
    });
    t = make();
    const QByteArray mine = pcm(96000, 2);
    const auto you = chunked(Track::you, mine, 0.0, {kChunkBytes / 2});
    feed(*t, {you.front()});
    feed(*t, chunked(Track::them, pcm(6400, 3), 0.0));
    // Never acknowledged, with a server error: a refusal, whatever the close code.
    ASSERT_TRUE(waitFor("Muse Them: Muse refused the stream (auth: key revoked) — no fallback, this track is off"));
    feed(*t, chunked(Track::them, pcm(6400, 4), 0.4));  // dropped
    feed(*t, {you.begin() + 1, you.end()});
    t->finish();
    drain(*t);
    // Looked up by handshake, because the order in which the two tracks connect is not something
    // to rely on.
    const auto* microphone = relay.connectionWithHandshake("ENDPOINTING");
    ASSERT_NE(microphone, nullptr);
    EXPECT_EQ(microphone->binaries().join(), mine);
    // One upgrade for each track: the far-end chunk fed after the refusal opened no new
    // connection.
    EXPECT_EQ(relay.upgradeCount(), 2);
    const auto s = lastStats();
    EXPECT_EQ(s.them.streamState, SttStreamState::failed);
    EXPECT_EQ(s.you.streamState, SttStreamState::ended);
    EXPECT_TRUE(locked(fallbacks).empty());
}

// The third failure in a row triggers the move, so a plain run shows two retries and three
// connections. When the second connection delivers a transcript, its own failure counts as the
// first again: 1/3, 1/3, 2/3, then the move on the fourth connection.
TEST_F(MuseRecoveryTest, ThreeFailuresInARowFallBackAndATranscriptStartsTheCountAgain) {
    struct Case {
        const char* name;
        std::function<void(fakes::FakeMuseRelay&)> setUp;
        QString reason;
        int transcriptOn;  // the connection that delivers a transcript before it fails (-1: none)
        QStringList retries;
    };
    const std::vector<Case> cases{
        {"closed before the acknowledgement",
         [](fakes::FakeMuseRelay& r) { r.setScript(closingAfterHandshake(1011, QStringLiteral("boom"))); },
         "1011: boom",
         -1,
         {"1/3", "2/3"}},
        {"overloaded relay",
         [](fakes::FakeMuseRelay& r) { r.setPolicy(RelayPolicy::refuse(502)); },
         "1013: HTTP 502",
         -1,
         {"1/3", "2/3"}},
        {"a transcript in between",
         [](fakes::FakeMuseRelay& r) {
             // The counter sits behind a shared pointer so that the chooser can change it from a
             // const call and any copies of the chooser share one count. It reads 1 on the second
             // connection, the one that sends the transcript.
             r.setScriptChooser([opened = std::make_shared<int>(0)](const QString&) {
                 RelayScript script;
                 if ((*opened)++ == 1)
                     script.on(RelayTrigger::afterHandshake(),
                               RelayAction::send(event(R"({"type":"transcript","transcript":"a word"})")));
                 script.on(RelayTrigger::afterHandshake(), RelayAction::close(1011, QStringLiteral("boom")));
                 return script;
             });
         },
         "1011: boom",
         1,
         {"1/3", "1/3", "2/3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        diagnostics.clear();
        // The relay is shared by all cases, and the refusal set by the overloaded case would
        // otherwise reach the next one, whose script needs accepted connections.
        relay.setPolicy(RelayPolicy::accept());
        c.setUp(relay);
        const int upgradesBefore = relay.upgradeCount();
        RecordingTranscriber* fallback = withFallback();
        const QByteArray audio = pcm(8000, 5);  // a quarter second: three whole frames and a rest
        feed(*t, chunked(Track::you, audio, 7.0, {8000}));
        const QString fell = "Muse You: Muse failed 3 times in a row (" + c.reason +
                             ") — transcribing on this computer for the rest of this note";
        ASSERT_TRUE(waitFor(fell));
        // A retry line has two bracketed parts, the reason and the count. Taking everything after
        // the second "(" and dropping the last character turns "(1011: boom) — retrying (1/3)"
        // into "1/3".
        QStringList retries;
        for (const QString& d : locked(diagnostics))
            if (d.startsWith("Muse You: stream failed (" + c.reason + ") — retrying ("))
                retries.append(d.section('(', 2).chopped(1));
        EXPECT_EQ(retries, c.retries);
        // Every retry opens one connection, and the first attempt adds one more. Counting from
        // `upgradesBefore` leaves out the earlier cases.
        EXPECT_EQ(relay.upgradeCount() - upgradesBefore, c.retries.size() + 1);
        // The final failure counts as a restart too, although it leads to the fallback and not to
        // a retry.
        EXPECT_EQ(lastStats().you.restarts, c.retries.size() + 1);
        // The hand-over reaches the fallback's thread after the line that announces it.
        ASSERT_TRUE(testsupport::waitUntil([&] { return fallback->bytes().size() >= audio.size(); }));
        EXPECT_EQ(fallback->bytes(), audio);  // resent to every retry, then handed over whole
        EXPECT_DOUBLE_EQ(fallback->chunks().front().timestamp, 7.0);
        EXPECT_EQ(locked(fallbacks).size(), 1u);
        t->finish();
        drain(*t);
        t.reset();
        // The list would otherwise grow from case to case, and the check for exactly one move
        // would fail in the second.
        fallbacks.clear();
    }
}

// Both cases end with the same close code, so only the connection's age decides. The limit is
// inclusive: 29,000 ms is a counted failure, 30,000 ms an ordinary reconnect.
TEST_F(MuseRecoveryTest, AConnectionThatLivedThirtySecondsReconnectsWithoutCounting) {
    struct Case {
        std::int64_t livedMs;
        QString message;
        int restarts;
    };
    for (const Case& c : std::vector<Case>{{29000, "Muse You: stream failed (1011: gone) — retrying (1/3)", 1},
                                           {30000, "Muse You: stream closed (1011: gone) — reconnecting", 0}}) {
        SCOPED_TRACE(c.livedMs);
        diagnostics.clear();
        relay.setScript(RelayScript::standard());
        // Connections from the earlier case stay in the relay's list, so this case's first one has
        // index `base` and its second `base + 1`.
        const int base = relay.connectionCount();
        t = make();
        const QByteArray audio = pcm(3 * kChunkBytes, 6);
        const auto chunks = chunked(Track::you, audio, 0.0, {kChunkBytes});
        ackFirst({chunks.begin(), chunks.begin() + 2});
        // The close must find nothing in flight. Otherwise part of the two chunks could be lost or
        // resent, and the split checked below would no longer be exact.
        received(base, 2 * kChunkBytes);
        // Age is measured on the test's clock, so the thirty seconds pass without waiting.
        clock.advance(c.livedMs);
        relay.closeConnection(base, 1011, QStringLiteral("gone"));
        ASSERT_TRUE(waitFor(c.message));
        EXPECT_EQ(lastStats().you.restarts, c.restarts);
        EXPECT_EQ(lastStats().you.streamState, SttStreamState::restarting);
        // Everything had been sent: no connection until the next chunk, which opens one with just that chunk.
        testsupport::waitUntil([] { return false; }, 100);
        EXPECT_EQ(relay.upgradeCount(), base + 1);
        feed(*t, {chunks[2]});
        ASSERT_TRUE(relay.waitForConnections(base + 2));
        t->finish();
        drain(*t);
        EXPECT_EQ(relay.connection(base).binaries().join(), audio.left(2 * kChunkBytes));
        // Together with the line above, this shows that the third chunk went only to the new
        // connection and that nothing was sent twice.
        EXPECT_EQ(relay.connection(base + 1).binaries().join(), audio.mid(2 * kChunkBytes));
        EXPECT_EQ(lastStats().you.streamState, SttStreamState::ended);
        t.reset();
    }
}

// The same 1011 that counts as a failure during a recording is an ordinary end once the end of the
// stream has been sent: the track ends, with no retry and no second connection.
TEST_F(MuseRecoveryTest, ACloseAfterFinishEndsTheTrack) {
    RelayScript script = ackOnly();
    script.on(RelayTrigger::afterEndStream(), RelayAction::close(1011, QStringLiteral("late")));
    relay.setScript(script);
    t = make();
    ackFirst(chunked(Track::them, pcm(3 * kChunkBytes, 7), 0.0, {kChunkBytes}));
    t->finish();
    drain(*t);
    EXPECT_EQ(relay.upgradeCount(), 1);
    EXPECT_EQ(lastStats().them.streamState, SttStreamState::ended);
    EXPECT_EQ(countContaining("retrying") + countContaining("reconnecting"), 0);
}

// The new session starts `reconnectOverlap` before the covered point, but no more than `maxResend`
// before the newest audio and not before the oldest kept audio. Speech that both sessions label in
// that stretch links the new letters to the established speaker numbers.
TEST_F(MuseRecoveryTest, AReconnectedFarEndReHearsTheLastStretchAndKeepsItsSpeakers) {
    struct Case {
        const char* name;
        double reconnectOverlap;
        double maxResend;
        int chunks;  // of 0.8 s, from session 0
        std::int64_t coveredMs;
        double reHeardFrom;   // session seconds
        const char* seconds;  // as the message prints them
    };
    // The first case has 80 s of audio covered to 50 s: 20 s back is 30 s, which leaves 50 s to
    // hear. In the second, 50 s back would be 0 s, but 60 s before the end is 20 s, and the later
    // start wins. In the third, 20 s before 10 s falls before the recording, so all 16 s are heard
    // from 0.
    const std::vector<Case> cases{
        {"20 s before the covered point", 20, 60, 100, 50000, 30.0, "50"},
        {"at most 60 s", 50, 60, 100, 50000, 20.0, "60"},
        {"no further back than the kept audio", 20, 60, 20, 10000, 0.0, "16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        diagnostics.clear();
        segments.clear();
        const int o = relay.connectionCount(), n = o + 1;
        // The count already includes the connection being set up, so it equals `n + 1` exactly for
        // the new session. `n` is captured by value because the relay keeps the chooser after this
        // pass of the loop.
        relay.setScriptChooser([&relay = relay, n](const QString&) {
            return relay.connectionCount() == n + 1 ? RelayScript::standard() : ackOnly();
        });
        MuseTranscriber::Options options;
        options.reconnectOverlap = c.reconnectOverlap;
        options.maxResend = c.maxResend;
        t = make(options);
        const QByteArray audio = pcm(c.chunks * kChunkBytes, 8);
        const double end = c.chunks * 0.8;
        // The old session only acknowledges and reports what the test says, so the covered point
        // is set by hand below.
        ackFirst(chunked(Track::them, audio, 0.0, {kChunkBytes}));
        // B speaks in the stretch to re-hear; A long before.
        const std::int64_t bStart = c.coveredMs - 8000, bEnd = c.coveredMs - 3000;
        say(o, turn(1, "A", 0, 1000, "a early") + turn(2, "B", bStart, bEnd, "b talks") +
                   QStringList{progress(c.coveredMs)});
        // All audio must have arrived before the close; the stretch to resend is then decided by
        // the covered point and the limits, not by what was still on its way.
        received(o, audio.size());
        relay.closeConnection(o, 1011, QStringLiteral("gone"));
        ASSERT_TRUE(waitFor(QStringLiteral("Muse Them: the new session re-hears the last %1 s so speakers can be "
                                           "matched across")
                                .arg(c.seconds)));
        ASSERT_TRUE(relay.waitForConnections(n + 1));
        const qsizetype expected = slice(audio, c.reHeardFrom, end).size();
        ASSERT_TRUE(testsupport::waitUntil([&] { return relay.connection(n).audioBytes == expected; }));
        EXPECT_EQ(relay.connection(n).binaries().join(), slice(audio, c.reHeardFrom, end));

        // The new session calls B "Q" while re-hearing; the handover gives Q B's number.
        const auto newMs = [&](std::int64_t sessionMs) { return sessionMs - std::int64_t(c.reHeardFrom * 1000); };
        say(n, turn(1, "Q", newMs(bStart), newMs(bEnd), "b heard again") + QStringList{progress(newMs(c.coveredMs))} +
                   turn(2, "Q", newMs(c.coveredMs + 1000), newMs(c.coveredMs + 3000), "b after the gap"));
        EXPECT_TRUE(saw("Muse Them: matched 1 of 1 speaker across the reconnect by their shared speech"));
        const auto farEnd = delivered(Track::them);
        EXPECT_FALSE(withText(farEnd, "b heard again"));  // the old session delivered it
        const auto after = withText(farEnd, "b after the gap");
        ASSERT_TRUE(after);
        EXPECT_EQ(after->speaker, withText(farEnd, "b talks")->speaker);
        // The new session's time is shifted back to recording time: in the first case it reports
        // 21,000 ms, and the segment starts at 51,000 ms.
        EXPECT_EQ(after->startMs, c.coveredMs + 1000);
        t->finish();
        drain(*t);
        t.reset();
    }
}

// Re-hearing is worthwhile only if the stretch holds speech with a known speaker. Here it holds
// none, so the new session starts with the bytes that had not yet filled a frame, and the old
// letters keep their numbers.
TEST_F(MuseRecoveryTest, WithoutLabelledSpeechToReHearOnlyTheUnsentAudioIsResent) {
    int opened = 0;
    relay.setScriptChooser([&opened](const QString&) { return opened++ == 0 ? ackOnly() : RelayScript::standard(); });
    t = make();
    // 32 s in whole frames, then 0.1 s that leaves 640 bytes in the framer.
    const QByteArray audio = pcm(40 * kChunkBytes + 3200 + 3200, 9);
    auto chunks = chunked(Track::them, audio.left(40 * kChunkBytes), 0.0, {kChunkBytes});
    chunks.push_back(capture::AudioChunk{Track::them, audio.mid(40 * kChunkBytes, 3200), 32.0});
    ackFirst(chunks);
    // The stretch to re-hear starts at 10 s; A spoke before it.
    say(0, turn(1, "A", 1000, 3000, "long ago") + QStringList{progress(30000)});
    // The last 3,200 bytes make one frame of 2,560 and leave 640 unsent. Those 640 bytes are the
    // final 0.02 s before 32.1 s, so the new stream starts at 32.08 s.
    received(0, 40 * kChunkBytes + 2560);
    relay.closeConnection(0, 1011, QStringLiteral("gone"));
    ASSERT_TRUE(waitFor("Muse Them: no recent labelled audio to re-hear; speaker letters carried over as they were "
                        "(speaker numbers may not match)"));
    ASSERT_TRUE(relay.waitForConnections(2));
    feed(*t, {capture::AudioChunk{Track::them, audio.right(3200), 32.1}});
    // The 640 unsent bytes and the new 3,200 make 3,840, which is one whole frame and 1,280 bytes
    // that stay in the framer until the finish.
    ASSERT_TRUE(testsupport::waitUntil([&] { return relay.connection(1).audioBytes == 2560; }));
    EXPECT_EQ(countContaining("re-hears"), 0);
    // At 100 ms into the new stream, which starts at 32,080 ms, the turn falls at 32,180 ms of the
    // recording.
    say(1, turn(1, "A", 100, 150, "a again"));
    EXPECT_EQ(withText(delivered(Track::them), "a again")->speaker, "Speaker 1");  // the letter carried over
    EXPECT_EQ(withText(delivered(Track::them), "a again")->startMs, 32180);  // stream 0 is the unsent rest at 32.08 s
    t->finish();
    drain(*t);
    // No gap and nothing twice: the old connection's audio, then the unsent rest and the new chunk.
    EXPECT_EQ(relay.connection(0).binaries().join() + relay.connection(1).binaries().join(), audio);
}

// Connections that take audio and fail before a transcript lose none of it:
// the fallback hears it from the point the service last reported on.
TEST_F(MuseRecoveryTest, AudioSentOverConnectionsThatFailedReachesTheFallback) {
    struct Case {
        Track track;
        std::int64_t progressMs;  // what the first connection reports before it fails (-1: nothing)
        double from;              // session seconds the fallback hears from
    };
    // Without a report, the fallback hears everything from the start at 4.0 s. A report of 600 ms
    // moves that to 4.6 s, and the later connections, which report nothing, do not move it again.
    for (const Case& c : std::vector<Case>{
             {Track::you, -1, 4.0}, {Track::them, -1, 4.0}, {Track::you, 600, 4.6}, {Track::them, 600, 4.6}}) {
        SCOPED_TRACE(testing::Message() << (c.track == Track::you ? "you" : "them") << " " << c.progressMs);
        diagnostics.clear();
        // `base` is read when the chooser is made, before this case connects, so `base + 1` marks
        // its first connection. Only that one may report progress.
        relay.setScriptChooser([&relay = relay, base = relay.connectionCount(), c](const QString&) {
            RelayScript script = ackOnly();
            if (relay.connectionCount() == base + 1 && c.progressMs >= 0)
                script.on(RelayTrigger::afterAudio(kChunkBytes), RelayAction::send(progress(c.progressMs)));
            // Added after the progress on the same trigger, so the report goes out before the
            // connection closes.
            script.on(RelayTrigger::afterAudio(kChunkBytes), RelayAction::close(1011, QStringLiteral("boom")));
            return script;
        });
        RecordingTranscriber* fallback = withFallback();
        const QByteArray audio = pcm(4 * kChunkBytes, 11);
        const auto chunks = chunked(c.track, audio, 4.0, {kChunkBytes});
        const QString label = c.track == Track::you ? "You" : "Them";
        // Each connection takes one chunk whole and fails; everything had been sent.
        for (const char* step :
             {"stream failed (1011: boom) — retrying (1/3)", "stream failed (1011: boom) — retrying (2/3)",
              "Muse failed 3 times in a row (1011: boom) — transcribing on this computer"}) {
            // The number of streams opened so far picks the chunk: 0 before the first connection,
            // then 1 and 2. Each chunk is new audio and opens the next connection, since there is
            // nothing unsent left to open one by itself.
            feed(*t, {chunks[std::size_t(countContaining("Muse " + label + ": stream open"))]});
            ASSERT_TRUE(testsupport::waitUntil([&] { return countContaining("Muse " + label + ": " + step) == 1; }))
                << step;
        }
        // By now the track has moved, so this chunk goes to the fallback and must follow the
        // earlier audio without a gap.
        feed(*t, {chunks[3]});
        t->finish();
        drain(*t);
        // `slice` counts from the start of the audio, which lies at 4.0 s of the recording. Four
        // chunks are 3.2 s, so a start at 4.6 s leaves out the first 0.6 s, or 19,200 bytes.
        EXPECT_EQ(fallback->bytes(), slice(audio, c.from - 4.0, 3.2));
        ASSERT_FALSE(fallback->chunks().empty());
        EXPECT_DOUBLE_EQ(fallback->chunks().front().timestamp, c.from);
        t.reset();
    }
}

// Code 1008 is a refusal even on a stream that was acknowledged and is running, so the track moves
// at once without retries. The cloud got 10.4 s but reported only 6 s, so the fallback hears the
// 4.4 s in between again and then the last 1.6 s.
TEST_F(MuseRecoveryTest, TheFallbackGetsTheFarEndAudioFromTheCoveredPointOn) {
    relay.setScript(ackOnly());
    RecordingTranscriber* fallback = withFallback();
    const QByteArray audio = pcm(15 * kChunkBytes, 10);  // 12 s
    const auto chunks = chunked(Track::them, audio, 0.0, {kChunkBytes});
    ackFirst({chunks.begin(), chunks.begin() + 13});  // 10.4 s
    say(0, {progress(6000)});
    received(0, 13 * kChunkBytes);
    relay.closeConnection(0, 1008, QStringLiteral("policy"));
    ASSERT_TRUE(waitFor("Muse Them: Muse refused the stream (1008: policy) — transcribing on this computer for the "
                        "rest of this note"));
    feed(*t, {chunks.begin() + 13, chunks.end()});
    t->finish();
    drain(*t);
    // The cloud got every chunk fed before the close and none of those fed after the move.
    EXPECT_EQ(relay.connection(0).binaries().join(), audio.left(13 * kChunkBytes));
    EXPECT_EQ(fallback->bytes(), slice(audio, 6.0, 12.0));  // overlapping what the cloud got, no gap
    EXPECT_DOUBLE_EQ(fallback->chunks().front().timestamp, 6.0);
    EXPECT_EQ(locked(fallbacks), std::vector<Track>{Track::them});
}

}  // namespace
