// Fuzz target: a synced note's payload into a note and back, and the records,
// wraps and statements a server hands out, read and written again.
#include "SyncPayloadTarget.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto failure = syncpayloadchecks::syncPayloadFailure(data, size)) {
        std::fprintf(stderr, "sync_payload: %s\n", failure->c_str());
        std::abort();
    }
    return 0;
}
