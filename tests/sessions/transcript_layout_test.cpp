/*
 * Checks how confirmed segments and live hypotheses become one ordered list of lines, which of
 * those lines carry a time stamp, and where a search text occurs in them. The lines are compared
 * through their ids, and stamps through indices into the full list, live lines included. Updating
 * the stamps after a change is checked against working them all out again.
 */
#include "sessions/TranscriptFind.h"
#include "sessions/TranscriptLayout.h"

#include <gtest/gtest.h>

using sessions::Session;
using Line = sessions::TranscriptLayout::Line;
using Track = Session::Track;
using layout = sessions::TranscriptLayout;

namespace {

// Without a uuid the id keeps its default, which suits the stamp tests, where only time and kind
// of line matter.
Session::Segment segment(Track track, std::int64_t startMs, const char* uuid = nullptr, const char* text = "x") {
    Session::Segment s;
    if (uuid) s.id = QUuid::fromString(QString::fromLatin1(uuid));
    s.track = track;
    s.text = QString::fromUtf8(text);
    s.startMs = startMs;
    s.endMs = startMs + 500;
    return s;
}

std::vector<QString> lineIds(const std::vector<Line>& lines) {
    std::vector<QString> out;
    for (const auto& line : lines) out.push_back(line.id());
    return out;
}

// Written in lower case, yet line ids show them in upper case: a confirmed line is "c-" plus the
// upper-case uuid, a live one "h-" plus the name of its track.
const char* kA = "aaaaaaaa-0000-0000-0000-000000000000";
const char* kB = "bbbbbbbb-0000-0000-0000-000000000000";

}  // namespace

TEST(TranscriptLayout, NothingGivesNoLines) {
    EXPECT_TRUE(layout::lines({}, {}, {}).empty());
    EXPECT_TRUE(layout::stampIndices({}, 120).empty());
}

TEST(TranscriptLayout, ConfirmedOrderAndIds) {
    // Same start: you before them; same start and track: by id text.
    const auto lines = layout::lines({segment(Track::them, 5000, kA), segment(Track::you, 5000, kB),
                                      segment(Track::you, 5000, kA), segment(Track::you, 1000, kB)},
                                     {}, {});
    EXPECT_EQ(lineIds(lines), (std::vector<QString>{
                                  "c-BBBBBBBB-0000-0000-0000-000000000000", "c-AAAAAAAA-0000-0000-0000-000000000000",
                                  "c-BBBBBBBB-0000-0000-0000-000000000000", "c-AAAAAAAA-0000-0000-0000-000000000000"}));
    // Both lines with kB have the same id text, so the start and the track are checked as well to
    // tell which segment ended up where.
    EXPECT_EQ(lines[0].segment()->startMs, 1000);
    EXPECT_EQ(lines[3].track(), Track::them);
}

TEST(TranscriptLayout, LiveLinesComeLast) {
    struct Case {
        const char* name;
        std::map<Track, QString> hypotheses;
        std::map<Track, double> starts;
        std::vector<QString> expected;
    };
    const QString c = "c-AAAAAAAA-0000-0000-0000-000000000000";
    const Case cases[] = {
        {"a segment later than a recorded start still comes first",
         {{Track::you, "hi"}},
         {{Track::you, 1.0}},
         {c, "h-You"}},
        {"the earlier-begun live line first",
         {{Track::you, "a"}, {Track::them, "b"}},
         {{Track::you, 40.0}, {Track::them, 35.0}},
         {c, "h-Them", "h-You"}},
        {"a live line without a start sorts after the latest start",
         {{Track::you, "a"}, {Track::them, "b"}},
         {{Track::them, 10.0}},
         {c, "h-Them", "h-You"}},
        {"without starts, you before them", {{Track::you, "a"}, {Track::them, "b"}}, {}, {c, "h-You", "h-Them"}},
        {"an empty hypothesis makes no line",
         {{Track::you, ""}, {Track::them, "b"}},
         {{Track::you, 1.0}, {Track::them, 2.0}},
         {c, "h-Them"}},
    };
    for (const auto& k : cases) {
        // The confirmed line starts at 30000 ms, after the 1.0 recorded for the live line in the
        // first case, and must still come first. Recorded starts only order the live lines among
        // themselves.
        const auto lines = layout::lines({segment(Track::them, 30000, kA)}, k.hypotheses, k.starts);
        EXPECT_EQ(lineIds(lines), k.expected) << k.name;
    }
}

