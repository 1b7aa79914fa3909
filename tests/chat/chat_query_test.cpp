// Search terms, stems and excerpts of chat questions.
#include "chat/ChatQuery.h"
#include "core/Graphemes.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

using chat::ChatQuery;

namespace {

// Pins how ChatQuery picks search terms from a question, derives stems from them, cuts snippets
// out of a text, and counts characters and occurrences. Each function is called on its own with a
// table of cases. Sizes are measured in characters as a reader sees them, not in code units. The
// matching rules differ between functions: a snippet is found regardless of case and accents,
// while occurrences ignore case only.
TEST(ChatQuery, StopWordsAreTheFixedSet) {
    // The exact size catches a word added or removed that the samples below would miss.
    EXPECT_EQ(ChatQuery::stopWords().size(), 56);
    for (const char* w : {"the", "discussed", "made", "week", "you"})
        EXPECT_TRUE(ChatQuery::stopWords().contains(QString::fromLatin1(w))) << w;
    EXPECT_FALSE(ChatQuery::stopWords().contains(QStringLiteral("budget")));
}

TEST(ChatQuery, TermsOfQuestions) {
    struct Case {
        QString question;
        QStringList terms;
    };
    // Terms keep the order of the question, appear once after lower-casing, and stop at eight, so
    // "india" and "juliet" are dropped. Short pieces such as "Q3" or the "t" of "didn't" fall
    // away, and a question of nothing but stop words gives an empty list.
    const Case cases[] = {
        {QStringLiteral("What did we decide about the Q3 budget?"), {"decide", "budget"}},
        {QStringLiteral("Pricing, pricing and PRICING?"), {"pricing"}},
        {QStringLiteral("didn't"), {"didn"}},
        {QStringLiteral("alpha bravo charlie delta echo foxtrot golf hotel india juliet"),
         {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"}},
        {QStringLiteral("2024 roadmap"), {"2024", "roadmap"}},
        {QStringLiteral("What did you say about it?"), {}},
        {QString(), {}},
        // Hyphens, emoji and symbols separate; letters of any script join.
        {QStringLiteral("follow-up 🚀launch plan—Q4 预算会议"), {"follow", "launch", "plan", "预算会议"}},
        // Characters, not code units: an accented word of three, a two-letter emoji word dropped.
        {QStringLiteral("Café e\u0301te\u0301 ÜBER"), {"café", "été", "über"}},
        // Root lower-casing: the dotted capital I keeps its dot as a mark.
        {QStringLiteral("İSTANBUL office"), {QStringLiteral("i\u0307stanbul"), "office"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ChatQuery::terms(c.question), c.terms) << c.question.toStdString();
}

TEST(ChatQuery, StemsOfTerms) {
    struct Case {
        QStringList terms;
        QStringList stems;
    };
    // The longest ending that leaves four characters is removed. "sings" cannot lose "ings", which
    // would leave one letter, so it loses only the "s"; "boxes" keeps its "e" because "box" is too
    // short. A stem that is already a term is left out, as with "plans" beside "plan", and equal
    // stems are listed once.
    const Case cases[] = {
        {{"meetings"}, {"meet"}},
        {{"pricing", "priced"}, {"pric"}},
        {{"sings"}, {"sing"}},
        {{"plans", "plan"}, {}},
        {{"reportedly"}, {"report"}},
        {{"boxes"}, {"boxe"}},
        {{"companies"}, {"compan"}},
        {{"budget", "plan"}, {}},
        // Four characters must remain, counted as characters.
        {{"café", "cafés", "éétés"}, {"éété"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ChatQuery::stems(c.terms), c.stems) << c.terms.join(u' ').toStdString();
}

TEST(ChatQuery, SnippetsAroundTheFirstMatch) {
    const QString ellipsis(QChar(0x2026));
    const QString longText = QStringLiteral("budget ") + QString(300, u'x');
    // One visible character made of eight code units, so a margin counted in code units would cut
    // through it.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    struct Case {
        const char* name;
        QString term;
        QString text;
        int width;
        std::optional<QString> snippet;
    };
    // The width covers the term and two equal margins, but not the ellipses. For "mid" at width 9
    // each margin is (9 - 3) / 2 = 3 characters, which gives "aa mid bb". A width below the term's
    // length leaves no margins, yet the term stays whole. Line breaks become spaces, and space at
    // the outer ends is trimmed.
    const Case cases[] = {
        {"a short text whole", "budget", QStringLiteral("  We set the\nbudget.  "), 160,
         QStringLiteral("We set the budget.")},
        {"the term at the start", "budget", longText, 20, QStringLiteral("budget xxxxxx") + ellipsis},
        {"cut on both sides", "mid", QStringLiteral("aaaaaaaaaa mid bbbbbbbbbb"), 9,
         ellipsis + QStringLiteral("aa mid bb") + ellipsis},
        {"accents and case ignored", "cafe", QStringLiteral("Meet at the CAFÉ now"), 8,
         ellipsis + QStringLiteral("e CAFÉ n") + ellipsis},
        {"margins count characters", "x", QStringLiteral("👨‍👩‍👧👍🏽x🇩🇪é"), 5,
         QStringLiteral("👨‍👩‍👧👍🏽x🇩🇪é")},
        {"a decomposed accent stays with its letter", "cafe", QStringLiteral("le cafe\u0301 est"), 4,
         ellipsis + QStringLiteral("cafe\u0301") + ellipsis},
        {"a width under the term's length", "budget", QStringLiteral("a budget b"), 2,
         ellipsis + QStringLiteral("budget") + ellipsis},
        {"margins reach across many short lines", "needle",
         QStringLiteral("ab\n").repeated(100) + QStringLiteral("needle") + QStringLiteral("\ncd").repeated(100), 20,
         ellipsis + QStringLiteral("ab ab needle cd cd") + ellipsis},
        {"margins of long characters", "needle", family.repeated(30) + QStringLiteral(" needle ") + family.repeated(30),
         16, ellipsis + family.repeated(4) + QStringLiteral(" needle ") + family.repeated(4) + ellipsis},
        {"not found", "budget", QStringLiteral("nothing here"), 160, std::nullopt},
        {"only spaces around the match are left", "x", QStringLiteral("x"), 160, QStringLiteral("x")},
    };
    for (const Case& c : cases) EXPECT_EQ(ChatQuery::snippet(c.term, c.text, c.width), c.snippet) << c.name;
}

TEST(ChatQuery, LengthCountsCharacters) {
    struct Case {
        QString text;
        qsizetype length;
    };
    // A carriage return followed by a line feed counts as one character, but the reverse order
    // counts as two, which makes six in the third case.
    const Case cases[] = {
        {QString(), 0},
        {QStringLiteral("[1] \u00B7 caf\u00E9"), 10},
        {QStringLiteral("a\r\nb\n\rc"), 6},
        {QStringLiteral("cafe\u0301"), 4},
        {QStringLiteral("\u00B7 \U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F44D\U0001F3FD"), 5},
    };
    for (const Case& c : cases) EXPECT_EQ(ChatQuery::length(c.text), c.length) << c.text.toStdString();
    // Below U+0300 every code point is a character of its own, whatever surrounds it.
    for (char16_t c = 0; c < 0x300; ++c) {
        // Puts the character at the start, after a letter, next to itself and before a line
        // ending, so that its joining with neighbours is covered. The range stops where the
        // combining marks begin.
        const QString text = QString(QChar(c)) + QStringLiteral("a") + QChar(c) + QChar(c) + QStringLiteral("\r\n");
        ASSERT_EQ(ChatQuery::length(text), core::text::Graphemes::count(text)) << int(c);
    }
}

TEST(ChatQuery, OccurrencesAreCaseInsensitiveButAccentSensitive) {
    struct Case {
        const char* name;
        QString term;
        QString text;
        std::int64_t count;
    };
    // Matches do not overlap: "aaaaa" holds "aa" twice, with one letter left over. The thumb with
    // a skin tone is a single character, so a match ending after the bare thumb does not count,
    // and only the last one does.
    const Case cases[] = {
        {"case ignored", "plan", QStringLiteral("Plan PLAN planning"), 3},
        {"no overlap", "aa", QStringLiteral("aaaaa"), 2},
        {"accents matter", "cafe", QStringLiteral("café"), 0},
        {"a decomposed accent is no plain letter", "cafe", QStringLiteral("cafe\u0301"), 0},
        {"composed and decomposed are one spelling", "café", QStringLiteral("CAFE\u0301 and café"), 2},
        {"a match before a joiner ends inside a character", "👍", QStringLiteral("👍🏽 and 👍"), 1},
        {"lower-cased without a locale", QStringLiteral("i\u0307stanbul"), QStringLiteral("İSTANBUL"), 1},
        {"ß stays ß", "strasse", QStringLiteral("STRAßE"), 0},
    };
    // The terms in the table are already lower case, the form in which terms() returns them; the
    // text is first prepared by countable.
    for (const Case& c : cases)
        EXPECT_EQ(ChatQuery::occurrences(c.term, ChatQuery::countable(c.text)), c.count) << c.name;
}

}  // namespace
