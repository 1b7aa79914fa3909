/*
 * Checks block parsing from the single line up to the cached entry point. The line predicates come
 * first, then the full parse by computeBlocks, which serves as the reference for the rest. An edit
 * is reduced to a difference by scanDiff, and incrementalParse either returns the blocks a full
 * parse would give or declines. Many cases run a second time with CR LF line ends. The last test
 * depends on the order of its calls, because parse keeps a cache between them.
 */
#include "MarkdownTestSupport.h"
#include "markdown/BlockParser.h"

#include <gtest/gtest.h>

using namespace markdowntest;

namespace {

// Expects text with bare line feeds; an existing CR LF would turn into CR CR LF.
QString withCrLf(QString text) { return text.replace(u'\n', QStringLiteral("\r\n")); }

// The blocks of `text` moved onto its CR LF form.
std::vector<Block> crLfTwin(const QString& text, std::vector<Block> blocks) {
    // An offset grows by the number of line feeds before it, one for each carriage return put in.
    // In "a\n\n\nb" the blank block 2+2 has the bounds 2 and 4, which move to 3 and 7, so it
    // becomes 3+4.
    const auto shift = [&](qsizetype at) { return at + text.left(at).count(u'\n'); };
    // Both bounds are moved, not just the start, because the line ends inside a block make it
    // longer too.
    for (Block& b : blocks) b.range = TextRange::fromBounds(shift(b.range.location), shift(b.range.end()));
    return blocks;
}

// Each row asks one predicate about one line, so a line can satisfy several: "- - -" is a list
// item here, and no row says what the other predicates make of it.
TEST(BlockPredicates, LinesTable) {
    enum P { thematic, heading, quote, listItem, tableRow, separator };
    struct Case {
        const char* line;
        P predicate;
        bool expected;
    };
    // The rows come in pairs around a limit: six "#" make a heading and seven don't, three spaces
    // may precede ">" and four may not, nine digits number a list item and ten don't. White space
    // after a marker differs by kind: a tab will do after "+" but not after "#".
    const Case cases[] = {
        {"---", thematic, true},
        {"***", thematic, true},
        {"___", thematic, true},
        {"  - - -", thematic, false},
        {"--", thematic, false},
        {"-*-", thematic, false},
        {"----- \n", thematic, true},
        {"# a", heading, true},
        {"# ", heading, true},
        {"###### h", heading, true},
        {"####### h", heading, false},
        {"#heading", heading, false},
        {"#\theading", heading, false},
        {"#", heading, false},
        {"  \t## a", heading, true},
        {"> a", quote, true},
        {">> a", quote, true},
        {"> > a", quote, true},
        {"> ", quote, true},
        {">", quote, false},
        {">>", quote, false},
        {">a", quote, false},
        {"   > a", quote, true},
        {"    > a", quote, false},
        {"> \n", quote, true},
        {">quote", quote, false},
        {"- a", listItem, true},
        {"- - -", listItem, true},
        {"-", listItem, false},
        {"-x", listItem, false},
        {"1.", listItem, false},
        {"1) a", listItem, true},
        {"2. b", listItem, true},
        {"123456789. x", listItem, true},
        {"1234567890. x", listItem, false},
        {"+\tx", listItem, true},
        {"   * a", listItem, true},
        {"- \n", listItem, true},
        {"1.a", listItem, false},
        {"| a |", tableRow, true},
        {"|a|", tableRow, true},
        {"||", tableRow, false},
        {" | a | \n", tableRow, true},
        {"| a", tableRow, false},
        {"| - |", separator, true},
        {"| |", separator, true},
        {"|:-:|--|", separator, true},
        {"| a |", separator, false},
        {"|-x|", separator, false},
    };
    for (const Case& c : cases) {
        const QString line = QString::fromUtf8(c.line);
        bool got = false;
        switch (c.predicate) {
        case thematic: got = BlockParser::isThematicBreak(line); break;
        case heading: got = BlockParser::isHeading(line); break;
        case quote: got = BlockParser::isBlockquote(line); break;
        case listItem: got = BlockParser::isListItem(line); break;
        case tableRow: got = BlockParser::isTableRow(line); break;
        case separator: got = BlockParser::isTableSeparator(line); break;
        }
        // Prints the predicate as its position in the enumeration P, counted from 0 for thematic.
        EXPECT_EQ(got, c.expected) << c.line << " predicate " << int(c.predicate);
    }
}

TEST(BlockPredicates, UnicodeCharactersAndNumbers) {
    EXPECT_TRUE(BlockParser::isListItem(QString::fromUtf8("\u0663. x")));  // an Arabic-Indic digit
    EXPECT_TRUE(BlockParser::isListItem(QString::fromUtf8("\u2167) x")));  // a Roman numeral
    // Ten digits again, so the limit on length holds for digits of other scripts too.
    EXPECT_FALSE(
        BlockParser::isListItem(QString::fromUtf8("\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669\u0660. x")));
    // Three characters of which one is an accented letter: still a row.
    EXPECT_TRUE(BlockParser::isTableRow(QString::fromUtf8("|e\u0301|")));
    // The combining accent joins the first bar, which leaves two visible characters and nothing
    // between them to form a cell.
    EXPECT_FALSE(BlockParser::isTableRow(QString::fromUtf8("|\u0301|")));
    // Here the accent joins the last dash, so the line is no longer three plain dashes.
    EXPECT_FALSE(BlockParser::isThematicBreak(QString::fromUtf8("---\u0301")));
}

// The expected value is in the form of describeBlocks, with offsets for the text with bare line
// feeds.
struct BlockCase {
    const char* name;
    const char* text;
    const char* expected;
    // Selects the registry: with it ":::" opens a container, without it the line is ordinary
    // paragraph text.
    bool withContainer = false;
};

TEST(BlockParser, BlocksTableWithCrLfTwins) {
    // Ranges include the line ends and leave no gaps. In "a\n\n\nb" the first paragraph takes its
    // own line feed (0+2), the two empty lines merge into one blank block (2+2), and "b" starts at
    // 4.
    const BlockCase cases[] = {
        {"empty", "", ""},
        {"only blanks", "  \n\t\n \n", "blank 0+7"},
        {"blank run between paragraphs", "a\n\n\nb", "paragraph 0+2, blank 2+2, paragraph 4+1"},
        {"unclosed fence stays in the paragraph", "```\ncode\n", "paragraph 0+9"},
        {"closed fence", "```\ncode\n```\n", "fencedCode 0+13"},
        {"indented fence never opens", "  ```\nx\n```\n", "paragraph 0+12"},
        {"unclosed formula", "$$\nx\n", "paragraph 0+5"},
        {"one-line formula", "$$ x $$\n", "blockLatex 0+8"},
        {"formula closed by a later line", "$$\nx\ny = $$\nz", "blockLatex 0+12, paragraph 12+1"},
        {"container runs to the end", ":::\ntext", "ext(container) 0+8", true},
        {"closed container", ":::\ntext\n:::\nafter", "ext(container) 0+13, paragraph 13+5", true},
        {"container unknown", ":::\ntext", "paragraph 0+8"},
        {"lone container opener at the end", "a\n\n:::", "paragraph 0+2, blank 2+1, ext(container) 3+3", true},
        {"list and a continuation", "- a\n  continued", "list 0+4, paragraph 4+11"},
        {"mixed markers make one list", "1) a\n2. b\n- c\n", "list 0+14"},
        {"ten digits", "1234567890. x", "paragraph 0+13"},
        {"quotes", ">quote\n>\n> quote\n", "paragraph 0+9, blockquote 9+8"},
        {"headings", "#heading\n#\theading\n###### h\n####### h", "paragraph 0+19, heading 19+9, paragraph 28+9"},
        {"table and a paragraph", "| a |\n| - |\n| b |\nplain", "table 0+18, paragraph 18+5"},
        {"two-line table", "| a |\n| |", "table 0+9"},
        {"spaced dashes are a list", "- - -\n", "list 0+6"},
        {"no setext headings", "para\n---\n", "paragraph 0+5, thematicBreak 5+4"},
        {"a paragraph ends at a table", "text\n| a |\n|---|\n", "paragraph 0+5, table 5+12"},
        {"a paragraph ends at a closed fence", "text\n```\nx\n```", "paragraph 0+5, fencedCode 5+9"},
        {"a paragraph keeps a formula opener with no closer", "text\n$$ x\nmore", "paragraph 0+14"},
        {"a paragraph ends at a container opener", "text\n:::\n", "paragraph 0+5, ext(container) 5+4", true},
    };
    for (const BlockCase& c : cases) {
        const ExtensionRegistry& registry = c.withContainer ? fullRegistry() : plainRegistry();
        const QString text = QString::fromUtf8(c.text);
        const auto blocks = BlockParser::computeBlocks(text, registry);
        EXPECT_EQ(describeBlocks(blocks), QString::fromUtf8(c.expected)) << c.name;
        // Without a line feed the CR LF form would be the same text again.
        if (!text.contains(u'\n')) continue;
        const QString twin = withCrLf(text);
        // The expectation is worked out from the blocks just parsed, so the table needs no second
        // set of numbers.
        EXPECT_EQ(describeBlocks(BlockParser::computeBlocks(twin, registry)), describeBlocks(crLfTwin(text, blocks)))
            << c.name << " (CR LF)";
    }
}

TEST(BlockParser, OtherTerminatorsEndLines) {
    // The heading with U+2028 takes 4 units and the two list lines with U+2029 and U+0085 take 8.
    // The carriage return then ends an empty line of its own, giving the blank block 12+1.
    const QString text = QString::fromUtf8("# a\u2028- b\u2029- c\u0085\rtext");
    EXPECT_EQ(describeBlocks(BlockParser::computeBlocks(text, plainRegistry())),
              "heading 0+4, list 4+8, blank 12+1, paragraph 13+4");
}

// The fields are the start of the change, its end in the old text, its end in the new text and the
// growth. From "abcd" to "ad", old units 1 to 3 are gone, which gives {1, 3, 1, -2}.
TEST(BlockParser, ScanDiff) {
    EXPECT_EQ(BlockParser::scanDiff(u"abc", u"abc"), std::nullopt);
    EXPECT_EQ(BlockParser::scanDiff(u"abc", u"abXc"), (BufferDiff{2, 2, 3, 1}));
    // The common prefix takes all three letters, so nothing is left for a common suffix, although
    // the ends match as well.
    EXPECT_EQ(BlockParser::scanDiff(u"aaa", u"aaaa"), (BufferDiff{3, 3, 4, 1})) << "the suffix never overlaps";
    EXPECT_EQ(BlockParser::scanDiff(u"abcd", u"ad"), (BufferDiff{1, 3, 1, -2}));
    EXPECT_EQ(BlockParser::scanDiff(u"", u"x"), (BufferDiff{0, 0, 1, 1}));
}

TEST(BlockParser, DelimiterTest) {
    const std::vector<QString> fences{QStringLiteral(":::")};
    // The numbers give the edited stretch. All of the line around it is searched: in the "ab $$
    // cd" case the edit is at 7, past the "$$", and still counts.
    EXPECT_TRUE(BlockParser::hasBlockDelimiter(u"a\n```\nb", 4, 5, {}));
    EXPECT_FALSE(BlockParser::hasBlockDelimiter(u"a\n`x`\nb", 3, 4, {}));
    EXPECT_TRUE(BlockParser::hasBlockDelimiter(u"ab $$ cd\nnext", 7, 7, {}));
    EXPECT_FALSE(BlockParser::hasBlockDelimiter(u"$$\nabcdef\n$$", 6, 6, {})) << "only the edited lines count";
    // A fence such as ":::" is recognized only when the caller passes it in; the same call without
    // it answers no.
    EXPECT_TRUE(BlockParser::hasBlockDelimiter(u"x\n::: y", 6, 6, fences));
    EXPECT_FALSE(BlockParser::hasBlockDelimiter(u"x\n::: y", 6, 6, {}));
    // The line has no delimiter at all, yet the answer is yes, so a true result means that a
    // delimiter can't be ruled out.
    const QString longLine(5000, u'a');
    EXPECT_TRUE(BlockParser::hasBlockDelimiter(longLine, 4900, 4901, {})) << "a very long line gives up";
}

TEST(BlockParser, IncrementalParseOfALetterInAParagraphEqualsTheFullParse) {
    const QString before = QStringLiteral("# Title\n\nfirst para\nline two\n\n- item\n- item\n\nlast para\n");
    const auto oldBlocks = BlockParser::computeBlocks(before, plainRegistry());
    // Both insertions fall inside the word "first", which starts at 9 with bare line feeds and at
    // 11 with CR LF.
    for (const QString& after : {QString(before).insert(12, u'x'), withCrLf(before).insert(13, u'x')}) {
        const QString base = after.contains(u'\r') ? withCrLf(before) : before;
        const auto baseBlocks = BlockParser::computeBlocks(base, plainRegistry());
        const auto diff = BlockParser::scanDiff(base, after);
        ASSERT_TRUE(diff);
        const auto incremental = BlockParser::incrementalParse(base, baseBlocks, after, *diff, plainRegistry());
        ASSERT_TRUE(incremental);
        // The rule incremental parsing has to keep: whenever it returns a result, the blocks equal
        // those of a full parse.
        EXPECT_EQ(incremental->blocks, BlockParser::computeBlocks(after, plainRegistry()));
        EXPECT_EQ(incremental->window, 3) << "the paragraph and one block on each side";
    }
    // The old text has seven blocks, so a window of three shows that only part of it was parsed
    // again.
    EXPECT_EQ(oldBlocks.size(), 7u);
}

TEST(BlockParser, IncrementalParseGivesUp) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
    };
    // In each case a small edit changes how text around it is read. In the list case the old units
    // 3 to 9 disappear and leave "- a---", which now forms one list with the "- b" line. In the
    // separator case a bar replaces one line feed, turning "| a " into a table row directly above
    // "| - |".
    const Case cases[] = {
        {"a backquote next to two", "a\n\n``\n\nb\n", "a\n\n```\n\nb\n"},
        {"a dollar next to one", "a\n\n$x\n\nb\n", "a\n\n$$x\n\nb\n"},
        {"a list line meets the list after the window", "- a\npara\n---\n- b\nend\n", "- a---\n- b\nend\n"},
        {"the window ends in a fenced block", "a\n\nb\n      \n```\nx\n```\n", "a\n\nb\n       \n```\nx\n```\n"},
        {"a paragraph's last line meets a separator after the window", "| a \n\n| - |\n| - |\nend\n",
         "| a |\n| - |\n| - |\nend\n"},
    };
    for (const Case& c : cases) {
        const QString before = QString::fromUtf8(c.before), after = QString::fromUtf8(c.after);
        for (const bool crLf : {false, true}) {
            const QString b = crLf ? withCrLf(before) : before, a = crLf ? withCrLf(after) : after;
            const auto diff = BlockParser::scanDiff(b, a);
            // Stops the test when no difference is found, as the next statement dereferences it.
            ASSERT_TRUE(diff) << c.name;
            EXPECT_FALSE(BlockParser::incrementalParse(b, BlockParser::computeBlocks(b, plainRegistry()), a, *diff,
                                                       plainRegistry()))
                << c.name << (crLf ? " (CR LF)" : "");
        }
    }
    // Out-of-range differences.
    const auto blocks = BlockParser::computeBlocks(u"ab", plainRegistry());
    // The old text is 2 units long, so an old end of 3 lies beyond it.
    EXPECT_FALSE(BlockParser::incrementalParse(u"ab", blocks, u"abc", BufferDiff{2, 3, 3, 1}, plainRegistry()));
    // The difference fits the two texts here, but the empty block list gives nothing to start
    // from.
    EXPECT_FALSE(BlockParser::incrementalParse(u"ab", {}, u"abc", BufferDiff{2, 2, 3, 1}, plainRegistry()));
}

