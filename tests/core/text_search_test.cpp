/*
 * Checks a text search that ignores case and accents by comparing folded forms, yet reports
 * matches as UTF-16 positions in the unfolded text. Tables pin single Unicode cases, first for
 * offsets, which may overlap, and later for ranges, which may not. A randomised test then compares
 * the search with a slow model that folds one code point at a time. The model calls the same
 * searchFolded, so it checks block handling and position mapping, while the tables check the
 * folding itself.
 */
#include "core/TextSearch.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

using core::text::InsensitiveQuery;

namespace {

std::vector<qsizetype> offsets(const QString& query, const QString& text) {
    return InsensitiveQuery(query).offsetsIn(text);
}

}  // namespace

// Where a query matches, as UTF-16 offsets into the original text.
TEST(InsensitiveQuery, MatchOffsetsTable) {
    using V = std::vector<qsizetype>;
    struct Case {
        const char* name;
        QString query;
        QString text;
        V expected;
    };
    // Folding can change the length: "ß" becomes "ss", so "strasse" is found in "Straße" at 0, but
    // a lone "s" may not match half of it. Offsets count UTF-16 units: an emoji takes two, so in
    // "😀b😀b" the letters stand at 2 and 5. A query that is empty or folds to nothing matches
    // nowhere.
    const Case cases[] = {
        {"overlapping", "aa", "aaaa", V{0, 1, 2}},
        {"overlapping across case", "aA", "AaAa", V{0, 1, 2}},
        {"accent in text, precomposed", "cafe", QString::fromUtf8("un café"), V{3}},
        {"accent and case in text", "cafe", QString::fromUtf8("CAFÉ"), V{0}},
        {"accent in text, decomposed", "cafe", QString::fromUtf8("cafe\u0301!"), V{0}},
        {"accent in query", QString::fromUtf8("CAFÉ"), "a cafe", V{2}},
        {"after an emoji", "b", QString::fromUtf8("😀b😀b"), V{2, 5}},
        {"after a combining mark", "b", QString::fromUtf8("e\u0301b"), V{2}},
        {"emoji query", QString::fromUtf8("😀"), QString::fromUtf8("a😀b😀"), V{1, 4}},
        {"sharp s spelled out", "strasse", QString::fromUtf8("Straße"), V{0}},
        {"half of a sharp s", "s", QString::fromUtf8("ß"), V{}},
        {"stroked letters", "lodz", QString::fromUtf8("in Łódź"), V{3}},
        {"o with stroke", "bjorn", QString::fromUtf8("Bjørn"), V{0}},
        {"ligature letter", "aegis", QString::fromUtf8("Ægis"), V{0}},
        {"half of a ligature letter", "a", QString::fromUtf8("æ"), V{}},
        {"compatibility ligature", "file", QString::fromUtf8("ﬁle"), V{0}},
        {"final sigma", QString::fromUtf8("οδος"), QString::fromUtf8("ΟΔΟΣ"), V{0}},
        {"dotted capital I", "istanbul", QString::fromUtf8("İstanbul"), V{0}},
        {"part of a Hangul syllable", QString::fromUtf8("하"), QString::fromUtf8("한"), V{}},
        {"whole Hangul syllable", QString::fromUtf8("한"), QString::fromUtf8("한국"), V{0}},
        {"mathematical letters", "ab", QString::fromUtf8("𝐀𝐁"), V{0}},
        {"soft hyphen is ignored", "cooperate", QString::fromUtf8("co\u00ADoperate"), V{0}},
        {"spaces are literal", "a b", "ab a b", V{3}},
        {"no match", "xyz", "abc", V{}},
        {"query longer than text", "abcd", "abc", V{}},
        {"empty text", "a", "", V{}},
        {"query of marks only", QString::fromUtf8("\u0301"), QString::fromUtf8("e\u0301"), V{}},
        {"empty query", "", "abc", V{}},
    };
    for (const auto& c : cases) EXPECT_EQ(offsets(c.query, c.text), c.expected) << c.name;
}

TEST(InsensitiveQuery, FoundInAgreesWithOffsets) {
    const InsensitiveQuery query(QStringLiteral("cafe"));
    EXPECT_TRUE(query.isFoundIn(QString::fromUtf8("Le CAFÉ")));
    EXPECT_FALSE(query.isFoundIn(QStringLiteral("caff")));
    // An empty query is found nowhere, unlike QString::contains, which finds an empty string in
    // any text.
    EXPECT_FALSE(InsensitiveQuery(QString()).isFoundIn(QStringLiteral("anything")));
    EXPECT_TRUE(InsensitiveQuery(QString()).isEmpty());
}

TEST(InsensitiveQuery, FoldedFormSpellsPlainLowerCaseLetters) {
    EXPECT_EQ(core::text::searchFolded(QString::fromUtf8("Crème BRÛLÉE, Łódź")), QStringLiteral("creme brulee, lodz"));
}

