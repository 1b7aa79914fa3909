#pragma once
// glibc starts with low thresholds for giving a block a mapping of its own and
// for handing a heap's free top back, and raises both as large blocks are
// freed. Whether a buffer of a few megabytes (a sealed note, its upload, a
// page of records) meets fresh pages on every use then depends on which
// buffers happened to be freed first: a sync push was measured at 15 ms, or
// at 40 ms with 1,900 page faults, by that alone.
namespace core {

// Fixes both thresholds at the highest values glibc's sliding ones reach
// (32 MiB for a block of its own, twice that kept free at a heap's top).
// Called first thing in main, before any thread starts.
void fixAllocatorThresholds();

}  // namespace core
