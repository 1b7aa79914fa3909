/*
 * Tests how an incoming transcript line is merged into the held list. A held line on the same
 * track whose start lies within the tolerance is updated in place, keeping its own id and start;
 * otherwise the incoming line is appended with its own. A line with a speaker number first takes
 * over the name and person link of a held line with that number and a real name. The return value
 * tells whether the list changed, so both it and the whole list are compared.
 */
#include "sessions/SegmentUpsert.h"
#include "sessions/transcript_fixtures.h"

#include <gtest/gtest.h>

#include <limits>

using sessions::SegmentUpsert;
using sessions::Session;
using namespace fixtures;

namespace {

// Fixed ids let whole lists be compared and show which line survived: the held id after an update,
// the incoming one after an append.
Segment withId(Segment s, const char* uuid) {
    s.id = QUuid::fromString(QLatin1String(uuid));
    return s;
}

const char* kHeldId = "{00000000-0000-0000-0000-0000000000a1}";
const char* kOtherId = "{00000000-0000-0000-0000-0000000000a2}";
const char* kIncomingId = "{00000000-0000-0000-0000-0000000000b1}";

}  // namespace

// Each case: the held list, the incoming line, the expected result and list.
TEST(SegmentUpsert, MatchingAndUpdateTable) {
    const std::vector<Session::WordTiming> words = {{QStringLiteral("hi"), 10000, 10100}};
    struct Case {
        const char* name;
        std::vector<Segment> held;
        Segment incoming;
        bool changed;
        std::vector<Segment> expected;
    };
    Segment heldThem = withId(them("hello", 10000, 11000), kHeldId);
    // Starts 50 ms after the held line, the largest distance that still matches; the table also
    // tries 10051, which appends.
    Segment incomingThem = withId(them("hello there", 10050, 12000), kIncomingId);

    // An update takes over text and end. Start and id stay the held ones, so later lines are
    // matched against the original start of 10000.
    Segment updated = heldThem;
    updated.text = QStringLiteral("hello there");
    updated.endMs = 12000;

    Segment heldWithWords = heldThem;
    heldWithWords.words = words;
    Segment emptyWords = withId(them("hello", 10000, 11000), kIncomingId);
    // An empty list is not the same as no list: it replaces a missing one and counts as a change,
    // while a line without a list leaves the held words alone.
    emptyWords.words = std::vector<Session::WordTiming>{};
    Segment heldGetsEmptyWords = heldThem;
    heldGetsEmptyWords.words = std::vector<Session::WordTiming>{};

    // Differs from the held line in its label only. Without a speaker number a new label is no
    // change, so the result is false.
    Segment relabelOnly = withId(them("hello", 10000, 11000, std::nullopt, QStringLiteral("Ana")), kIncomingId);

    Segment numberedHeld = withId(them("hello", 10000, 11000, 2, QStringLiteral("Ana"), QStringLiteral("P")), kHeldId);
    numberedHeld.words = words;
    // Carries a placeholder label, yet the result keeps Ana and P: the held line has the same
    // number and a real name, so it lends both back, and only the end changes.
    Segment numberedEnd = withId(them("hello", 10000, 11500, 2, QStringLiteral("Speaker 3")), kIncomingId);
    Segment numberedEndResult = numberedHeld;
    numberedEndResult.endMs = 11500;

    Segment secondHeld = withId(them("second", 10040, 10900), kOtherId);
    // The start is 45 ms from the first held line and 5 ms from the second. List order decides,
    // not distance, so the first is updated. Its end is already 11000, which is why only the text
    // differs.
    Segment incomingNear = withId(them("second revised", 10045, 11000), kIncomingId);
    Segment firstUpdated = heldThem;
    firstUpdated.text = QStringLiteral("second revised");

    const Case cases[] = {
        {"empty list appends", {}, incomingThem, true, {incomingThem}},
        {"within the tolerance updates in place", {heldThem}, incomingThem, true, {updated}},
        {"one past the tolerance appends",
         {heldThem},
         withId(them("hello there", 10051, 12000), kIncomingId),
         true,
         {heldThem, withId(them("hello there", 10051, 12000), kIncomingId)}},
        {"another track appends",
         {withId(you("hello", 10000, 11000), kHeldId)},
         incomingThem,
         true,
         {withId(you("hello", 10000, 11000), kHeldId), incomingThem}},
        {"the first candidate wins over a nearer one",
         {heldThem, secondHeld},
         incomingNear,
         true,
         {firstUpdated, secondHeld}},
        {"same text and end, no words, no number: untouched even with another label",
         {heldThem},
         relabelOnly,
         false,
         {heldThem}},
        {"an empty word list is news to a line without words", {heldThem}, emptyWords, true, {heldGetsEmptyWords}},
        {"a line without words keeps the held words",
         {heldWithWords},
         withId(them("hello there", 10000, 12000), kIncomingId),
         true,
         {[&] {
             Segment s = heldWithWords;
             // The held words survive even though the text has changed.
             s.text = QStringLiteral("hello there");
             s.endMs = 12000;
             return s;
         }()}},
        {"a new end with a number rewrites equal speaker fields and keeps words",
         {numberedHeld},
         numberedEnd,
         true,
         {numberedEndResult}},
    };
    for (const Case& c : cases) {
        auto list = c.held;
        EXPECT_EQ(SegmentUpsert::upsert(c.incoming, list, SegmentUpsert::liveStartEpsilonMs), c.changed) << c.name;
        EXPECT_EQ(list, c.expected) << c.name;
    }
}

