// The text view's mouse and pointer: task boxes, clicks between paragraphs,
// the drag auto-scroll, the pointer's shape, the placeholder and the caret
// beside block pictures.
#include "core/Regex.h"
#include "editor/InvertedIBeamCursor.h"
#include "editor/LayoutBridge.h"
#include "editor/MarkdownDecorationPainter.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "markdown/MarkdownAttributes.h"

#include <QAbstractScrollArea>
#include <QAbstractTextDocumentLayout>
#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextLayout>

#include <cmath>

namespace editor {

namespace attrs = markdown::attributes;

// The placeholder: a label over the first line that never takes the mouse.
class PlaceholderLabel : public QLabel {
public:
    explicit PlaceholderLabel(QWidget* parent) : QLabel(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setWordWrap(true);
        setFocusPolicy(Qt::NoFocus);
    }
};

namespace {

const core::text::Regex& taskMarkerRegex() {
    // Built on the first call and shared from then on.
    static const core::text::Regex regex(u"\\[[ xX]\\]");
    return regex;
}

// The task-box runs of one block: each run of characters with the
// property, joined with its neighbours of the same value.
std::vector<std::pair<markdown::TextRange, bool>> taskBoxRuns(const QTextBlock& block) {
    std::vector<std::pair<markdown::TextRange, bool>> runs;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        const QVariant value = f.charFormat().property(attrs::taskCheckbox);
        // A fragment without the property gives an invalid variant and is skipped here, so an
        // unchecked box (false) stays distinct from no box.
        if (value.metaType().id() != QMetaType::Bool) continue;
        const bool checked = value.toBool();
        // Qt starts a new fragment wherever the format differs, so one box can arrive in pieces: 4
        // to 5 and 5 to 7 with the same value become one run, 4 to 7. Positions count from the
        // document's start, not the block's.
        if (!runs.empty() && runs.back().first.end() == f.position() && runs.back().second == checked)
            runs.back().first.length += f.length();
        else
            runs.push_back({{f.position(), f.length()}, checked});
    }
    return runs;
}

// The line of `block` nearest its top or bottom, in document coordinates.
QRectF taskViewLineRect(const QTextBlock& block, bool last) {
    const QTextLayout* layout = block.layout();
    // An empty rectangle means the block has no lines yet. Callers ask the document layout for the
    // block's rectangle first, so that there are lines to read.
    if (!layout || layout->lineCount() == 0) return {};
    const QTextLine line = layout->lineAt(last ? layout->lineCount() - 1 : 0);
    // A fixed-height line's whole room, where a picture stands, not only its text.
    return MarkdownDecorationPainter::lineSlot(block, line.textStart())
        .value_or(line.rect().translated(layout->position()));
}

// The character whose glyph holds `point`, or -1; found from the block at
// its height rather than Qt's hit test, which walks every block before it.
int characterUnder(const QTextDocument& document, const QPointF& point) {
    const QTextBlock block = LayoutBridge(document).blockAtY(point.y());
    const QTextLayout* layout = block.isValid() ? block.layout() : nullptr;
    if (!layout) return -1;
    const QPointF local = point - layout->position();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        if (!line.rect().contains(local) || local.x() > line.x() + line.naturalTextWidth()) continue;
        const int index = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
        // xToCursor can answer with the place behind the last character, where there is no glyph
        // to report.
        if (index < line.textStart() || index >= line.textStart() + line.textLength()) return -1;
        return block.position() + index;
    }
    return -1;
}

}  // namespace

