#pragma once
// The blocks a note is cut into, and the difference of two UTF-16 buffers.
#include "markdown/TextRange.h"

#include <QString>

namespace markdown {

struct BlockKind {
    enum Case { ext, paragraph, heading, blockquote, list, fencedCode, blockLatex, table, thematicBreak, blank };

    Case kind = paragraph;
    QString extensionID;  // for `ext` only

    BlockKind() = default;
    BlockKind(Case c) : kind(c) {}
    static BlockKind extension(QString id) {
        BlockKind k(ext);
        k.extensionID = std::move(id);
        return k;
    }

    friend bool operator==(const BlockKind&, const BlockKind&) = default;
};

struct Block {
    BlockKind kind;
    TextRange range;  // whole lines, terminators included

    friend bool operator==(const Block&, const Block&) = default;
};

// The changed stretch between an old and a new buffer.
struct BufferDiff {
    qsizetype start = 0;   // length of the common prefix
    qsizetype oldEnd = 0;  // old length less the common suffix
    qsizetype newEnd = 0;  // new length less the common suffix
    qsizetype delta = 0;   // new length less old length

    friend bool operator==(const BufferDiff&, const BufferDiff&) = default;
};

}  // namespace markdown
