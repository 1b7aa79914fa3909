#include "core/ReleaseInPieces.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace core {

namespace {
constexpr qsizetype kSmallest = qsizetype(8) << 20;
constexpr std::uintptr_t kPiece = std::uintptr_t(4) << 20;
}  // namespace

void releaseInPieces(QByteArray& bytes) {
    if (bytes.isDetached() && bytes.size() >= kSmallest) {
        const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
        // Only whole pages among the array's bytes: the allocator keeps its
        // bookkeeping just outside them. Room past the end was never written.
        const auto from = reinterpret_cast<std::uintptr_t>(bytes.constData());
        const std::uintptr_t first = (from + page - 1) & ~(page - 1);
        const std::uintptr_t end = (from + std::uintptr_t(bytes.size())) & ~(page - 1);
        for (std::uintptr_t at = first; at + page <= end; at += kPiece) {
            const std::uintptr_t length = end - at < kPiece ? end - at : kPiece;
            // The pages read as zeros afterwards; nothing reads them again.
            madvise(reinterpret_cast<void*>(at), length, MADV_DONTNEED);
        }
    }
    bytes = QByteArray();
}

}  // namespace core
