/*
 * Routes a text widget's input to its coordinator and paints decorations around Qt's own drawing.
 * Key, input-method and mouse handlers mark the kind of event while they run, so code they call
 * can read it from the view. A press records its point, its modifiers and whether it was consumed;
 * move and release read these to tell a drag from a still click that may open a link. Cursor
 * signals are folded into one selection report for the coordinator.
 */
#include "editor/NativeTextView.h"

#include "core/Log.h"
#include "editor/EditorDocumentLayout.h"
#include "editor/EditorHostTypes.h"
#include "editor/MarkdownDecorationPainter.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/WideTableOverlay.h"
#include "markdown/EditorNotificationCenter.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>

#include <cmath>

namespace editor {

namespace {

// Sets the view's current input event for the duration of one handler.
class ViewEventScope {
public:
    ViewEventScope(NativeTextView& view, NativeTextView::CurrentEvent event)
        : view_(view),
          previous_(view.currentEvent()) {
        view_.setCurrentEvent(event);
    }
    // Restores the event found on entry rather than `none`, so a scope opened inside another hands
    // the outer event back, whichever return the handler takes.
    ~ViewEventScope() { view_.setCurrentEvent(previous_); }
    ViewEventScope(const ViewEventScope&) = delete;
    ViewEventScope& operator=(const ViewEventScope&) = delete;

private:
    NativeTextView& view_;
    NativeTextView::CurrentEvent previous_;
};

}  // namespace

NativeTextView::NativeTextView(QWidget* parent) : QTextEdit(parent) {
    // The editor keeps its own history, per note.
    document()->setUndoRedoEnabled(false);
    // The document owns the layout from here on and deletes it.
    document()->setDocumentLayout(new EditorDocumentLayout(document()));
    document()->setDocumentMargin(0);
    setAcceptRichText(false);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    baseFont = font();
    wideTableOverlays_ = new WideTableOverlays(this);
    // One caret move can raise both signals; foldSelectionChange drops the repeat.
    connect(this, &QTextEdit::cursorPositionChanged, this, &NativeTextView::foldSelectionChange);
    connect(this, &QTextEdit::selectionChanged, this, &NativeTextView::foldSelectionChange);
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        // Equal counts, as from a format change or three characters replaced by three, cannot turn
        // an empty note into a filled one or back, so the placeholder needs no update.
        if (removed != added) updatePlaceholder();
        if (!coordinator_ || coordinator_->isChangingDocument() || (removed == 0 && added == 0)) return;
        coordinator_->documentChangedOutsideGate();
    });
    // The pointer's shape follows what is under it.
    viewport()->setMouseTracking(true);
    connect(&dragBoostTimer_, &QTimer::timeout, this, &NativeTextView::performDragBoostTick);
}

NativeTextView::~NativeTextView() = default;

void NativeTextView::setCoordinator(NativeTextViewCoordinator* coordinator) {
    // A replaced coordinator may live on, and its restyles would keep driving the overlays. If it
    // was destroyed first, the QPointer is null and Qt has already dropped the connection.
    if (coordinator_) disconnect(coordinator_, &NativeTextViewCoordinator::restStyled, wideTableOverlays_, nullptr);
    coordinator_ = coordinator;
    if (coordinator_)
        connect(coordinator_, &NativeTextViewCoordinator::restStyled, wideTableOverlays_,
                &WideTableOverlays::requestUpdate);
}

// Preedit text is held by the layout of the caret's block and is not part of the document's text,
// so the layout is what gets asked.
bool NativeTextView::isComposing() const {
    const QTextBlock block = textCursor().block();
    return block.isValid() && block.layout() && !block.layout()->preeditAreaText().isEmpty();
}

void NativeTextView::setCaretColor(const QColor& color) {
    QPalette p = palette();
    if (p.color(QPalette::Text) == color) return;
    p.setColor(QPalette::Text, color);
    // setPalette delivers PaletteChange before it returns, and changeEvent reads this flag to tell
    // a new caret colour from a new application look. The flag must therefore enclose the call.
    settingCaretColor_ = true;
    setPalette(p);
    settingCaretColor_ = false;
}

