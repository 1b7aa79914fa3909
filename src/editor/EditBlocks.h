#pragma once
// When two changes to a document are better handed to Qt in edit blocks of
// their own. At the end of an edit block Qt lays out again every block from
// its first change to its last, then places every later block again; placing
// a block costs about a sixteenth of laying it out.
#include "editor/EditorDocumentLayout.h"

#include <QTextBlock>
#include <QTextDocument>

namespace editor {

// Whether a change ending at `earlierEnd` and one starting at `laterStart`
// cost less apart: the blocks between them, laid out again in one edit
// block, outweigh placing every block from the earlier change on once more.
// A layout that gathers changes lays out only what each touched: apart always.
inline bool layOutApart(const QTextDocument& document, qsizetype earlierEnd, qsizetype laterStart) {
    if (const EditorDocumentLayout* layout = EditorDocumentLayout::of(document); layout && layout->isGathering())
        return true;
    constexpr int layoutToPlacement = 16;
    const int earlier = document.findBlock(int(earlierEnd)).blockNumber();
    const int between = document.findBlock(int(laterStart)).blockNumber() - earlier - 1;
    return between > 0 && between * layoutToPlacement > document.blockCount() - earlier;
}

}  // namespace editor
