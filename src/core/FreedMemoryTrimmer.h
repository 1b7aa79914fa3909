#pragma once
// Freed heap memory handed back to the system after a burst of work. The
// allocator gives back by itself only the free top of a heap (and only past
// its trim threshold, which grows as large blocks are freed); what a burst
// frees below blocks still in use (a launch over ten thousand notes, a pull, an
// import) stays resident. Now and then, and when asked after a known burst, a
// worker looks at how much the heaps hold free and trims them when it is much
// and changed since the last trim (trimmed pages still count as free).
#include "core/SerialQueue.h"

#include <QObject>
#include <QTimer>

#include <cstddef>

namespace core {

class FreedMemoryTrimmer final : public QObject {
public:
    // Free bytes in the heaps worth handing back.
    static constexpr std::size_t kWorthTrimmingBytes = 16u << 20;
    static constexpr int kIntervalMs = 30'000;

    explicit FreedMemoryTrimmer(QObject* parent = nullptr);

    // After a burst: looks now, on the worker, rather than at the next round.
    void checkSoon();
    // Tests: waits until the worker has done what was asked so far.
    void waitForWorker();

    // Bytes the heaps hold free (glibc's mallinfo2).
    static std::size_t freeHeapBytes();

private:
    QTimer timer_;
    std::size_t freeAfterTrim_ = 0;  // on the worker
    SerialQueue worker_{QStringLiteral("ai.quillmere.memory-trim")};
};

}  // namespace core