void NativeTextView::foldSelectionChange() {
    const QTextCursor c = textCursor();
    // The anchor counts too: a selection from 5 to 9 and a bare caret at 9 share a position but
    // are different states.
    const std::pair<int, int> now{c.position(), c.anchor()};
    if (now == lastSelection_) return;
    // Stored before the calls below, so a signal they raise for the same pair ends at the check
    // above. It is stored during the coordinator's own changes as well, so a repeated signal
    // afterwards does not report that selection.
    lastSelection_ = now;
    applyBlockImageCaretPolicy();
    if (!coordinator_ || coordinator_->isChangingDocument()) return;
    coordinator_->selectionDidChange();
    // Typed text starts in the body look, whatever run the caret is next to.
    setCurrentCharFormat(coordinator_->baseStyle().charFormat);
}

void NativeTextView::keyPressEvent(QKeyEvent* event) {
    const ViewEventScope scope(*this, CurrentEvent::keyDown);
    // Ctrl+Return (or keypad Enter) confirms the open picker and opens its pick.
    const bool confirmAndOpen = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                                (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
    // Without an open picker, or when the callback is unset or declines, the key goes on to the
    // coordinator's key handling and from there to Qt.
    if (confirmAndOpen && coordinator_ && (coordinator_->isWikiLinkActive || coordinator_->isImageEmbedActive) &&
        coordinator_->onInlinePreviewKey && coordinator_->onInlinePreviewKey(InlinePreviewKey::confirmAndOpen)) {
        event->accept();
        return;
    }
    if (coordinator_ && coordinator_->keys().handleKeyPress(event)) {
        event->accept();
        ensureCursorVisible();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void NativeTextView::inputMethodEvent(QInputMethodEvent* event) {
    // Composed text counts as typing, so it carries the same mark as a key press.
    const ViewEventScope scope(*this, CurrentEvent::keyDown);
    if (!coordinator_) {
        QTextEdit::inputMethodEvent(event);
        return;
    }
    coordinator_->keys().handleInputMethodEvent(event);
    event->accept();
}

void NativeTextView::mousePressEvent(QMouseEvent* event) {
    const ViewEventScope scope(*this, CurrentEvent::leftMouseDown);
    dragged_ = false;
    pressConsumed_ = false;
    pressWasDoubleClick_ = false;
    pressPoint_ = event->position().toPoint();
    pressModifiers_ = event->modifiers();
    if (event->button() == Qt::LeftButton) {
        // The box first, then the spacing between paragraphs; either takes
        // the press from Qt.
        if (toggleTaskCheckboxIfHit(pressPoint_) || remapClickInParagraphSpacing(pressPoint_, event->modifiers())) {
            pressConsumed_ = true;
            event->accept();
            return;
        }
        dragStartGlobal_ = pointerSource ? pointerSource() : event->globalPosition().toPoint();
        const double rate = configuration.dragSelection.ticksPerSecond;
        // The interval is in whole milliseconds: 60 ticks a second give 1000 / 60 = 16.7, rounded
        // to 17. A zero or negative rate falls back to 60, which also avoids dividing by zero.
        dragBoostTimer_.start(int(std::lround(1000.0 / (rate > 0 ? rate : 60.0))));
    }
    linkClickDidFire = false;
    linkClickDidNavigate = false;
    QTextEdit::mousePressEvent(event);
}

void NativeTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt delivers the second press of a double click here and not to mousePressEvent, so the flag
    // survives until the release that follows and is cleared by the next ordinary press.
    pressWasDoubleClick_ = true;
    QTextEdit::mouseDoubleClickEvent(event);
}

void NativeTextView::mouseMoveEvent(QMouseEvent* event) {
    const bool dragging = event->buttons() & Qt::LeftButton;
    // Once set, this stays set until the next press, even if the pointer returns. A move of (1, 1)
    // sums to 2 and is no drag yet; (2, 1) sums to 3 and is.
    if (dragging && (event->position().toPoint() - pressPoint_).manhattanLength() > 2) dragged_ = true;
    const ViewEventScope scope(*this, dragging ? CurrentEvent::leftMouseDragged : currentEvent());
    // Qt did not see a consumed press, so it must not see the drag either, or it could extend a
    // selection from the old caret.
    if (!(dragging && pressConsumed_)) QTextEdit::mouseMoveEvent(event);
    if (!dragging) updatePointer(event->position().toPoint());
}

void NativeTextView::mouseReleaseEvent(QMouseEvent* event) {
    // Stopped ahead of the early return, so no path through a release leaves the auto-scroll
    // running.
    dragBoostTimer_.stop();
    if (pressConsumed_) {
        pressConsumed_ = false;
        event->accept();
        return;
    }
    {
        const ViewEventScope scope(*this, CurrentEvent::leftMouseUp);
        QTextEdit::mouseReleaseEvent(event);
        // The drag's deferred restyle runs on release.
        if (dragged_ && coordinator_) coordinator_->selectionDidChange();
    }
    // A link opens for a still click only: no modifier, no double click, the
    // pointer moved less than 2 pixels.
    const QPointF moved = event->position() - QPointF(pressPoint_);
    // Straight-line distance here, unlike the drag test: (1, 1) is 1.41 and still, while (2, 0) is
    // exactly 2 and is not.
    const bool still = std::hypot(moved.x(), moved.y()) < 2;
    // A modifier held at either the press or the release rules the link out; the keypad flag is
    // masked away.
    const Qt::KeyboardModifiers held = (pressModifiers_ | event->modifiers()) &
                                       (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (event->button() != Qt::LeftButton || !still || held || pressWasDoubleClick_ || !coordinator_ ||
        textCursor().hasSelection())
        return;
    if (const auto hit = characterAt(event->position().toPoint())) {
        const ViewEventScope scope(*this, CurrentEvent::leftMouseUp);
        coordinator_->keys().handleLinkClick(hit->first, hit->second);
    }
}

std::optional<std::pair<qsizetype, std::optional<double>>> NativeTextView::characterAt(const QPoint& point) const {
    const QPointF doc(point.x() + horizontalScrollBar()->value(), point.y() + verticalScrollBar()->value());
    // An exact hit gives -1 away from the text, so a click in empty space yields no character
    // instead of the nearest one.
    const int index = document()->documentLayout()->hitTest(doc, Qt::ExactHit);
    if (index < 0) return std::nullopt;
    // How far across the glyph: from the line's x of the character and of the next.
    std::optional<double> fraction;
    const QTextBlock block = document()->findBlock(index);
    if (const QTextLayout* layout = block.layout()) {
        const int inBlock = index - block.position();
        const QTextLine line = layout->lineForTextPosition(inBlock);
        if (line.isValid() && inBlock + 1 <= block.length()) {
            const double x0 = line.cursorToX(inBlock), x1 = line.cursorToX(inBlock + 1);
            // In right-to-left text the next character lies to the left, so the smaller x is taken
            // as the edge and the fraction runs from left to right in both directions. With edges
            // at 40 and 50, a point at 43 gives 0.3. A character of no width leaves the fraction
            // empty.
            const double left = std::min(x0, x1), width = std::abs(x1 - x0);
            // cursorToX answers in the layout's coordinates, so the layout's origin is taken off
            // the document x.
            const double x = doc.x() - layout->position().x();
            if (width > 0) fraction = (x - left) / width;
        }
    }
    return std::make_pair(qsizetype(index), fraction);
}

std::optional<std::pair<markdown::TextRange, QString>> NativeTextView::anchorRangeAt(qsizetype index) const {
    const QTextBlock block = document()->findBlock(int(index));
    if (!block.isValid()) return std::nullopt;
    // The block's fragments: the run holding `index`, joined with its
    // neighbours of the same address.
    std::vector<std::pair<markdown::TextRange, QString>> runs;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        const QTextCharFormat cf = f.charFormat();
        // An empty address stands for a run that is no link, which the lookup below relies on.
        runs.push_back({{f.position(), f.length()}, cf.isAnchor() ? cf.anchorHref() : QString()});
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i].first.contains(index)) continue;
        if (runs[i].second.isEmpty()) return std::nullopt;
        // Formatting splits one link into several fragments. With runs 0–4 plain, 4–9 bold link
        // and 9–12 link to the same address, index 10 starts at the third run, grows back over the
        // second and gives 4–12.
        std::size_t a = i, b = i;
        while (a > 0 && runs[a - 1].second == runs[i].second) --a;
        while (b + 1 < runs.size() && runs[b + 1].second == runs[i].second) ++b;
        return std::make_pair(markdown::TextRange::fromBounds(runs[a].first.location, runs[b].first.end()),
                              runs[i].second);
    }
    return std::nullopt;
}

