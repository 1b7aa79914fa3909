/*
 * Places arrays one after another in aligned blocks and counts the live ones per block. A Scope
 * opens the thread's arena, allocate advances through its block, and release works back from an
 * array's address to the block's header. When the count reaches zero the block goes to the pool or
 * is freed. Filling a block needs no lock, since the open arena belongs to one thread; the counts
 * are atomic and the pool has a mutex.
 */
#include "markdown/InlineArena.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace markdown {
namespace {

// At the start of every block: its arrays still alive, and one more while the
// arena is still filling it.
struct BlockHeader {
    // Starts at 1 for the arena itself; otherwise a block whose arrays all died early would go
    // back while allocate was still filling it.
    std::atomic<std::size_t> live{1};
};
constexpr std::size_t kHeaderBytes =
    (sizeof(BlockHeader) + InlineArena::kAlignment - 1) / InlineArena::kAlignment * InlineArena::kAlignment;

struct BlockPool {
    std::mutex mutex;
    std::vector<void*> blocks;
};

BlockPool& pool() {
    static BlockPool* const instance = new BlockPool;  // outlives every tree, even static ones
    return *instance;
}

void* takeBlock() {
    {
        BlockPool& p = pool();
        const std::lock_guard lock(p.mutex);
        if (!p.blocks.empty()) {
            void* block = p.blocks.back();
            p.blocks.pop_back();
            return block;
        }
    }
    // Aligned to its size, so that an array finds its block's header.
    void* block = std::aligned_alloc(InlineArena::kBlockBytes, InlineArena::kBlockBytes);
    if (!block) throw std::bad_alloc();
    return block;
}

void giveBack(void* block) noexcept {
    static_cast<BlockHeader*>(block)->~BlockHeader();
    BlockPool& p = pool();
    {
        const std::lock_guard lock(p.mutex);
        if (p.blocks.size() < InlineArena::kPooledBlocks) {
            // push_back may need memory and throw, which must not leave a noexcept function; the
            // block is then freed below.
            try {
                p.blocks.push_back(block);
                return;
            } catch (...) {}
        }
    }
    std::free(block);
}

void dropOne(void* block) noexcept {
    // The thread that drops the last count must see the other threads' work on the block finished
    // before it is reused.
    if (static_cast<BlockHeader*>(block)->live.fetch_sub(1, std::memory_order_acq_rel) == 1) giveBack(block);
}

// The thread's open arena: the block it fills and how far.
struct OpenArena {
    bool open = false;
    void* block = nullptr;
    std::size_t used = 0;
};
thread_local OpenArena tArena;

}  // namespace

InlineArena::Scope::Scope() {
    // A nested scope leaves `opened_` false, so its destructor does not close the outer one's
    // arena.
    if (tArena.open) return;
    tArena = {true, nullptr, 0};
    opened_ = true;
}

InlineArena::Scope::~Scope() {
    if (!opened_) return;
    // Gives up the arena's own count; the block lives on while arrays in it do.
    if (tArena.block) dropOne(tArena.block);
    tArena = {};
}

void* InlineArena::allocate(std::size_t bytes) {
    if (!tArena.open || bytes > kLargestArray) return nullptr;
    bytes = (bytes + kAlignment - 1) / kAlignment * kAlignment;
    // The old block is let go only after a new one is obtained, so a bad_alloc leaves the arena as
    // it was.
    if (!tArena.block || tArena.used + bytes > kBlockBytes) {
        void* block = takeBlock();
        new (block) BlockHeader;
        if (tArena.block) dropOne(tArena.block);
        tArena.block = block;
        tArena.used = kHeaderBytes;
    }
    auto* header = static_cast<BlockHeader*>(tArena.block);
    header->live.fetch_add(1, std::memory_order_relaxed);
    void* memory = static_cast<char*>(tArena.block) + tArena.used;
    tArena.used += bytes;
    return memory;
}

void InlineArena::release(void* memory) noexcept {
    // Blocks are aligned to their size, so the remainder is the offset within the block: 0x2A0040
    // leads to 0x2A0000. Memory from anywhere else must not come here.
    const auto at = reinterpret_cast<std::uintptr_t>(memory);
    dropOne(reinterpret_cast<void*>(at - at % kBlockBytes));
}

std::size_t InlineArena::pooledBlocks() {
    BlockPool& p = pool();
    const std::lock_guard lock(p.mutex);
    return p.blocks.size();
}

}  // namespace markdown
