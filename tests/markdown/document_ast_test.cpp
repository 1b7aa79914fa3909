/*
 * Checks the tree that DocumentAST builds from a text and its blocks: which nodes it holds, their
 * source ranges and their inline children. Most tests go through one helper, which computes the
 * blocks first and hands them to the parse with the same registry. Expected ranges are a location
 * and a length in the whole text, so editing a sample string means recounting them. The last tests
 * cover scopes, the ranges that limit a parse to the blocks and list items they touch.
 */
#include "MarkdownTestSupport.h"
#include "markdown/BlockParser.h"
#include "markdown/DocumentAST.h"

#include <gtest/gtest.h>

using namespace markdowntest;

namespace {

// Without scopes the whole text is parsed. The registry serves both steps, so the blocks and the
// tree agree on which extensions exist.
std::vector<BlockNode> treeOf(const QString& text, const std::optional<std::vector<TextRange>>& scopes = std::nullopt,
                              const ExtensionRegistry& registry = plainRegistry()) {
    const auto blocks = BlockParser::computeBlocks(text, registry);
    return DocumentAST::parse(text, scopes, &blocks, registry);
}

TEST(DocumentAST, OneNodePerBlock) {
    // Nine blocks in twelve lines: the fenced code takes three lines and the table two. The
    // paragraph, quote and list follow each other without blank lines, so each must end where the
    // next begins.
    const QString text =
        QStringLiteral("# Title *x*\n\npara *a*\n> quote\n- item\n```\ncode\n```\n$$ x $$\n| a |\n|---|\n---\n");
    const auto tree = treeOf(text);
    std::vector<BlockNode::Kind> kinds;
    for (const BlockNode& n : tree) kinds.push_back(n.kind());
    EXPECT_EQ(kinds, (std::vector<BlockNode::Kind>{BlockNode::heading, BlockNode::blank, BlockNode::paragraph,
                                                   BlockNode::blockquote, BlockNode::list, BlockNode::codeBlock,
                                                   BlockNode::blockLatex, BlockNode::table, BlockNode::thematicBreak}));
    // Index 2, because the blank line after the heading is a node of its own. The paragraph's
    // inlines keep its line feed.
    const auto* paragraph = tree[2].as<ParagraphNode>();
    ASSERT_TRUE(paragraph);
    EXPECT_EQ(describeInlines(text, paragraph->inlines.nodes()), "text(\"para \") em(text(\"a\")) text(\"\n\")");
    const auto* quote = tree[3].as<BlockquoteNode>();
    EXPECT_EQ(describeInlines(text, quote->inlines.nodes()), "text(\"> quote\n\")") << "markers included";
    EXPECT_TRUE(treeOf(QString()).empty());
    // Without precomputed blocks the cached block parser runs.
    EXPECT_EQ(DocumentAST::parse(text, std::nullopt, nullptr, plainRegistry()), tree);
}

TEST(DocumentAST, Headings) {
    // The marker range covers the hashes and one space after them, not the indentation.
    struct Case {
        const char* text;
        qsizetype level;
        TextRange marker;
        const char* inlines;
    };
    // In the third case the marker starts at 2, behind the indentation, and the line ending is in
    // no inline. In the last, one space belongs to the marker and the tab stays in the text.
    const Case cases[] = {
        {"## word", 2, {0, 3}, R"~(text("word"))~"},
        {"### ", 3, {0, 4}, ""},
        {"  # a *b*\r\n", 1, {2, 2}, R"~(text("a ") em(text("b")))~"},
        {"# \ta", 1, {0, 2}, "text(\"\ta\")"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const auto tree = treeOf(text);
        ASSERT_EQ(tree.size(), 1u) << c.text;
        const auto* h = tree[0].as<HeadingNode>();
        ASSERT_TRUE(h) << c.text;
        EXPECT_EQ(h->level, c.level) << c.text;
        EXPECT_EQ(h->markers, std::vector<TextRange>{c.marker}) << c.text;
        EXPECT_EQ(describeInlines(text, h->inlines.nodes()), QString::fromUtf8(c.inlines)) << c.text;
    }
}

// Different bullets, numbers and indentations still make a single list node with one item per
// line. Nesting is recorded only as each item's indent.
TEST(DocumentAST, ListItems) {
    const QString text = QStringLiteral("- [x] done\n  * [ ] todo\n12) twelve\n\t+ tab\n3.\tx\n- [ ]");
    const auto tree = treeOf(text);
    ASSERT_EQ(tree.size(), 1u);
    const auto* list = tree[0].as<ListNode>();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->items.size(), 6u);
    const ListItem& done = list->items[0];
    // The range covers the brackets and the character between them. The content starts after the
    // space that follows.
    EXPECT_EQ(done.checkbox, (TextRange{2, 3}));
    EXPECT_TRUE(done.checked);
    EXPECT_EQ(sliceOf(text, done.contentRange), "done");
    EXPECT_EQ(describeInlines(text, done.inlines.nodes()), R"~(text("done"))~");
    EXPECT_FALSE(done.ordered);
    EXPECT_EQ(done.number, std::nullopt);
    const ListItem& todo = list->items[1];
    EXPECT_EQ(todo.indent, 2);
    EXPECT_FALSE(todo.checked);
    EXPECT_EQ(sliceOf(text, todo.marker), "*");
    const ListItem& twelve = list->items[2];
    EXPECT_TRUE(twelve.ordered);
    EXPECT_EQ(twelve.number, 12);
    // The marker includes the delimiter after the number, but not the space behind it.
    EXPECT_EQ(sliceOf(text, twelve.marker), "12)");
    EXPECT_EQ(sliceOf(text, twelve.contentRange), "twelve");
    EXPECT_EQ(list->items[3].indent, 1) << "a tab counts one";
    EXPECT_EQ(sliceOf(text, list->items[4].contentRange), "x");
    const ListItem& last = list->items[5];
    EXPECT_EQ(sliceOf(text, *last.checkbox), "[ ]");
    EXPECT_FALSE(last.checked);
    // With nothing after the checkbox, the content is an empty range at the end of the text, here
    // {52, 0}.
    EXPECT_EQ(last.contentRange, (TextRange{text.size(), 0}));
    EXPECT_TRUE(last.inlines.empty());
}

TEST(DocumentAST, ExtensionBlocks) {
    const QString closed = QStringLiteral(":::note\n*a*\n:::\n");
    const auto tree = treeOf(closed, std::nullopt, fullRegistry());
    ASSERT_EQ(tree.size(), 1u);
    const auto* ext = tree[0].as<ExtensionBlockNode>();
    ASSERT_TRUE(ext);
    EXPECT_EQ(ext->extensionID, "container");
    // Both fence ranges include their line feeds, so the three ranges join without gaps: 0 to 8, 8
    // to 12 and 12 to 16.
    EXPECT_EQ(ext->openFence, (TextRange{0, 8}));
    EXPECT_EQ(ext->closeFence, (TextRange{12, 4}));
    EXPECT_EQ(ext->contentRange, (TextRange{8, 4}));
    EXPECT_EQ(describeInlines(closed, ext->inlines.nodes()), "em(text(\"a\")) text(\"\n\")");

    const QString open = QStringLiteral(":::\nbody");
    const auto openTree = treeOf(open, std::nullopt, fullRegistry());
    const auto* unclosed = openTree[0].as<ExtensionBlockNode>();
    ASSERT_TRUE(unclosed);
    EXPECT_EQ(unclosed->closeFence, std::nullopt);
    // Without a closing fence the content runs from the line after the opening one to the end of
    // the block.
    EXPECT_EQ(unclosed->contentRange, (TextRange{4, 4}));

    // Blocks of an extension the registry no longer knows keep their content.
    const std::vector<Block> blocks{{BlockKind::extension("gone"), {0, 8}}};
    // The block is made by hand, since the block parser would not produce this kind with this
    // registry. Its first line is still split off as the opening fence, so the content starts at
    // 4.
    const auto orphanTree = DocumentAST::parse(open, std::nullopt, &blocks, fullRegistry());
    const auto* orphan = orphanTree[0].as<ExtensionBlockNode>();
    ASSERT_TRUE(orphan);
    EXPECT_EQ(orphan->closeFence, std::nullopt);
    EXPECT_EQ(orphan->contentRange, (TextRange{4, 4}));
}

TEST(DocumentAST, ScopesAreNormalised) {
    // Scopes are sorted and joined when they touch: 0 to 3 and 3 to 5 become 0 to 5.
    EXPECT_EQ(DocumentAST::normalizeScopes({{3, 2}, {0, 3}}, 10), (std::vector<TextRange>{{0, 5}}));
    // Empty scopes and those reaching outside the length of 10 are dropped whole, not clipped: {8,
    // 5} would end at 13. {2, 1} lies inside {1, 4} and is absorbed.
    EXPECT_EQ(DocumentAST::normalizeScopes({{0, 0}, {-1, 3}, {8, 5}, {2, 1}, {1, 4}}, 10),
              (std::vector<TextRange>{{1, 4}}));
    EXPECT_EQ(DocumentAST::normalizeScopes({{6, 1}, {0, 2}}, 10), (std::vector<TextRange>{{0, 2}, {6, 1}}));
    const QString text = QStringLiteral("a\n\nb\n");
    // When no valid scope is left the tree is empty, whereas passing no scopes at all gives the
    // whole tree.
    EXPECT_TRUE(treeOf(text, std::vector<TextRange>{{0, 0}, {-2, 1}, {3, 9}}).empty());
}

TEST(DocumentAST, ScopedTreesHoldTheTouchedBlocksAndLines) {
    const QString text = QStringLiteral("para *a*\n\n- one\n- two *b*\n- three\n\nend *c*\n");
    const auto whole = treeOf(text);
    // One scope inside the second item.
    const auto scoped = treeOf(text, std::vector<TextRange>{{20, 2}});
    // The second item spans 16 to 26, so the scope from 20 to 22 touches no other item.
    ASSERT_EQ(scoped.size(), 1u);
    const auto* list = scoped[0].as<ListNode>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->range, whole[2].range()) << "the whole list block";
    ASSERT_EQ(list->items.size(), 1u);
    // The item equals its counterpart in the full tree, so its ranges still count from the start
    // of the text.
    EXPECT_EQ(list->items[0], whole[2].as<ListNode>()->items[1]);
    // A scope over the first block's end and the blank line gives both; so do
    // two scopes that only touch.
    const auto two = treeOf(text, std::vector<TextRange>{{5, 5}});
    // The scope ends at 10, where the list starts. Ends are exclusive, so the list is not
    // included.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], whole[0]);
    EXPECT_EQ(two[1], whole[1]);
    const auto touching = treeOf(text, std::vector<TextRange>{{8, 1}, {9, 1}});
    EXPECT_EQ(touching.size(), 2u);
}

}  // namespace
