// Styling tokens: one block's tokens by kind, a note's tokens from its
// blocks, the block-token cache and its bounds, code languages and
// standalone paragraphs.
#include "TokenTestSupport.h"
#include "markdown/BlockParser.h"
#include "markdown/MarkdownTokenizer.h"

#include <gtest/gtest.h>

using namespace markdowntest;

namespace {

// The tokens come through the process-wide cache, and their ranges are relative to the block's own
// text, which is therefore what describeTokens is given.
QString blockTokensOf(const BlockKind& kind, const QString& text, const ExtensionRegistry& registry) {
    return describeTokens(text, *MarkdownTokenizer::cachedBlockTokens(kind, text, registry));
}

// A registry with only the container, whose fingerprint the design names.
const ExtensionRegistry& containerRegistry() {
    // Static, so the returned reference stays valid and later calls give the same registry and
    // fingerprint.
    static const auto registry = ExtensionRegistry::make({std::make_shared<ContainerExtension>(QColor(Qt::gray))});
    return *registry;
}

TEST(Tokens, OneBlockByKind) {
    // An expected string reads: kind, the token's text, = its content, then each marker in
    // brackets, with "; " between tokens. An empty string means no tokens at all. In the raw
    // strings \n is a backslash and an n, the way describeTokens shows a line break.
    struct Case {
        const char* text;
        BlockKind kind;
        const char* expected;
    };
    const BlockKind container = BlockKind::extension(ContainerExtension::identifier);
    // A heading takes one space as its second marker, and further spaces fall outside both marker
    // and content; seven # signs or a missing space give no token. Quotes give one token per line,
    // without the line ending. A container without its closing fence still gives a token, with one
    // marker, while a lone code fence gives none. Emphasis is found inside containers, links,
    // headings and tables but not in fenced code. A table's content is its whole text, and it has
    // no markers.
    const Case cases[] = {
        {"a ==hi== b", BlockKind::paragraph, R"~(extensionSpan(highlight) "==hi==" = "hi" [==][==])~"},
        {":::\ntext\n:::", container, R"~(extensionBlock(container) ":::\ntext\n:::" = "text\n" [:::\n][:::])~"},
        {":::\ntext\n", container, R"~(extensionBlock(container) ":::\ntext\n" = "text\n" [:::\n])~"},
        {":::\n*a*\n:::\n", container,
         R"~(extensionBlock(container) ":::\n*a*\n:::\n" = "*a*\n" [:::\n][:::]; italic "*a*" = "a" [*][*])~"},
        {"*a*", BlockKind::paragraph, R"~(italic "*a*" = "a" [*][*])~"},
        {"***a***", BlockKind::paragraph, R"~(boldItalic "***a***" = "a" [***][***])~"},
        {"**a**", BlockKind::paragraph, R"~(bold "**a**" = "a" [**][**])~"},
        {"[*a*](u)", BlockKind::paragraph, R"~(link "[*a*](u)" = "*a*" [[][]][(][)]; italic "*a*" = "a" [*][*])~"},
        {"[[Name|12]]", BlockKind::paragraph, R"~(wikiLink "[[Name|12]]" = "Name" [[[][]]])~"},
        {"# Title\n", BlockKind::heading, R"~(heading "# Title" = "Title" [#][ ])~"},
        {"#   Title", BlockKind::heading, R"~(heading "#   Title" = "Title" [#][ ])~"},
        {"  ## *T*", BlockKind::heading, R"~(heading "## *T*" = "*T*" [##][ ]; italic "*T*" = "T" [*][*])~"},
        {"#", BlockKind::heading, ""},
        {"#######", BlockKind::heading, ""},
        {"####### x", BlockKind::heading, ""},
        {"#x", BlockKind::heading, ""},
        {"> > quote", BlockKind::blockquote, R"~(blockquote "> > quote" = "quote" [> > ])~"},
        {"> a\r\n  >>b\n", BlockKind::blockquote, R"~(blockquote "> a" = "a" [> ]; blockquote "  >>b" = "b" [>>])~"},
        {"```js\nx\n```   \n", BlockKind::fencedCode, R"~(codeBlock "```js\nx\n```" = "x\n" [```js\n][```])~"},
        {"```\n*a*\n```", BlockKind::fencedCode, R"~(codeBlock "```\n*a*\n```" = "*a*\n" [```\n][```])~"},
        {"```", BlockKind::fencedCode, ""},
        {"`` a ``", BlockKind::paragraph, R"~(inlineCode "`` a ``" = "a" [`` ][ ``])~"},
        {"$$\nx\n$$", BlockKind::blockLatex, R"~(blockLatex "$$\nx\n$$" = "\nx\n" [$$][$$])~"},
        {"$$$$", BlockKind::blockLatex, ""},
        {"$x$", BlockKind::paragraph, R"~(inlineLatex "$x$" = "x" [$][$])~"},
        {"![[pic.png]]", BlockKind::paragraph, R"~(imageEmbed "![[pic.png]]" = "pic.png" [![[][]]])~"},
        {"![alt](u)", BlockKind::paragraph, R"~(imageLink "![alt](u)" = "alt" [![][]][(][)])~"},
        {"| a |\n|---|\n| *b* |", BlockKind::table,
         R"~(table "| a |\n|---|\n| *b* |" = "| a |\n|---|\n| *b* |"; italic "*b*" = "b" [*][*])~"},
        {"\\*", BlockKind::paragraph, R"~(backslashEscape "\*" = "*" [\])~"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(blockTokensOf(c.kind, text, fullRegistry()), QString::fromUtf8(c.expected))
            << visibleText(text) << " as " << blockKindName(c.kind).toStdString();
    }
}

TEST(Tokens, TablesInsideOtherBlocks) {
    // The table scan runs over every block that is not a heading, quote,
    // fence, formula or container, and resumes after each table.
    const QString text = QStringLiteral("x\n | a | \n|:-:|\n|b|\nc\n| d |\n| - |\n");
    // The first table ends before "c", which has no bar, and its token leaves out the final line
    // break. The second is complete with just a header and a delimiter row.
    EXPECT_EQ(blockTokensOf(BlockKind::paragraph, text, plainRegistry()),
              QStringLiteral(R"~(table " | a | \n|:-:|\n|b|" = " | a | \n|:-:|\n|b|"; table "| d |\n| - |" = )~"
                             R"~("| d |\n| - |")~"));
    // Neither second line is a delimiter row: one has a letter among the dashes, the other has no
    // dash.
    EXPECT_EQ(blockTokensOf(BlockKind::paragraph, QStringLiteral("| a |\n|-x-|\n"), plainRegistry()), QString());
    EXPECT_EQ(blockTokensOf(BlockKind::paragraph, QStringLiteral("|a|\n||\n"), plainRegistry()), QString());
}

TEST(Tokens, FormulaPairsInOneBlock) {
    // After a closing $$ the scan goes on for another pair; the space between the formulas belongs
    // to neither token.
    EXPECT_EQ(blockTokensOf(BlockKind::blockLatex, QStringLiteral("$$a$$ $$b$$"), plainRegistry()),
              QStringLiteral(R"~(blockLatex "$$a$$" = "a" [$$][$$]; blockLatex "$$b$$" = "b" [$$][$$])~"));
}

TEST(Tokens, CodeLanguage) {
    struct Case {
        const char* text;
        std::optional<QString> language;
    };
    // The info string is trimmed, so "  rust " before a CR LF gives "rust". One that is empty or
    // only spaces gives no language rather than an empty string.
    const Case cases[] = {
        {"```js\nx\n```", QStringLiteral("js")}, {"```  rust \r\nx\r\n```", QStringLiteral("rust")},
        {"```\nx\n```", std::nullopt},           {"```\r\nx\r\n```", std::nullopt},
        {"``` \nx\n```", std::nullopt},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const auto tokens = MarkdownTokenizer::cachedBlockTokens(BlockKind::fencedCode, text, plainRegistry());
        // Stops the test before front() is called on an empty list, which would be undefined.
        ASSERT_EQ(tokens->size(), 1u) << visibleText(text);
        EXPECT_EQ(MarkdownTokenizer::extractLanguage(tokens->front(), text), c.language) << visibleText(text);
    }
    // An inline code token has no language, although its content looks like one.
    const QString paragraph = QStringLiteral("`js`");
    const auto code = MarkdownTokenizer::cachedBlockTokens(BlockKind::paragraph, paragraph, plainRegistry());
    EXPECT_EQ(MarkdownTokenizer::extractLanguage(code->front(), paragraph), std::nullopt);
}

TEST(Tokens, NoteTokensFollowTheirBlocks) {
    const QString text = QStringLiteral("# *Title*\n\n> quote\n\n```\ncode\n```\ntext `x`\n");
    const auto blocks = BlockParser::computeBlocks(text, plainRegistry());
    // describeTokens now cuts from the whole note, so fullTokens must have moved each block's
    // ranges to note positions: "> quote" starts at 11, after the nine characters of the heading
    // and two line breaks.
    EXPECT_EQ(describeTokens(text, MarkdownTokenizer::fullTokens(blocks, text, plainRegistry())),
              QStringLiteral(R"~(heading "# *Title*" = "*Title*" [#][ ]; italic "*Title*" = "Title" [*][*]; )~"
                             R"~(blockquote "> quote" = "quote" [> ]; )~"
                             R"~(codeBlock "```\ncode\n```" = "code\n" [```\n][```]; )~"
                             R"~(inlineCode "`x`" = "x" [`][`])~"));
    // Tokens come only from the blocks passed in; with none, the markup in the text is not
    // scanned.
    EXPECT_TRUE(MarkdownTokenizer::fullTokens({}, text, plainRegistry()).empty());
}

TEST(Tokens, CacheKeysWithAndWithoutFingerprint) {
    const QString fingerprint = containerRegistry().fingerprint();
    ASSERT_EQ(fingerprint, QStringLiteral("9.container,b,3.:::"));
    // The cache is shared by the tests in this process, so this text must not be tokenized
    // elsewhere, or the two checks that it is absent fail.
    const QString block = QStringLiteral("a key test *block*");
    ASSERT_FALSE(MarkdownTokenizer::hasCachedBlockTokens(block, QString()));
    ASSERT_FALSE(MarkdownTokenizer::hasCachedBlockTokens(block, fingerprint));

    // The plain entry is stored first so that the lookup with a fingerprint can be seen to miss.
    // Otherwise tokens made without the container would answer for a registry that has it.
    const auto plain = MarkdownTokenizer::cachedBlockTokens(BlockKind::paragraph, block, plainRegistry());
    EXPECT_TRUE(MarkdownTokenizer::hasCachedBlockTokens(block, QString()));
    EXPECT_FALSE(MarkdownTokenizer::hasCachedBlockTokens(block, fingerprint));
    const auto withContainer = MarkdownTokenizer::cachedBlockTokens(BlockKind::paragraph, block, containerRegistry());
    EXPECT_TRUE(MarkdownTokenizer::hasCachedBlockTokens(block, fingerprint));

    // A hit hands out the stored list itself.
    EXPECT_EQ(MarkdownTokenizer::cachedBlockTokens(BlockKind::paragraph, block, plainRegistry()), plain);
    EXPECT_EQ(MarkdownTokenizer::cachedBlockTokens(BlockKind::paragraph, block, containerRegistry()), withContainer);
}

TEST(Tokens, CacheEvictsTheFirstBlockAfter4096) {
    const auto blockText = [](int i) { return QStringLiteral("eviction block %1 *x*").arg(i); };
    // Storing as many new blocks as the cache holds pushes out what earlier tests left, so
    // afterwards block 0 is the oldest entry.
    for (int i = 0; i < MarkdownTokenizer::blockTokenCacheMaxEntries; ++i)
        MarkdownTokenizer::cachedBlockTokens(BlockKind::paragraph, blockText(i), plainRegistry());
    EXPECT_TRUE(MarkdownTokenizer::hasCachedBlockTokens(blockText(0), QString()));
    // Reading block 0 just before the overflow shows that eviction goes by order of storing, not
    // by last use. The list is also kept for the comparison after block 0 has been evicted.
    const auto first = MarkdownTokenizer::cachedBlockTokens(BlockKind::paragraph, blockText(0), plainRegistry());
    EXPECT_TRUE(MarkdownTokenizer::hasCachedBlockTokens(blockText(0), QString())) << "a hit neither adds nor refreshes";

    // The literal must equal blockTokenCacheMaxEntries: the loop stored 0 to 4095, so this is the
    // first block that does not fit. With a larger limit it would be a hit and nothing would be
    // evicted.
    MarkdownTokenizer::cachedBlockTokens(BlockKind::paragraph, blockText(4096), plainRegistry());
    EXPECT_FALSE(MarkdownTokenizer::hasCachedBlockTokens(blockText(0), QString()));
    EXPECT_TRUE(MarkdownTokenizer::hasCachedBlockTokens(blockText(1), QString()));
    EXPECT_EQ(MarkdownTokenizer::blockTokenCacheUse().entries, MarkdownTokenizer::blockTokenCacheMaxEntries);

    // Tokenized again, it is stored anew, equal to before, and the next
    // oldest goes.
    const auto again = MarkdownTokenizer::cachedBlockTokens(BlockKind::paragraph, blockText(0), plainRegistry());
    // A different list with equal contents proves that the block was tokenized again and not found
    // in the cache.
    EXPECT_NE(again, first);
    EXPECT_EQ(*again, *first);
    EXPECT_TRUE(MarkdownTokenizer::hasCachedBlockTokens(blockText(0), QString()));
    // Storing block 0 again made it the newest, which left block 1 as the oldest and pushed it
    // out.
    EXPECT_FALSE(MarkdownTokenizer::hasCachedBlockTokens(blockText(1), QString()));
}

TEST(Tokens, CacheHoldsExactlyTheNewestBlocksThroughManyEvictions) {
    // Notes of 50 blocks, each written twice: each distinct block is stored
    // once, in order, and three rounds of the cache's size push out all but
    // the newest 4,096, each of which is still found.
    const auto blockText = [](int i) { return QStringLiteral("ring block %1 *x*").arg(i); };
    // With a limit of 4,096 the total is 12,411, so blocks 8315 to 12410 should remain. The extra
    // 123 make the run end partway through a round of the cache.
    const int max = int(MarkdownTokenizer::blockTokenCacheMaxEntries), total = 3 * max + 123;
    for (int first = 0; first < total; first += 50) {
        QString note;
        std::vector<Block> blocks;
        // The last note is shorter: it starts at 12400 and has 11 distinct blocks, 22 with the
        // copies.
        for (int i = first; i < std::min(first + 50, total); ++i)
            for (int copy = 0; copy < 2; ++copy) {
                // The block is recorded before its text is appended, because the note's current
                // size is the block's start. Building the list by hand keeps the texts separate
                // blocks although no line break divides them.
                blocks.push_back({BlockKind::paragraph, {note.size(), blockText(i).size()}});
                note += blockText(i);
            }
        const MarkdownTokens tokens = MarkdownTokenizer::fullTokens(blocks, note, plainRegistry());
        // Each block holds one italic "*x*" and so gives one token, the copies included: a full
        // note has 100 blocks and 100 tokens.
        ASSERT_EQ(tokens.size(), blocks.size());
    }
    EXPECT_EQ(MarkdownTokenizer::blockTokenCacheUse().entries, max);
    int held = 0, wronglyHeld = 0;
    for (int i = 0; i < total; ++i) {
        // The check only asks and stores nothing, so going through the blocks does not disturb
        // what is held. The result adds 0 or 1 to held for the newest max blocks and to
        // wronglyHeld for the older ones.
        const bool cached = MarkdownTokenizer::hasCachedBlockTokens(blockText(i), QString());
        (i >= total - max ? held : wronglyHeld) += cached;
    }
    EXPECT_EQ(held, max);
    EXPECT_EQ(wronglyHeld, 0);
}

TEST(Tokens, CacheByteBound) {
    // A block whose key is over 64 KiB is tokenized but not kept.
    const QString big = QString(32 * 1024, u'a') + QStringLiteral(" *b*");
    // The text has 32,768 + 4 characters; at two bytes each that is 65,544 bytes, eight more than
    // 64 KiB.
    const auto bigTokens = MarkdownTokenizer::cachedBlockTokens(BlockKind::paragraph, big, plainRegistry());
    EXPECT_EQ(describeTokens(big, *bigTokens), QStringLiteral(R"~(italic "*b*" = "b" [*][*])~"));
    EXPECT_FALSE(MarkdownTokenizer::hasCachedBlockTokens(big, QString()));

    // Blocks just under it: the cache stops at 32 MiB, evicting the oldest.
    const auto largeBlock = [](int i) { return QString(30 * 1024, u'a') + QStringLiteral(" *%1*").arg(i); };
    // Each text takes about 61,450 bytes, so roughly 546 of them fill 32 MiB. The byte limit is
    // therefore reached long before the limit of 4,096 entries, and evictions here come from size.
    const int count = 600;  // about 36 MiB of keys
    for (int i = 0; i < count; ++i) {
        const auto tokens = MarkdownTokenizer::cachedBlockTokens(BlockKind::paragraph, largeBlock(i), plainRegistry());
        ASSERT_EQ(tokens->size(), 1u);
        // Checked after each insertion, since the limit must hold throughout and not just once the
        // loop is done.
        ASSERT_LE(MarkdownTokenizer::blockTokenCacheUse().bytes, MarkdownTokenizer::blockTokenCacheMaxBytes);
    }
    EXPECT_FALSE(MarkdownTokenizer::hasCachedBlockTokens(largeBlock(0), QString()));
    EXPECT_TRUE(MarkdownTokenizer::hasCachedBlockTokens(largeBlock(count - 1), QString()));
    const auto use = MarkdownTokenizer::blockTokenCacheUse();
    // The cache must also stay nearly full: within 128 KiB of the limit, or about two of these
    // blocks. Emptying it or dropping a large share on overflow would fail here.
    EXPECT_GT(use.bytes, MarkdownTokenizer::blockTokenCacheMaxBytes - 2 * 64 * 1024);
    EXPECT_LT(use.entries, count);
}

TEST(Tokens, StandaloneParagraphRanges) {
    struct Case {
        const char* text;
        const char* token;  // the token's text, found in the note
        std::optional<TextRange> expected;
    };
    // The range covers the whole line or lines, with indentation, trailing blanks and line ending.
    // In the second case it starts at 7 and has 2 + 10 + 2 + 2 = 16 units. Other text on the line,
    // before or after the token, gives no range.
    const Case cases[] = {
        {"![[a.png]]\nnext", "![[a.png]]", TextRange{0, 11}},
        {"before\n  ![[a.png]] \t\r\nnext", "![[a.png]]", TextRange{7, 16}},
        {"![[a.png]]", "![[a.png]]", TextRange{0, 10}},
        {"see ![[a.png]]\n", "![[a.png]]", std::nullopt},
        {"![[a.png]] x", "![[a.png]]", std::nullopt},
        {"x\n| a |\n|---|\n| b |\ny", "| a |\n|---|\n| b |", TextRange{2, 18}},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // Finds the first occurrence, so a case's token text should appear only once in its note.
        const qsizetype at = text.indexOf(QString::fromUtf8(c.token));
        ASSERT_GE(at, 0);
        // qstrlen counts bytes, which equals the length in UTF-16 units only while the token texts
        // are ASCII. The table case is given the image kind as well, so its expected range rests
        // on the token's position and not on a table kind.
        const MarkdownToken token{MarkdownTokenKind::imageEmbed, {at, qsizetype(qstrlen(c.token))}, {}};
        EXPECT_EQ(token.standaloneParagraphRange(text), c.expected) << visibleText(text);
    }
}

}  // namespace
