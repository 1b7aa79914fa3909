#include "editor/LayoutBridge.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>

namespace editor {

std::optional<std::pair<int, int>> LayoutBridge::textRange(markdown::TextRange range) const {
    const qsizetype last = document_.characterCount() - 1;  // past the final separator is outside
    if (range.location < 0 || range.length < 0 || range.end() > last) return std::nullopt;
    return std::pair{int(range.location), int(range.end())};
}

QRectF LayoutBridge::boundingRect(markdown::TextRange range) const {
    const auto bounds = textRange(range);
    if (!bounds) return {};
    QRectF out;
    const QAbstractTextDocumentLayout* layout = document_.documentLayout();
    for (QTextBlock b = document_.findBlock(bounds->first); b.isValid() && b.position() <= bounds->second;
         b = b.next()) {
        layout->blockBoundingRect(b);  // lays out this block
        const QTextLayout* tl = b.layout();
        if (!tl) continue;
        const QPointF origin = tl->position();
        const int from = std::max(bounds->first - b.position(), 0);
        const int to = std::min(bounds->second - b.position(), b.length() - 1);
        for (int i = 0; i < tl->lineCount(); ++i) {
            const QTextLine line = tl->lineAt(i);
            const int s = std::max(from, line.textStart());
            const int e = std::min(to, line.textStart() + line.textLength());
            if (s > e || (s == e && range.length > 0)) continue;
            const double x0 = line.cursorToX(s);
            const double x1 = line.cursorToX(e);
            const QRectF segment(origin.x() + std::min(x0, x1), origin.y() + line.y(), std::abs(x1 - x0),
                                 line.height());
            out = out.isNull() ? segment : out.united(segment);
        }
    }
    return out;
}

QTextBlock LayoutBridge::blockAtY(double y) const {
    // A hit test lays the note out only down to y; a search over all blocks
    // would lay out the middle of a note Qt is still laying out in steps.
    const QAbstractTextDocumentLayout* layout = document_.documentLayout();
    const int position = layout->hitTest(QPointF(0, std::max(0.0, y)), Qt::FuzzyHit);
    QTextBlock block = document_.findBlock(std::max(0, position));
    if (!block.isValid()) return document_.lastBlock();
    // In the room between two blocks the hit may land on the lower one.
    while (block.previous().isValid() && layout->blockBoundingRect(block).top() > y) block = block.previous();
    return block;
}

}  // namespace editor
