// Cloud turn events into provisional and final segments.
#include "transcription/MuseTurnAssembler.h"

#include <gtest/gtest.h>

using namespace transcription;
using Track = sessions::Session::Track;
using Segment = sessions::Session::Segment;

namespace {

// A timeline whose stream position p maps to session time 100 s + p.
capture::TrackTimeline offsetTimeline() {
    capture::TrackTimeline t;
    t.note(100.0, 60.0);
    return t;
}

struct Fixture {
    explicit Fixture(Track track) : assembler(track) {}
    MuseTurnAssembler assembler;
    capture::TrackTimeline timeline;
    MuseSpeakerMap speakers;

    MuseTurnAssembler::Output operator()(const Muse::Event& e) { return assembler.handle(e, timeline, speakers); }
};

void expectSegment(const MuseTurnAssembler::Output& out, const QString& text, std::int64_t start, std::int64_t end,
                   int confirmed) {
    ASSERT_EQ(out.segments.size(), 1u) << text.toStdString();
    EXPECT_EQ(out.segments[0].text, text);
    EXPECT_EQ(out.segments[0].startMs, start);
    EXPECT_EQ(out.segments[0].endMs, end);
    EXPECT_EQ(out.confirmed, confirmed);
}

TEST(MuseTurnAssembler, ImplicitTurnsCountDownAndAreTakenOverByTheServiceId) {
    Fixture f(Track::you);
    const auto first = f(Muse::Transcript{" hello ", false, 1000});
    expectSegment(first, "hello", 1000, 1000, 0);
    EXPECT_EQ(first.segments[0].speaker, "You");
    EXPECT_FALSE(first.segments[0].speakerId.has_value());
    EXPECT_FALSE(first.segments[0].words.has_value());

    // A later speechStart names the implicit turn; its start stays that of the first transcript.
    EXPECT_TRUE(f(Muse::SpeechStart{5, 1500}).segments.empty());
    EXPECT_TRUE(f(Muse::SpeechStart{5, 1700}).segments.empty());  // a second start changes nothing
    const auto partial = f(Muse::Transcript{"hello there", false, 1800});
    expectSegment(partial, "hello there", 1000, 1800, 0);
    EXPECT_NE(partial.segments[0].id, first.segments[0].id);
    f(Muse::SpeechEnd{5, 2000});
    f(Muse::SpeechEnd{99, 9000});  // not open: ignored
    expectSegment(f(Muse::SpeechComplete{5, "Hello there.", 2100}), "Hello there.", 1000, 2000, 1);
    EXPECT_FALSE(f.assembler.hasOpenTurns());

    // After -1 completed, the next implicit turn is -2: a speechStart takes it over again.
    f(Muse::Transcript{"again", false, 3000});
    f(Muse::SpeechStart{6, 3100});
    expectSegment(f(Muse::SpeechComplete{6, "", 3500}), "again", 3000, 3500, 1);
}

TEST(MuseTurnAssembler, CompletionOfAnUnknownIdAndBlankTexts) {
    Fixture f(Track::them);
    // With no implicit turn, a speechComplete for an unknown id stands alone at its own time,
    // carrying the pending label, which stays pending.
    f(Muse::Speaker{"A", 0});
    const auto alone = f(Muse::SpeechComplete{42, "solo", 700});
    expectSegment(alone, "solo", 700, 700, 1);
    EXPECT_EQ(alone.segments[0].speaker, "Speaker 1");
    const auto next = f(Muse::Transcript{"still A", false, 800});
    EXPECT_EQ(next.segments[0].speakerId, 0);

    // An unknown id completes the oldest implicit turn.
    expectSegment(f(Muse::SpeechComplete{77, "", 900}), "still A", 800, 900, 1);

    // Blank completion text falls back to the stored text; both blank emit nothing and drop the turn.
    f(Muse::SpeechStart{1, 1000});
    f(Muse::Transcript{"  ", false, 1100});
    const auto none = f(Muse::SpeechComplete{1, " \n", 1200});
    EXPECT_TRUE(none.segments.empty());
    EXPECT_EQ(none.confirmed, 0);
    EXPECT_FALSE(f.assembler.hasOpenTurns());

    // A final transcript with blank text replaces the stored text first, so nothing comes out.
    f(Muse::SpeechStart{2, 1300});
    f(Muse::Transcript{"words", false, 1400});
    EXPECT_TRUE(f(Muse::Transcript{"", true, 1500}).segments.empty());
    EXPECT_FALSE(f.assembler.hasOpenTurns());

    // Events that carry no turn change nothing.
    for (const Muse::Event& e : {Muse::Event{Muse::HandshakeAck{"s"}}, Muse::Event{Muse::AudioProgress{5}},
                                 Muse::Event{Muse::Error{"m", std::nullopt}}, Muse::Event{Muse::Unknown{"x"}}}) {
        const MuseTurnAssembler before = f.assembler;
        EXPECT_TRUE(f(e).segments.empty());
        EXPECT_EQ(f.assembler, before);
    }
}

TEST(MuseTurnAssembler, SpeakerLabelsNumberFarEndSpeakersOnly) {
    Fixture them(Track::them);
    them(Muse::Speaker{"", 0});  // an empty label is ignored
    them(Muse::Speaker{"B", 0});
    them(Muse::SpeechStart{1, 0});
    const auto first = them(Muse::Transcript{"one", false, 100});
    EXPECT_EQ(first.segments[0].speaker, "Speaker 1");
    EXPECT_EQ(first.segments[0].speakerId, 0);
    EXPECT_TRUE(them(Muse::Speaker{"C", 150}).segments.empty());  // a labelled turn keeps its first label
    them(Muse::SpeechComplete{1, "one", 200});

    them(Muse::SpeechStart{2, 300});
    them(Muse::Transcript{"two", false, 400});
    const auto labelled = them(Muse::Speaker{"C", 450});  // labelling an open turn yields its provisional segment
    EXPECT_EQ(labelled.segments[0].speaker, "Speaker 2");
    EXPECT_EQ(labelled.confirmed, 0);
    them(Muse::SpeechComplete{2, "two", 500});

    them(Muse::SpeechStart{3, 600});
    them(Muse::Speaker{"B", 600});
    EXPECT_EQ(them(Muse::SpeechComplete{3, "three", 700}).segments[0].speakerId, 0);  // B keeps its number
    EXPECT_EQ(them.speakers.nextId, 2);

    // A turn without a label on the far end is "Them".
    them(Muse::SpeechStart{4, 800});
    const auto unlabelled = them(Muse::SpeechComplete{4, "four", 900});
    EXPECT_EQ(unlabelled.segments[0].speaker, "Them");
    EXPECT_FALSE(unlabelled.segments[0].speakerId.has_value());

    // On the microphone labels are kept but never used.
    Fixture you(Track::you);
    you(Muse::SpeechStart{1, 0});
    you(Muse::Speaker{"A", 0});
    const auto mine = you(Muse::SpeechComplete{1, "mine", 100});
    EXPECT_EQ(mine.segments[0].speaker, "You");
    EXPECT_FALSE(mine.segments[0].speakerId.has_value());
    EXPECT_EQ(you.speakers.nextId, 0);
}

TEST(MuseTurnAssembler, ALabelTakesItsNumberWithTheFirstSegmentThatCarriesIt) {
    Fixture f(Track::them);
    f(Muse::SpeechStart{1, 0});
    f(Muse::Speaker{"X", 0});  // no text yet: nothing comes out and no number is handed out
    EXPECT_EQ(f.speakers.nextId, 0);
    f(Muse::Transcript{"x", false, 10});  // the first segment carrying X hands out its number
    EXPECT_EQ(f.speakers.letters.value("X"), 0);
    EXPECT_TRUE(f(Muse::Transcript{"", true, 20}).segments.empty());  // the turn then yields nothing
    f(Muse::SpeechStart{2, 30});
    f(Muse::Speaker{"Z", 30});
    EXPECT_EQ(f(Muse::SpeechComplete{2, "z", 40}).segments[0].speaker, "Speaker 2");  // X kept number 0

    f.speakers.nextId = 5;  // the map keeps counting across connections of a track
    f(Muse::SpeechStart{3, 50});
    f(Muse::Speaker{"Y", 50});
    EXPECT_EQ(f(Muse::SpeechComplete{3, "y", 60}).segments[0].speaker, "Speaker 6");
}

TEST(MuseTurnAssembler, TimesGoThroughTheTimelineAndNeverGoNegative) {
    Fixture f(Track::you);
    f.timeline = offsetTimeline();
    f(Muse::SpeechStart{1, 2000});
    f(Muse::SpeechEnd{1, 1500});  // an end before the start
    expectSegment(f(Muse::SpeechComplete{1, "back", 2500}), "back", 102000, 102000, 1);

    // Before the first anchor and below zero: clamped at the session start.
    capture::TrackTimeline late;
    late.note(0.5, 1.0);
    late.note(40.0, 1.0);  // a jump: positions from 1 s map to 40 s
    f.timeline = late;
    expectSegment(f(Muse::SpeechComplete{9, "neg", -300}), "neg", 500, 500, 1);
    f(Muse::SpeechStart{2, 900});
    expectSegment(f(Muse::SpeechComplete{2, "jump", 1250}), "jump", 1400, 40250, 1);

    capture::TrackTimeline before;
    before.note(0.2, 1.0);
    EXPECT_EQ(MuseTurnAssembler::sessionMs(0, before), 200);
    capture::TrackTimeline negative;
    negative.note(-5.0, 10.0);
    EXPECT_EQ(MuseTurnAssembler::sessionMs(1000, negative), 0);
    EXPECT_EQ(MuseTurnAssembler::sessionMs(-1000, capture::TrackTimeline{}), 0);
    EXPECT_EQ(MuseTurnAssembler::sessionMs(1234, capture::TrackTimeline{}), 1234);
}

TEST(MuseTurnAssembler, FlushEmptiesOpenTurnsInOpeningOrder) {
    Fixture f(Track::them);
    EXPECT_TRUE(f.assembler.flush(f.timeline, f.speakers, 5000).empty());

    f(Muse::Speaker{"A", 0});
    f(Muse::SpeechStart{10, 100});
    f(Muse::Transcript{"first", false, 300});
    f(Muse::SpeechStart{11, 400});
    f(Muse::Transcript{"   ", false, 450});  // blank: dropped by the flush
    f(Muse::SpeechStart{12, 500});
    f(Muse::SpeechEnd{12, 650});
    f(Muse::Transcript{"third", false, 600});
    f(Muse::Speaker{"P", 700});  // labels the last open turn, which had none

    const auto out = f.assembler.flush(f.timeline, f.speakers, 800);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].text, "first");
    EXPECT_EQ(out[0].startMs, 100);
    EXPECT_EQ(out[0].endMs, 800);  // no reported end: the given audio time
    EXPECT_EQ(out[0].speaker, "Speaker 1");
    EXPECT_EQ(out[1].text, "third");
    EXPECT_EQ(out[1].endMs, 650);
    EXPECT_EQ(out[1].speaker, "Speaker 2");
    EXPECT_FALSE(f.assembler.hasOpenTurns());

    // Without a given time a turn ends at its latest transcript.
    f(Muse::Transcript{"late", false, 900});
    const auto again = f.assembler.flush(f.timeline, f.speakers, std::nullopt);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].startMs, 900);
    EXPECT_EQ(again[0].endMs, 900);
    EXPECT_EQ(again[0].speaker, "Them");  // no label was waiting for it
}

}  // namespace
