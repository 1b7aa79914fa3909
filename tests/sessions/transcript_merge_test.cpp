/*
 * Checks the rules by which neighbouring transcript lines are joined into one. The tables test the
 * single decisions: whether two lines may merge, whether a text continues a split abbreviation or
 * an open sentence, and how two texts are joined. The later tests run merged over whole lists,
 * where lines are sorted by start and every further line is judged against the run built so far.
 */
#include "sessions/TranscriptMerge.h"
#include "sessions/transcript_fixtures.h"

#include <gtest/gtest.h>

using sessions::TranscriptMerge;
using namespace fixtures;

namespace {

// Repeats a unit, not a character: a unit may be several code units long, so the size of the
// result can be larger than times. Zero times gives an empty text.
QString repeated(const QString& unit, int times) {
    QString out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

}  // namespace

// Two neighbouring lines: merged into one or not.
TEST(TranscriptMerge, NeighbourTable) {
    // The length limit is 420 characters for both texts together, without the space that joins
    // them: 200 + 220 passes although the joined text has 421, and 200 + 221 fails.
    const QString a200 = repeated(QStringLiteral("a"), 200);
    const QString b220 = repeated(QStringLiteral("b"), 220);
    const QString b221 = repeated(QStringLiteral("b"), 221);
    const QString decomposed200 = repeated(QStringLiteral("e\u0301"), 200);          // 400 code units, 200 characters
    // Each flag is a pair of code points and four UTF-16 units but counts as one character. So 110
    // flags leave room for 310 more, while counting code units would already put the flags alone
    // over 420.
    const QString flags110 = repeated(QStringLiteral("\U0001F1E9\U0001F1EA"), 110);  // 440 code units, 110 characters
    struct Case {
        const char* name;
        Segment first;
        Segment next;
        bool merge;
    };
    // The gap runs from the end of the first line to the start of the next. An identified speaker
    // or the own track may pause for 11 s, even after a closed sentence. Unidentified speech needs
    // a gap below 2 s and an open sentence or split abbreviation. Speaker -1 follows the strict
    // rule, yet still does not match a line without any speaker id.
    const Case cases[] = {
        {"you, 11 s apart", you("one", 0, 1000), you("two", 12000, 13000), true},
        {"you, 13 s apart", you("one", 0, 1000), you("two", 14000, 15000), false},
        {"unidentified, 1 s, open sentence", them("so the", 0, 1000), them("plan is", 2000, 3000), true},
        {"unidentified, 1 s, closed sentence", them("Done.", 0, 1000), them("Next", 2000, 3000), false},
        {"unidentified, closed with ! or ?", them("Really?", 0, 1000), them("Yes", 2000, 3000), false},
        {"unidentified, 1 s, split abbreviation", them("the U.", 0, 1000), them("S. team", 2000, 3000), true},
        {"unidentified, 2 s apart", them("so the", 0, 1000), them("plan is", 3000, 4000), false},
        {"unidentified, trailing spaces after the full stop", them("Done.  ", 0, 1000), them("Next", 2000, 3000),
         false},
        {"unidentified, overlap passes the gap", them("so the", 0, 5000), them("plan is", 1000, 6000), true},
        {"speaker 3 twice, 10 s apart, closed sentence", them("Done.", 0, 1000, 3), them("Next", 11000, 12000, 3),
         true},
        {"speakers 3 and 4", them("one", 0, 1000, 3), them("two", 1000, 2000, 4), false},
        {"speaker -1 is unidentified for the gap", them("so", 0, 1000, -1), them("then", 3000, 4000, -1), false},
        {"speaker -1 is unidentified for the sentence", them("Done.", 0, 1000, -1), them("Next", 1500, 2000, -1),
         false},
        {"speaker -1 continues an open sentence", them("so", 0, 1000, -1), them("then", 1500, 2000, -1), true},
        {"speaker -1 only with -1", them("so", 0, 1000, -1), them("then", 1500, 2000), false},
        {"speaker -2 counts as identified", them("Done.", 0, 1000, -2), them("Next", 5000, 6000, -2), true},
        {"other tracks", you("one", 0, 1000), them("two", 1000, 2000), false},
        {"other labels", them("one", 0, 1000, 1, QStringLiteral("Ana")),
         them("two", 1000, 2000, 1, QStringLiteral("Speaker 2")), false},
        {"span of 59 s", you("one", 0, 45000), you("two", 50000, 59000), true},
        {"span of 61 s", you("one", 0, 45000), you("two", 50000, 61000), false},
        {"200 and 220 characters", you(a200, 0, 1000), you(b220, 1000, 2000), true},
        {"200 and 221 characters", you(a200, 0, 1000), you(b221, 1000, 2000), false},
        {"characters, not code units", you(decomposed200, 0, 1000), you(b220, 1000, 2000), true},
        {"flags count one character each", you(flags110, 0, 1000), you(repeated("c", 310), 1000, 2000), true},
        {"times at opposite ends of the range", you("one", INT64_MIN, INT64_MIN + 5),
         you("two", INT64_MAX - 5, INT64_MAX), false},
        {"flags, one too many", you(flags110, 0, 1000), you(repeated("c", 311), 1000, 2000), false},
    };
    // With the times at opposite ends of the range, the gap is 2^64 - 11 and does not fit into 64
    // bits. Wrapped around it would be -11, look like an overlap and pass, so the distances must
    // not be plain signed differences.
    for (const Case& c : cases) {
        EXPECT_EQ(TranscriptMerge::canMerge(c.first, c.next), c.merge) << c.name;
        // The pairs are listed in start order, so sorting inside merged leaves them as they are
        // and its result must agree with canMerge.
        EXPECT_EQ(TranscriptMerge::merged({c.first, c.next}).size(), c.merge ? 1u : 2u) << c.name;
    }
}

TEST(TranscriptMerge, AbbreviationTable) {
    struct Case {
        const char16_t* previous;
        const char16_t* next;
        bool abbreviation;
        const char16_t* joined;
    };
    // An abbreviation is split when the previous text ends in one ASCII letter and a full stop,
    // with no letter directly before it, and the next begins with an ASCII letter and a full stop.
    // Either case will do. In "e.g." the g follows a full stop, so it qualifies; in "AU." the U
    // follows a letter, so it does not. Such texts are joined without a space.
    const Case cases[] = {
        {u"Meet the U.", u"S. team", true, u"Meet the U.S. team"},
        {u"U.", u"s. Army", true, u"U.s. Army"},
        {u"e.g.", u"x. marks", true, u"e.g.x. marks"},
        {u"the AU.", u"S. team", false, u"the AU. S. team"},        // two letters before the stop
        {u"caf\u00C9.", u"S. team", false, u"caf\u00C9. S. team"},  // the letter must be ASCII
        {u"\u00C9 U.", u"S. team", true, u"\u00C9 U.S. team"},
        {u"the U.", u"St. Louis", false, u"the U. St. Louis"},
        {u"the U.", u"\u00DC. x", false, u"the U. \u00DC. x"},
        {u"Hello.", u"Again", false, u"Hello. Again"},
        {u"the U. ", u" S. team", true, u"the U.S. team"},  // joining trims first
        {u"   ", u"ok", false, u"ok"},
        {u"ok", u"\t\u00A0", false, u"ok"},
        {u"line\n", u"next", false, u"line\n next"},  // line breaks are not trimmed
    };
    for (const Case& c : cases) {
        const QString previous = QString::fromUtf16(c.previous);
        const QString next = QString::fromUtf16(c.next);
        // continuesAbbreviation does not trim, so the texts are trimmed here, while join gets them
        // untouched and has to trim by itself. Note that trimmed() also removes line breaks, which
        // join keeps.
        EXPECT_EQ(TranscriptMerge::continuesAbbreviation(previous.trimmed(), next.trimmed()), c.abbreviation)
            << str(previous) << " | " << str(next);
        EXPECT_EQ(str(TranscriptMerge::join(previous, next)), str(QString::fromUtf16(c.joined)))
            << str(previous) << " | " << str(next);
    }
    // The searches run on the texts as given, with the end of text before a final line break.
    EXPECT_FALSE(TranscriptMerge::continuesAbbreviation(QStringLiteral("the U. "), QStringLiteral("S.")));
    EXPECT_FALSE(TranscriptMerge::continuesAbbreviation(QStringLiteral("the U."), QStringLiteral(" S.")));
    EXPECT_TRUE(TranscriptMerge::continuesAbbreviation(QStringLiteral("the U.\n"), QStringLiteral("S.")));
}

TEST(TranscriptMerge, AbbreviationAtTheEndOfLongTexts) {
    const QString next = QStringLiteral("S. team");
    // The outcome must not depend on how far into the text the abbreviation stands. Only the bare
    // "U." changes with the length: at 0 it opens the text and counts, and from "aU." on a letter
    // precedes it.
    for (int length = 0; length <= 12; ++length) {
        const QString letters = repeated(QStringLiteral("a"), length);
        EXPECT_EQ(TranscriptMerge::continuesAbbreviation(letters + QStringLiteral("U."), next), length == 0) << length;
        EXPECT_TRUE(TranscriptMerge::continuesAbbreviation(letters + QStringLiteral(" U."), next)) << length;
        // A carriage return with a line feed counts as one final line break; the two line feeds
        // below are one too many.
        EXPECT_TRUE(TranscriptMerge::continuesAbbreviation(letters + QStringLiteral(" U.\r\n"), next)) << length;
        EXPECT_FALSE(TranscriptMerge::continuesAbbreviation(letters + QStringLiteral(" U.\n\n"), next)) << length;
        // The emoji is no letter, so the U after its surrogate pair still stands alone.
        EXPECT_TRUE(TranscriptMerge::continuesAbbreviation(letters + QStringLiteral("\U0001F600U."), next)) << length;
        EXPECT_FALSE(TranscriptMerge::continuesAbbreviation(letters + QStringLiteral(" U. x"), next)) << length;
    }
    // A long run of merged text followed by a split abbreviation.
    EXPECT_EQ(str(TranscriptMerge::join(repeated(QStringLiteral("word "), 80) + QStringLiteral("in the U."), next)),
              str(repeated(QStringLiteral("word "), 80) + QStringLiteral("in the U.S. team")));
}

TEST(TranscriptMerge, ContinuationTable) {
    struct Case {
        const char16_t* previous;
        const char16_t* next;
        bool continues;
    };
    // A blank previous text leaves the sentence open. Otherwise the last character after trimming
    // decides, and it is a whole character with its marks: a full stop carrying an accent is not a
    // full stop, and a line break left at the end hides the stop before it. "the U." ends in a
    // stop but continues because the next text completes the abbreviation.
    const Case cases[] = {
        {u"", u"Next", true},
        {u" \t ", u"Next", true},
        {u"so the", u"Next", true},
        {u"Done.", u"Next", false},
        {u"Done. \u3000", u"Next", false},  // an ideographic space is trimmed
        {u"Done.\n", u"Next", true},        // a line break is not
        {u"Wait!", u"Next", false},
        {u"Why?", u"Next", false},
        {u"the U.", u"S. team", true},
        {u"Done.\u0301", u"Next", true},  // the last character is a full stop with a mark
        {u"Done\u2026", u"Next", true},   // an ellipsis is not a full stop
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranscriptMerge::isContinuation(QString::fromUtf16(c.previous), QString::fromUtf16(c.next)),
                  c.continues)
            << str(QString::fromUtf16(c.previous));
}

TEST(TranscriptMerge, RunsMergeIntoTheirFirstLine) {
    EXPECT_TRUE(TranscriptMerge::merged({}).empty());
    const Segment single = them("alone", 5, 10, 1);
    EXPECT_EQ(TranscriptMerge::merged({single}), std::vector<Segment>{single});

    Segment first = you("so", 1000, 9000);
    // Word timings and the person link come from the first line alone. After the merge words still
    // holds just "so", although the text has grown to "so we ship."
    first.words = std::vector<sessions::Session::WordTiming>{{QStringLiteral("so"), 1000, 1200}};
    first.personId = QStringLiteral("P");
    const Segment inside = you("we", 2000, 3000);  // ends before the run does
    const Segment last = you("  ship.", 9500, 10000);
    const Segment other = them("Meanwhile.", 500, 800, 4);
    // Sorted by start this is other (500), first (1000), inside (2000) and last (9500), so the
    // line of the other track does not interrupt the run.
    const auto out = TranscriptMerge::merged({last, inside, other, first});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], other);
    Segment expected = first;
    expected.text = QStringLiteral("so we ship.");
    expected.endMs = 10000;
    EXPECT_EQ(out[1], expected);

    // Unsorted input comes back in start order, equal starts in input order.
    const Segment a = them("a.", 300, 400, 1), b = them("b.", 100, 200, 2), c = them("c.", 300, 350, 3);
    // The lines a and c both start at 300. Since a ends later than c and still comes first, input
    // order decides, not the end time.
    EXPECT_EQ(texts(TranscriptMerge::merged({a, b, c})), (std::vector<std::string>{"b.", "a.", "c."}));
}

TEST(TranscriptMerge, ARunIsTestedAsAWhole) {
    // Each step is short, but the run so far grows past the span and the length.
    std::vector<Segment> spoken;
    // Each line lasts 5 s and is followed by a pause of 5 s, so any two neighbours would merge on
    // their own.
    for (int i = 0; i < 10; ++i) spoken.push_back(you(repeated(QStringLiteral("w"), 60), i * 10000, i * 10000 + 5000));
    const auto out = TranscriptMerge::merged(spoken);
    ASSERT_EQ(out.size(), 2u);
    // Six lines of 60 characters and five spaces fit within 60 s and 420 characters.
    EXPECT_EQ(out[0].text.size(), 6 * 60 + 5);
    EXPECT_EQ(out[0].endMs, 55000);
    // A seventh line would stretch the first run to 65 s and 365 + 60 = 425 characters, so it
    // opens a new run. The remaining four lines end at 95000, a span of 35 s, and fit into that
    // one.
    EXPECT_EQ(out[1].startMs, 60000);
}
