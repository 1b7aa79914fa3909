// Eight threads tokenizing at once through the shared caches, each with its
// own parse state: every answer equals the single-threaded one.
#include "../../fuzz/MarkdownThreadsCheck.h"

#include <gtest/gtest.h>

namespace {

TEST(Threads, ParseStatesAndTheSharedCachesAgreeWithOneThread) {
    const auto outcome = markdownchecks::runTokenThreads(std::chrono::seconds(2));
    EXPECT_FALSE(outcome.failure) << *outcome.failure;
    EXPECT_GT(outcome.answers, 8 * 2 * 41) << "every thread got through its walk at least once";
}

}  // namespace