// Scrolled down by 300, viewport height 40 is document height 340. The hit tests below work in
// these document coordinates.
QPointF NativeTextView::documentPoint(const QPoint& viewportPoint) const {
    return QPointF(viewportPoint) + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

std::optional<std::pair<markdown::TextRange, bool>>
NativeTextView::taskCheckboxHit(const QPointF& point, std::optional<markdown::TextRange> within) const {
    QTextDocument* doc = document();
    if (doc->isEmpty()) return std::nullopt;
    // Holding the shared pointer keeps the coordinator's bridge alive for the whole search; the
    // local one stands in when it is gone.
    const std::shared_ptr<LayoutBridge> shared = layoutBridge.lock();
    const LayoutBridge local(*doc);
    const LayoutBridge& bridge = shared ? *shared : local;
    const double s = TaskCheckboxGeometry::size(baseFont);
    // Without a range: the block under the point and the one above it (a box
    // may be taller than its line).
    QTextBlock first, last;
    if (within) {
        first = doc->findBlock(int(within->location));
        last = doc->findBlock(int(within->end()));
    } else {
        last = bridge.blockAtY(point.y());
        // The first block has none above it, so the search then starts and ends with that block.
        first = last.previous().isValid() ? last.previous() : last;
    }
    // A range or point beyond the text finds no block; without an end, the loop would have nothing
    // to stop at.
    if (!last.isValid()) last = doc->lastBlock();
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        for (const auto& [run, checked] : taskBoxRuns(b)) {
            // With a range given, only runs that touch it count. An empty range intersects
            // nothing, so a bare caret is tested by whether the run contains it.
            if (within && !run.intersects(*within) && !(within->length == 0 && run.contains(within->location)))
                continue;
            const QRectF r = bridge.boundingRect(run);
            if (r.isNull() && r.height() <= 0) continue;
            // The clickable box lies to the left of the run, 4 away from it, and is at least as
            // tall as it is wide. With the run at x = 40 and a size of 16, it covers 20 to 36.
            const QRectF hit(r.left() - s - 4, r.top(), s, std::max(s, r.height()));
            if (hit.contains(point)) return std::make_pair(run, checked);
        }
        if (b == last) break;
    }
    return std::nullopt;
}

// Returns whether the click belonged to a box. That stays true when the note is read-only or the
// edit is refused, so the caller does not also treat it as a click in the text.
bool NativeTextView::toggleTaskCheckboxIfHit(const QPoint& viewportPoint) {
    const auto hit = taskCheckboxHit(documentPoint(viewportPoint));
    if (!hit || !coordinator_) return false;
    const QString text = coordinator_->text();
    // The run comes from the document and the text from the coordinator; a run that reaches past
    // the text would make the slice below invalid.
    if (hit->first.end() > text.size()) return false;
    const QStringView chars = QStringView(text).sliced(hit->first.location, hit->first.length);
    const auto match = taskMarkerRegex().match(chars);
    if (!match) return false;
    // A read-only note keeps its boxes; the click is still the box's.
    if (isReadOnly()) return true;
    // The match counts from the run's start: a run at 10 whose marker starts 2 characters in gives
    // 12, with length 3.
    const markdown::TextRange marker{hit->first.location + match->whole().start, match->whole().length};
    // The new state follows the property, not the letter in the text, so both [x] and [X] turn
    // into [ ]. The length stays at three characters, and the saved selection still fits
    // afterwards.
    const QString replacement = hit->second ? QStringLiteral("[ ]") : QStringLiteral("[x]");
    // The caret stays where it was.
    const QTextCursor before = textCursor();
    coordinator_->breakUndoCoalescing();
    if (coordinator_->proposeEdit(marker, replacement, NativeTextViewCoordinator::EditOrigin::programmatic,
                                  QStringLiteral("Toggle Task"))) {
        coordinator_->breakUndoCoalescing();
        coordinator_->setSelection({before.selectionStart(), before.selectionEnd() - before.selectionStart()});
        // The box stands beside the characters that changed, so their range is marked for layout
        // and the whole viewport is repainted.
        document()->markContentsDirty(int(marker.location), int(marker.length));
        viewport()->update();
    }
    return true;
}

bool NativeTextView::remapClickInParagraphSpacing(const QPoint& viewportPoint, Qt::KeyboardModifiers modifiers) {
    // Shift extends the selection, which is left to the normal click handling.
    if (modifiers & Qt::ShiftModifier) return false;
    QTextDocument* doc = document();
    const QPointF p = documentPoint(viewportPoint);
    // The two paragraphs around the point: the click is below the upper
    // one's last line and above the lower one's first.
    QTextBlock above = LayoutBridge(*doc).blockAtY(p.y());
    if (!above.isValid()) return false;
    // Called for its effect, not its result: it makes the layout reach this block, so that its
    // lines can be measured. The same goes for the block below.
    doc->documentLayout()->blockBoundingRect(above);
    // Spacing above a paragraph may be counted as part of it. A point higher than its first line
    // therefore belongs to the gap before it, and the pair moves up by one.
    if (p.y() < taskViewLineRect(above, false).top()) above = above.previous();
    if (!above.isValid()) return false;
    const QTextBlock below = above.next();
    if (!below.isValid()) return false;
    doc->documentLayout()->blockBoundingRect(below);
    const QRectF upper = taskViewLineRect(above, true);
    const QRectF lower = taskViewLineRect(below, false);
    if (upper.isNull() || lower.isNull()) return false;
    const double gapTop = upper.bottom();
    // Both edges are excluded: a point on either line is an ordinary click.
    if (!(gapTop < p.y() && p.y() < lower.top())) return false;
    // The nearer line wins, and a tie goes to the upper one. In a gap from 100 to 120, a click at
    // 112 is 8 from the lower line and 12 from the upper, so it goes below; 110 goes above.
    const bool next = lower.top() - p.y() < p.y() - gapTop;
    const QTextBlock block = next ? below : above;
    const QTextLayout* layout = block.layout();
    const QTextLine line = layout->lineAt(next ? 0 : layout->lineCount() - 1);
    // The line expects x relative to its layout, so the layout's own position is taken off first.
    int index = line.xToCursor(p.x() - layout->position().x());
    index = std::clamp(index, line.textStart(), line.textStart() + line.textLength());
    setFocus(Qt::MouseFocusReason);
    QTextCursor c = textCursor();
    // characterCount includes the final paragraph separator, so the last place a cursor can stand
    // is one less.
    c.setPosition(std::min(block.position() + index, doc->characterCount() - 1));
    setTextCursor(c);
    return true;
}

