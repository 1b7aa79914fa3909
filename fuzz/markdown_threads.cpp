// Built only by the thread-sanitizer build (scripts/fuzz.sh --tsan
// markdown_threads): eight threads tokenizing at once through the shared
// caches; the sanitizer reports any data race, the check any wrong answer.
// Usage: markdown_threads [seconds]   (default 2)
#include "MarkdownThreadsCheck.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const auto outcome = markdownchecks::runTokenThreads(std::chrono::milliseconds(qint64(seconds * 1000)));
    if (outcome.failure) {
        std::fprintf(stderr, "markdown_threads: %s\n", outcome.failure->c_str());
        return 1;
    }
    std::printf("markdown_threads: %lld answers, all equal to the single-threaded ones\n", outcome.answers);
    return 0;
}
