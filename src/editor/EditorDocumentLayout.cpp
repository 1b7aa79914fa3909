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
        layOut(from, oldLength, length);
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
        layOut(spanFrom, spanLength, spanLength);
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
    // Qt's held steps lay the note out in order: a block without lines is
    // one they have not reached, and so is every block after it.
    const bool stepping = isHoldingSteps();
    if (oldLength != length || length <= 0 || (layoutStatus() != 100 && !stepping) || paintDevice() ||
        doc->pageSize().width() <= 0 || doc->pageSize().height() >= 0 || !doc->rootFrame()->childFrames().isEmpty() ||
        (doc->defaultTextOption().flags() & QTextOption::AddSpaceForLineAndParagraphSeparators))
        return false;
    const QTextBlock first = doc->findBlock(from);
    QTextBlock last = doc->findBlock(from + length);
    if (!last.isValid()) last = doc->lastBlock();
    if (last.position() == from + length && last.length() > 1 && last != first) last = last.previous();
    // Blocks Qt's held steps have not reached, nor any after them: left to
    // those steps, which lay them out in their new look.
    if (stepping && first.isValid() && first.isVisible() && first.layout()->lineCount() == 0) return true;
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
    layOut(first.position(), 1, 1);
    Q_EMIT update(QRectF(0, 0, qreal(INT_MAX), qreal(INT_MAX)));
}

void EditorDocumentLayout::layOut(int from, int oldLength, int length) {
    // Qt's layout of a change while it has not reached the end of the note
    // moves every block it has not laid out yet as if it had no lines, and
    // then takes the note as laid out to its end. While its steps are held
    // that would last: the whole note is laid out again from the top instead.
    if (isHoldingSteps()) {
        layOutAgain();
        return;
    }
    QTextDocumentLayout::documentChanged(from, oldLength, length);
}

void EditorDocumentLayout::layOutAgain() {
    hasUnplaced_ = false;
    // A change covering the whole note from nothing is the one Qt lays out in
    // steps, the first screen at once.
    QTextDocumentLayout::documentChanged(0, 0, document()->characterCount());
}

void EditorDocumentLayout::timerEvent(QTimerEvent* event) {
    // Qt's only timer while it lays out in steps is the one for the next step.
    if (stepsHeld_ && layoutStatus() != 100) return;
    QTextDocumentLayout::timerEvent(event);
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
    const int hit = QTextDocumentLayout::hitTest(point, accuracy);
    if (hit < 0 || layoutStatus() == 100) return hit;
    // Qt's layout is not at the note's end yet. A point between two blocks
    // (in their spacing) has Qt compare it with every block below as well,
    // and one not laid out yet reads as above any point: the answer is the
    // end of the note, and whoever lays out down to it lays the whole note
    // out. Laid out whole, the answer is the end of the block above.
    const QTextBlock answered = document()->findBlock(hit);
    if (answered.isValid() && answered.layout()->lineCount() > 0) return hit;
    const QTextBlock above = laidOutBlockAbove(point.y());
    return above.isValid() ? above.position() + above.length() - (above.next().isValid() ? 0 : 1) : hit;
}

QTextBlock EditorDocumentLayout::laidOutBlockAbove(qreal y) const {
    // The blocks laid out are the first ones, top down.
    const QTextDocument* doc = document();
    int low = 0, high = doc->blockCount();  // the answer is below `high`
    while (low < high) {
        const int middle = (low + high) / 2;
        const QTextBlock block = doc->findBlockByNumber(middle);
        const bool laidOut = !block.isVisible() || block.layout()->lineCount() > 0;
        if (laidOut && block.layout()->position().y() <= y)
            low = middle + 1;
        else
            high = middle;
    }
    for (QTextBlock block = doc->findBlockByNumber(low - 1); block.isValid(); block = block.previous())
        if (block.isVisible()) return block;
    return {};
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
