#pragma once
// Threads tokenizing at once: each runs its own walk of edits through its
// own parse state and through the process-wide token cache, and every answer
// must equal the one computed beforehand on a single thread. The threads
// test and the thread-sanitizer program (markdown_threads) both run it.
#include "../tests/markdown/MarkdownCorpus.h"
#include "MarkdownChecks.h"

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace markdownchecks {

inline const ExtensionRegistry& threadsRegistry() {
    static const auto registry =
        ExtensionRegistry::make({std::make_shared<HighlightExtension>(), std::make_shared<StrikethroughExtension>(),
                                 std::make_shared<ContainerExtension>(QColor(Qt::lightGray))});
    return *registry;
}

struct ThreadWalkStep {
    QString text;
    std::optional<ParseEditDescriptor> edit;
    MarkdownTokens expected;
};

// A note of its own and edits through it, with their tokens.
inline std::vector<ThreadWalkStep> threadWalk(unsigned seed, int steps) {
    std::mt19937 rng(seed);
    std::vector<ThreadWalkStep> walk;
    QString note = markdowncorpus::meetingNotes(8 * 1024, seed);
    walk.push_back({note, std::nullopt, fullTokensOf(note, threadsRegistry())});
    for (int i = 0; i < steps; ++i) {
        const auto edit = markdowncorpus::recordedRandomEdit(note, rng);
        note = edit.text;
        walk.push_back({note, ParseEditDescriptor{{edit.location, edit.length}, edit.changeInLength},
                        fullTokensOf(note, threadsRegistry())});
    }
    return walk;
}

struct ThreadsOutcome {
    std::optional<std::string> failure;
    long long answers = 0;  // compared, over all threads
};

inline ThreadsOutcome runTokenThreads(std::chrono::milliseconds duration, int threadCount = 8) {
    std::vector<std::vector<ThreadWalkStep>> walks;
    for (int t = 0; t < threadCount; ++t) walks.push_back(threadWalk(unsigned(1000 + t), 40));
    std::vector<std::optional<std::string>> failures(static_cast<std::size_t>(threadCount));
    std::atomic<long long> answers = 0;
    std::atomic<bool> stop = false;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            const auto& walk = walks[std::size_t(t)];
            DocumentParseState state;
            long long compared = 0;
            while (!stop && std::chrono::steady_clock::now() < deadline) {
                for (const ThreadWalkStep& step : walk) {
                    auto f = tokensDifference(*state.tokens(step.text, step.edit, threadsRegistry()), step.expected);
                    if (!f)
                        f = tokensDifference(MarkdownTokenizer::parseTokensViaAST(step.text, threadsRegistry()),
                                             step.expected);
                    compared += 2;
                    if (f) {
                        failures[std::size_t(t)] = "thread " + std::to_string(t) + ": " + *f;
                        stop = true;
                        break;
                    }
                }
                // The walk starts again from its first note, with no descriptor.
            }
            answers += compared;
        });
    }
    for (auto& thread : threads) thread.join();
    ThreadsOutcome outcome;
    outcome.answers = answers;
    for (auto& f : failures)
        if (f && !outcome.failure) outcome.failure = f;
    return outcome;
}

}  // namespace markdownchecks
