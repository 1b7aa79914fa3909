// Which speaker said a far-end line, names carried across a renumbering, and
// the span operations around applying spans to a session.
#include "sessions/Session.h"
#include "speakers/PostHocAttribution.h"
#include "speakers/SpeakerNameCarry.h"
#include "speakers/SpeakerOverlap.h"

#include <gtest/gtest.h>

#include <random>

using namespace speakers;
using sessions::Session;

namespace {

// A line without a speakerId has not been numbered yet, which is not the same as -1, the number of
// an unknown speaker.
Session::Segment spokenLine(Session::Track track, const QString& speaker, std::int64_t startMs, std::int64_t endMs,
                            std::optional<std::int64_t> speakerId = std::nullopt) {
    Session::Segment s;
    s.track = track;
    s.speaker = speaker;
    s.text = QStringLiteral("words");
    s.startMs = startMs;
    s.endMs = endMs;
    s.speakerId = speakerId;
    return s;
}

Session::Segment them(const QString& speaker, std::int64_t startMs, std::int64_t endMs,
                      std::optional<std::int64_t> speakerId = std::nullopt) {
    return spokenLine(Session::Track::them, speaker, startMs, endMs, speakerId);
}

}  // namespace

// nullopt means that no span matches the range; -1 is a real answer, from a span whose speaker is
// unknown.
TEST(SpeakerOverlap, SpeakerOfARange) {
    struct Case {
        const char* what;
        std::int64_t start, end;
        std::vector<Span> spans;
        std::optional<std::int64_t> expected;
    };
    // In the second case speaker 0 overlaps 1000–3000 by 1000 ms and speaker 1 by 1500, so 1 wins.
    // In the third, speaker 0 has 800 + 1000 = 1800 ms against 1000. Ties go to the smaller
    // number, so -1 beats 0. An empty or inverted range has no overlap to measure; it takes the
    // first span in the list that contains its start, with the span's end excluded.
    const std::vector<Case> cases{
        {"no spans", 0, 1000, {}, std::nullopt},
        {"larger overlap wins", 1000, 3000, {{0, 2000, 0}, {1500, 3000, 1}}, 1},
        {"overlaps summed per speaker", 0, 3000, {{0, 800, 0}, {800, 1800, 1}, {2000, 3000, 0}}, 0},
        {"equal overlaps go to the smaller number", 0, 2000, {{0, 1000, 2}, {1000, 2000, 0}}, 0},
        {"-1 wins a tie", 0, 2000, {{0, 1000, 0}, {1000, 2000, -1}}, -1},
        {"nothing overlaps", 5000, 6000, {{0, 1000, 0}}, std::nullopt},
        {"touching is no overlap", 1000, 2000, {{0, 1000, 0}}, std::nullopt},
        {"empty range: the end is exclusive", 1500, 1500, {{1000, 1500, 0}, {1500, 2000, 1}}, 1},
        {"empty range: first span in list order", 1500, 1500, {{1000, 2000, 3}, {1400, 1600, 1}}, 3},
        {"inverted range uses its start", 1200, 900, {{1000, 1500, 4}}, 4},
        {"empty range outside every span", 3000, 3000, {{1000, 1500, 0}}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SpeakerOverlap::speaker(c.start, c.end, c.spans), c.expected) << c.what;
}

// The length of the whole range is 2^64 - 1 ms, which does not fit a signed 64-bit integer, so a
// plain end minus start would overflow.
TEST(SpeakerOverlap, ExtremeTimesDoNotOverflow) {
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    const std::int64_t small = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(SpeakerOverlap::speaker(small, big, {{small, big, 0}, {0, 10, 1}}), 0);
}

TEST(PostHocAttribution, Compacted) {
    const std::vector<Span> dense{{0, 1, 0}, {1, 2, 1}, {2, 3, 2}};
    EXPECT_EQ(PostHocAttribution::compacted(dense), dense);
    // Numbers are given out in ascending order of the old ones, not in order of appearance: 3
    // comes first in the list but becomes 1, because 1 becomes 0. -1 stays as it is and uses up no
    // number.
    EXPECT_EQ(PostHocAttribution::compacted({{0, 1, 3}, {1, 2, -1}, {2, 3, 1}}),
              (std::vector<Span>{{0, 1, 1}, {1, 2, -1}, {2, 3, 0}}));
    const std::vector<Span> unknown{{0, 1, -1}};
    EXPECT_EQ(PostHocAttribution::compacted(unknown), unknown);
    EXPECT_TRUE(PostHocAttribution::compacted({}).empty());
    // From a first number: already in place, or renumbered onto it.
    const std::vector<Span> fromTwo{{0, 1, 2}, {1, 2, 3}};
    EXPECT_EQ(PostHocAttribution::compacted(fromTwo, 2), fromTwo);
    EXPECT_EQ(PostHocAttribution::compacted(dense, 2), (std::vector<Span>{{0, 1, 2}, {1, 2, 3}, {2, 3, 4}}));
    EXPECT_EQ(PostHocAttribution::compacted({{0, 1, 5}, {1, 2, -1}}, 2), (std::vector<Span>{{0, 1, 2}, {1, 2, -1}}));
}

TEST(PostHocAttribution, ShiftCountAndSessionClock) {
    const std::vector<Span> spans{{0, 1000, 0}, {1500, 2500, -1}, {3000, 4000, 2}};
    EXPECT_EQ(PostHocAttribution::shifted(spans, 0), spans);
    // Shifting moves both ends and does not clamp, so a start may go below zero.
    EXPECT_EQ(PostHocAttribution::shifted(spans, -500),
              (std::vector<Span>{{-500, 500, 0}, {1000, 2000, -1}, {2500, 3500, 2}}));
    // Counts the distinct numbers, without -1: 0 and 2 are two speakers, although the highest
    // number is 2.
    EXPECT_EQ(PostHocAttribution::speakerCount(spans), 2);
    EXPECT_EQ(PostHocAttribution::speakerCount({}), 0);

    // The file starts at session second 10 and jumps to 100 at file second 2.
    capture::TrackTimeline timeline;
    timeline.note(10, 2);
    timeline.note(100, 5);
    // File time 500 ms lies in the first piece and becomes 10 s + 0.5 s; 2500 ms is 0.5 s into the
    // second and becomes 100.5 s. Each end is mapped by itself, so a span across the jump also
    // covers the gap. The boundary at 2000 ms belongs to the later piece.
    EXPECT_EQ(PostHocAttribution::onSessionClock({{500, 2500, 1}, {2000, 2000, 0}}, timeline),
              (std::vector<Span>{{10500, 100500, 1}, {100000, 100000, 0}}));
    // Halves round away from zero.
    capture::TrackTimeline offset;
    offset.note(0.0005, 1);
    // With an offset of 0.5 ms, 0 becomes 0.5 and rounds to 1, and 1 becomes 1.5 and rounds to 2.
    // Rounding halves to even would give 0 for the start.
    EXPECT_EQ(PostHocAttribution::onSessionClock({{0, 1, 0}}, offset), (std::vector<Span>{{1, 2, 0}}));
    // A timeline without notes leaves the times unchanged.
    EXPECT_EQ(PostHocAttribution::onSessionClock({{0, 1, 0}}, capture::TrackTimeline{}),
              (std::vector<Span>{{0, 1, 0}}));
}

// Votes are weighed by milliseconds spoken, not by lines. 2000 of 3000 ms is exactly two thirds
// and is enough; 1900 of 2900 is about 65.5 % and is not.
TEST(SpeakerNameCarry, TwoThirdsOfTheSpeechCarryAName) {
    struct Case {
        const char* what;
        std::int64_t anaMs, boMs;
        std::optional<QString> carried;
    };
    for (const Case& c :
         {Case{"exactly two thirds", 2000, 1000, QStringLiteral("Ana")},
          Case{"just below two thirds", 1900, 1000, std::nullopt}, Case{"unanimous", 500, 0, QStringLiteral("Ana")}}) {
        std::vector<Session::Segment> segments{them(QStringLiteral("Ana"), 0, c.anaMs)};
        if (c.boMs > 0) segments.push_back(them(QStringLiteral("Bo"), 10000, 10000 + c.boMs));
        const auto result = SpeakerNameCarry::namesByNewID(segments, [](const auto&) { return 4; });
        // A number counts as voted even when no name wins, which tells a split vote from no vote
        // at all.
        EXPECT_TRUE(result.voted.contains(4)) << c.what;
        const auto it = result.names.find(4);
        EXPECT_EQ(it == result.names.end() ? std::nullopt : std::optional<QString>(it->second), c.carried) << c.what;
    }
}

TEST(SpeakerNameCarry, OnlyProperNamesOfTheFarEndVote) {
    const std::vector<Session::Segment> segments{
        them(QStringLiteral("Speaker 2"), 0, 5000),                       // placeholder
        spokenLine(Session::Track::you, QStringLiteral("Ana"), 0, 5000),  // microphone
        them(QStringLiteral("Bo"), 6000, 6000),                           // shorter than 1 ms
        them(QStringLiteral("Cy"), 7000, 8000),                           // no new number
        them(QStringLiteral("Di"), 9000, 10000),                          // new number -1
        them(QStringLiteral(" Ed "), 11000, 12000),                       // kept as stored
    };
    // The callback gives a line's new number. Neither nullopt nor -1 is a number that can carry a
    // name, so those lines cast no vote.
    const auto result = SpeakerNameCarry::namesByNewID(segments, [](const Session::Segment& s) {
        if (s.speaker == QStringLiteral("Cy")) return std::optional<std::int64_t>();
        if (s.speaker == QStringLiteral("Di")) return std::optional<std::int64_t>(-1);
        // The start in seconds serves as the new number, so each remaining line would show up
        // under its own number; only the line at 11 s does.
        return std::optional<std::int64_t>(s.startMs / 1000);
    });
    EXPECT_EQ(result.names, (std::map<std::int64_t, QString>{{11, QStringLiteral(" Ed ")}}));
    // Lines that may not vote leave no trace here either, so their numbers count as having had no
    // votes.
    EXPECT_EQ(result.voted, (QSet<std::int64_t>{11}));
}

TEST(PostHocAttribution, ApplyNumbersAndLabelsFarEndLines) {
    // Speakers 3 and 7 are first compacted to 0 and 1, and a placeholder shows the number plus
    // one: "Speaker 1" and "Speaker 2".
    const std::vector<Span> spans{{0, 5000, 3}, {5000, 10000, 7}, {20000, 25000, -1}};
    std::vector<Session::Segment> segments{
        them(QStringLiteral("Them"), 0, 4000),                            // -> 0, placeholder
        them(QStringLiteral("Speaker 9"), 5000, 9000, 9),                 // -> 1
        spokenLine(Session::Track::you, QStringLiteral("You"), 0, 9000),  // never changed
        them(QStringLiteral("Speaker 3"), 20000, 22000),                  // into -1: Them
        them(QStringLiteral("Ana"), 21000, 23000),                        // proper name in -1: kept
        them(QStringLiteral("Speaker 1"), 22000, 24000, 1),               // numbered in -1: kept
        them(QStringLiteral("Far away"), 90000, 91000),                   // no span: kept
    };
    const auto applied = PostHocAttribution::apply(spans, segments);
    ASSERT_EQ(applied.segments.size(), segments.size());
    // The first, second and fourth lines. Being covered by a -1 span changes only a line that has
    // neither a proper name nor a number.
    EXPECT_EQ(applied.changed, 3);
    const auto& out = applied.segments;
    EXPECT_EQ(out[0].speakerId, 0);
    EXPECT_EQ(out[0].speaker, QStringLiteral("Speaker 1"));
    EXPECT_EQ(out[1].speakerId, 1);
    EXPECT_EQ(out[1].speaker, QStringLiteral("Speaker 2"));
    EXPECT_EQ(out[2], segments[2]);
    EXPECT_EQ(out[3].speakerId, -1);
    EXPECT_EQ(out[3].speaker, QStringLiteral("Them"));
    EXPECT_EQ(out[4], segments[4]);
    EXPECT_EQ(out[5], segments[5]);
    EXPECT_EQ(out[6], segments[6]);

    // Applying the same spans again changes nothing.
    EXPECT_EQ(PostHocAttribution::apply(spans, out).changed, 0);
    // No spans: unchanged.
    const auto none = PostHocAttribution::apply({}, segments);
    EXPECT_EQ(none.changed, 0);
    EXPECT_EQ(none.segments, segments);
}

TEST(PostHocAttribution, NamesFollowTheVoicesAcrossARenumbering) {
    // Before: Ana was speaker 0, Bo speaker 1. The new diarization swaps the numbers.
    std::vector<Session::Segment> segments{
        them(QStringLiteral("Ana"), 0, 4000, 0),
        them(QStringLiteral("Bo"), 5000, 9000, 1),
        them(QStringLiteral("Ana"), 10000, 14000, 0),
        them(QStringLiteral("Speaker 3"), 20000, 24000, 2),
        spokenLine(Session::Track::you, QStringLiteral("Cy"), 30000, 31000, 3),
    };
    // The numbers are already dense, so compacting keeps them. The first and third lines fall
    // under number 1, which gets 8000 ms of votes for Ana; the second falls under 0 with 4000 ms
    // for Bo.
    const std::vector<Span> spans{
        {0, 4500, 1}, {5000, 9500, 0}, {10000, 14500, 1}, {20000, 24500, 2}, {40000, 44000, 3}};
    const auto applied = PostHocAttribution::apply(spans, segments);
    const auto& out = applied.segments;
    EXPECT_EQ(out[0].speakerId, 1);
    EXPECT_EQ(out[0].speaker, QStringLiteral("Ana"));
    EXPECT_EQ(out[1].speakerId, 0);
    EXPECT_EQ(out[1].speaker, QStringLiteral("Bo"));
    EXPECT_EQ(out[2].speaker, QStringLiteral("Ana"));
    // Speaker 2 got no votes and no old name: its placeholder.
    EXPECT_EQ(out[3].speaker, QStringLiteral("Speaker 3"));
    // The three swapped lines count as changed because their numbers differ, although their names
    // stay. The fourth keeps both number and name.
    EXPECT_EQ(applied.changed, 3);
    // The microphone line is untouched, but its name was an old name of 3.
    EXPECT_EQ(out[4], segments[4]);
}

TEST(PostHocAttribution, OldNameOfTheSameNumberWithoutVotes) {
    // Number 1's only far-end line is a placeholder, so no votes: the name
    // typed for number 1 before (on the microphone track) is used.
    const std::vector<Session::Segment> segments{
        spokenLine(Session::Track::you, QStringLiteral("Cy"), 0, 1000, 1),
        them(QStringLiteral("Speaker 7"), 5000, 6000, 6),
    };
    // The far-end line overlaps only the second span and so moves from number 6 to 1.
    const auto applied = PostHocAttribution::apply({{0, 1000, 0}, {5000, 6000, 1}}, segments);
    EXPECT_EQ(applied.segments[1].speaker, QStringLiteral("Cy"));
    EXPECT_EQ(applied.segments[1].speakerId, 1);

    // Votes split without a two-thirds majority: the placeholder, not the old name.
    const std::vector<Session::Segment> split{
        them(QStringLiteral("Ana"), 0, 1000, 0),
        them(QStringLiteral("Bo"), 1000, 2000, 0),
    };
    // Each name has 1000 of 2000 ms, below two thirds. Ana was an old name of number 0, but that
    // name is used only when the number got no votes at all.
    const auto splitApplied = PostHocAttribution::apply({{0, 2000, 0}}, split);
    EXPECT_EQ(splitApplied.segments[0].speaker, QStringLiteral("Speaker 1"));
    EXPECT_EQ(splitApplied.segments[1].speaker, QStringLiteral("Speaker 1"));
}

TEST(PostHocAttribution, EachLineTakesItsSpeakerAmongManySpans) {
    // Spans in no order, overlapping, some empty or inverted; lines of every
    // kind, empty and inverted ones too. Each unnamed far-end line gets what
    // SpeakerOverlap says over all the spans.
    std::mt19937 random(41);
    // Both bounds are included. The seed fixes the generator, but the standard leaves the
    // distribution's algorithm open, so the values may differ between standard libraries.
    const auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::vector<Span> spans;
    for (int i = 0; i < 400; ++i) {
        const std::int64_t start = between(0, 200000);
        // Braces evaluate from left to right, so the duration is drawn before the speaker. A
        // duration down to -500 ms gives the inverted spans.
        spans.push_back(Span{start, start + between(-500, 6000), between(-1, 6)});
    }
    std::vector<Session::Segment> segments;
    for (int i = 0; i < 800; ++i) {
        const std::int64_t start = between(-2000, 210000);
        segments.push_back(them(QStringLiteral("Them"), start, start + between(-300, 4000)));
    }
    // apply() reports compacted numbers, so the expected speakers must be looked up in compacted
    // spans. Compacting keeps the numbers' order, so ties still go to the same speaker.
    const std::vector<Span> numbered = PostHocAttribution::compacted(spans);
    const auto applied = PostHocAttribution::apply(spans, segments);
    int found = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::optional<std::int64_t> expected =
            SpeakerOverlap::speaker(segments[i].startMs, segments[i].endMs, numbered);
        EXPECT_EQ(applied.segments[i].speakerId, expected) << segments[i].startMs << "–" << segments[i].endMs;
        found += expected.has_value();
    }
    // More than half of the 800 lines must have found a speaker; otherwise the comparison could
    // pass on nullopt alone.
    EXPECT_GT(found, 400);
}

