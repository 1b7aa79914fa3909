// Active tokens for a caret or selection, the code and formula position
// tests, and the backtick census.
#include "TokenTestSupport.h"
#include "markdown/BlockParser.h"
#include "markdown/MarkdownDetection.h"
#include "markdown/MarkdownTokenizer.h"

#include <gtest/gtest.h>

using namespace markdowntest;

namespace {

MarkdownTokens detectionTokens(const QString& text) {
    return MarkdownTokenizer::fullTokens(BlockParser::computeBlocks(text, fullRegistry()), text, fullRegistry());
}

// The active tokens, described.
QString activeFor(const QString& text, TextRange selection, bool suppressed = false) {
    const MarkdownTokens tokens = detectionTokens(text);
    MarkdownTokens active;
    for (qsizetype i : MarkdownDetection::computeActiveTokenIndices(selection, tokens, text, suppressed))
        active.push_back(tokens[std::size_t(i)]);
    return describeTokens(text, active);
}

TEST(Detection, ActiveTokens) {
    struct Case {
        const char* text;
        TextRange selection;
        const char* expected;
    };
    const Case cases[] = {
        {"a **b** c", {2, 0}, R"~(bold "**b**" = "b" [**][**])~"},  // at the start
        {"a **b** c", {7, 0}, R"~(bold "**b**" = "b" [**][**])~"},  // right behind it
        {"a **b** c", {1, 0}, ""},
        {"a **b** c", {8, 0}, ""},
        {"a **b** c", {1, 3}, ""},  // a selection that starts before it
        {"a **b** c", {5, 4}, R"~(bold "**b**" = "b" [**][**])~"},
        // A caret at the end of a heading's line is in it; one on the next
        // line is not in a container whose range ends with its line feed.
        {"# Title\nx", {7, 0}, R"~(heading "# Title" = "Title" [#][ ])~"},
        {":::\nt\n:::\nx", {10, 0}, ""},
        {":::\nt\n:::\nx", {9, 0}, R"~(extensionBlock(container) ":::\nt\n:::\n" = "t\n" [:::\n][:::])~"},
        // Only formulas are activated by a selection over them.
        {"x `c` y", {0, 7}, ""},
        {"x $c$ y", {0, 7}, R"~(inlineLatex "$c$" = "c" [$][$])~"},
        {"x $c$ y", {0, 2}, ""},
        {"$$\nx\n$$\n", {1, 1}, R"~(blockLatex "$$\nx\n$$" = "\nx\n" [$$][$$])~"},
        // Inside an active table, everything nested is active.
        {"| *a* | `b` |\n|---|---|\n| c |\n\n*d*",
         {1, 0},
         R"~(table "| *a* | `b` |\n|---|---|\n| c |" = "| *a* | `b` |\n|---|---|\n| c |"; )~"
         R"~(italic "*a*" = "a" [*][*]; inlineCode "`b`" = "b" [`][`])~"},
        {"| *a* | `b` |\n|---|---|\n| c |\n\n*d*",
         {2, 0},
         R"~(table "| *a* | `b` |\n|---|---|\n| c |" = "| *a* | `b` |\n|---|---|\n| c |"; )~"
         R"~(italic "*a*" = "a" [*][*]; inlineCode "`b`" = "b" [`][`])~"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(activeFor(text, c.selection), QString::fromUtf8(c.expected))
            << visibleText(text) << " at " << c.selection.location << "+" << c.selection.length;
        EXPECT_EQ(activeFor(text, c.selection, true), QString()) << "suppressed";
    }
}

TEST(Detection, EmptyTokensAreNeverActive) {
    const QString text = QStringLiteral("abc");
    const MarkdownTokens tokens{{MarkdownTokenKind::inlineLatex, {1, 0}, {1, 0}},
                                {MarkdownTokenKind::italic, {1, 0}, {1, 0}}};
    for (const TextRange selection : {TextRange{1, 0}, TextRange{0, 3}, TextRange{1, 1}, TextRange{2, 0}})
        EXPECT_TRUE(MarkdownDetection::computeActiveTokenIndices(selection, tokens, text, false).empty());
}

TEST(Detection, InsideCode) {
    const QString text = QStringLiteral("a `code` b\n```\nx\n```\n");
    MarkdownTokens code;
    for (const MarkdownToken& t : detectionTokens(text))
        if (t.kind.kind == MarkdownTokenKind::inlineCode || t.kind.kind == MarkdownTokenKind::codeBlock)
            code.push_back(t);
    ASSERT_EQ(code.size(), 2u);
    struct Case {
        TextRange range;
        bool inside;
    };
    const Case cases[] = {
        {{2, 0}, true},  {{8, 0}, true},                    // a caret at either end
        {{1, 0}, false}, {{9, 0}, false}, {{8, 2}, false},  // a selection that only touches the end
        {{7, 2}, true},  {{0, 3}, true},  {{0, 2}, false}, {{11, 0}, true}, {{20, 0}, true}, {{21, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MarkdownDetection::isInsideCodeBlock(c.range, code), c.inside)
            << c.range.location << "+" << c.range.length;
        EXPECT_EQ(MarkdownDetection::isInsideCodeBlock(c.range, text, fullRegistry()), c.inside)
            << c.range.location << "+" << c.range.length << " from the text";
    }
}

TEST(Detection, InsideLatex) {
    const QString text = QStringLiteral("a $x$ b\n\n$$\ny\n$$\nc");
    struct Case {
        qsizetype location;
        bool inside;
    };
    const Case cases[] = {{1, false}, {2, true}, {5, true}, {6, false}, {9, true}, {16, true}, {17, false}};
    MarkdownTokens latex;
    for (const MarkdownToken& t : detectionTokens(text))
        if (t.kind.kind == MarkdownTokenKind::inlineLatex || t.kind.kind == MarkdownTokenKind::blockLatex)
            latex.push_back(t);
    for (const Case& c : cases) {
        EXPECT_EQ(MarkdownDetection::isInsideLatex(c.location, latex), c.inside) << c.location;
        EXPECT_EQ(MarkdownDetection::isInsideLatex(c.location, text, fullRegistry()), c.inside) << c.location;
    }
}

TEST(Detection, BacktickCensus) {
    struct Case {
        const char* text;
        qsizetype count;
    };
    const Case cases[] = {
        {"``````", 2}, {"`````", 1}, {"``", 0}, {"```\n```", 2}, {"", 0}, {"a```b````c", 2}, {"``` ```", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MarkdownDetection::tripleBacktickCount(QString::fromUtf8(c.text)), c.count) << c.text;

    struct WindowCase {
        const char* text;
        TextRange range;
        qsizetype count;
    };
    const WindowCase windows[] = {
        {"a``````b", {3, 1}, 2},       // inside a run: the whole run
        {"a``````b", {3, 0}, 2},       //
        {"ab``````", {0, 1}, 0},       // beside a run that it does not touch
        {"a``````b", {0, 1}, 2},       // a run right after the window
        {"```a```", {4, 3}, 1},        // a run that reaches the window's end
        {"```\n```\n```", {4, 0}, 1},  //
        {"```", {-1, 1}, 0},           // outside the text
        {"```", {2, 2}, 0},           {"```", {0, 3}, 1},
    };
    for (const WindowCase& c : windows)
        EXPECT_EQ(MarkdownDetection::backtickWindowCount(QString::fromUtf8(c.text), c.range), c.count)
            << c.text << " " << c.range.location << "+" << c.range.length;
}

}  // namespace
