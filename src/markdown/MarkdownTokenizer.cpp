#include "markdown/MarkdownTokenizer.h"

#include "markdown/BlockLevelTokenizer.h"
#include "markdown/BlockParser.h"
#include "markdown/InlineASTAdapter.h"
#include "markdown/InlineParser.h"
#include "markdown/InternedText.h"
#include "markdown/MarkdownText.h"

#include <QHash>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <span>

namespace markdown {
namespace {

// A block-token cache key: the registry's fingerprint and the block's text
// (the key is their join with U+001F between; kept as a pair, it needs no
// joined copy to look up), with the hash of both.
struct BlockTokenKeyView {
    const QString* fingerprint;  // interned
    QStringView text;
    std::size_t hash;
};

// For keys and entries alike.
template <class A, class B>
bool sameBlockTokenKey(const A& a, const B& b) {
    if (a.hash != b.hash || a.fingerprint != b.fingerprint) return false;
    const QStringView x = a.text, y = b.text;
    return x.size() == y.size() && (x.utf16() == y.utf16() || x == y);
}

// A seeded hash of a block's text, eight bytes at a time in two lanes: the
// cache hashes every block of a note on each whole parse, where Qt's string
// hash costs about as much again per call as this does in all.
std::size_t blockTextHash(QStringView text, std::uint64_t seed) {
    constexpr std::uint64_t k0 = 0x9E3779B97F4A7C15ull, k1 = 0xC2B2AE3D27D4EB4Full;
    const char* p = reinterpret_cast<const char*>(text.utf16());
    std::size_t n = std::size_t(text.size()) * sizeof(char16_t);
    std::uint64_t a = seed ^ (n * k0), b = seed + k1;
    const auto mix = [](std::uint64_t lane, std::uint64_t word, std::uint64_t k) {
        lane = (lane ^ word) * k;
        return lane ^ (lane >> 31);
    };
    for (; n >= 16; p += 16, n -= 16) {
        std::uint64_t x, y;
        std::memcpy(&x, p, 8);
        std::memcpy(&y, p + 8, 8);
        a = mix(a, x, k1);
        b = mix(b, y, k0);
    }
    std::uint64_t x = 0, y = 0;
    // An empty text may have no storage at all: memcpy from null is undefined even for 0 bytes.
    if (n > 0) std::memcpy(&x, p, std::min<std::size_t>(n, 8));
    if (n > 8) std::memcpy(&y, p + 8, n - 8);
    std::uint64_t h = mix(a, x, k1) ^ std::rotl(mix(b, y, k0), 32);
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
    h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ull;
    return std::size_t(h ^ (h >> 33));
}

std::uint64_t blockTextHashSeed(const QString& fingerprint) {
    return blockTextHash(fingerprint, QHashSeed::globalSeed() ^ 0x51ED270B27C3A1E5ull);
}

// Bytes of the joined key.
qsizetype blockTokenKeyBytes(QStringView fingerprint, QStringView text) {
    return (text.size() + (fingerprint.isEmpty() ? 0 : fingerprint.size() + 1)) * qsizetype(sizeof(char16_t));
}

// One cached block: its key and its tokens in one allocation. Its list is
// handed out through a pointer that shares the entry.
struct BlockTokenEntry {
    const QString* fingerprint;  // interned
    QString text;
    std::size_t hash;
    MarkdownTokens tokens;

    qsizetype bytes() const {
        return blockTokenKeyBytes(*fingerprint, text) + qsizetype(tokens.size() * sizeof(MarkdownToken));
    }
};
using SharedBlockTokenEntry = std::shared_ptr<const BlockTokenEntry>;

SharedMarkdownTokens tokensOfEntry(const SharedBlockTokenEntry& entry) { return {entry, &entry->tokens}; }

// Tokens of single blocks, first in, first out: the entries in a ring in the
// order they were stored, and an index of their ring positions by hash
// (open addressing, linear probing; a removal moves later slots back, so no
// slot is ever marked deleted).
class BlockTokenRing {
public:
    static constexpr std::size_t capacity = std::size_t(MarkdownTokenizer::blockTokenCacheMaxEntries);

    BlockTokenRing() : ring_(capacity), index_(std::bit_ceil(2 * capacity)) {}

