// Rotating cloud connections before the service's session limit: the
// microphone simply moves to a fresh session; the far end overlaps old and new
// sessions and matches the new session's speakers to the established numbers.
#include "MuseHarness.h"

using namespace museharness;
using fakes::RelayAction;
using fakes::RelayScript;
using fakes::RelayTrigger;

namespace {

constexpr qsizetype kRotationChunkBytes = 20480;  // 0.64 s: eight whole frames, so every chunk goes out at once
constexpr double kChunkSeconds = 0.64;
constexpr int kRotationChunk = 32;  // the chunk at 20.48 s triggers the rotation
constexpr std::int64_t kRotationMs = 20480;

class MuseRotationTest : public MuseHarness {
protected:
    // A new transcriber on a clean slate; its first connection is `base`, acknowledged.
    void start(int chunks, Track track, double drainTimeout = 10) {
        segments.clear();
        diagnostics.clear();
        base = relay.connectionCount();
        MuseTranscriber::Options options;
        options.rotateAfter = 20;
        options.drainTimeout = drainTimeout;
        t = make(options);
        audio = pcm(chunks * kRotationChunkBytes, 3);
        chunks_ = chunked(track, audio, 0.0, {kRotationChunkBytes});
        play(0, 1);
        ASSERT_TRUE(testsupport::waitUntil([&] { return countContaining("stream open") == 1; }));
    }
    // Feeds chunks [from, to) without moving the clock.
    void play(int from, int to) {
        feed(*t, {chunks_.begin() + from, chunks_.begin() + std::min<int>(to, int(chunks_.size()))});
    }
    // Plays up to the rotation chunk, then lets the connection age past `rotateAfter`.
    void playUntilRotation() {
        play(1, kRotationChunk);
        sync(base);
        clock.advance(20000);
        play(kRotationChunk, kRotationChunk + 1);
        ASSERT_TRUE(relay.waitForConnections(base + 2));
        ASSERT_TRUE(testsupport::waitUntil([&] { return relay.connection(base + 1).audioBytes > 0; }));
    }
    static std::int64_t newMs(std::int64_t sessionMs) { return sessionMs - kRotationMs; }
    bool has(const QString& text) { return withText(delivered(Track::them), text).has_value(); }

    std::unique_ptr<MuseTranscriber> t;
    int base = 0;
    QByteArray audio;
    std::vector<capture::AudioChunk> chunks_;
};

// The first session stays open after its end, so that the test decides when it
// closes; later ones close after theirs.
void keepFirstSessionOpen(fakes::FakeMuseRelay& relay) {
    relay.setScriptChooser([first = relay.connectionCount() + 1, &relay](const QString&) {
        if (relay.connectionCount() != first) return RelayScript::standard();
        RelayScript script;
        script.on(RelayTrigger::afterHandshake(), RelayAction::send(RelayScript::ack()));
        return script;
    });
}

// Ends the recording; a session the test kept open closes now.
void closeOpen(fakes::FakeMuseRelay& relay, int index) {
    if (!relay.connection(index).closed) relay.closeConnection(index, 1000);
}

TEST_F(MuseRotationTest, TheMicrophoneMovesToAFreshSessionWithoutWithholdingAnything) {
    relay.setScript(RelayScript::standard());
    start(48, Track::you);
    playUntilRotation();
    play(kRotationChunk + 1, 48);
    const qsizetype oldBytes = kRotationChunk * kRotationChunkBytes;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return relay.connection(0).endStreamReceived && relay.connection(1).audioBytes == audio.size() - oldBytes;
    }));
    EXPECT_EQ(relay.connection(0).binaries().join(), audio.left(oldBytes));  // its remainder, then its end
    EXPECT_EQ(relay.connection(0).texts().last(), R"({"type":"endStream"})");
    EXPECT_EQ(relay.connection(1).binaries().join(), audio.mid(oldBytes));
    EXPECT_TRUE(relay.connection(1).handshake.contains("ENDPOINTING"));

    say(1, {event(R"({"type":"transcript","transcript":"fresh words","final":true,"audioProcessedMs":300})")});
    const auto fresh = withText(delivered(Track::you), "fresh words");
    ASSERT_TRUE(fresh);  // delivered at once
    EXPECT_EQ(fresh->startMs, kRotationMs + 300);
    EXPECT_TRUE(saw("Muse You: starting a fresh session before the 60-minute limit"));
    EXPECT_EQ(countContaining("speaker"), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return relay.connection(0).closed; }));
    sync(1);
    EXPECT_EQ(lastStats().you.streamState, transcription::SttStreamState::live);
    t->finish();
    drain(*t);
    EXPECT_EQ(lastStats().you.streamState, transcription::SttStreamState::ended);
}

