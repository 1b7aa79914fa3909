#pragma once
// The tokens of a block's own syntax: headings, quote lines, fences,
// display formulas, tables and extension containers.
#include "markdown/Block.h"
#include "markdown/ExtensionRegistry.h"
#include "markdown/MarkdownToken.h"

#include <QStringView>

namespace markdown {

class BlockLevelTokenizer {
public:
    BlockLevelTokenizer() = delete;

    // Positions relative to `blockText`. The block is read by lines that end
    // at LF, CR or CR LF.
    static MarkdownTokens tokens(const BlockKind& kind, QStringView blockText, const ExtensionRegistry& registry);
    // The same, appended to `out`.
    static void append(const BlockKind& kind, QStringView blockText, const ExtensionRegistry& registry,
                       MarkdownTokens& out);
};

}  // namespace markdown
