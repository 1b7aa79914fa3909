#include "editor/EditorDocumentLayout.h"

#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QtGui/private/qfixed_p.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace editor {

namespace {

// Where the root frame's text runs, as Qt's layout works it out from the
// frame's format and the page width.
struct FlowEdges {
    QFixed left;
    QFixed right;
};

FlowEdges rootFlowEdges(const QTextDocument& document) {
    const QTextFrameFormat format = document.rootFrame()->frameFormat();
    const qreal pageWidth = std::max(qreal(0), document.pageSize().width());
    const QFixed width = QFixed::fromReal(format.width().value(pageWidth));
    const QFixed leftMargin = QFixed::fromReal(format.leftMargin());
    const QFixed rightMargin = QFixed::fromReal(format.rightMargin());
    const QFixed frame = QFixed::fromReal(format.border()) + QFixed::fromReal(format.padding());
    const QFixed contentsWidth = width - 2 * frame - leftMargin - rightMargin;
    const QFixed left = leftMargin + frame;
    return {left, left + contentsWidth};
}

// How far a line moves the next one down and how far it is raised, under
// the block's line-height rule.
struct LineHeights {
    QFixed height;
    QFixed adjustment;
};

LineHeights lineHeights(const QTextBlockFormat& format, const QTextLine& line) {
    const qreal raw = std::ceil(line.ascent() + line.descent() + line.leading());
    LineHeights h;
    h.height = QFixed::fromReal(format.lineHeight(raw, 1));
    if (format.lineHeightType() == QTextBlockFormat::FixedHeight)
        h.adjustment = QFixed::fromReal(line.ascent() + std::max(line.leading(), qreal(0))) - ((h.height * 4) / 5);
    else if (format.lineHeightType() == QTextBlockFormat::MinimumHeight)
        h.adjustment = QFixed::fromReal(line.height()) - h.height;
    return h;
}

}  // namespace

EditorDocumentLayout::EditorDocumentLayout(QTextDocument* document)
    : QTextDocumentLayout(document),
      unplaced_(document) {}

EditorDocumentLayout* EditorDocumentLayout::of(const QTextDocument& document) {
    return dynamic_cast<EditorDocumentLayout*>(document.documentLayout());
}

EditorDocumentLayout::Gathering::Gathering(EditorDocumentLayout* layout) : layout_(layout) {
    if (layout_) layout_->begin();
}

EditorDocumentLayout::Gathering::~Gathering() {
    if (layout_) layout_->end();
}

EditorDocumentLayout::Restyling::Restyling(EditorDocumentLayout* layout) : layout_(layout) {
    if (layout_) ++layout_->restyling_;
}

EditorDocumentLayout::Restyling::~Restyling() {
    if (layout_) --layout_->restyling_;
}

void EditorDocumentLayout::begin() {
    if (gathering_++ > 0) return;
    // What the gathered changes leave to Qt places the blocks after them only.
    placeRestyled();
    blockCountAtStart_ = document()->blockCount();
    // A note Qt still lays out in steps has blocks not laid out yet, which
    // only a layout over the whole span reaches.
    laidOutAtStart_ = layoutStatus() == 100;
    blockNumbers_.clear();
    spanFrom_ = spanEnd_ = -1;
}

void EditorDocumentLayout::documentChanged(int from, int oldLength, int length) {
    if (gathering_ == 0) {
        if (restyling_ > 0 && restyleInPlace(from, oldLength, length)) return;
        // Qt places the blocks after this change only.
        placeRestyled();
        QTextDocumentLayout::documentChanged(from, oldLength, length);
        return;
    }
    // The span so far moves with this change, then takes it in.
    const auto moved = [&](int p) {
        if (p <= from) return p;
        return p >= from + oldLength ? p + length - oldLength : from + length;
    };
    if (spanFrom_ < 0) {
        spanFrom_ = from;
        spanEnd_ = from + length;
    } else {
        spanFrom_ = std::min(moved(spanFrom_), from);
        spanEnd_ = std::max(moved(spanEnd_), from + length);
    }
    if (document()->blockCount() != blockCountAtStart_) return;
    // A change that ends with a block's separator reaches the block after
    // it only when that one is empty: the separator's format is its look.
    QTextBlock last = document()->findBlock(from + length);
    if (!last.isValid()) last = document()->lastBlock();
    if (length > 0 && last.position() == from + length && last.length() > 1) last = last.previous();
    for (QTextBlock b = document()->findBlock(from); b.isValid(); b = b.next()) {
        b.clearLayout();
        blockNumbers_.push_back(b.blockNumber());
        if (b == last) break;
    }
}

