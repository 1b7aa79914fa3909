// Random edits: the tokens an editor's parse state and the process-wide
// cache give for an edited note are exactly the full tokenization's.
#include "../../fuzz/MarkdownChecks.h"
#include "MarkdownCorpus.h"
#include "TokenTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace markdowntest;

namespace {

std::string editContext(const QString& before, const markdowncorpus::RecordedEdit& edit) {
    const qsizetype from = std::max<qsizetype>(edit.location - 60, 0);
    return "at " + std::to_string(edit.location) + "+" + std::to_string(edit.length) + " (" +
           std::to_string(edit.changeInLength) + "): " + visibleText(before.mid(from, 120 + edit.length)) +
           "\n became " + visibleText(edit.text.mid(from, 120 + edit.length));
}

TEST(TokenProperty, RandomEditsOnGeneratedNotes) {
    std::mt19937 rng(45);
    for (int i = 0; i < 10000; ++i) {
        const QString before = markdowncorpus::generatedNote(rng);
        const auto edit = markdowncorpus::recordedRandomEdit(before, rng);
        const ParseEditDescriptor descriptor{{edit.location, edit.length}, edit.changeInLength};
        const auto failure = markdownchecks::tokenEditFailure(before, edit.text, descriptor, fullRegistry());
        ASSERT_FALSE(failure) << *failure << "\nbefore: " << visibleText(before)
                              << "\nafter: " << visibleText(edit.text);
    }
}

// Several edits at once, as between two texts the shared caches saw one
// after the other: one wider difference, without a descriptor.
TEST(TokenProperty, WideChangesOnGeneratedNotes) {
    std::mt19937 rng(4646);
    for (int i = 0; i < 10000; ++i) {
        const QString before = markdowncorpus::generatedNote(rng);
        QString after = before;
        for (int k = std::uniform_int_distribution<int>(2, 4)(rng); k > 0; --k)
            after = markdowncorpus::randomEdit(after, rng);
        const auto failure = markdownchecks::tokenEditFailure(before, after, std::nullopt, fullRegistry());
        ASSERT_FALSE(failure) << *failure << "\nbefore: " << visibleText(before) << "\nafter: " << visibleText(after);
    }
}

// An editor's walk through the benchmark corpus: two parse states (one told
// each edit, one comparing texts) and the process-wide cache follow the same
// edits, each from its own last answer.
TEST(TokenProperty, RandomEditsOnTheBenchmarkCorpus) {
    std::mt19937 rng(4545);
    QString note = markdowncorpus::meetingNotes(64 * 1024);
    DocumentParseState told, comparing;
    told.tokens(note, std::nullopt, fullRegistry());
    comparing.tokens(note, std::nullopt, fullRegistry());
    int incremental = 0;
    for (int i = 0; i < 10000; ++i) {
        const auto edit = markdowncorpus::recordedRandomEdit(note, rng);
        const MarkdownTokens expected = markdownchecks::fullTokensOf(edit.text, fullRegistry());
        // The process-wide cache holds the last note the states seeded.
        const auto viaCache = MarkdownTokenizer::parseTokensViaASTShared(edit.text, fullRegistry());
        auto failure = markdownchecks::tokensDifference(*viaCache, expected);
        ASSERT_FALSE(failure) << "parseTokensViaAST, edit " << i << ": " << *failure << "\n" << editContext(note, edit);
        const ParseEditDescriptor descriptor{{edit.location, edit.length}, edit.changeInLength};
        failure = markdownchecks::tokensDifference(*told.tokens(edit.text, descriptor, fullRegistry()), expected);
        ASSERT_FALSE(failure) << "with the descriptor, edit " << i << ": " << *failure << "\n"
                              << editContext(note, edit);
        if (told.lastReport().path == DocumentParseState::Report::incremental) ++incremental;
        failure =
            markdownchecks::tokensDifference(*comparing.tokens(edit.text, std::nullopt, fullRegistry()), expected);
        ASSERT_FALSE(failure) << "comparing texts, edit " << i << ": " << *failure << "\n" << editContext(note, edit);
        note = edit.text;
    }
    EXPECT_GT(incremental, 5000) << "the incremental path answers often enough to be checked";
}

}  // namespace