TEST(TranscriptLayout, LiveLinePayloadAndEquality) {
    const auto lines = layout::lines({}, {{Track::them, QStringLiteral("so")}}, {});
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(lines[0].isHypothesis());
    EXPECT_EQ(lines[0].text(), QStringLiteral("so"));
    EXPECT_EQ(lines[0], Line::hypothesis(Track::them, QStringLiteral("so")));
    // The text is the same, so the track alone must make the two lines differ.
    EXPECT_NE(lines[0], Line::hypothesis(Track::you, QStringLiteral("so")));
    // A live line has no segment, so the pointer must be checked before use wherever both kinds of
    // line can occur.
    EXPECT_EQ(lines[0].segment(), nullptr);
}

TEST(TranscriptLayout, StampsEveryTwoMinutesFromTheLastStamp) {
    std::vector<Line> lines;
    for (std::int64_t s : {0, 50, 119, 120, 130, 250}) lines.push_back(Line::confirmed(segment(Track::you, s * 1000)));
    EXPECT_EQ(layout::stampIndices(lines, 120), (std::set<std::size_t>{0, 3, 5}));
}

TEST(TranscriptLayout, LiveLinesAreNeverStamped) {
    std::vector<Line> lines = {Line::hypothesis(Track::you, "a"), Line::confirmed(segment(Track::them, 500000)),
                               Line::confirmed(segment(Track::you, 510000)), Line::hypothesis(Track::them, "b")};
    // The first confirmed line gets the stamp at index 1, since the live line before it still
    // takes up index 0. The next one is only 10 s later.
    EXPECT_EQ(layout::stampIndices(lines, 120), (std::set<std::size_t>{1}));
}

TEST(TranscriptLayout, StampsWorkedOutAgainFromAChangeAgreeWithAllWorkedOut) {
    // Lines 40 s apart, a live line among them; the tail from `from` on replaced
    // by lines of other times (earlier, later, live).
    std::vector<Line> before;
    for (std::int64_t i = 0; i < 12; ++i) before.push_back(Line::confirmed(segment(Track::you, i * 40000)));
    before.push_back(Line::hypothesis(Track::them, "so"));
    const std::vector<std::vector<std::int64_t>> tails = {{}, {130}, {10, 500, 505, 900}, {-1, 1000}};
    // The upper bound is included: at from = 13 all the old lines stay and the tail is purely
    // appended, while at 0 nothing old is left.
    for (std::size_t from = 0; from <= before.size(); ++from)
        for (const std::vector<std::int64_t>& tail : tails) {
            std::vector<Line> after(before.begin(), before.begin() + std::ptrdiff_t(from));
            // A negative number marks a live line, the others are start times in seconds.
            for (std::int64_t seconds : tail)
                after.push_back(seconds < 0 ? Line::hypothesis(Track::you, "live")
                                            : Line::confirmed(segment(Track::them, seconds * 1000)));
            // The stamps start out as those of the old list, so restampFrom must drop outdated
            // indices as well as add new ones. With from = 1 and the tail 10, 500, 505, 900 the
            // old set {0, 3, 6, 9} has to become {0, 2, 4}.
            std::set<std::size_t> stamps = layout::stampIndices(before, 120);
            layout::restampFrom(after, 120, from, stamps);
            EXPECT_EQ(stamps, layout::stampIndices(after, 120)) << "from " << from << ", tail of " << tail.size();
        }
}

TEST(TranscriptFind, OccurrencesInLineOrder) {
    using Occurrence = sessions::TranscriptFind::Occurrence;
    // Case, accents and blanks around the query do not matter. Offsets count UTF-16 code units:
    // the emoji takes two and the space one, so CAFÉ starts at 3. Matches that touch, as in
    // cafecafe, are both found.
    const QStringList texts = {QString::fromUtf8("Café at the cafe"), QStringLiteral("nothing"),
                               QString::fromUtf8("😀 CAFÉ"), QStringLiteral("cafecafe")};
    EXPECT_EQ(sessions::TranscriptFind::occurrences(texts, QStringLiteral("  Cafe\n")),
              (std::vector<Occurrence>{{0, 0}, {0, 12}, {2, 3}, {3, 0}, {3, 4}}));
}

TEST(TranscriptFind, BlankQueryFindsNothing) {
    // The text contains spaces, so a query of blanks would match here if it were not trimmed to
    // nothing first.
    const QStringList texts = {QStringLiteral("a b  c")};
    EXPECT_TRUE(sessions::TranscriptFind::occurrences(texts, QStringLiteral("   ")).empty());
    EXPECT_TRUE(sessions::TranscriptFind::occurrences(texts, QString()).empty());
    EXPECT_TRUE(sessions::TranscriptFind::occurrences({}, QStringLiteral("a")).empty());
}
