#pragma once
// Where a store's note versions stood when they were read, so that a later
// read can ask for only what was saved since. Meaningful only to the store
// that made it.
#include <cstdint>

namespace sessions {

struct SyncStampsMark {
    std::uint64_t listing = 0;  // which reading of the whole store
    std::uint64_t change = 0;   // the last change of its own it followed since
    friend bool operator==(const SyncStampsMark&, const SyncStampsMark&) = default;
};

}  // namespace sessions
