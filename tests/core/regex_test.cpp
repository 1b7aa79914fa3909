// The ICU regular expression: searching a text's tail, whole matches, and
// replacing every match.
#include "core/Regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace {

using core::text::Regex;

// Each case is searched twice, through foundInTail() and through foundIn(), and both must give the
// same answer. That holds because the patterns end in "$" and their matches lie in the tail, once
// a pair split by the cut is counted whole.
TEST(Regex, TailSearchSeesTheTextBeforeTheTail) {
    const Regex abbreviation(u"(^|[^A-Za-z])[A-Za-z]\\.$");
    const Regex wordEnd(u"\\bend$");
    const Regex symbolThenStop(u"\\p{So}\\.$");
    struct Case {
        const char* name;
        // A reference, so the three patterns above have to outlive the table.
        const Regex& pattern;
        QString text;
        // Counted in UTF-16 units from the end of the text. A negative value means the whole text,
        // and so does one longer than the text, such as 8 for "b.".
        qsizetype tail;
        bool found;
    };
    // In "e.g." the match is ".g.", since the full stop before "g" is not a letter; in "Mr." the
    // "r" follows a letter, so nothing matches. In the emoji row a tail of 2 begins at the low
    // surrogate, and \p{So} can match only if the search steps back one unit to take in the high
    // one.
    const Case cases[] = {
        {"match inside the tail", abbreviation, QStringLiteral("a long sentence ending e.g."), 8, true},
        {"before a final line terminator", abbreviation, QStringLiteral("a long sentence, see p.\r\n"), 8, true},
        {"no match in a long text", abbreviation, QStringLiteral("a long sentence ending Mr."), 8, false},
        // "^" matches at the start of the text only, never at the tail's start.
        {"no start of text at the cut", abbreviation, QStringLiteral("abcdefghij."), 2, false},
        {"start of text inside the tail", abbreviation, QStringLiteral("b."), 8, true},
        // "\b" looks at the letter before the tail.
        {"word boundary across the cut", wordEnd, QStringLiteral("legend"), 3, false},
        {"word boundary at the cut", wordEnd, QStringLiteral("the end"), 3, true},
        // A cut inside a surrogate pair keeps the whole pair.
        {"surrogate pair at the cut", symbolThenStop, QStringLiteral("abc\U0001F600."), 2, true},
        {"negative tail searches everything", abbreviation, QStringLiteral("abcdefghij k."), -1, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.pattern.foundInTail(c.text, c.tail), c.found) << c.name;
        EXPECT_EQ(c.pattern.foundIn(c.text), c.found) << c.name;  // the whole text agrees
    }
}

TEST(Regex, WholeMatches) {
    const Regex digits(u"\\d+");
    EXPECT_TRUE(digits.matchesWhole(u"2024"));
    EXPECT_FALSE(digits.matchesWhole(u"2024a"));
    EXPECT_FALSE(digits.matchesWhole(u"a2024"));
    // "\d+" needs at least one digit, so empty text fails here, while "a*" below accepts it as a
    // whole match of length zero.
    EXPECT_FALSE(digits.matchesWhole(u""));
    EXPECT_TRUE(digits.foundIn(u"a2024"));
    EXPECT_TRUE(Regex(u"a*").matchesWhole(u""));
}

TEST(Regex, ReplacingEveryMatch) {
    EXPECT_EQ(Regex(u"\\s+").replacingMatches(QStringLiteral("a  b\t\nc"), u" "), QStringLiteral("a b c"));
    // "$1" and "$2" in the replacement stand for groups: "me@host" gives "me" and "host", written
    // back as "host:me". Text between matches, here the comma and space, is copied unchanged.
    EXPECT_EQ(Regex(u"(\\w+)@(\\w+)").replacingMatches(QStringLiteral("me@host, you@there"), u"$2:$1"),
              QStringLiteral("host:me, there:you"));
    // The replacement is a backslash and a dollar sign, the escape for a literal dollar; a bare
    // "$" would be read as the start of a group reference.
    EXPECT_EQ(Regex(u"\\d").replacingMatches(QStringLiteral("x1y2"), u"\\$"), QStringLiteral("x$y$"));
    EXPECT_EQ(Regex(u"\\d").removingMatches(QStringLiteral("x1y2")), QStringLiteral("xy"));
    EXPECT_EQ(Regex(u"z").replacingMatches(QStringLiteral("no match"), u"-"), QStringLiteral("no match"));
}

