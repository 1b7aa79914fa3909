/*
 * Shows ranges of the text as coloured extra selections of a text view, handing over only those
 * near its visible part so that a long list stays cheap. The full list is kept here, in text
 * order, with the current match as an index into it. Showing, clearing, editing and scrolling all
 * end in `refresh()`, which builds the view's selections anew from that list. Edits must be
 * reported through `textEdited()`, or the stored positions no longer fit the text.
 */
#include "editor/FindHighlights.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>

#include <algorithm>

namespace editor {

FindHighlights::FindHighlights(QTextEdit* view) : QObject(view), view_(view) {}

// Ranges outside the text are dropped and the current index follows: if the first of three goes,
// index 2 becomes 1. If the current range itself is dropped, no mark gets the current colour.
void FindHighlights::show(std::vector<markdown::TextRange> ranges, qsizetype current, const QColor& currentColor,
                          const QColor& otherColor) {
    if (!view_) return;
    // Qt counts the final paragraph separator as a character, so an empty document has a length of
    // 0 here.
    const qsizetype length = view_->document()->characterCount() - 1;
    std::vector<markdown::TextRange> kept;
    kept.reserve(ranges.size());
    qsizetype keptCurrent = -1;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const markdown::TextRange r = ranges[i];
        if (r.location < 0 || r.length < 0 || r.end() > length) continue;
        if (qsizetype(i) == current) keptCurrent = qsizetype(kept.size());
        kept.push_back(r);
    }
    ranges_ = std::move(kept);
    current_ = keptCurrent;
    currentColor_ = currentColor;
    otherColor_ = otherColor;
    watchScrolling();
    refresh();
}

// Without scroll connections, scrolling costs nothing while there are no marks; the next `show()`
// connects them again.
void FindHighlights::clear() {
    ranges_.clear();
    current_ = -1;
    for (const QMetaObject::Connection& c : scrollConnections_) disconnect(c);
    scrollConnections_.clear();
    refresh();
}

void FindHighlights::textEdited(markdown::TextRange edited, qsizetype added) { textEdited({{edited, added}}); }

// Each edit is the range replaced, in the text before all the edits, with the length of what took
// its place.
void FindHighlights::textEdited(const std::vector<std::pair<markdown::TextRange, qsizetype>>& edits) {
    if (ranges_.empty() || edits.empty()) return;
    // Marks move with the text, as attributes of it would; a mark an edit
    // touched goes. Marks and edits are both in text order: one sweep.
    std::vector<markdown::TextRange> kept;
    kept.reserve(ranges_.size());
    qsizetype keptCurrent = -1;
    std::size_t next = 0;  // the first edit not wholly before the mark
    qsizetype shift = 0;   // what the edits before it added
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        const markdown::TextRange r = ranges_[i];
        // An edit that replaced 4 characters at 2 with 6 moves a mark at 10 to 12. Text inserted
        // right at a mark's start pushes it along; inserted right at its end, it leaves the mark
        // alone. The second test matters for an empty mark, which an insertion at its own position
        // does not move.
        while (next < edits.size() && edits[next].first.end() <= r.location && edits[next].first.location < r.end()) {
            shift += edits[next].second - edits[next].first.length;
            ++next;
        }
        // `next` stays on this edit, since it may touch the following marks too; its growth is
        // added once a mark lies wholly after it.
        if (next < edits.size() && edits[next].first.location < r.end() && edits[next].first.end() > r.location)
            continue;
        kept.push_back(r.shifted(shift));
        if (qsizetype(i) == current_) keptCurrent = qsizetype(kept.size()) - 1;
    }
    ranges_ = std::move(kept);
    current_ = keptCurrent;
    refresh();
}

// Does nothing while connected, so repeated `show()` calls do not make one scroll refresh several
// times.
void FindHighlights::watchScrolling() {
    if (!scrollConnections_.empty() || !view_) return;
    auto onScroll = [this] { refresh(); };
    scrollConnections_.push_back(connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, onScroll));
    // A text as tall as its content scrolls with the page around it.
    for (QWidget* w = view_->parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            scrollConnections_.push_back(connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, onScroll));
            break;
        }
}

void FindHighlights::refresh() {
    if (!view_) return;
    QList<QTextEdit::ExtraSelection> selections;
    // Setting the extra selections replaces the whole list, so those without this class's property
    // are carried over.
    for (const QTextEdit::ExtraSelection& s : view_->extraSelections())
        if (!s.format.hasProperty(kFindHighlightProperty)) selections.push_back(s);
    handed_ = 0;
    if (!ranges_.empty()) {
        // The visible part of the viewport, a screen above and below it.
        QRect visible = view_->viewport()->visibleRegion().boundingRect();
        // A view that is hidden or scrolled out of sight has no visible region; its whole viewport
        // stands in.
        if (visible.isEmpty()) visible = view_->viewport()->rect();
        const int margin = std::max(visible.height(), 1);
        // With 0 to 599 visible, marks from -600 to 1199 are covered.
        const int top = visible.top() - margin, bottom = visible.bottom() + margin;
        const QPoint offset(view_->horizontalScrollBar()->value(), view_->verticalScrollBar()->value());
        QAbstractTextDocumentLayout* layout = view_->document()->documentLayout();
        // The layout wants document coordinates, hence the scroll offset. A miss gives -1, taken
        // as the start of the text here and as its end below.
        const int from = std::max(0, layout->hitTest(QPointF(0, top + offset.y()), Qt::FuzzyHit));
        int to = layout->hitTest(QPointF(view_->viewport()->width(), bottom + offset.y()), Qt::FuzzyHit);
        if (to < 0) to = view_->document()->characterCount();
        const QTextBlock lastBlock = view_->document()->findBlock(to);
        const qsizetype end = lastBlock.isValid() ? lastBlock.position() + lastBlock.length() : to;
        const qsizetype start = view_->document()->findBlock(from).position();
        // The search needs the ends to rise through the list, as they do for sorted ranges that do
        // not overlap.
        auto first = std::lower_bound(ranges_.begin(), ranges_.end(), start,
                                      [](const markdown::TextRange& r, qsizetype at) { return r.end() < at; });
        for (auto it = first; it != ranges_.end() && it->location <= end; ++it) {
            QTextEdit::ExtraSelection s;
            s.cursor = QTextCursor(view_->document());
            s.cursor.setPosition(int(it->location));
            s.cursor.setPosition(int(it->end()), QTextCursor::KeepAnchor);
            // The index counts in the full list, not among the marks in view.
            const bool isCurrent = (it - ranges_.begin()) == current_;
            s.format.setBackground(isCurrent ? currentColor_ : otherColor_);
            s.format.setProperty(kFindHighlightProperty, true);
            selections.push_back(s);
            ++handed_;
        }
    }
    // Also reached with no ranges left, which is how old marks disappear.
    view_->setExtraSelections(selections);
}

}  // namespace editor

#include "moc_FindHighlights.cpp"