TEST(PostHocAttribution, ResumedPartNumbersAfterTheEarlierSpeakers) {
    // Before the resume: Ada (0, typed) and speaker 1. The resumed part's one
    // voice is diarized as 0 on its own.
    const std::vector<Session::Segment> segments{
        them(QStringLiteral("Ada"), 0, 4000, 0),
        them(QStringLiteral("Speaker 2"), 5000, 9000, 1),
        them(QStringLiteral("Them"), 30000, 34000),
        them(QStringLiteral("Them"), 35000, 39000),
    };
    const std::vector<Span> resumedPart{{30000, 39500, 0}};
    // The 2 is the first number to give out, one past the earlier speakers 0 and 1, so the part's
    // own speaker 0 becomes 2 and is labelled "Speaker 3".
    const auto applied = PostHocAttribution::apply(resumedPart, segments, 2);
    EXPECT_EQ(applied.changed, 2);
    for (std::size_t i : {2u, 3u}) {
        EXPECT_EQ(applied.segments[i].speakerId, 2);
        EXPECT_EQ(applied.segments[i].speaker, QStringLiteral("Speaker 3"));
    }
    // No span of the resumed part reaches these lines, so Ada's typed name and both numbers stay.
    EXPECT_EQ(applied.segments[0], segments[0]);
    EXPECT_EQ(applied.segments[1], segments[1]);
    // The time is that of the spans, 39500 - 30000 ms = 9.5 s, not the 8 s of the two lines. The
    // first number must be the one given to apply(), or the lines' numbers would not match the
    // clusters.
    EXPECT_EQ(PostHocAttribution::clusterSummary(resumedPart, applied.segments, 2),
              QStringLiteral("[end] Speaker clusters: Speaker 3 9.5s/2 lines"));
    // From 0, the new voice took Ada's number and name.
    EXPECT_EQ(PostHocAttribution::apply(resumedPart, segments).segments[2].speaker, QStringLiteral("Ada"));
}