// Null when the view is as tall as its content and nothing around it scrolls; the drag tick then
// does nothing.
QScrollBar* NativeTextView::dragScrollBar() const {
    if (configuration.heightBehavior != markdown::MarkdownEditorConfiguration::HeightBehavior::fitsContent)
        return verticalScrollBar();
    // In a page the page scrolls.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) return area->verticalScrollBar();
    return nullptr;
}

void NativeTextView::performDragBoostTick() {
    QWidget* win = window();
    QScrollBar* bar = dragScrollBar();
    if (!win || !bar) return;
    const QPoint pointer = pointerSource ? pointerSource() : QCursor::pos();
    const QPoint delta = pointer - dragStartGlobal_;
    const auto& policy = configuration.dragSelection;
    // The larger of the two distances must exceed the threshold, so a press near an edge does not
    // scroll until the pointer has really moved. With a threshold of 4, a move of 3 across and 4
    // down still waits.
    if (std::max(std::abs(delta.x()), std::abs(delta.y())) <= policy.movementThreshold) return;
    const QPoint inWindow = win->mapFromGlobal(pointer);
    int direction = 0;
    // The zones lie along the window's edges, not the view's, and a pointer beyond the window
    // counts too. The bottom is tested first and wins where a low window makes both zones overlap.
    if (inWindow.y() >= win->height() - policy.edgeTriggerDistance)
        direction = 1;
    else if (inWindow.y() <= policy.edgeTriggerDistance)
        direction = -1;
    if (direction == 0) return;
    // Scrolling calls its listeners at once, and they may ask what kind of event is running. The
    // previous value is put back afterwards, so that an outer event keeps its own.
    const CurrentEvent previous = currentEvent();
    setCurrentEvent(CurrentEvent::periodic);
    Q_EMIT dragAutoScrolled();
    // The step is rounded to whole units, 7.6 to 8, and the bar stops at its own ends.
    bar->setValue(bar->value() + int(std::lround(policy.scrollStepPerTick)) * direction);
    setCurrentEvent(previous);
}

