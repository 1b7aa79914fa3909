// Fuzz target: a note and one edit through the block parser (full and
// incremental), the inline parser and the document tree.
#include "MarkdownParseTarget.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto failure = markdownchecks::markdownParseFailure(data, size)) {
        std::fprintf(stderr, "markdown_parse: %s\n", failure->c_str());
        std::abort();
    }
    return 0;
}
