#include "core/AllocatorSettings.h"
#include "core/FreedMemoryTrimmer.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Resident bytes of the process.
std::size_t residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? std::size_t(fields[1].toULongLong()) * 4096 : 0;
}

// With the program's thresholds, what a burst of blocks frees stays in the
// heap, resident; the trimmer hands it back.
TEST(FreedMemoryTrimmer, HandsBackWhatABurstLeftFree) {
    core::fixAllocatorThresholds();
    constexpr std::size_t kBlock = 64 * 1024;
    constexpr std::size_t kBurst = 48u << 20;
    core::FreedMemoryTrimmer trimmer;
    {
        std::vector<std::unique_ptr<char[]>> blocks;
        for (std::size_t n = 0; n < kBurst / kBlock; ++n) {
            blocks.emplace_back(new char[kBlock]);
            std::fill_n(blocks.back().get(), kBlock, char(n));
        }
    }
    ASSERT_GE(core::FreedMemoryTrimmer::freeHeapBytes(), kBurst);
    const std::size_t kept = residentBytes();
    trimmer.checkSoon();
    trimmer.waitForWorker();
    EXPECT_LE(residentBytes() + kBurst * 3 / 4, kept);
}

}  // namespace