TEST_F(MuseRotationTest, TheFarEndOverlapEndsAtThePauseAfterThirtySecondsOrAtTwoMinutes) {
    struct Case {
        const char* name;
        int openAfter;      // the old session opens a turn after this many chunks (0: never)
        int completeAfter;  // and completes it after this many (0: never)
        int lastOldChunk;   // the chunk after which the old connection gets its end
        bool midTurn;
    };
    // 30 s after the rotation at 20.48 s is the end of chunk 78; 120 s, of chunk 219.
    const std::vector<Case> cases{
        {"nobody speaking at 30 s", 0, 0, 78, false},
        {"a turn that ends at 64 s", 40, 100, 100, false},
        {"nobody pauses", 40, 0, 219, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        relay.setScript(RelayScript::standard());
        start(230, Track::them);
        const int oldIndex = base, newIndex = base + 1;
        auto sayOld = [&](const QStringList& texts) { say(oldIndex, texts); };
        playUntilRotation();
        play(kRotationChunk + 1, c.openAfter ? c.openAfter : 230);
        if (c.openAfter) {
            sayOld({event(R"({"type":"speechStart","turnId":7,"audioProcessedMs":25000})")});
            play(c.openAfter, c.completeAfter ? c.completeAfter : 230);
        }
        if (c.completeAfter) {
            sayOld(
                {event(R"({"type":"speechComplete","turnId":7,"transcript":"long turn","audioProcessedMs":60000})")});
            play(c.completeAfter, 230);
        }
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return relay.connection(oldIndex).endStreamReceived &&
                   relay.connection(newIndex).audioBytes == audio.size() - kRotationChunk * kRotationChunkBytes;
        }));
        EXPECT_EQ(relay.connection(oldIndex).binaries().join(), audio.left((c.lastOldChunk + 1) * kRotationChunkBytes));
        EXPECT_EQ(relay.connection(newIndex).binaries().join(), audio.mid(kRotationChunk * kRotationChunkBytes));
        EXPECT_TRUE(saw("Muse Them: starting a fresh session before the 60-minute limit; the old one listens for "
                        "another 30 s or so, so speakers can be matched across"));
        EXPECT_EQ(saw("Muse them: nobody paused within 120 s of the rotation; handing over mid-turn"), c.midTurn);
        t->finish();
        drain(*t);
        t.reset();
    }
}

