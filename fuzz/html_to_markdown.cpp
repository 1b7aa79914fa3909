// Fuzz target: HTML through the paste conversion; the output's size
// and markup are checked.
#include "MarkdownHtmlTargets.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto failure = markdownhtmlchecks::htmlToMarkdownFailure(data, size)) {
        std::fprintf(stderr, "html_to_markdown: %s\n", failure->c_str());
        std::abort();
    }
    return 0;
}
