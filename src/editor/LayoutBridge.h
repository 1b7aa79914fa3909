#pragma once
// Character ranges of a laid-out document as positions and rectangles, for
// hit tests and overlays.
#include "markdown/TextRange.h"

#include <QRectF>
#include <QTextBlock>
#include <QTextDocument>

#include <optional>
#include <utility>

namespace editor {

class LayoutBridge {
public:
    explicit LayoutBridge(const QTextDocument& document) : document_(document) {}

    // The range's start and end positions, when both lie in the document.
    std::optional<std::pair<int, int>> textRange(markdown::TextRange range) const;
    // The union of the range's segments on each line it spans, in document
    // coordinates; empty when nothing of it is laid out. Asking lays out the
    // document up to the range's last block only.
    QRectF boundingRect(markdown::TextRange range) const;
    // The last block whose top lies at or above `y` (document coordinates),
    // by binary search over the laid-out blocks: Qt's own hit test walks
    // every block before the point.
    QTextBlock blockAtY(double y) const;

private:
    const QTextDocument& document_;
};

}  // namespace editor