// The first case that applies decides: an excluded area, a task box, then the character under the
// pointer. The cheaper tests come before the search for a glyph.
void NativeTextView::updatePointer(const QPoint& viewportPoint) {
    const bool editable = !isReadOnly();
    if (isCursorExcluded && isCursorExcluded(viewport()->mapTo(window(), viewportPoint))) {
        // In a read-only view the pointer keeps whatever shape it had.
        if (editable) viewport()->setCursor(Qt::ArrowCursor);
        return;
    }
    const QPointF p = documentPoint(viewportPoint);
    if (editable && taskCheckboxHit(p)) {
        viewport()->setCursor(Qt::ArrowCursor);
        return;
    }
    const int at = characterUnder(*document(), p);
    QTextCharFormat format;
    if (at >= 0) {
        QTextCursor c(document());
        // A cursor's format is that of the character before it, so it is placed one past the
        // character found.
        c.setPosition(at + 1 <= document()->characterCount() - 1 ? at + 1 : at);
        format = c.charFormat();
    }
    if (!editable) {
        viewport()->setCursor(format.isAnchor() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        return;
    }
    // Over a coloured span the I-beam can take its ink and background.
    if (configuration.cursorFollowsSpanInk && format.background().style() != Qt::NoBrush &&
        format.foreground().style() != Qt::NoBrush) {
        const core::theme::Appearance appearance =
            coordinator_ ? coordinator_->appearance() : core::theme::Appearance::light;
        const QColor ink = format.foreground().color();
        // Ink equal to the body text keeps the ordinary I-beam. Both colours are turned into RGB
        // first, because QColor treats the same colour given in two colour models as different.
        if (ink.toRgb() != configuration.theme.bodyText.resolve(appearance).toRgb()) {
            viewport()->setCursor(InvertedIBeamCursor::cursor(ink, format.background().color()));
            return;
        }
    }
    viewport()->setCursor(Qt::IBeamCursor);
}

// ---- Placeholder ----

void NativeTextView::setPlaceholder(const QString& text, const QFont& font, const QColor& color) {
    // Clearing the pointer matters as much as the deletion: updatePlaceholder also runs on each
    // resize and tests it.
    if (text.isEmpty()) {
        delete placeholder_;
        placeholder_ = nullptr;
        return;
    }
    if (!placeholder_) placeholder_ = new PlaceholderLabel(viewport());
    // Text, font and colour are set only when they differ, so repeated calls with the same values
    // cause no new layout or repaint of the label.
    if (placeholder_->text() != text) placeholder_->setText(text);
    if (placeholder_->font() != font) placeholder_->setFont(font);
    QPalette p = placeholder_->palette();
    const QColor shown = color.isValid() ? color : palette().color(QPalette::PlaceholderText);
    if (p.color(QPalette::WindowText) != shown) {
        p.setColor(QPalette::WindowText, shown);
        placeholder_->setPalette(p);
    }
    updatePlaceholder();
}

QWidget* NativeTextView::placeholderWidget() const { return placeholder_; }

void NativeTextView::updatePlaceholder() {
    if (!placeholder_) return;
    // Framed at the text insets, where the first line would stand.
    const QTextFrameFormat root = document()->rootFrame()->frameFormat();
    const int x = int(std::lround(root.leftMargin() + document()->documentMargin()));
    const int y = int(std::lround(root.topMargin() + document()->documentMargin()));
    // The left inset is used on the right as well: an inset of 24 in a viewport 500 wide leaves
    // 452. A viewport smaller than its insets gives a size of 0, not a negative one.
    const QRect frame(x, y, std::max(0, viewport()->width() - 2 * x), std::max(0, viewport()->height() - y));
    if (placeholder_->geometry() != frame) placeholder_->setGeometry(frame);
    // An empty document still counts one character, its final paragraph separator.
    const bool hide = document()->characterCount() > 1;
    // isHidden tells whether the label itself was hidden. isVisible would also be false while a
    // parent is hidden, and the label would be set again for no reason.
    if (placeholder_->isHidden() != hide) placeholder_->setVisible(!hide);
}

void NativeTextView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    updatePlaceholder();
}

// ---- Caret beside block pictures ----

void NativeTextView::applyBlockImageCaretPolicy() {
    // Chooses between three carets: Qt's own (width 1), none at all (width 0), or a short one kept
    // in shrunkCaretRect_ with Qt's turned off. A selection shows none.
    const QTextCursor c = textCursor();
    bool hide = c.hasSelection();
    std::optional<QRectF> shrunk;
    const int at = c.position();
    if (!hide && at < document()->characterCount() - 1) {
        const QTextBlock block = c.block();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            // Any block picture in the caret's paragraph counts, not just one next to the caret.
            if (!f.boolProperty(attrs::latexIsBlock)) continue;
            // A picture without an offset hides the caret outright, and this overrides a short
            // caret that an earlier fragment had set.
            if (!f.hasProperty(attrs::latexBlockOffsetY)) {
                hide = true;
                break;
            }
            // The text line's height at the caret, not the picture's.
            const QFontMetricsF m(c.charFormat().font());
            const QRect qtCaret = cursorRect(c);
            const double h = m.ascent() + m.descent();
            const QPointF offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
            const QRectF line = QRectF(qtCaret).translated(offset);
            // The short caret stands at the bottom of the line, where the text is: in a caret 100
            // tall that ends at 300, a text height of 18 gives 282 to 300. It is never taller than
            // Qt's own caret.
            shrunk = QRectF(line.left(), line.bottom() - std::min(h, line.height()), 1, std::min(h, line.height()));
        }
    }
    if (hide) shrunk.reset();
    const int width = (hide || shrunk) ? 0 : 1;
    // Compared first, so that caret moves which change nothing here cause no repaint.
    if (shrunkCaretRect_ != shrunk) {
        shrunkCaretRect_ = shrunk;
        viewport()->update();
    }
    if (cursorWidth() != width) setCursorWidth(width);
}

}  // namespace editor