void EditorDocumentLayout::end() {
    if (--gathering_ > 0 || spanFrom_ < 0) return;
    QTextDocument* doc = document();
    std::sort(blockNumbers_.begin(), blockNumbers_.end());
    blockNumbers_.erase(std::unique(blockNumbers_.begin(), blockNumbers_.end()), blockNumbers_.end());
    std::vector<QTextBlock> blocks;
    if (doc->blockCount() == blockCountAtStart_) {
        blocks.reserve(blockNumbers_.size());
        for (int n : blockNumbers_) blocks.push_back(doc->findBlockByNumber(n));
    }
    const int spanFrom = spanFrom_, spanLength = std::max(1, spanEnd_ - spanFrom_);
    blockNumbers_.clear();
    spanFrom_ = spanEnd_ = -1;
    if (blocks.empty() || !canLayOutAlone(blocks)) {
        QTextDocumentLayout::documentChanged(spanFrom, spanLength, spanLength);
        return;
    }
    for (std::size_t i = 1; i < blocks.size(); ++i) layOutLines(blocks[i]);
    // Qt lays out the first block itself and places every block after it.
    QTextDocumentLayout::documentChanged(blocks.front().position(), 1, 1);
    // Its repaint covers only what moved: the blocks laid out here may not have.
    Q_EMIT update(QRectF(0, 0, qreal(INT_MAX), qreal(INT_MAX)));
}

bool EditorDocumentLayout::restyleInPlace(int from, int oldLength, int length) {
    const QTextDocument* doc = document();
    if (oldLength != length || length <= 0 || layoutStatus() != 100 || paintDevice() || doc->pageSize().width() <= 0 ||
        doc->pageSize().height() >= 0 || !doc->rootFrame()->childFrames().isEmpty() ||
        (doc->defaultTextOption().flags() & QTextOption::AddSpaceForLineAndParagraphSeparators))
        return false;
    const QTextBlock first = doc->findBlock(from);
    QTextBlock last = doc->findBlock(from + length);
    if (!last.isValid()) last = doc->lastBlock();
    if (last.position() == from + length && last.length() > 1 && last != first) last = last.previous();
    for (QTextBlock b = first;; b = b.next()) {
        if (!b.isValid() || !b.isVisible() || b.blockFormat().indent() != 0 || b.textList() ||
            b.layout()->lineCount() == 0)
            return false;
        if (b == last) break;
    }
    QRectF dirty = blockBoundingRect(first);
    for (QTextBlock b = first;; b = b.next()) {
        layOutLines(b);
        if (b == last) break;
    }
    if (!hasUnplaced_ || first.position() < unplaced_.position()) unplaced_.setPosition(first.position());
    hasUnplaced_ = true;
    // Where the blocks stand until they are placed, down to the end of the
    // tallest they may have become.
    dirty.setBottom(std::max(dirty.bottom(), blockBoundingRect(last).bottom()));
    dirty.setLeft(0);
    dirty.setRight(qreal(INT_MAX));
    Q_EMIT update(dirty);
    return true;
}

void EditorDocumentLayout::placeRestyled() {
    if (!hasUnplaced_) return;
    const QTextBlock first = unplaced_.block();
    hasUnplaced_ = false;
    if (!first.isValid()) return;
    // Qt lays out the first block itself and places every block after it.
    QTextDocumentLayout::documentChanged(first.position(), 1, 1);
    Q_EMIT update(QRectF(0, 0, qreal(INT_MAX), qreal(INT_MAX)));
}

bool EditorDocumentLayout::reachesUnplaced(qreal y) const {
    return hasUnplaced_ && y >= blockBoundingRect(unplaced_.block()).top();
}

