/*
 * Sets two malloc thresholds explicitly, which in glibc also stops their automatic adjustment.
 */
#include "core/AllocatorSettings.h"

#include <malloc.h>

namespace core {

void fixAllocatorThresholds() {
    constexpr int kOwnMappingBytes = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
    mallopt(M_TRIM_THRESHOLD, 2 * kOwnMappingBytes);
}

}  // namespace core