TEST(InsensitiveQuery, LongTextsAndThreads) {
    QString text;
    for (int i = 0; i < 2000; ++i) text += QString::fromUtf8("déjà vu ");
    text += QStringLiteral("needle");
    std::vector<std::thread> threads;
    // Each thread writes its own element, which is free of races for int; the packed bits of a
    // vector<bool> would not be. The text is shared and only read.
    std::vector<int> found(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const InsensitiveQuery query(QStringLiteral("NEEDLE"));
            // One match gives 1 and a positive isFoundIn adds 10, so 11 shows that both calls
            // agreed.
            found[t] = int(query.offsetsIn(text).size()) + (query.isFoundIn(text) ? 10 : 0);
        });
    for (auto& t : threads) t.join();
    for (int f : found) EXPECT_EQ(f, 11);
    // One match for each of the 2000 repeats, none lost where one block of the text meets the
    // next.
    EXPECT_EQ(InsensitiveQuery(QStringLiteral("deja")).offsetsIn(text).size(), 2000u);
}

namespace {

// Folds each code point on its own and searches naively: the model that the block-wise
// folding and the vectorised search must agree with.
std::vector<qsizetype> referenceOffsets(const QString& query, const QString& text) {
    const QString q = core::text::searchFolded(query);
    QString folded;
    std::vector<bool> starts;
    std::vector<qsizetype> origin;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is folded as one code point; a lone surrogate goes through by itself,
        // so the loop always advances.
        const qsizetype len =
            (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
        const QString f = core::text::searchFolded(QStringView(text).mid(i, len));
        // For each folded unit, starts tells whether it opens its code point's folding and origin
        // where that code point lies. "ß" at 4 adds "ss" with starts true, false and origin 4, 4.
        // A code point that folds to nothing adds no entry.
        for (qsizetype k = 0; k < f.size(); ++k) {
            folded += f[k];
            starts.push_back(k == 0);
            origin.push_back(i);
        }
        i += len;
    }
    // The end of the text counts as a border too. Without this entry, a match that reaches the end
    // would read starts past its last element.
    starts.push_back(true);
    std::vector<qsizetype> out;
    if (q.isEmpty()) return out;
    // A match must begin and end on code point borders. For the text "ß", starts is {true, false,
    // true}: "ss" passes at 0 because entries 0 and 2 are true, while "s" fails at 0 and at 1
    // because entry 1 is false.
    for (qsizetype at = 0; at + q.size() <= folded.size(); ++at)
        if (starts[at] && starts[at + q.size()] && QStringView(folded).mid(at, q.size()) == q)
            out.push_back(origin[at]);
    return out;
}

}  // namespace

TEST(InsensitiveQuery, AgreesWithCodePointByCodePointModel) {
    // Plain runs exercise the eight-at-a-time paths, the rest the code point path.
    const QString pieces[] = {
        "a",
        "B",
        "b",
        "ab",
        " ",
        "abAB",
        "Ssa ",
        "bbbb",
        "E",
        "ss",
        QString::fromUtf8("é"),
        QString::fromUtf8("e\u0301"),
        QString::fromUtf8("ß"),
        QString::fromUtf8("😀"),
        QString::fromUtf8("Æ"),
        QString(QChar(0xD800)),
        QString::fromUtf8("ﬁ"),
        QString::fromUtf8("\u00AD"),
    };
    // The fixed seed repeats the same rounds on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    for (int round = 0; round < 3000; ++round) {
        QString text, query;
        // A text has 0 to 39 pieces, so empty ones occur; a query has 1 to 3, but can still fold
        // to nothing, for example when it is a single soft hyphen.
        const int textPieces = int(rng() % 40), queryPieces = 1 + int(rng() % 3);
        for (int k = 0; k < textPieces; ++k) text += pieces[piece(rng)];
        for (int k = 0; k < queryPieces; ++k) query += pieces[piece(rng)];
        const InsensitiveQuery matcher(query);
        const auto expected = referenceOffsets(query, text);
        ASSERT_EQ(matcher.offsetsIn(text), expected) << query.toStdString() << " in " << text.toStdString();
        ASSERT_EQ(matcher.isFoundIn(text), !expected.empty()) << query.toStdString() << " in " << text.toStdString();
    }
}

// The find bar's matches: no overlaps, each with its length in the original text.
TEST(InsensitiveQuery, MatchRangesTable) {
    using R = InsensitiveQuery::Range;
    struct Case {
        const char* name;
        QString query;
        QString text;
        std::vector<R> expected;
    };
    // After a match the search goes on at its end, so "aa" in "aaaa" gives two ranges where
    // offsetsIn gives three. A combining mark belongs to the letter before it: "e" followed by the
    // acute accent has length 2. The last text is split into two literals because a "b" straight
    // after \x80 would be read as another hex digit.
    const Case cases[] = {
        {"every case", "word", "Word word WORD", {{0, 4}, {5, 4}, {10, 4}}},
        {"no overlaps", "aa", "aaaa", {{0, 2}, {2, 2}}},
        {"precomposed", "e", QString::fromUtf8("\xC3\xA9"), {{0, 1}}},
        {"decomposed is longer", "e", QString::fromUtf8("e\xCC\x81x"), {{0, 2}}},
        {"decomposed at the end", "ex", QString::fromUtf8("e\xCC\x81x"), {{0, 3}}},
        {"empty query", "", "abc", {}},
        {"after a surrogate pair",
         "b",
         QString::fromUtf8("\xF0\x9F\x98\x80"
                           "b b"),
         {{2, 1}, {4, 1}}},
    };
    for (const Case& c : cases) EXPECT_EQ(InsensitiveQuery(c.query).rangesIn(c.text), c.expected) << c.name;
}