    const SharedBlockTokenEntry* find(const BlockTokenKeyView& key) const {
        const std::size_t mask = index_.size() - 1;
        for (std::size_t s = key.hash & mask; index_[s].position; s = (s + 1) & mask) {
            if (index_[s].tag != std::uint32_t(key.hash)) continue;
            const SharedBlockTokenEntry& entry = ring_[index_[s].position - 1];
            if (sameBlockTokenKey(*entry, key)) return &entry;
        }
        return nullptr;
    }

    // Adds an entry whose key is not held; those it pushes out go to `evicted`.
    void push(SharedBlockTokenEntry entry, std::vector<SharedBlockTokenEntry>& evicted) {
        if (size_ == capacity) popFront(evicted);
        const std::size_t position = (front_ + size_) % capacity;
        const std::size_t mask = index_.size() - 1;
        std::size_t s = entry->hash & mask;
        while (index_[s].position) s = (s + 1) & mask;
        index_[s] = {std::uint32_t(position + 1), std::uint32_t(entry->hash)};
        bytes_ += entry->bytes();
        ring_[position] = std::move(entry);
        ++size_;
        while (size_ > 0 && bytes_ > MarkdownTokenizer::blockTokenCacheMaxBytes) popFront(evicted);
    }

    qsizetype size() const { return qsizetype(size_); }
    qsizetype bytes() const { return bytes_; }

private:
    void popFront(std::vector<SharedBlockTokenEntry>& evicted) {
        const std::size_t mask = index_.size() - 1;
        std::size_t hole = ring_[front_]->hash & mask;
        while (index_[hole].position != front_ + 1) hole = (hole + 1) & mask;
        // Each later slot of the run moves into the hole unless its own
        // start lies between the hole and it.
        for (std::size_t s = (hole + 1) & mask; index_[s].position; s = (s + 1) & mask) {
            const std::size_t home = index_[s].tag & mask;
            if (((s - home) & mask) >= ((s - hole) & mask)) {
                index_[hole] = index_[s];
                hole = s;
            }
        }
        index_[hole] = {};
        bytes_ -= ring_[front_]->bytes();
        evicted.push_back(std::move(ring_[front_]));
        front_ = (front_ + 1) % capacity;
        --size_;
    }

    struct Slot {
        std::uint32_t position = 0;  // in the ring, + 1; 0 for a free slot
        std::uint32_t tag = 0;       // the hash's lower half
    };
    std::vector<SharedBlockTokenEntry> ring_;
    std::size_t front_ = 0, size_ = 0;
    std::vector<Slot> index_;
    qsizetype bytes_ = 0;  // of the keys and tokens held
};

struct BlockTokenCache {
    std::mutex blockTokenLock;
    BlockTokenRing blockTokenCache;
};

BlockTokenCache& blockTokenCache() {
    static BlockTokenCache cache;
    return cache;
}

// The last note tokenized through parseTokensViaAST or seeded.
struct NoteTokenCache {
    std::mutex tokensLock;
    QString cachedTokenFingerprint;
    std::optional<QString> cachedTokenChars;
    SharedMarkdownTokens cachedTokens;
};

NoteTokenCache& noteTokenCache() {
    static NoteTokenCache cache;
    return cache;
}

void appendInlineTokens(QStringView text, qsizetype origin, const ExtensionRegistry& registry, MarkdownTokens& tokens) {
    InlineParser::parse(text, registry, origin, [&](std::span<const InlineNode> nodes) {
        for (const InlineNode& node : nodes) InlineASTAdapter::append(node, tokens);
    });
}

// A block's own tokens, then its inline tokens, in `out` (emptied first).
void tokenizeBlock(const BlockKind& kind, QStringView sub, const ExtensionRegistry& registry, MarkdownTokens& out) {
    out.clear();
    BlockLevelTokenizer::append(kind, sub, registry, out);
    switch (kind.kind) {
    case BlockKind::fencedCode: break;
    case BlockKind::ext:
        if (!out.empty()) {
            const TextRange content = out.front().contentRange;
            if (content.length > 0)
                appendInlineTokens(sub.sliced(content.location, content.length), content.location, registry, out);
            break;
        }
        [[fallthrough]];
    default: appendInlineTokens(sub, 0, registry, out); break;
    }
}

struct BlockToTokenize {
    const BlockKind* kind;
    QStringView text;
};

// The token lists of a run of blocks, relative to each block: `of[i]` is
// block i's, kept alive by `owners` (one list per distinct block text).
struct BlockTokenLists {
    std::vector<SharedMarkdownTokens> owners;
    std::vector<const MarkdownTokens*> of;
};

// The distinct blocks of a run: blocks with equal keys share one entry, so
// each is looked up and tokenized once. An open-addressed table of the first
// block of each key, by hash.
class DistinctBlocks {
public:
    explicit DistinctBlocks(std::size_t blocks) : slots_(std::bit_ceil(2 * std::max<std::size_t>(blocks, 1))) {
        keys.reserve(blocks);
        cacheable.reserve(blocks);
    }

