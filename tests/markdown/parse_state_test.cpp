// One editor's parse state: which path each call takes, what it stores and
// seeds, and that every path gives the full tokenization's answer.
#include "TokenTestSupport.h"
#include "markdown/BlockParser.h"
#include "markdown/DocumentParseState.h"
#include "markdown/MarkdownTokenizer.h"

#include <gtest/gtest.h>

using namespace markdowntest;

namespace {

using Path = DocumentParseState::Report::Path;

MarkdownTokens tokensInFull(const QString& text, const ExtensionRegistry& registry) {
    return MarkdownTokenizer::fullTokens(BlockParser::computeBlocks(text, registry), text, registry);
}

// The text with `inserted` put at `at`, and the descriptor an editor makes.
std::pair<QString, ParseEditDescriptor> typed(const QString& text, qsizetype at, const QString& inserted) {
    return {QString(text).insert(at, inserted), {{at, inserted.size()}, inserted.size()}};
}

const QString& notes() {
    static const QString text =
        QStringLiteral("# Notes\n\nFirst *paragraph* with `code`.\n\n- one\n- two [[Ana|7]]\n\n> quoted **text**\n\n"
                       "| a | b |\n|---|---|\n| *c* | d |\n\nLast paragraph.\n");
    return text;
}

TEST(ParseState, FirstCallIsFullAndTheSameTextIsReused) {
    DocumentParseState state;
    const auto first = state.tokens(notes(), std::nullopt, plainRegistry());
    EXPECT_EQ(state.lastReport().path, Path::full);
    EXPECT_EQ(*first, tokensInFull(notes(), plainRegistry()));

    // Something else in the process caches: the next call must not touch them.
    const QString fingerprint = plainRegistry().fingerprint();
    const MarkdownTokens marker{{MarkdownTokenKind::table, {0, 1}, {0, 1}}};
    const std::vector<Block> markerBlocks{{BlockKind::blank, {0, notes().size()}}};
    MarkdownTokenizer::seedCache(notes(), std::make_shared<const MarkdownTokens>(marker), fingerprint);
    BlockParser::seedCache(notes(), markerBlocks, fingerprint);

    // An equal text in a buffer of its own is compared, and found equal.
    const QString copy(notes().constData(), notes().size());
    ASSERT_NE(copy.constData(), notes().constData());
    for (const QString* text : {&copy, &notes()}) {
        const auto again = state.tokens(*text, std::nullopt, plainRegistry());
        EXPECT_EQ(again, first) << "the stored list itself";
        EXPECT_EQ(state.lastReport().path, Path::reused);
    }
    EXPECT_EQ(MarkdownTokenizer::parseTokensViaAST(notes(), plainRegistry()), marker);
    EXPECT_EQ(BlockParser::parse(notes(), plainRegistry()), markerBlocks);
}

TEST(ParseState, TypingWithADescriptorReTokenizesOneBlockAndSeedsTheCaches) {
    DocumentParseState state;
    state.tokens(notes(), std::nullopt, plainRegistry());
    const auto [text, edit] = typed(notes(), notes().indexOf(QStringLiteral("with")), QStringLiteral("x"));
    const auto tokens = state.tokens(text, edit, plainRegistry());
    const auto report = state.lastReport();
    EXPECT_EQ(report.path, Path::incremental);
    EXPECT_TRUE(report.fromDescriptor);
    EXPECT_EQ(report.retokenized, 1);
    EXPECT_EQ(*tokens, tokensInFull(text, plainRegistry()));
    // The stylers' parse of the same text is a cache hit on the same list.
    EXPECT_EQ(MarkdownTokenizer::parseTokensViaASTShared(text, plainRegistry()), tokens);
    EXPECT_EQ(BlockParser::parse(text, plainRegistry()), BlockParser::computeBlocks(text, plainRegistry()));
}

TEST(ParseState, DescriptorsThatDoNotFitFallBackToComparing) {
    const qsizetype at = notes().indexOf(QStringLiteral("Last"));
    const auto [text, good] = typed(notes(), at, QStringLiteral("yz"));
    const ParseEditDescriptor wrong[] = {
        {{at, 2}, 3},               // lengths do not add up
        {{at, 2}, 1},               //
        {{at, 1}, 2},               // more removed than the range holds
        {{-1, 2}, 2},               // before the text
        {{text.size() - 1, 2}, 2},  // past its end
        {{at, -2}, 2},              //
        {{at, 2}, std::numeric_limits<qsizetype>::min()},
        {{std::numeric_limits<qsizetype>::max(), 2}, 2},
    };
    for (const ParseEditDescriptor& edit : wrong) {
        DocumentParseState state;
        state.tokens(notes(), std::nullopt, plainRegistry());
        EXPECT_EQ(*state.tokens(text, edit, plainRegistry()), tokensInFull(text, plainRegistry()));
        EXPECT_FALSE(state.lastReport().fromDescriptor) << edit.editedRange.location << "+" << edit.editedRange.length;
        EXPECT_EQ(state.lastReport().path, Path::incremental);
    }
    DocumentParseState state;
    state.tokens(notes(), std::nullopt, plainRegistry());
    state.tokens(text, good, plainRegistry());
    EXPECT_TRUE(state.lastReport().fromDescriptor);
}

TEST(ParseState, EditsAtFencesAndFormulasTakeTheFullPath) {
    const QString before = QStringLiteral("intro\n\n``\ncode\n\n$ x\n\n::\ntext\n\nend\n");
    const qsizetype cases[] = {before.indexOf(QStringLiteral("``")), before.indexOf(QStringLiteral("$ x")),
                               before.indexOf(QStringLiteral("::"))};
    const QString inserted[] = {QStringLiteral("`"), QStringLiteral("$"), QStringLiteral(":")};
    for (int i = 0; i < 3; ++i) {
        for (const bool withDescriptor : {true, false}) {
            DocumentParseState state;
            state.tokens(before, std::nullopt, fullRegistry());
            const auto [text, edit] = typed(before, cases[i], inserted[i]);
            const auto tokens = state.tokens(text, withDescriptor ? std::optional(edit) : std::nullopt, fullRegistry());
            EXPECT_EQ(state.lastReport().path, Path::full) << visibleText(text);
            EXPECT_EQ(*tokens, tokensInFull(text, fullRegistry()));
            // And back again.
            state.tokens(before, std::nullopt, fullRegistry());
            EXPECT_EQ(state.lastReport().path, Path::full);
        }
    }
}

TEST(ParseState, BlockBoundariesMovingPullNeighboursIntoTheWindow) {
    struct Case {
        const char* name;
        const char* before;
        const char* at;  // the edit goes just before this
        const char* inserted;
        qsizetype retokenized;
    };
    const Case cases[] = {
        // Enter at the end of a row: the old table token runs past the blank
        // line's end, so the rows after it join the window.
        {"a blank line between two table rows", "intro\n\n| a |\n|---|\n| b |\n| *c* |\n| d |\n\nend\n", "\n| *c* |",
         "\n", 3},
        // A row that stops being one: the table token starts in the block
        // before the edited one, which is tokenized again.
        {"a row that is no longer a row", "intro\n\n| a |\n|---|\n| b |\n| c |\n| d |\n\nend\n", "\n| d |", "x", 2},
    };
    for (const Case& c : cases) {
        const QString before = QString::fromUtf8(c.before);
        const auto [text, edit] = typed(before, before.indexOf(QString::fromUtf8(c.at)), QString::fromUtf8(c.inserted));
        const MarkdownTokens expected = tokensInFull(text, plainRegistry());

        const auto oldTokens = tokensInFull(before, plainRegistry());
        const auto oldBlocks = BlockParser::computeBlocks(before, plainRegistry());
        const auto blocks = BlockParser::computeBlocks(text, plainRegistry());
        const BufferDiff diff{edit.editedRange.location, edit.editedRange.location, edit.editedRange.end(),
                              edit.changeInLength};
        const auto incremental =
            MarkdownTokenizer::incrementalTokens(before, oldTokens, oldBlocks, text, blocks, diff, plainRegistry());
        ASSERT_TRUE(incremental) << c.name;
        EXPECT_EQ(tokenPositions(incremental->tokens), tokenPositions(expected)) << c.name;
        EXPECT_EQ(incremental->retok, c.retokenized) << c.name;

        DocumentParseState state;
        state.tokens(before, std::nullopt, plainRegistry());
        EXPECT_EQ(*state.tokens(text, edit, plainRegistry()), expected) << c.name;
        EXPECT_EQ(state.lastReport().path, Path::incremental) << c.name;
    }
}

// A keystroke fills the list of the parse before last again, once no one
// holds it: a list someone keeps never changes, and each result is the full
// tokenization's, across a new note too.
TEST(ParseState, AListIsFilledAgainOnlyWhenNoOneHoldsIt) {
    DocumentParseState state;
    QString text = notes();
    state.tokens(text, std::nullopt, plainRegistry());
    std::vector<std::pair<SharedMarkdownTokens, MarkdownTokens>> kept;
    for (int i = 0; i < 12; ++i) {
        const qsizetype at = text.indexOf(QStringLiteral("paragraph")) + 2;
        ParseEditDescriptor edit;
        if (i % 2 == 0) {
            text.insert(at, QLatin1Char('x'));
            edit = {{at, 1}, 1};
        } else {
            text.remove(at, 1);
            edit = {{at, 0}, -1};
        }
        if (i == 8) {
            state.invalidate();
            state.tokens(text, std::nullopt, plainRegistry());
            continue;
        }
        const auto tokens = state.tokens(text, edit, plainRegistry());
        ASSERT_EQ(state.lastReport().path, Path::incremental) << i;
        EXPECT_EQ(*tokens, tokensInFull(text, plainRegistry())) << i;
        if (i % 3 == 0) kept.emplace_back(tokens, *tokens);
    }
    for (const auto& [held, asReturned] : kept) EXPECT_EQ(*held, asReturned);
}

TEST(ParseState, InvalidateParsesEverythingAgain) {
    DocumentParseState state;
    const auto first = state.tokens(notes(), std::nullopt, plainRegistry());
    state.invalidate();
    const auto again = state.tokens(notes(), std::nullopt, plainRegistry());
    EXPECT_EQ(state.lastReport().path, Path::full);
    EXPECT_NE(again, first);
    EXPECT_EQ(*again, *first);
    // A descriptor does not help an invalidated state either.
    state.invalidate();
    const auto [text, edit] = typed(notes(), 3, QStringLiteral("x"));
    EXPECT_EQ(*state.tokens(text, edit, plainRegistry()), tokensInFull(text, plainRegistry()));
    EXPECT_EQ(state.lastReport().path, Path::full);
}

TEST(ParseState, ANewExtensionListParsesEverythingUnderNewKeys) {
    const QString text = QStringLiteral("extension list ==marked== text\n");
    DocumentParseState state;
    const auto plain = state.tokens(text, std::nullopt, plainRegistry());
    EXPECT_TRUE(plain->empty());
    const auto withExtensions = state.tokens(text, std::nullopt, fullRegistry());
    EXPECT_EQ(state.lastReport().path, Path::full);
    EXPECT_EQ(describeTokens(text, *withExtensions),
              QStringLiteral(R"~(extensionSpan(highlight) "==marked==" = "marked" [==][==])~"));
    EXPECT_TRUE(MarkdownTokenizer::hasCachedBlockTokens(text, QString()));
    EXPECT_TRUE(MarkdownTokenizer::hasCachedBlockTokens(text, fullRegistry().fingerprint()));
    // Back to the first list: its tokens again, parsed in full.
    EXPECT_EQ(*state.tokens(text, std::nullopt, plainRegistry()), *plain);
    EXPECT_EQ(state.lastReport().path, Path::full);
}

}  // namespace