bool NativeTextView::openLink(const QString& href) {
    const QUrl url(href);
    const QString scheme = url.scheme().toLower();
    // An address without a scheme, such as a relative path, is refused as well. The log gets the
    // scheme, cut to 32 characters, and not the address.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto")) {
        core::Log::editor().emit(QStringLiteral("link not opened: %1 links are not opened")
                                     .arg(scheme.isEmpty() ? QStringLiteral("(none)") : scheme.left(32)));
        return false;
    }
    return QDesktopServices::openUrl(url);
}

void NativeTextView::paintEvent(QPaintEvent* event) {
    const QPointF offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
    // The event's rectangle is in viewport coordinates: scrolled down by 500, rows 0 to 100 become
    // 500 to 600 in the document.
    const QRectF clip = QRectF(event->rect()).translated(offset);
    const core::theme::Appearance appearance =
        coordinator_ ? coordinator_->appearance() : core::theme::Appearance::light;
    std::vector<markdown::TextRange> selections;
    if (const QTextCursor c = textCursor(); c.hasSelection())
        selections.push_back({c.selectionStart(), c.selectionEnd() - c.selectionStart()});
    const MarkdownDecorationPainter::Context ctx{configuration, baseFont, appearance, selections};
    {
        // This painter must be gone before QTextEdit paints, since a widget takes one active
        // painter at a time; the inner block ends it.
        QPainter painter(viewport());
        painter.translate(-offset);
        MarkdownDecorationPainter::paintUnder(painter, *document(), clip, ctx);
    }
    QTextEdit::paintEvent(event);
    QPainter painter(viewport());
    painter.translate(-offset);
    MarkdownDecorationPainter::paintOver(painter, *document(), clip, ctx);
    // Qt's caret is as tall as the line; beside a block picture the view
    // draws one as tall as the text.
    if (shrunkCaretRect_ && hasFocus() && !isReadOnly())
        painter.fillRect(*shrunkCaretRect_, palette().color(QPalette::Text));
}

void NativeTextView::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    if (event->type() != QEvent::PaletteChange || settingCaretColor_) return;
    // The application's palette tells light from dark.
    if (coordinator_) coordinator_->followAppearance(core::theme::currentAppearance());
    const auto& highlighter = configuration.services.syntaxHighlighter;
    if (!highlighter) return;
    // The highlighter may name a notification for changes of look; it is posted with this view as
    // its object, after the coordinator has followed the new appearance.
    if (const std::optional<QString> name = highlighter->appearanceDidChangeNotification())
        markdown::EditorNotificationCenter::shared().post(
            *name, {{QStringLiteral("object"), QVariant::fromValue(static_cast<QObject*>(this))}});
}

}  // namespace editor

#include "moc_NativeTextView.cpp"