void EditorDocumentLayout::draw(QPainter* painter, const PaintContext& context) {
    if (hasUnplaced_ && (context.clip.isNull() || reachesUnplaced(context.clip.bottom()))) placeRestyled();
    QTextDocumentLayout::draw(painter, context);
}

int EditorDocumentLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const {
    // Qt asks its layout for the place of a point through a const layout.
    if (reachesUnplaced(point.y())) const_cast<EditorDocumentLayout*>(this)->placeRestyled();
    return QTextDocumentLayout::hitTest(point, accuracy);
}

bool EditorDocumentLayout::canLayOutAlone(const std::vector<QTextBlock>& blocks) const {
    const QTextDocument* doc = document();
    if (!laidOutAtStart_ || layoutStatus() != 100 || paintDevice() || doc->pageSize().width() <= 0 ||
        doc->pageSize().height() >= 0)
        return false;
    if (!doc->rootFrame()->childFrames().isEmpty()) return false;
    if (doc->defaultTextOption().flags() & QTextOption::AddSpaceForLineAndParagraphSeparators) return false;
    // One walk from the first touched block to the last. Qt's layout of the
    // span would lay out every block in it: one between the touched blocks
    // left without lines (cleared and never laid out again) is reached only
    // that way.
    std::size_t next = 0;
    for (QTextBlock b = blocks.front(); b.isValid() && next < blocks.size(); b = b.next()) {
        if (b == blocks[next]) {
            if (!b.isVisible() || b.blockFormat().indent() != 0 || b.textList()) return false;
            ++next;
            continue;
        }
        if (b.isVisible() && b.layout()->lineCount() == 0) return false;
    }
    // A touched block not reached is not in the document any more.
    return next == blocks.size();
}

void EditorDocumentLayout::layOutLines(const QTextBlock& block) const {
    const QTextDocument* doc = document();
    const QTextBlockFormat format = block.blockFormat();
    const Qt::LayoutDirection direction = block.textDirection();
    const FlowEdges edges = rootFlowEdges(*doc);

    QTextOption option = doc->defaultTextOption();
    option.setTextDirection(direction);
    option.setTabs(format.tabPositions());
    const Qt::Alignment align =
        format.hasProperty(QTextFormat::BlockAlignment) ? format.alignment() : doc->defaultTextOption().alignment();
    option.setAlignment(QStyle::visualAlignment(direction, align));
    if (format.nonBreakableLines()) option.setWrapMode(QTextOption::ManualWrap);
    const bool wrapsAnywhere = option.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere;

    QTextLayout* layout = block.layout();
    layout->setTextOption(option);
    const QFixed left = edges.left + QFixed::fromReal(format.leftMargin());
    const QFixed right = edges.right - QFixed::fromReal(format.rightMargin());
    const QFixed firstIndent = QFixed::fromReal(format.textIndent());

    QFixed y;
    layout->beginLayout();
    for (bool first = true;; first = false) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) break;
        line.setLeadingIncluded(true);
        QFixed lineLeft = left, lineRight = right;
        if (first) {
            if (direction == Qt::LeftToRight)
                lineLeft += firstIndent;
            else
                lineRight -= firstIndent;
        }
        const QFixed width = lineRight - lineLeft;
        line.setLineWidth(width.toReal());
        // A word wider than the line: broken anywhere if the option allows,
        // and the line as wide as it then needs.
        if (QFixed::fromReal(line.naturalTextWidth()) > width) {
            line.setLineWidth(width.toReal());
            if (QFixed::fromReal(line.naturalTextWidth()) > width) {
                if (wrapsAnywhere) {
                    option.setWrapMode(QTextOption::WrapAnywhere);
                    layout->setTextOption(option);
                }
                line.setLineWidth(std::max<qreal>(line.naturalTextWidth(), width.toReal()));
                if (wrapsAnywhere) {
                    option.setWrapMode(QTextOption::WordWrap);
                    layout->setTextOption(option);
                }
            }
        }
        const LineHeights h = lineHeights(format, line);
        line.setPosition(QPointF((lineLeft - edges.left).toReal(), (y - h.adjustment).toReal()));
        y += h.height;
    }
    layout->endLayout();
}

}  // namespace editor