TEST_F(MuseRotationTest, NewSpeakersAreMatchedAcrossTheSeamAndTheirSegmentsComeOutSorted) {
    struct Case {
        const char* name;
        bool oldCloses;  // the decision comes from the old connection closing, not from progress
    };
    for (const Case& c :
         std::vector<Case>{{"progress 10 s past the seam", false}, {"the old connection closes", true}}) {
        SCOPED_TRACE(c.name);
        keepFirstSessionOpen(relay);
        start(100, Track::them);
        const int o = base, n = base + 1;
        say(o, turn(1, "A", 1000, 4000, "first words") + turn(2, "B", 5000, 9000, "second words"));
        playUntilRotation();
        play(kRotationChunk + 1, 70);
        // Both sessions hear 22–28 s; the new one calls the voice X.
        say(o, turn(3, "A", 22000, 28000, "old overlap") + QStringList{progress(48000)});
        say(n, turn(1, "X", newMs(22000), newMs(28000), "new overlap") +
                   turn(2, "Y", newMs(50000), newMs(52000), "after seam") +
                   turn(3, "X", newMs(47500), newMs(48800), "seam short") +
                   turn(4, "X", newMs(47600), newMs(49001), "seam long"));
        play(70, 100);  // the overlap ends at 50.56 s with the cutoff at 48 s
        ASSERT_TRUE(testsupport::waitUntil([&] { return relay.connection(o).endStreamReceived; }));
        say(o, turn(4, "B", 47000, 47900, "old early") + turn(5, "B", 48500, 49500, "old late"));
        EXPECT_TRUE(has("old early"));
        EXPECT_FALSE(has("old late"));  // past the cutoff: the new session's

        // Progress between the cutoff and 10 s past it, with the old connection open: no decision.
        say(n, {progress(newMs(57999))});
        for (const char* text : {"new overlap", "after seam", "seam short", "seam long"}) EXPECT_FALSE(has(text));
        EXPECT_EQ(countContaining("speakers across the rotation"), 0);

        const std::size_t before = delivered(Track::them).size();
        if (c.oldCloses) {
            relay.closeConnection(o, 1000);
            ASSERT_TRUE(waitFor("Muse Them: matched 1 of 2 speakers across the rotation by their shared speech"));
        } else {
            say(n, {progress(newMs(58000))});
            EXPECT_TRUE(saw("Muse Them: matched 1 of 2 speakers across the rotation by their shared speech"));
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return delivered(Track::them).size() >= before + 2; }));
        const auto farEnd = delivered(Track::them);
        const std::vector<Segment> released(farEnd.begin() + std::ptrdiff_t(before), farEnd.end());
        ASSERT_EQ(released.size(), 2u);  // the overlap's repeat and the short seam segment are dropped
        EXPECT_EQ(released[0].text, "seam long");
        EXPECT_EQ(released[0].speaker, "Speaker 1");  // X is A
        EXPECT_EQ(released[0].speakerId, 0);
        EXPECT_EQ(released[1].text, "after seam");
        EXPECT_EQ(released[1].speaker, "Speaker 3");  // Y is new: the next number after A and B
        EXPECT_EQ(released[1].startMs, 50000);

        say(n, turn(5, "Y", newMs(60000), newMs(61000), "later"));  // from now on delivered at once
        ASSERT_TRUE(has("later"));
        EXPECT_EQ(withText(delivered(Track::them), "later")->speaker, "Speaker 3");
        closeOpen(relay, o);
        t->finish();
        drain(*t);
        t.reset();
    }
}

TEST_F(MuseRotationTest, WithoutSharedSpeechTheLettersCarryOver) {
    keepFirstSessionOpen(relay);
    start(100, Track::them);
    say(0, turn(1, "A", 1000, 4000, "first words") + turn(2, "B", 5000, 9000, "second words"));
    playUntilRotation();
    play(kRotationChunk + 1, 100);
    ASSERT_TRUE(testsupport::waitUntil([&] { return relay.connection(0).endStreamReceived; }));
    say(1, turn(1, "B", newMs(30000), newMs(33000), "b again") + turn(2, "Z", newMs(40000), newMs(41000), "z new"));
    // The old session covered only 9 s, so the new one reached the seam and its grace at once.
    ASSERT_TRUE(waitFor("Muse Them: no speech both sessions labelled at the rotation; speaker letters carried over "
                        "as they were (speaker numbers may not match)"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return has("z new"); }));
    EXPECT_EQ(withText(delivered(Track::them), "b again")->speaker, "Speaker 2");
    EXPECT_EQ(withText(delivered(Track::them), "z new")->speaker, "Speaker 3");
    closeOpen(relay, base);
    t->finish();
    drain(*t);
}

TEST_F(MuseRotationTest, ConnectionsAbandonedAtTheEndStillReleaseTheWithheldSegments) {
    RelayScript script;  // nobody ever closes
    script.on(RelayTrigger::afterHandshake(), RelayAction::send(RelayScript::ack()));
    relay.setScript(script);
    start(40, Track::them, 1);
    playUntilRotation();
    play(kRotationChunk + 1, 40);
    say(base + 1, turn(1, "X", newMs(22000), newMs(23000), "withheld"));
    EXPECT_FALSE(has("withheld"));
    t->finish();
    drain(*t);
    ASSERT_TRUE(has("withheld"));
    EXPECT_EQ(withText(delivered(Track::them), "withheld")->speaker, "Speaker 1");
    EXPECT_TRUE(saw("Muse Them: no speech both sessions labelled at the rotation; speaker letters carried over as "
                    "they were (speaker numbers may not match)"));
    EXPECT_EQ(countContaining("final results did not arrive within 1 s"), 1);
    EXPECT_TRUE(relay.connection(base).endStreamReceived);  // the overlap ended at the finish
}

}  // namespace
