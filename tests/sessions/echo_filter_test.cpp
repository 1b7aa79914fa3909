/*
 * Pins down when a microphone line or a running hypothesis counts as a repeat, mostly through
 * tables whose row name is printed on failure. Normalisation comes first, as it decides which
 * words are compared. Then follow finished lines, judged by words and time, and hypotheses,
 * matched against recent or confirmed lines. The last test judges a changed list with the help of
 * earlier verdicts and compares that with a full pass. The builders them and you take a text, a
 * start and an end in milliseconds.
 */
#include "core/Text.h"
#include "sessions/EchoFilter.h"
#include "sessions/transcript_fixtures.h"

#include <gtest/gtest.h>

using sessions::EchoFilter;
using namespace fixtures;

namespace {

// Printable form of a hypothesis map.
std::map<std::string, std::string> printable(const EchoFilter::Hypotheses& h) {
    // Plain strings make a failed comparison readable, and the sorted map makes it independent of
    // the order in which the hypotheses are walked.
    std::map<std::string, std::string> out;
    for (const auto& [track, text] : h) out[str(sessions::Session::rawValue(track))] = str(text);
    return out;
}

}  // namespace

TEST(EchoFilter, NormalizeKeepsUnicodeLettersMarksAndNumbers) {
    struct Case {
        const char16_t* text;
        const char16_t* normalized;
    };
    // A run of other characters becomes one space and none is left at the ends: the comma and
    // blank after "Don't" make a single gap. Letters are lower-cased but not otherwise folded, so
    // the sharp s stays one letter.
    const Case cases[] = {
        {u"Don't, 12:30!", u"don t 12 30"},
        {u"", u""},
        {u" ...!? ", u""},
        {u"Cafe\u0301 AU lait", u"cafe\u0301 au lait"},  // a combining mark stays inside its word
        {u"\u00DCBER Stra\u00DFe", u"\u00FCber stra\u00DFe"},
        {u"\u0130stanbul", u"i\u0307stanbul"},              // full lower-casing, the dot is a mark
        {u"\u0663\u0664 apples", u"\u0663\u0664 apples"},   // Arabic-Indic digits
        {u"x\u00B2 and \u216B", u"x\u00B2 and \u217B"},     // other numbers and letter numbers
        {u"na\u00EFve\u2014really", u"na\u00EFve really"},  // a dash cuts
        {u"\u65E5\u672C\u8A9E\u3067 ok", u"\u65E5\u672C\u8A9E\u3067 ok"},
        {u"\U0001F44D ok\U0001F680go", u"ok go"},            // emoji are not letters
        {u"\U0001D400\U0001D401", u"\U0001D400\U0001D401"},  // letters outside the basic plane
        {u"a\u00A0b\tc\nd", u"a b c d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(str(EchoFilter::normalize(QString::fromUtf16(c.text))), str(QString::fromUtf16(c.normalized)))
            << str(QString::fromUtf16(c.text));
}

// One microphone line against the far end's lines: dropped or kept.
TEST(EchoFilter, FinalFilterTable) {
    // The near window reaches 250 ms beyond both ends of the microphone line: for 10200 to 10600
    // it runs from 9950 to 10850, so a word played at 10000 is inside and one at 11600 is not.
    struct Case {
        const char* name;
        std::vector<Segment> them;
        Segment you;
        // Concerns the microphone line alone; the far-end lines of a row are expected back in
        // either case.
        bool dropped;
    };
    // Two of three words played near are enough, one of two is not. The wide window asks for 0.8:
    // four of five words pass, three of five do not. A single word played 251 ms away is kept
    // although it matches fully, so the wide window does not serve one-word lines. In the row with
    // the accented q, letter and accent are one character, which leaves only three in common.
    const Case cases[] = {
        {"one word played within 250 ms", {them("budget", 10000, 10000)}, you("Budget.", 10200, 10600), true},
        {"one word played 1000 ms away", {them("budget", 11600, 11600)}, you("budget", 10200, 10600), false},
        {"two words, one played near, one never",
         {them("budget", 10300, 10300)},
         you("budget review", 10200, 10600),
         false},
        {"two words both played near", {them("budget review", 10000, 10500)}, you("budget review", 10200, 10600), true},
        {"prefix of four characters",
         {them("meet notes", 10000, 10400)},
         you("meeting notes today", 10000, 10500),
         true},
        {"three characters match only exactly", {them("they", 10000, 10000)}, you("the", 10000, 10300), false},
        {"played exactly 250 ms before the start", {them("zebra", 9750, 9750)}, you("zebra", 10000, 10500), true},
        {"played 251 ms before the start", {them("zebra", 9749, 9749)}, you("zebra", 10000, 10500), false},
        {"played exactly 250 ms after the end", {them("zebra", 10750, 10750)}, you("zebra", 10000, 10500), true},
        {"wide window reaches 0.8",
         {them("alpha bravo charlie delta", 12000, 12300)},
         you("alpha bravo charlie delta echo", 10000, 10500),
         true},
        {"wide window below 0.8",
         {them("alpha bravo charlie", 12000, 12300)},
         you("alpha bravo charlie delta echo", 10000, 10500),
         false},
        {"beyond the wide window", {them("alpha bravo", 12600, 12600)}, you("alpha bravo", 10000, 10500), false},
        {"a reversed far-end line places all words at its start",
         {them("alpha bravo", 10000, 3000)},
         you("bravo", 2900, 3100),
         false},
        {"a reversed far-end line still counts at its start",
         {them("alpha bravo", 10000, 3000)},
         you("alpha bravo", 9800, 9900),
         true},
        {"a reversed microphone line ends at its start",
         {them("zebra", 10240, 10240)},
         you("zebra", 10000, 5000),
         true},
        {"punctuation only is never an echo", {them("...", 10000, 10000)}, you("...", 10000, 10300), false},
        {"empty is never an echo", {them("anything", 10000, 10000)}, you("", 10000, 10300), false},
        {"accents in another encoding are the same word",
         {them(QStringLiteral("caf\u00E9 cr\u00E8me"), 10000, 10300)},
         you(core::text::nfd(QStringLiteral("Caf\u00E9 cr\u00E8me")), 10000, 10300),
         true},
        {"a prefix counts user-perceived characters",
         {them(QStringLiteral("zzzq"), 10000, 10000)},
         you(QStringLiteral("zzzq\u0301x"), 10000, 10300),
         false},
        {"a prefix of four non-ASCII characters",
         {them(QStringLiteral("\u00FCberall"), 10000, 10000)},
         you(QStringLiteral("\u00DCber"), 10000, 10300),
         true},
    };
    for (const Case& c : cases) {
        // The microphone line goes last, so the expected list is the far-end lines in their order,
        // with that line added unless it should be dropped.
        std::vector<Segment> segments = c.them;
        segments.push_back(c.you);
        const auto kept = EchoFilter::withoutEchoes(segments);
        std::vector<Segment> expected = c.them;
        if (!c.dropped) expected.push_back(c.you);
        EXPECT_EQ(kept, expected) << c.name;
    }
}

TEST(EchoFilter, KeepsOrderAndFieldsAndNeverDropsTheFarEnd) {
    Segment first = you("budget review", 10200, 10600);  // an echo
    Segment own = you("completely different words", 20000, 21000);
    // Word timings and a speaker are filled in so that a line carrying them goes through the
    // filter and is compared afterwards.
    own.words = std::vector<sessions::Session::WordTiming>{{QStringLiteral("completely"), 20000, 20300}};
    own.speakerId = 9;
    const std::vector<Segment> segments = {
        own, them("budget review", 10000, 10500, 1, QStringLiteral("Ana"), QStringLiteral("P")), first,
        them("budget review", 10100, 10500, 2),  // a far-end repeat stays
    };
    // Only index 2 goes. Index 3 repeats the text of index 1 at nearly the same time, but both are
    // far-end lines and so not candidates.
    EXPECT_EQ(EchoFilter::withoutEchoes(segments), (std::vector<Segment>{segments[0], segments[1], segments[3]}));

    // Two identical microphone lines are no echo of each other; without a far-end line nothing is
    // dropped.
    const std::vector<Segment> onlyYou = {you("budget", 0, 10), you("budget", 0, 10)};
    EXPECT_EQ(EchoFilter::withoutEchoes(onlyYou), onlyYou);
    EXPECT_TRUE(EchoFilter::withoutEchoes(std::vector<sessions::Session::Segment>{}).empty());
}

TEST(EchoFilter, EchoedHypothesisTable) {
    using Track = sessions::Session::Track;
    const QString seven = QStringLiteral("we should ship the release on friday");
    // Seven shared words and twenty more make 27, so over the whole text the share is only 7 / 27,
    // about 0.26. A removal must therefore come from looking at the leading words.
    QString youLong = seven;
    for (int i = 0; i < 20; ++i) youLong += QStringLiteral(" extra%1").arg(i);

    struct Case {
        const char* name;
        EchoFilter::Hypotheses hypotheses;
        // May hold microphone lines as well, in any order; the filter has to pick the far-end ones
        // and sort them by start.
        std::vector<Segment> recentThem;
        bool youRemoved;
    };
    // Four of five words, 0.8, are enough for removal. In the row about list order the latest
    // starts are 90, 30 and 20, which brings in both "alpha bravo" and "charlie delta". In the row
    // after it they are 30, 20 and 10, so the line at 1 is left out and only two of five words
    // match.
    const Case cases[] = {
        {"one word is left alone", {{Track::you, "ship"}, {Track::them, "ship"}}, {them("ship", 0, 1)}, false},
        {"an empty you hypothesis is left alone", {{Track::you, ""}, {Track::them, "ship it"}}, {}, false},
        {"no you hypothesis", {{Track::them, "ship it now"}}, {them("ship it now", 0, 1)}, false},
        {"nothing heard from the far end", {{Track::you, "ship it now"}}, {}, false},
        {"repeats the far-end hypothesis", {{Track::you, "Ship it now!"}, {Track::them, "ship it now"}}, {}, true},
        {"microphone lines among the recent lines do not count",
         {{Track::you, "alpha bravo charlie delta echo"}},
         {them("alpha bravo", 0, 1), you("charlie delta echo", 4, 5)},
         false},
        {"four of five words in recent far-end lines",
         {{Track::you, "alpha bravo charlie delta echo"}},
         {them("alpha bravo", 0, 1), them("charlie delta", 2, 3), them("x", 6, 7)},
         true},
        {"the last three far-end lines by start, not by list order",
         {{Track::you, "alpha bravo charlie delta echo"}},
         {them("alpha bravo", 90, 91), them("x", 10, 11), them("y", 20, 21), them("charlie delta", 30, 31),
          them("z", 5, 6)},
         true},
        {"older far-end lines are not in the pool",
         {{Track::you, "alpha bravo charlie delta echo"}},
         {them("alpha bravo", 1, 2), them("x", 10, 11), them("y", 20, 21), them("charlie delta", 30, 31)},
         false},
        {"the leading words repeat the far-end hypothesis", {{Track::you, youLong}, {Track::them, seven}}, {}, true},
        {"the far-end words must be among the leading words",
         {{Track::you, QStringLiteral("one two three four ") + youLong}, {Track::them, seven}},
         {},
         false},
    };
    for (const Case& c : cases) {
        const auto out = EchoFilter::withoutEchoedHypothesis(c.hypotheses, c.recentThem);
        // Only the microphone's entry can go; a far-end hypothesis must come back as it was.
        EchoFilter::Hypotheses expected = c.hypotheses;
        if (c.youRemoved) expected.erase(Track::you);
        EXPECT_EQ(printable(out), printable(expected)) << c.name;
    }
}

TEST(EchoFilter, SettledHypothesesOnlyAgainstTheirOwnTrack) {
    using Track = sessions::Session::Track;
    // By start the microphone lines run 0, 50, 100, so the last two are "echo" and "charlie
    // delta". Together they cover "Charlie, echo delta" in any word order, but none of "alpha
    // bravo" and only three of the five words in the longest case.
    const std::vector<Segment> confirmed = {
        you("alpha bravo", 0, 1),
        you("charlie delta", 100, 101),
        you("echo", 50, 51),  // third by start from the end: not compared
        them("foxtrot golf hotel", 200, 201),
    };
    struct Case {
        const char* name;
        EchoFilter::Hypotheses hypotheses;
        EchoFilter::Hypotheses expected;
    };
    const Case cases[] = {
        {"confirmed in the last two of its track by start", {{Track::you, "Charlie, echo delta"}}, {}},
        {"an older confirmed line does not count", {{Track::you, "alpha bravo"}}, {{Track::you, "alpha bravo"}}},
        {"one word short of 95 %",
         {{Track::you, "alpha bravo charlie delta echo"}},
         {{Track::you, "alpha bravo charlie delta echo"}}},
        {"words confirmed on the other track do not count",
         {{Track::you, "foxtrot golf"}, {Track::them, "foxtrot golf"}},
         {{Track::you, "foxtrot golf"}}},
        {"empty and wordless texts stay",
         {{Track::you, ""}, {Track::them, "!!"}},
         {{Track::you, ""}, {Track::them, "!!"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(printable(EchoFilter::withoutSettledHypotheses(c.hypotheses, confirmed)), printable(c.expected))
            << c.name;
    // The word is confirmed, but on the far end's track, so the microphone's hypothesis stays.
    EchoFilter::Hypotheses nothingConfirmed = {{Track::you, "alpha"}};
    EXPECT_EQ(printable(EchoFilter::withoutSettledHypotheses(nothingConfirmed, {them("alpha", 0, 1)})),
              printable(nothingConfirmed));
}

// A list judged again after a change, given the verdicts over the list before
// it, agrees with a whole pass over the new list.
TEST(EchoFilter, JudgingAChangedListAgreesWithAWholePass) {
    // Index 2 repeats index 1 a tenth of a second later and is the only echo here. Index 0 becomes
    // one when a far-end line with its words is added at the end.
    const std::vector<Segment> base = {
        you("budget review today", 10000, 10600),    them("hello everyone welcome", 20000, 21000),
        you("hello everyone welcome", 20100, 21000),  // an echo
        you("status of the launch", 30000, 31000),   them("unrelated words here", 40000, 41000),
        you("plans for tomorrow", 50000, 50500),
    };
    // Takes the first list by value, so base itself stays as it is for the other rows.
    const auto plus = [](std::vector<Segment> list, const std::vector<Segment>& more) {
        list.insert(list.end(), more.begin(), more.end());
        return list;
    };
    std::vector<Segment> changedInMiddle = base;
    // Takes on the words and times of the far-end line that follows it, so this line turns into an
    // echo while the ones before it keep their verdicts.
    changedInMiddle[3] = you("unrelated words here", 40000, 41000);
    std::vector<Segment> sideChanged = base;
    // As a far-end line it can no longer be an echo, though its text and times are the same.
    sideChanged[2].track = Track::them;
    std::vector<Segment> many;
    // Odd steps add far-end lines, and each even step a microphone line with the previous step's
    // words. Step 1 plays at 103000; step 2 has 106000 - 2900 = 103100, so it starts 100 ms later
    // and echoes it. Step 0 has no such partner.
    for (int i = 0; i < 80; ++i) {
        const std::int64_t at = 100000 + i * 3000;
        many.push_back(i % 2 ? them(QStringLiteral("word number %1 spoken").arg(i), at, at + 900)
                             : you(QStringLiteral("word number %1 spoken").arg(i - 1), at - 2900, at - 2000));
    }
    struct Case {
        const char* name;
        std::vector<Segment> before;
        std::vector<Segment> after;
        // Looks only at the lines before the first difference between the two lists, since later
        // ones may have changed themselves.
        bool earlierLineTurns;  // an unchanged earlier line's verdict changes
    };
    const Case cases[] = {
        {"nothing changed", base, base, false},
        {"a far-end line appended makes an earlier line an echo", base,
         plus(base, {them("budget review today", 10100, 10500)}), true},
        {"a far-end line removed releases an earlier echo", plus(base, {them("budget review today", 10100, 10500)}),
         base, true},
        {"a far-end line grows into an earlier line's words", plus(base, {them("budget", 10100, 10500)}),
         plus(base, {them("budget review today", 10100, 10500)}), true},
        {"a far-end line appended far away", base, plus(base, {them("budget review today", 90000, 90500)}), false},
        {"a microphone line appended that echoes", base, plus(base, {you("unrelated words here", 40100, 40900)}),
         false},
        {"a microphone line changed in the middle", base, changedInMiddle, false},
        {"a line changes sides", base, sideChanged, false},
        {"many lines added at once", base, plus(base, many), false},
        {"from no lines", {}, base, false},
        {"to no lines", base, {}, false},
    };
    for (const Case& c : cases) {
        const EchoFilter::Judged before = EchoFilter::judge(c.before);
        // The earlier verdicts are a help, never a reason for another result: a line appended at
        // the end can change the verdict on the first line, so copying the verdicts of unchanged
        // lines would not do.
        const EchoFilter::Judged again = EchoFilter::judge(c.after, &before);
        const EchoFilter::Judged whole = EchoFilter::judge(c.after);
        EXPECT_EQ(again.echo, whole.echo) << c.name;
        EXPECT_EQ(EchoFilter::kept(again), EchoFilter::withoutEchoes(c.after)) << c.name;
        bool turned = false;
        // Verdicts run parallel to the lines, so one index serves both lists. The loop ends at the
        // first line that differs or at the end of the shorter list, which for an empty one means
        // at once.
        for (std::size_t i = 0; i < std::min(c.before.size(), c.after.size()) && c.before[i] == c.after[i]; ++i)
            turned = turned || before.echo[i] != whole.echo[i];
        // Checks the table itself: a row meant to turn an earlier verdict must really do so, or
        // the agreement above would show little.
        EXPECT_EQ(turned, c.earlierLineTurns) << c.name;
    }
}
