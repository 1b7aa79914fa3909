#pragma once
// Cuts a note into a flat list of blocks that tile it line by line, fully or
// around one edit, with a process-wide cache of the last parsed text.
#include "markdown/Block.h"
#include "markdown/ExtensionRegistry.h"

#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

namespace markdown {

class BlockParser {
public:
    BlockParser() = delete;

    struct Incremental {
        std::vector<Block> blocks;  // the complete new list
        qsizetype window = 0;       // how many of them were parsed again
    };

    // The full parse; leaves the cache alone.
    static std::vector<Block> computeBlocks(QStringView text, const ExtensionRegistry& registry);
    // The cached entry point: starts from the last parsed text when the
    // registry's fingerprint is the same.
    static std::vector<Block> parse(const QString& text, const ExtensionRegistry& registry);
    // The same, shared with the cache instead of copied.
    static std::shared_ptr<const std::vector<Block>> parseShared(const QString& text,
                                                                 const ExtensionRegistry& registry);
    // Re-parses a window of blocks around one change; nothing when it cannot
    // vouch for the result, and the caller parses in full.
    static std::optional<Incremental> incrementalParse(QStringView oldChars, const std::vector<Block>& oldBlocks,
                                                       QStringView newChars, const BufferDiff& diff,
                                                       const ExtensionRegistry& registry);
    // Nothing when the buffers are equal.
    static std::optional<BufferDiff> scanDiff(QStringView oldChars, QStringView newChars);
    // Whether the stretch start..end touches anything that opens or closes a
    // block of several lines.
    static bool hasBlockDelimiter(QStringView chars, qsizetype start, qsizetype end,
                                  const std::vector<QString>& fences);
    static void seedCache(const QString& chars, const std::vector<Block>& blocks, const QString& fingerprint);
    // The same, sharing `blocks` with the caller instead of copying them.
    static void seedCacheShared(const QString& chars, std::shared_ptr<const std::vector<Block>> blocks,
                                const QString& fingerprint);

    // Line predicates; each takes one line, terminator included.
    static bool isThematicBreak(QStringView line);
    static bool isHeading(QStringView line);
    static bool isBlockquote(QStringView line);
    static bool isListItem(QStringView line);
    static bool isTableRow(QStringView line);
    static bool isTableSeparator(QStringView line);
};

}  // namespace markdown
