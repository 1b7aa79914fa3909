// Fuzz target: stored wiki links through display and back, the scanners
// against the patterns, and one edit carried over incrementally.
#include "WikiLinksTarget.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto failure = wikilinkchecks::wikiLinksFailure(data, size)) {
        std::fprintf(stderr, "wikilinks: %s\n", failure->c_str());
        std::abort();
    }
    return 0;
}
