#include "core/ReleaseInPieces.h"

#include <gtest/gtest.h>

namespace {

QByteArray filled(qsizetype size) { return QByteArray(size, 'q'); }

TEST(ReleaseInPieces, EmptiesTheArrayAndLeavesASharedBufferAsItWas) {
    for (const qsizetype size : {qsizetype(0), qsizetype(100), qsizetype(8) << 20, (qsizetype(24) << 20) + 123}) {
        QByteArray alone = filled(size);
        core::releaseInPieces(alone);
        EXPECT_TRUE(alone.isEmpty()) << size;

        QByteArray held = filled(size);
        const QByteArray other = held;  // the same buffer
        core::releaseInPieces(held);
        EXPECT_TRUE(held.isEmpty()) << size;
        EXPECT_EQ(other, filled(size)) << size;
    }
}

TEST(ReleaseInPieces, AnArrayInTheMiddleOfItsBufferLeavesTheAllocatorSound) {
    // Bytes taken off the front leave the array's start inside its buffer;
    // the allocator must still free it and hand out sound memory afterwards.
    QByteArray bytes = filled(qsizetype(12) << 20);
    bytes.remove(0, 4097);
    core::releaseInPieces(bytes);
    const QByteArray again = filled(qsizetype(12) << 20);
    EXPECT_EQ(again.count('q'), again.size());
}

}  // namespace
