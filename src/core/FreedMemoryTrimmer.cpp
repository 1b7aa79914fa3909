#include "core/FreedMemoryTrimmer.h"

#include <malloc.h>

namespace core {

FreedMemoryTrimmer::FreedMemoryTrimmer(QObject* parent) : QObject(parent) {
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &FreedMemoryTrimmer::checkSoon);
    timer_.start();
}

void FreedMemoryTrimmer::checkSoon() {
    worker_.async([this] {
        // Walking the heaps' free lists is cheap next to trimming them, which
        // holds each heap while the kernel takes its pages back.
        const std::size_t free = freeHeapBytes();
        if (free < kWorthTrimmingBytes || free == freeAfterTrim_) return;
        malloc_trim(0);
        freeAfterTrim_ = freeHeapBytes();
    });
}

void FreedMemoryTrimmer::waitForWorker() {
    worker_.sync([] {});
}

std::size_t FreedMemoryTrimmer::freeHeapBytes() { return mallinfo2().fordblks; }

}  // namespace core
