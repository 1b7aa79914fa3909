#pragma once
// Memory for the inline trees of a document parse. One tree is tens of
// thousands of small arrays; each on its own costs an allocation and, when
// the heap has just handed its free pages back, page faults on memory the
// last parse already had. While a Scope is open on a thread, the arrays made
// there are placed one after another in blocks of 64 KiB instead. A block
// goes back to a pool when its last array is destroyed, on whatever thread,
// and the pool (at most 16 MiB) gives it to the next parse, pages and all.
#include <cstddef>

namespace markdown {

class InlineArena {
public:
    InlineArena() = delete;

    static constexpr std::size_t kBlockBytes = 64 * 1024;
    static constexpr std::size_t kPooledBlocks = 256;
    // Larger arrays are allocated on their own.
    static constexpr std::size_t kLargestArray = kBlockBytes / 4;
    // Every array starts at a multiple of this.
    static constexpr std::size_t kAlignment = 16;

    class Scope {
    public:
        // Opens the thread's arena; a scope inside another adds nothing.
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        bool opened_ = false;
    };

    // `bytes` for one array from the thread's open arena, or null when none
    // is open or the array is too large for a block.
    static void* allocate(std::size_t bytes);
    // The array that `allocate` placed at `memory` is gone.
    static void release(void* memory) noexcept;
    // Blocks waiting in the pool (tests).
    static std::size_t pooledBlocks();
};

}  // namespace markdown
