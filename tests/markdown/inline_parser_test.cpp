/*
 * Runs short pieces of inline Markdown through the parser and checks what comes back in two ways.
 * Table tests hand rows to one helper, which parses the text, renders the node tree as a compact
 * string and compares that with the expected one. The other tests look at the nodes directly,
 * where the string would not show enough: exact ranges, marker positions, shifted locations and
 * nesting depth. Tests use the plain registry unless the syntax under test comes from an
 * extension.
 */
#include "MarkdownTestSupport.h"
#include "markdown/InlineParser.h"

#include <gtest/gtest.h>

using namespace markdowntest;

namespace {

// Nodes hold ranges rather than text, so describeInlines must get the very string that was parsed;
// with another one the ranges would cut out the wrong characters.
QString inlineTree(const QString& text, const ExtensionRegistry& registry = plainRegistry()) {
    return describeInlines(text, InlineParser::parse(text, registry));
}

// Both strings are UTF-8. Most expected trees are raw literals, in which a backslash stands for
// itself. Rows with a line break use ordinary literals, so that \n is a real break in the input
// and in the tree.
struct InlineCase {
    const char* text;
    const char* expected;
};

// Uses EXPECT, so one bad row does not hide the rows after it, and prints the source text to show
// which row failed.
void expectInlineTrees(const std::vector<InlineCase>& cases, const ExtensionRegistry& registry = plainRegistry()) {
    for (const InlineCase& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(inlineTree(text, registry), QString::fromUtf8(c.expected)) << c.text;
    }
}

TEST(InlineParser, CodeSpans) {
    // A code span ends at a backtick run exactly as long as the one that opened it. In "``a` b ``
    // c`" the single tick inside is content, and the last one finds no partner and stays text. One
    // space is dropped at each end, as in "`` a`b ``", but content made of spaces alone is kept
    // whole. A backslash inside a span is plain content, while one before the opening tick turns
    // that tick into an escape.
    expectInlineTrees({
        {"`a *b*`", R"~(code("a *b*"))~"},
        {"`` a`b ``", R"~(code("a`b"))~"},
        {"` `", R"~(code(" "))~"},
        {"`  `", R"~(code("  "))~"},
        {"``x", R"~(text("``x"))~"},
        {"`a\nb`", "code(\"a\nb\")"},
        {"`a\r\nb`", "code(\"a\r\nb\")"},
        {"x ``` y", R"~(text("x ``` y"))~"},
        {"`a\\`b`", R"~(code("a\`b"))~"},
        {"\\`a`", R"~(escape("`") text("a`"))~"},
        {"\\\\`a`", R"~(escape("\") code("a"))~"},
        {"``a` b `` c`", R"~(code("a` b ") text(" c`"))~"},
        {"`a``b`", R"~(code("a``b"))~"},
    });
}

TEST(InlineParser, EscapesAndEmphasis) {
    // Runs pair from the inside out: in "****a****" three stars on each side make emstrong and the
    // fourth stays outside as text, and in "**a*" the spare opening star comes out as text before
    // the emphasis. Stars work inside a word ("a*b*c"), underscores do not ("_a_b"). No pair
    // reaches over a line break, so in "*a\r\n*b*" only the second line has emphasis. A backslash
    // before a letter or at the end is ordinary text.
    expectInlineTrees({
        {"\\*a*", R"~(escape("*") text("a*"))~"},
        {"\\a \\", R"~(text("\a \"))~"},
        {"a *b* c", R"~(text("a ") em(text("b")) text(" c"))~"},
        {"*a*", R"~(em(text("a")))~"},
        {"**a**", R"~(strong(text("a")))~"},
        {"***a***", R"~(emstrong(text("a")))~"},
        {"****a****", R"~(text("*") emstrong(text("a")) text("*"))~"},
        {"**a*", R"~(text("*") em(text("a")))~"},
        {"*a\nb*", "text(\"*a\nb*\")"},
        {"_a_b", R"~(text("_a_b"))~"},
        {"a_b_", R"~(text("a_b_"))~"},
        {"a*b*c", R"~(text("a") em(text("b")) text("c"))~"},
        {"*a **b** c*", R"~(em(text("a ") strong(text("b")) text(" c")))~"},
        {"_a *b_ c*", R"~(em(text("a *b")) text(" c*"))~"},
        {"*a* _b_", R"~(em(text("a")) text(" ") em(text("b")))~"},
        {"*a\r\n*b*", "text(\"*a\r\n\") em(text(\"b\"))"},
    });
}

TEST(InlineParser, LinkFamily) {
    // Code spans win over brackets: in "[a](`u`)" the ticks take the address, so no link is made.
    // A link needs both text and address, yet an image may have an empty description. Parentheses
    // inside an address must balance. A wiki link splits at its first bar only, so "[[a|b|c]]"
    // gives "a" and "b|c", while an embed keeps its bars as one string.
    expectInlineTrees({
        {"[x](a(b)c)", R"~(link(text("x") -> "a(b)c"))~"},
        {"[](u)", R"~(text("[](u)"))~"},
        {"[x] (u)", R"~(text("[x] (u)"))~"},
        {"[x](", R"~(text("[x]("))~"},
        {"[x]()", R"~(text("[x]()"))~"},
        {"![](u)", R"~(image("" -> "u"))~"},
        {"![a](b", R"~(text("![a](b"))~"},
        {"[a `b`](u)", R"~(link(text("a ") code("b") -> "u"))~"},
        {"[a](`u`)", R"~(text("[a](") code("u") text(")"))~"},
        {"[*a*](u) *b*", R"~(link(em(text("a")) -> "u") text(" ") em(text("b")))~"},
        {"[[Host|42]]", R"~(wiki("Host" | "42"))~"},
        {"[[Host]]", R"~(wiki("Host"))~"},
        {"[[a]b]]", R"~(text("[[a]b]]"))~"},
        {"[[a|b|c]]", R"~(wiki("a" | "b|c"))~"},
        {"[[]]", R"~(wiki(""))~"},
        {"[[a\n]]", "text(\"[[a\n]]\")"},
        {"![[pic.png|id|320]]", R"~(embed("pic.png|id|320"))~"},
        {"![[a]b", R"~(text("![[a]b"))~"},
        {"[a\n](u)", "text(\"[a\n](u)\")"},
        {"[a](u\n)", "text(\"[a](u\n)\")"},
        {"$x$", R"~(latex("x"))~"},
        {"$$x$$", R"~(text("$$x$$"))~"},
        {"$x$$", R"~(text("$x$$"))~"},
        {"a $b\nc$", "text(\"a $b\nc$\")"},
        {"\\[a](u)", R"~(escape("[") text("a](u)"))~"},
    });
}

// Dollar signs also stand around prices and plain words, so a pair makes a formula only if its
// content looks like one. Numbers stay text, and so do "word" and "abcd", while "ab" passes.
// Length counts too: after "x_1", five single letters are accepted and six are not.
TEST(InlineParser, MathContent) {
    struct Case {
        const char* text;
        bool formula;
    };
    const Case cases[] = {
        {"$x$", true},
        {"$ab$", true},
        {"$a+b$", true},
        {"$E = mc^2$", true},
        {"$5$", false},
        {"$5.00$", false},
        {"$word$", false},
        {"$1,000$", false},
        {"$-3$", false},
        {"$1,0000$", false},
        {"$ $", false},
        {"$abcd$", false},
        {"$a b$", false},
        {"$5.$", false},
        {"$1,00$", false},
        {"$x_1 y z w v u t$", false},
        {"$x_1 y z w v u$", true},
        {"$a^2 + b^2$", true},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const InlineNodes nodes = InlineParser::parse(text, plainRegistry());
        // The formula has to be the whole result; one with stray text beside it counts as no
        // formula.
        const bool formula = nodes.size() == 1 && nodes[0].kind() == InlineNode::inlineLatex;
        EXPECT_EQ(formula, c.formula) << c.text;
    }
    // The two dollar signs could pair around "5 or ", which must not swallow part of the sentence.
    EXPECT_EQ(inlineTree(QStringLiteral("costs $5 or $10")), R"~(text("costs $5 or $10"))~");
}

TEST(InlineParser, ExtensionSpans) {
    // The closing marker is judged per extension: "==a===" closes and leaves one "=" as text, but
    // "~~a~~~" does not close at all. Content is parsed again, so emphasis nests both ways. In
    // "==`a==`" the code span takes the second marker, which leaves the first without a partner.
    expectInlineTrees(
        {
            {"a ==b== c", R"~(text("a ") highlight(text("b")) text(" c"))~"},
            {"====", R"~(text("===="))~"},
            {"~~a~~~", R"~(text("~~a~~~"))~"},
            {"==a===", R"~(highlight(text("a")) text("="))~"},
            {"==a=b==", R"~(text("==a=b=="))~"},
            {"==a\nb==", "text(\"==a\nb==\")"},
            {"~~*a*~~", R"~(strikethrough(em(text("a"))))~"},
            {"*==a==*", R"~(em(highlight(text("a"))))~"},
            {"==`a==`", R"~(text("==") code("a=="))~"},
        },
        fullRegistry());
}

TEST(InlineParser, ExtensionsThatDoNotParseTheirContentHaveNoChildren) {
    class Raw final : public MarkdownExtension {
    public:
        QString id() const override { return QStringLiteral("raw"); }
        std::optional<InlineSyntax> inlineSyntax() const override {
            return InlineSyntax{QStringLiteral("%%"), QStringLiteral("%%"), false, true, false, false};
        }
        QTextCharFormat contentAttributes(const MarkdownEditorTheme&) const override { return {}; }
        QString html(const QString& children) const override { return children; }
    };
    const auto registry = ExtensionRegistry::make({std::make_shared<Raw>()});
    // Seven units: the opener at 0 to 1, the content at 2 to 4, the closer at 5 to 6. The content
    // would parse as emphasis, so an empty child list shows that the parser did not go into it.
    const QString text = QStringLiteral("%%*x*%%");
    const InlineNodes nodes = InlineParser::parse(text, *registry);
    ASSERT_EQ(nodes.size(), 1u);
    const auto* ext = nodes[0].as<ExtensionInlineNode>();
    // The cast gives null for another kind of node, so the test has to stop here before the
    // pointer is used.
    ASSERT_TRUE(ext);
    EXPECT_EQ(ext->extensionID, "raw");
    EXPECT_TRUE(ext->children.empty());
    EXPECT_EQ(ext->contentRange, (TextRange{2, 3}));
    EXPECT_EQ(ext->markers(), (TwoMarkers{TextRange{0, 2}, TextRange{5, 2}}));
}

TEST(InlineParser, RangesAndMarkers) {
    // Positions: "a " is 0 to 1, the link 2 to 7, a space 8, the emphasis 9 to 11. That makes four
    // nodes, with the link at index 1 and the emphasis at index 3.
    const QString text = QStringLiteral("a [b](c) *d*");
    const InlineNodes nodes = InlineParser::parse(text, plainRegistry());
    ASSERT_EQ(nodes.size(), 4u);
    const auto* link = nodes[1].as<InlineLink>();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->range, (TextRange{2, 6}));
    EXPECT_EQ(link->textRange, (TextRange{3, 1}));
    EXPECT_EQ(link->url, (TextRange{6, 1}));
    // One marker for each of "[", "]", "(" and ")", in text order. Together with the text and the
    // address they cover the whole link.
    EXPECT_EQ(link->markers(), (FourMarkers{TextRange{2, 1}, TextRange{4, 1}, TextRange{5, 1}, TextRange{7, 1}}));
    // Child ranges count from the start of the parsed text, not from the start of the link, hence
    // 3 and not 1.
    EXPECT_EQ(InlineNodes(link->children.begin(), link->children.end()), (InlineNodes{InlineText{{3, 1}}}));
    const auto* em = nodes[3].as<InlineEmphasis>();
    ASSERT_TRUE(em);
    EXPECT_EQ(em->markers(), (TwoMarkers{TextRange{9, 1}, TextRange{11, 1}}));

    const QString escape = QStringLiteral("x\\*");
    const InlineNodes escaped = InlineParser::parse(escape, plainRegistry());
    // Index 0 is the text "x". The escape covers the backslash at 1 and the star at 2, each with
    // its own range.
    const auto* e = escaped[1].as<InlineEscape>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->range, (TextRange{1, 2}));
    EXPECT_EQ(e->marker, (TextRange{1, 1}));
    EXPECT_EQ(e->character, (TextRange{2, 1}));

    // Empty input gives no nodes at all, not a text node of length zero.
    EXPECT_TRUE(InlineParser::parse(QString(), plainRegistry()).empty());
    EXPECT_EQ(InlineParser::parse(u"plain", plainRegistry()), (InlineNodes{InlineText{{0, 5}}}));
}

TEST(InlineParser, OffsetNodesMovesEveryLocation) {
    // The text nests code in a link in emphasis and adds a highlight and a wiki link, so a range
    // left unmoved at any of these depths breaks the comparison with a parse that starts at 7.
    const QString text = QStringLiteral("*a [b `c`](d)* ==e== [[f|g]]");
    const InlineNodes nodes = InlineParser::parse(text, fullRegistry());
    const InlineNodes moved = InlineParser::offsetNodes(nodes, 7);
    EXPECT_EQ(moved, InlineParser::parse(text, fullRegistry(), 7));
    EXPECT_EQ(InlineParser::offsetNodes(moved, -7), nodes);
    // Guards the checks above, which would also hold if neither call moved anything.
    EXPECT_NE(moved, nodes);
    // Seven spaces in front make the moved ranges point at the same characters again.
    EXPECT_EQ(describeInlines(QString(7, u' ') + text, moved), describeInlines(text, nodes));
}

// A span that starts inside the previous node and ends after it is not made:
// as a sibling it would repeat that node's text.
TEST(InlineParser, OverlappingEmphasisRepeatsNoText) {
    expectInlineTrees({
        {"*foo _bar* baz_", R"~(em(text("foo _bar")) text(" baz_"))~"},
        {"*foo __bar *baz bim__ bam*", R"~(text("*foo ") strong(text("bar *baz bim")) text(" bam*"))~"},
    });
}

TEST(InlineParser, NestingStopsAtTheLimit) {
    // Each level opens with "*" or "_" in turn, so every pair nests.
    QString text;
    // Six levels more than the parser may open, so the limit is what ends the nesting and not the
    // input.
    const int levels = InlineParser::maxNesting + 6;
    for (int i = 0; i < levels; ++i) text += (i % 2 ? QStringLiteral("_a ") : QStringLiteral("*a "));
    text += u'x';
    // Closers go in from the innermost level outwards, so each meets the delimiter of its own
    // level.
    for (int i = levels - 1; i >= 0; --i) text += (i % 2 ? QStringLiteral(" a_") : QStringLiteral(" a*"));
    const InlineNodes nodes = InlineParser::parse(text, plainRegistry());
    int depth = 0;
    // The span only points into nodes and, further down, into their children, so nodes has to stay
    // alive and unchanged during the walk.
    std::span<const InlineNode> level = nodes;
    QString innermost;
    while (true) {
        const InlineNode* em = nullptr;
        for (const InlineNode& n : level)
            if (n.kind() == InlineNode::emphasis) em = &n;
        if (!em) break;
        ++depth;
        level = em->children()->nodes();
    }
    EXPECT_EQ(depth, InlineParser::maxNesting);
    // What lies deeper stays text, delimiters and all.
    ASSERT_EQ(level.size(), 1u);
    // The six levels past the limit each leave an opener and a closer in the text, 6 x 2 = 12.
    // Both characters are counted because the levels alternate between them.
    EXPECT_EQ(sliceOf(text, level[0].range()).count(u'*') + sliceOf(text, level[0].range()).count(u'_'), 12);
}

}  // namespace
