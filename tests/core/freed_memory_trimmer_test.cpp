#include "core/FreedMemoryTrimmer.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Resident bytes of the process.
std::size_t residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? std::size_t(fields[1].toULongLong()) * 4096 : 0;
}

// What a burst of blocks frees below a block still in use stays in the heap,
// resident: the allocator hands back only the free top of a heap by itself.
// The trimmer hands it back.
TEST(FreedMemoryTrimmer, HandsBackWhatABurstLeftFree) {
    if (kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's allocator replaces the C library's: there is no free heap to hand back";
    constexpr std::size_t kBlock = 64 * 1024;
    constexpr std::size_t kBurst = 48u << 20;
    core::FreedMemoryTrimmer trimmer;
    std::unique_ptr<char[]> stillInUse;
    {
        std::vector<std::unique_ptr<char[]>> blocks;
        for (std::size_t n = 0; n < kBurst / kBlock; ++n) {
            blocks.emplace_back(new char[kBlock]);
            std::fill_n(blocks.back().get(), kBlock, char(n));
        }
        stillInUse = std::move(blocks.back());  // the last made, at the heap's top
    }
    ASSERT_GE(core::FreedMemoryTrimmer::freeHeapBytes(), kBurst);
    const std::size_t kept = residentBytes();
    trimmer.checkSoon();
    trimmer.waitForWorker();
    EXPECT_LE(residentBytes() + kBurst * 3 / 4, kept);
}

}  // namespace
