#pragma once
// The styling tokens of blocks and of whole notes: one block through a
// process-wide cache keyed by its text, a note from its blocks, a note after
// one edit by re-tokenizing only the blocks around it, and a process-wide
// cache of the last note tokenized.
#include "markdown/Block.h"
#include "markdown/ExtensionRegistry.h"
#include "markdown/MarkdownToken.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace markdown {

class MarkdownTokenizer {
public:
    MarkdownTokenizer() = delete;

    // The block-token cache keeps at most this many blocks, first in, first
    // out; a hit does not refresh an entry.
    static constexpr qsizetype blockTokenCacheMaxEntries = 4096;
    // …and at most this many bytes of keys and tokens, evicting the same way.
    static constexpr qsizetype blockTokenCacheMaxBytes = 32 * 1024 * 1024;
    // A block whose key is longer than this is tokenized without the cache.
    static constexpr qsizetype blockTokenCacheMaxKeyBytes = 64 * 1024;

    struct IncrementalTokens {
        MarkdownTokens tokens;  // the complete new list
        qsizetype retok = 0;    // how many blocks were tokenized again
    };

    // All tokens of one block (`sub` is its text), relative to the block.
    static SharedMarkdownTokens cachedBlockTokens(const BlockKind& kind, QStringView sub,
                                                  const ExtensionRegistry& registry);
    // All tokens of a note from its blocks, in block order.
    static MarkdownTokens fullTokens(const std::vector<Block>& blocks, QStringView ns,
                                     const ExtensionRegistry& registry);
    // The info string of a fenced code block's token, or nothing.
    static std::optional<QString> extractLanguage(const MarkdownToken& token, QStringView text);
    // The tokens of `newChars` from `prevTokens` and `oldBlocks` (the tokens
    // and blocks of `oldChars`), the new text's blocks and the difference of
    // the two texts; nothing when it cannot vouch for the result, and the
    // caller tokenizes in full. The new list is built in `storage`'s buffer
    // (its tokens are dropped).
    static std::optional<IncrementalTokens> incrementalTokens(QStringView oldChars, const MarkdownTokens& prevTokens,
                                                              const std::vector<Block>& oldBlocks, QStringView newChars,
                                                              const std::vector<Block>& blocks, const BufferDiff& diff,
                                                              const ExtensionRegistry& registry,
                                                              MarkdownTokens storage = {});
    // The tokens of a note through the process-wide caches.
    static MarkdownTokens parseTokensViaAST(const QString& text, const ExtensionRegistry& registry);
    // The same, shared with the cache instead of copied.
    static SharedMarkdownTokens parseTokensViaASTShared(const QString& text, const ExtensionRegistry& registry);
    // Replaces the process-wide cache of the last note's tokens.
    static void seedCache(const QString& chars, SharedMarkdownTokens tokens, const QString& fingerprint);

    // What the block-token cache holds. A block's key is the registry's
    // fingerprint, U+001F and the block's text (the text alone with an empty
    // fingerprint), kept as the pair.
    struct BlockTokenCacheUse {
        qsizetype entries = 0;
        qsizetype bytes = 0;  // of keys and tokens
    };
    static BlockTokenCacheUse blockTokenCacheUse();
    static bool hasCachedBlockTokens(QStringView blockText, const QString& fingerprint);
};

}  // namespace markdown