TEST(BlockParser, WindowEndingInAListIsAcceptedWhateverFollows) {
    // Only "mid" becomes "mix". The window is the blank block, the paragraph and the list, with
    // "para two" following directly; ending in a list is no reason to decline, unlike ending in a
    // fenced block.
    const QString before = QStringLiteral("para\n\nmid\n- a\n- b\npara two\n");
    const QString after = QStringLiteral("para\n\nmix\n- a\n- b\npara two\n");
    const auto diff = BlockParser::scanDiff(before, after);
    const auto incremental = BlockParser::incrementalParse(before, BlockParser::computeBlocks(before, plainRegistry()),
                                                           after, *diff, plainRegistry());
    ASSERT_TRUE(incremental);
    EXPECT_EQ(incremental->window, 3);
    EXPECT_EQ(incremental->blocks, BlockParser::computeBlocks(after, plainRegistry()));
}

TEST(BlockParser, CachedParseFollowsTheTextAndTheRegistry) {
    const QString text = QStringLiteral(":::\nnote\n");
    // The cache outlives a single test, so it is first filled with an entry whose fingerprint
    // belongs to neither registry used here.
    BlockParser::seedCache(QString(), {}, QStringLiteral("none"));
    EXPECT_EQ(blockKinds(BlockParser::parse(text, plainRegistry())), "paragraph");
    EXPECT_EQ(blockKinds(BlockParser::parse(text, fullRegistry())), "ext(container)")
        << "another fingerprint does not reuse the cache";
    // The container is never closed and runs to the end, so it takes in the added heading and
    // stays the one block.
    EXPECT_EQ(blockKinds(BlockParser::parse(text + QStringLiteral("\n# h\n"), fullRegistry())), "ext(container)");
    const QString edited = QStringLiteral("# a\n\nbody\n");
    // Seeds the text as it was one letter earlier, with the matching fingerprint, so the next call
    // finds an entry close to its own text. Whichever way it gets there, the result must equal a
    // full parse.
    BlockParser::seedCache(QStringLiteral("# a\n\nbod\n"), BlockParser::computeBlocks(u"# a\n\nbod\n", plainRegistry()),
                           plainRegistry().fingerprint());
    EXPECT_EQ(BlockParser::parse(edited, plainRegistry()), BlockParser::computeBlocks(edited, plainRegistry()));
    EXPECT_EQ(BlockParser::parse(edited, plainRegistry()), BlockParser::computeBlocks(edited, plainRegistry()))
        << "the same text again";
}

}  // namespace