    // The entry of a block that the cache may keep, added when it is new.
    std::uint32_t cached(const BlockTokenKeyView& key, std::size_t block) {
        const std::size_t mask = slots_.size() - 1;
        const auto tag = std::uint32_t(key.hash >> 32);
        std::size_t slot = key.hash & mask;
        for (; slots_[slot].entry; slot = (slot + 1) & mask) {
            const Slot& s = slots_[slot];
            if (s.tag == tag && sameBlockTokenKey(keys[s.entry - 1], key)) return s.entry - 1;
        }
        slots_[slot] = {tag, std::uint32_t(keys.size() + 1)};
        return add(key, block, true);
    }
    // A new entry for a block the cache does not keep.
    std::uint32_t uncached(const BlockTokenKeyView& key, std::size_t block) { return add(key, block, false); }

    std::vector<BlockTokenKeyView> keys;  // by entry
    std::vector<std::size_t> firstBlock;  // by entry
    std::vector<bool> cacheable;          // by entry

private:
    std::uint32_t add(const BlockTokenKeyView& key, std::size_t block, bool cached) {
        keys.push_back(key);
        firstBlock.push_back(block);
        cacheable.push_back(cached);
        return std::uint32_t(keys.size() - 1);
    }

    struct Slot {
        std::uint32_t tag = 0;    // the hash's upper half
        std::uint32_t entry = 0;  // index + 1; 0 for a free slot
    };
    std::vector<Slot> slots_;
};

// The tokens of each block, relative to the block: from the cache, or
// tokenized (each distinct block once) and stored. The lock is taken twice
// per call, once to copy the hits out and once to store the rest.
BlockTokenLists tokensOfBlocks(std::span<const BlockToTokenize> blocks, const ExtensionRegistry& registry) {
    const QString& fingerprint = registry.fingerprint();
    const QString* const keyFingerprint = internedText(fingerprint);
    const std::uint64_t seed = blockTextHashSeed(fingerprint);
    const std::size_t n = blocks.size();
    DistinctBlocks distinct(n);
    std::vector<std::uint32_t> entryOf(n);
    for (std::size_t i = 0; i < n; ++i) {
        const QStringView text = blocks[i].text;
        if (blockTokenKeyBytes(fingerprint, text) > MarkdownTokenizer::blockTokenCacheMaxKeyBytes)
            entryOf[i] = distinct.uncached({keyFingerprint, text, 0}, i);
        else
            entryOf[i] = distinct.cached({keyFingerprint, text, blockTextHash(text, seed)}, i);
    }

    const std::size_t entries = distinct.keys.size();
    BlockTokenLists lists;
    lists.owners.resize(entries);
    BlockTokenCache& cache = blockTokenCache();
    {
        std::lock_guard lock(cache.blockTokenLock);
        for (std::size_t e = 0; e < entries; ++e) {
            if (!distinct.cacheable[e]) continue;
            if (const auto* hit = cache.blockTokenCache.find(distinct.keys[e])) lists.owners[e] = tokensOfEntry(*hit);
        }
    }

    // Built in one list, then copied to a list of their exact size: each
    // block allocates once for its tokens, and one without tokens that is
    // not kept not at all.
    static const SharedMarkdownTokens noTokens = std::make_shared<const MarkdownTokens>();
    thread_local MarkdownTokens scratch;
    std::vector<SharedBlockTokenEntry> toStore;
    for (std::size_t e = 0; e < entries; ++e) {
        if (lists.owners[e]) continue;
        const BlockToTokenize& block = blocks[distinct.firstBlock[e]];
        tokenizeBlock(*block.kind, block.text, registry, scratch);
        if (distinct.cacheable[e]) {
            const BlockTokenKeyView& key = distinct.keys[e];
            auto entry = std::make_shared<const BlockTokenEntry>(
                BlockTokenEntry{keyFingerprint, key.text.toString(), key.hash, copyOfTokens(scratch)});
            lists.owners[e] = tokensOfEntry(entry);
            toStore.push_back(std::move(entry));
        } else {
            lists.owners[e] =
                scratch.empty() ? noTokens : std::make_shared<const MarkdownTokens>(copyOfTokens(scratch));
        }
    }
    lists.of.resize(n);
    for (std::size_t i = 0; i < n; ++i) lists.of[i] = lists.owners[entryOf[i]].get();
    if (toStore.empty()) return lists;

    std::vector<SharedBlockTokenEntry> evicted;  // freed after the lock is let go
    {
        std::lock_guard lock(cache.blockTokenLock);
        for (SharedBlockTokenEntry& entry : toStore) {
            // The first store wins; this result is equal to it.
            const BlockTokenKeyView key{entry->fingerprint, entry->text, entry->hash};
            if (!cache.blockTokenCache.find(key)) cache.blockTokenCache.push(std::move(entry), evicted);
        }
    }
    return lists;
}

// A block's start and end, or a position itself: for searches of blocks by
// position.
qsizetype locationOf(const Block& b) { return b.range.location; }
qsizetype locationOf(qsizetype at) { return at; }
qsizetype endOf(const Block& b) { return b.range.end(); }
qsizetype endOf(qsizetype at) { return at; }

// Whether two strings are one buffer: equal without reading them.
bool sameTokenBuffer(const QString& a, const QString& b) {
    return a.size() == b.size() && a.constData() == b.constData();
}

}  // namespace

SharedMarkdownTokens MarkdownTokenizer::cachedBlockTokens(const BlockKind& kind, QStringView sub,
                                                          const ExtensionRegistry& registry) {
    const BlockToTokenize block{&kind, sub};
    return std::move(tokensOfBlocks({&block, 1}, registry).owners.front());
}

MarkdownTokens MarkdownTokenizer::fullTokens(const std::vector<Block>& blocks, QStringView ns,
                                             const ExtensionRegistry& registry) {
    std::vector<BlockToTokenize> texts;
    texts.reserve(blocks.size());
    for (const Block& block : blocks)
        texts.push_back({&block.kind, ns.sliced(block.range.location, block.range.length)});
    const BlockTokenLists perBlock = tokensOfBlocks(texts, registry);
    std::size_t total = 0;
    for (const MarkdownTokens* list : perBlock.of) total += list->size();
    MarkdownTokens tokens;
    tokens.reserve(total);
    for (std::size_t i = 0; i < blocks.size(); ++i)
        appendShiftedTokens(tokens, *perBlock.of[i], blocks[i].range.location);
    return tokens;
}

std::optional<QString> MarkdownTokenizer::extractLanguage(const MarkdownToken& token, QStringView text) {
    if (token.kind.kind != MarkdownTokenKind::codeBlock) return std::nullopt;
    const TextRange opening = token.markerRanges()[0];
    if (opening.length <= 4) return std::nullopt;
    const qsizetype from = opening.location + 3, length = opening.length - 4;
    if (from < 0 || from + length > text.size()) return std::nullopt;
    const QStringView language = text::trimmed(text.sliced(from, length));
    if (language.isEmpty()) return std::nullopt;
    return language.toString();
}

std::optional<MarkdownTokenizer::IncrementalTokens>
MarkdownTokenizer::incrementalTokens(QStringView oldChars, const MarkdownTokens& prevTokens,
                                     const std::vector<Block>& oldBlocks, QStringView newChars,
                                     const std::vector<Block>& blocks, const BufferDiff& diff,
                                     const ExtensionRegistry& registry, MarkdownTokens storage) {
    const qsizetype oldLength = oldChars.size(), newLength = newChars.size();
    const qsizetype n = qsizetype(blocks.size());
    if (oldLength == 0 || newLength == 0 || n == 0 || diff.start < 0 || diff.oldEnd > oldLength ||
        diff.newEnd > newLength || diff.start > diff.oldEnd || diff.start > diff.newEnd)
        return std::nullopt;
    // A difference that does not describe these two texts, or blocks that do
    // not end with the new text, vouch for nothing.
    if (diff.delta != newLength - oldLength || diff.newEnd - diff.oldEnd != diff.delta ||
        blocks.back().range.end() != newLength || oldBlocks.empty() || oldBlocks.back().range.end() != oldLength)
        return std::nullopt;
    std::vector<QString> fences;
    for (const auto& entry : registry.blockEntries()) fences.push_back(entry.fence);
    if (BlockParser::hasBlockDelimiter(oldChars, diff.start, diff.oldEnd, fences) ||
        BlockParser::hasBlockDelimiter(newChars, diff.start, diff.newEnd, fences))
        return std::nullopt;

    const auto blockAt = [&](qsizetype k) -> const Block& { return blocks[std::size_t(k)]; };
    const auto oldEndOf = [&](qsizetype k) { return blockAt(k).range.end() - diff.delta; };
    // The last block whose location is at or before `at`, or block 0.
    const auto lastBlockFrom = [&](qsizetype at) {
        const auto it = std::upper_bound(blocks.begin(), blocks.end(), at,
                                         [](qsizetype v, const Block& b) { return v < b.range.location; });
        return it == blocks.begin() ? qsizetype(0) : qsizetype(it - blocks.begin()) - 1;
    };

    qsizetype lo = 0, hi = 0;
    if (n > 1) {
        const auto first = std::lower_bound(blocks.begin(), blocks.end(), diff.start,
                                            [](const Block& b, qsizetype v) { return b.range.end() < v; });
        lo = std::min(qsizetype(first - blocks.begin()), n - 1);
        hi = lastBlockFrom(diff.newEnd);
    }
    if (lo > hi) {
        if (diff.delta == 0) {
            storage.clear();
            appendShiftedTokens(storage, prevTokens, 0);
            return IncrementalTokens{std::move(storage), 0};
        }
        return std::nullopt;
    }

    // The previous tokens before the window, then the window's, then the
    // previous tokens after it, moved. Those before are nearly always a run
    // at the start of the list (`head`) and those after a run at its end
    // (from `tail`): copied whole, with the few between sorted one by one.
    // Neither run can cross the window's edges (the window starts at or
    // before its old end), so only the tokens between are read to widen the
    // window until none crosses them; the runs are found again after it
    // widens.
    // The window also starts and ends where old blocks do: a block the edit
    // cut in two (a line typed into a paragraph that makes it two) parses its
    // far part afresh, and that part's old tokens do not hold.
    const auto oldBlockStartsAt = [&](qsizetype at) {
        return std::binary_search(oldBlocks.begin(), oldBlocks.end(), at,
                                  [](const auto& a, const auto& b) { return locationOf(a) < locationOf(b); });
    };
    const auto oldBlockEndsAt = [&](qsizetype at) {
        return std::binary_search(oldBlocks.begin(), oldBlocks.end(), at,
                                  [](const auto& a, const auto& b) { return endOf(a) < endOf(b); });
    };
    const std::size_t count = prevTokens.size();
    std::size_t head = 0, tail = count;
    for (bool moved = true; moved;) {
        moved = false;
        head = 0;
        tail = count;
        while (lo > 0 && !oldBlockStartsAt(blockAt(lo).range.location)) --lo;
        while (hi < n - 1 && !oldBlockEndsAt(oldEndOf(hi))) ++hi;
        const qsizetype windowStart = blockAt(lo).range.location;
        const qsizetype windowEndOld = oldEndOf(hi);
        if (windowStart > windowEndOld) return std::nullopt;  // blocks that do not tile the text
        while (head < count && prevTokens[head].range.end() <= windowStart) ++head;
        while (tail > head && prevTokens[tail - 1].range.location >= windowEndOld) --tail;
        for (std::size_t i = head; i < tail; ++i) {
            const qsizetype start = prevTokens[i].range.location, end = prevTokens[i].range.end();
            const qsizetype edgeStart = blockAt(lo).range.location;
            if (start < edgeStart && edgeStart < end) {
                lo = lastBlockFrom(start);
                moved = true;
            }
            if (hi < n - 1) {
                const qsizetype edgeEndOld = oldEndOf(hi);
                if (start < edgeEndOld && edgeEndOld < end) {
                    qsizetype k = hi + 1;
                    while (k < n - 1 && oldEndOf(k) < end) ++k;
                    hi = k;
                    moved = true;
                }
            }
        }
    }

    const qsizetype windowStart = blockAt(lo).range.location;
    const qsizetype windowEndOld = oldEndOf(hi);
    std::vector<BlockToTokenize> texts;
    texts.reserve(std::size_t(hi - lo + 1));
    for (qsizetype k = lo; k <= hi; ++k)
        texts.push_back({&blockAt(k).kind, newChars.sliced(blockAt(k).range.location, blockAt(k).range.length)});
    const BlockTokenLists window = tokensOfBlocks(texts, registry);
    std::size_t windowCount = 0;
    for (const MarkdownTokens* list : window.of) windowCount += list->size();

    IncrementalTokens result;
    result.retok = hi - lo + 1;
    MarkdownTokens& out = result.tokens;
    out = std::move(storage);
    out.clear();
    std::size_t needed = head + windowCount + (count - tail);
    for (std::size_t i = head; i < tail; ++i)
        if (prevTokens[i].range.end() <= windowStart || prevTokens[i].range.location >= windowEndOld) ++needed;
    // With room for a few more: a reused list one token short would be fresh
    // memory again.
    if (out.capacity() < needed) out.reserve(needed + needed / 32);
    const std::span<const MarkdownToken> previous(prevTokens);
    appendShiftedTokens(out, previous.first(head), 0);
    for (std::size_t i = head; i < tail; ++i)
        if (prevTokens[i].range.end() <= windowStart) appendShiftedTokens(out, previous.subspan(i, 1), 0);
    for (qsizetype k = lo; k <= hi; ++k)
        appendShiftedTokens(out, *window.of[std::size_t(k - lo)], blockAt(k).range.location);
    for (std::size_t i = head; i < tail; ++i)
        if (prevTokens[i].range.location >= windowEndOld) appendShiftedTokens(out, previous.subspan(i, 1), diff.delta);
    appendShiftedTokens(out, previous.subspan(tail), diff.delta);
    return result;
}

MarkdownTokens MarkdownTokenizer::parseTokensViaAST(const QString& text, const ExtensionRegistry& registry) {
    return copyOfTokens(*parseTokensViaASTShared(text, registry));
}

SharedMarkdownTokens MarkdownTokenizer::parseTokensViaASTShared(const QString& text,
                                                                const ExtensionRegistry& registry) {
    NoteTokenCache& cache = noteTokenCache();
    std::optional<QString> cachedChars;
    SharedMarkdownTokens cachedTokens;
    {
        std::lock_guard lock(cache.tokensLock);
        if (cache.cachedTokenFingerprint == registry.fingerprint()) {
            cachedChars = cache.cachedTokenChars;
            cachedTokens = cache.cachedTokens;
        }
    }
    std::optional<BufferDiff> diff;
    bool unchanged = false;
    if (cachedChars && cachedTokens) {
        unchanged = sameTokenBuffer(*cachedChars, text);
        if (!unchanged) diff = BlockParser::scanDiff(*cachedChars, text);
        unchanged = unchanged || !diff;
    }
    // The last note's blocks (the block cache's, when it holds that note),
    // then the new note's, from them.
    const auto oldBlocks = diff ? BlockParser::parseShared(*cachedChars, registry) : nullptr;
    const auto blocks = BlockParser::parseShared(text, registry);
    SharedMarkdownTokens tokens = unchanged ? cachedTokens : nullptr;
    if (diff)
        if (auto incremental =
                incrementalTokens(*cachedChars, *cachedTokens, *oldBlocks, text, *blocks, *diff, registry))
            tokens = std::make_shared<const MarkdownTokens>(std::move(incremental->tokens));
    if (!tokens) tokens = std::make_shared<const MarkdownTokens>(fullTokens(*blocks, text, registry));
    seedCache(text, tokens, registry.fingerprint());
    return tokens;
}

void MarkdownTokenizer::seedCache(const QString& chars, SharedMarkdownTokens tokens, const QString& fingerprint) {
    NoteTokenCache& cache = noteTokenCache();
    // Freed after the lock is let go.
    std::optional<QString> previousChars = chars;
    std::lock_guard lock(cache.tokensLock);
    std::swap(cache.cachedTokenChars, previousChars);
    std::swap(cache.cachedTokens, tokens);
    cache.cachedTokenFingerprint = fingerprint;
}

MarkdownTokenizer::BlockTokenCacheUse MarkdownTokenizer::blockTokenCacheUse() {
    BlockTokenCache& cache = blockTokenCache();
    std::lock_guard lock(cache.blockTokenLock);
    return {cache.blockTokenCache.size(), cache.blockTokenCache.bytes()};
}

bool MarkdownTokenizer::hasCachedBlockTokens(QStringView blockText, const QString& fingerprint) {
    const BlockTokenKeyView key{internedText(fingerprint), blockText,
                                blockTextHash(blockText, blockTextHashSeed(fingerprint))};
    BlockTokenCache& cache = blockTokenCache();
    std::lock_guard lock(cache.blockTokenLock);
    return cache.blockTokenCache.find(key) != nullptr;
}

}  // namespace markdown