TEST(Regex, MatchesWithTheirGroups) {
    using Span = core::text::RegexMatch::Span;
    const Regex item(u"^\\s*((\\d+)\\.|-)\\s+");
    const auto ordered = item.match(u"  12. x");
    ASSERT_TRUE(ordered);
    // A Span is a start and a length. Two spaces, "12", the full stop and one space make six units
    // from 0; group 1 is "12." at 2.
    EXPECT_EQ(ordered->whole(), (Span{0, 6}));
    EXPECT_EQ(ordered->group(1), (Span{2, 3}));
    // text() cuts the group out of the string it is given, so that has to be the one that was
    // matched.
    EXPECT_EQ(ordered->text(u"  12. x", 2), QStringLiteral("12"));
    const auto bullet = item.match(u"- x");
    ASSERT_TRUE(bullet);
    // The "-" branch matched, so the digits group inside the other branch was never entered.
    EXPECT_FALSE(bullet->group(2).matched()) << "a group that took no part";
    EXPECT_FALSE(bullet->group(9).matched()) << "no such group";
    EXPECT_FALSE(item.match(u"x - y"));

    // From a position: "^" is still the text's start, look-behind sees before it.
    const Regex notAfterBang(u"(?<!!)ab");
    // The "ab" at 1 is turned down because of the "!" before it, so the next one, at 4, is found.
    // Spans count from the start of the text, not from the position where the search began.
    EXPECT_EQ(notAfterBang.match(u"!ab ab", 1)->whole(), (Span{4, 2}));
    EXPECT_FALSE(Regex(u"^ab").match(u"xab", 1));
    EXPECT_FALSE(item.match(u"- x", 4)) << "past the end";

    const auto all = Regex(u"a(b)?").allMatches(u"ab a ab");
    ASSERT_EQ(all.size(), 3u);
    // The matches are "ab" at 0, "a" at 3 and "ab" at 5, which puts the last "b" at 6.
    EXPECT_EQ(all[1].whole(), (Span{3, 1}));
    EXPECT_FALSE(all[1].group(1).matched());
    EXPECT_EQ(all[2].group(1), (Span{6, 1}));
    EXPECT_TRUE(Regex(u"(unclosed").allMatches(u"(unclosed").empty());
}

// Calls on several threads share one pattern; each borrows its own matcher.
TEST(Regex, OnePatternServesManyThreadsAtOnce) {
    static const Regex abbreviation(u"(^|[^A-Za-z])[A-Za-z]\\.$");
    const QString found = QString(200, u'x') + QStringLiteral(" e.g.");
    const QString missed = QString(200, u'x') + QStringLiteral(" Mr.");
    // Eight threads add to this counter, so it has to be atomic. The threads only count wrong
    // answers, and the one assertion follows after they have ended.
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                if (!abbreviation.foundInTail(found, 8) || abbreviation.foundInTail(missed, 8)) ++wrong;
                if (!abbreviation.foundIn(found) || abbreviation.foundIn(missed)) ++wrong;
                // The match takes in the full stop before "g", so ".g." as a whole is replaced and
                // " e.g." becomes " e!".
                if (abbreviation.replacingMatches(found, u"!") != QString(200, u'x') + QStringLiteral(" e!")) ++wrong;
            }
        });
    }
    // The threads use the locals above by reference, and destroying a std::thread that is still
    // joinable ends the program, so every one is joined before the count is read.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Regex, AnInvalidPatternMatchesNothingAndChangesNothing) {
    // The searched text is the pattern itself, so a fallback to plain text search would show up as
    // a match.
    const Regex broken(u"(unclosed");
    EXPECT_FALSE(broken.isValid());
    EXPECT_FALSE(broken.foundIn(u"(unclosed"));
    EXPECT_FALSE(broken.foundInTail(u"(unclosed", 3));
    EXPECT_FALSE(broken.matchesWhole(u"(unclosed"));
    EXPECT_EQ(broken.replacingMatches(QStringLiteral("(unclosed"), u"x"), QStringLiteral("(unclosed"));
    EXPECT_EQ(broken.match(u"(unclosed"), std::nullopt);
    EXPECT_TRUE(broken.allMatches(u"(unclosed").empty());
}

TEST(Regex, CaptureGroups) {
    // "(?:" opens a group that gets no number, so the word after the hyphen is group 2. "12" has
    // no hyphen and leaves it unmatched; "3-x" sets it to "x".
    const Regex pair(uR"((\d+)(?:-(\w+))?)");
    EXPECT_EQ(pair.match(u"no digits"), std::nullopt);
    // A group that took no part is unmatched; one that matched nothing is empty.
    const QString text = QStringLiteral("at 12 and 3-x");
    const auto all = pair.allMatches(text);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].text(text, 0), u"12");
    EXPECT_FALSE(all[0].group(2).matched());
    EXPECT_EQ(all[1].text(text, 1), u"3");
    EXPECT_EQ(all[1].text(text, 2), u"x");
    const Regex optional(uR"(a(b*))");
    const auto empty = optional.match(u"a");
    ASSERT_TRUE(empty);
    // "b*" took part and matched nothing, so matched() is true with length 0. Callers must not
    // take an empty group for an absent one.
    EXPECT_TRUE(empty->group(1).matched());
    EXPECT_EQ(empty->group(1).length, 0);

    // Anchors at line boundaries only with the option.
    const Regex plain(u"^x$");
    const Regex lines(u"^x$", Regex::multiline);
    EXPECT_FALSE(plain.foundIn(u"a\nx\nb"));
    EXPECT_TRUE(lines.foundIn(u"a\nx\nb"));
    // "x" is a line of its own at the first and the last line, and "y" between them does not
    // match.
    EXPECT_EQ(lines.allMatches(u"x\ny\nx").size(), 2u);
}

}  // namespace