TEST(PostHocAttribution, ClusterSummary) {
    // Without a numbered speaker the summary is an empty string, without its prefix; spans of -1
    // alone count as none.
    EXPECT_EQ(PostHocAttribution::clusterSummary({}, {}), QString());
    EXPECT_EQ(PostHocAttribution::clusterSummary({{0, 1000, -1}}, {}), QString());
    // Only the two lines numbered 0 are counted; -1 and a missing number belong to no cluster.
    const std::vector<Session::Segment> segments{them(QStringLiteral("A"), 0, 1, 0), them(QStringLiteral("A"), 0, 1, 0),
                                                 them(QStringLiteral("B"), 0, 1, -1), them(QStringLiteral("C"), 0, 1)};
    // 4 and 9 compact to 0 and 1. The second speaker's two spans add up to 10 s and the inverted
    // one adds nothing. A cluster without lines is still listed, and the label comes from the
    // number, not from the line's name "A".
    EXPECT_EQ(PostHocAttribution::clusterSummary(
                  {{0, 63500, 4}, {70000, 75000, 9}, {80000, 85000, 9}, {90000, 80000, 9}, {0, 1000, -1}}, segments),
              QStringLiteral("[end] Speaker clusters: Speaker 1 63.5s/2 lines, Speaker 2 10.0s/0 lines"));
}