TEST(SegmentUpsert, ASpeakerNumberBorrowsTheNameAndPersonOfItsNamedLines) {
    // Names are compared trimmed and without regard to case: " THEM " is reserved and " speaker 12
    // " a placeholder, so number 7 has no donor, while "speaker 12b" is a real name. For number 2
    // the placeholder in the first line is passed over and Alice lends.
    const std::vector<Segment> held = {
        them("one", 0, 1000, 2, QStringLiteral("Speaker 3")),
        them("two", 2000, 3000, 2, QStringLiteral("Alice"), QStringLiteral("P")),
        line(Track::you, "mine", 4000, 5000, 5, QStringLiteral("Me Myself")),
        them("caps", 6000, 7000, 7, QStringLiteral(" THEM ")),
        them("spaced", 8000, 9000, 7, QStringLiteral(" speaker 12 ")),
        them("almost", 10000, 11000, 8, QStringLiteral("speaker 12b"), QStringLiteral("Q")),
    };
    struct Case {
        const char* name;
        Segment incoming;
        std::string speaker;
        std::string personId;  // "-" for none
    };
    const Case cases[] = {
        {"placeholder takes the name and link", them("x", 50000, 51000, 2, QStringLiteral("Speaker 3")), "Alice", "P"},
        {"own name stays, link follows the donor",
         them("x", 50000, 51000, 2, QStringLiteral("Bob"), QStringLiteral("B")), "Bob", "P"},
        {"number -1 is never relabelled", them("x", 50000, 51000, -1, QStringLiteral("Them"), QStringLiteral("Z")),
         "Them", "Z"},
        {"no number is never relabelled", them("x", 50000, 51000), "Them", "-"},
        {"a you line never lends to a them line", them("x", 50000, 51000, 5, QStringLiteral("Speaker 6")), "Speaker 6",
         "-"},
        {"reserved words and spaced placeholders are no donors",
         them("x", 50000, 51000, 7, QStringLiteral("Speaker 8"), QStringLiteral("K")), "Speaker 8", "K"},
        {"digits and a letter make a name", them("x", 50000, 51000, 8, QStringLiteral("Speaker 9")), "speaker 12b",
         "Q"},
    };
    for (const Case& c : cases) {
        auto list = held;
        // Starting at 50000, each incoming line is far outside the tolerance of the held ones, so
        // it is appended and the checks can look at the last element.
        ASSERT_TRUE(SegmentUpsert::upsert(c.incoming, list, SegmentUpsert::liveStartEpsilonMs)) << c.name;
        ASSERT_EQ(list.size(), held.size() + 1) << c.name;
        EXPECT_EQ(str(list.back().speaker), c.speaker) << c.name;
        EXPECT_EQ(personIds({list.back()}).front(), c.personId) << c.name;
        EXPECT_EQ(list.back().id, c.incoming.id) << c.name;
    }
}

TEST(SegmentUpsert, AnUpdateWithANumberTakesTheBorrowedName) {
    std::vector<Segment> list = {
        them("named", 0, 1000, 4, QStringLiteral("Dana"), QStringLiteral("email:d@x.io")),
        them("later", 5000, 6000),
    };
    const QUuid kept = list[1].id;
    // A start of 5020 is within 50 of 5000, so the second line is updated. "Speaker 5" becomes
    // Dana before the comparison with the held line, which is why repeating the call finds nothing
    // new, though the raw label still differs.
    EXPECT_TRUE(SegmentUpsert::upsert(them("later", 5020, 6000, 4, QStringLiteral("Speaker 5")), list, 50));
    EXPECT_EQ(list[1].id, kept);
    EXPECT_EQ(list[1].startMs, 5000);
    EXPECT_EQ(list[1].speakerId, 4);
    EXPECT_EQ(str(list[1].speaker), "Dana");
    EXPECT_EQ(list[1].personId, QStringLiteral("email:d@x.io"));
    // The same again changes nothing.
    EXPECT_FALSE(SegmentUpsert::upsert(them("later", 5020, 6000, 4, QStringLiteral("Speaker 5")), list, 50));
}

TEST(SegmentUpsert, StartsAtOppositeEndsOfTheRangeNeverMatch) {
    // Subtracting these starts overflows 64 bits. A wrapped difference would come out as 1 or -1,
    // which looks well within 50 and would merge the two lines.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    std::vector<Segment> list = {them("low", lowest, lowest)};
    EXPECT_TRUE(SegmentUpsert::upsert(them("high", highest, highest), list, 50));
    EXPECT_EQ(texts(list), (std::vector<std::string>{"low", "high"}));
}
