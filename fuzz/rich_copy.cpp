// Fuzz target: a note through the rich copy's renderer; the output's size
// and markup are checked.
#include "MarkdownHtmlTargets.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto failure = markdownhtmlchecks::richCopyFailure(data, size)) {
        std::fprintf(stderr, "rich_copy: %s\n", failure->c_str());
        std::abort();
    }
    return 0;
}
