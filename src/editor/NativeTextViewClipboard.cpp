// The text view's copy and paste: the selection leaves as Markdown and HTML;
// whatever comes in (the editor's own Markdown, a web page, a text file, a
// picture for hosts that take one) enters through the edit gate as one
// "Paste" step. Drops take the same road.
#include "editor/MarkdownMimeData.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/PasteboardImageReader.h"
#include "editor/PastedText.h"
#include "markdown/MarkdownLists.h"

#include <QMimeData>
#include <QScrollBar>

namespace editor {

QMimeData* NativeTextView::createMimeDataFromSelection() const {
    const QTextCursor c = textCursor();
    if (!coordinator_ || !c.hasSelection()) return QTextEdit::createMimeDataFromSelection();
    const QString text = coordinator_->text();
    const qsizetype start = std::clamp<qsizetype>(c.selectionStart(), 0, text.size());
    const qsizetype end = std::clamp<qsizetype>(c.selectionEnd(), start, text.size());
    return new MarkdownMimeData(text.mid(start, end - start), coordinator_->currentConfiguration().extensions);
}

bool NativeTextView::canInsertFromMimeData(const QMimeData* source) const {
    if (!source || isReadOnly() || !coordinator_) return QTextEdit::canInsertFromMimeData(source);
    return PastedText::canPaste(*source) || (onPasteImage && PasteboardImageReader::canPasteImage(*source)) ||
           QTextEdit::canInsertFromMimeData(source);
}

void NativeTextView::insertFromMimeData(const QMimeData* source) {
    if (!source) return;
    if (!coordinator_) {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    // Qt's own paste leaves a read-only note alone; so does this.
    if (isReadOnly()) return;
    const QTextCursor c = textCursor();
    const markdown::TextRange selection{c.selectionStart(), c.selectionEnd() - c.selectionStart()};
    if (onPasteImage) {
        if (const std::optional<QString> embed = onPasteImage(source); embed && !embed->isEmpty()) {
            insertPasted(PastedText::embedOnOwnLine(*embed, coordinator_->text(), selection), selection);
            return;
        }
    }
    if (const std::optional<QString> text = PastedText::fromMimeData(*source)) {
        insertPreservingBlockquote(*text);
        return;
    }
    // Nothing usable once normalised: the plain string as it is.
    if (PastedText::hasPlainString(*source) && !source->text().isEmpty()) insertPasted(source->text(), selection);
}

void NativeTextView::insertPreservingBlockquote(const QString& text) {
    const QTextCursor c = textCursor();
    const markdown::TextRange selection{c.selectionStart(), c.selectionEnd() - c.selectionStart()};
    QString out = markdown::MarkdownLists::blockquoteContinuedPaste(text, selection.location, coordinator_->text());
    if (PastedText::endsInTableRow(out)) out.append(QLatin1Char('\n'));
    insertPasted(out, selection);
}

void NativeTextView::insertPasted(const QString& text, markdown::TextRange range) {
    // A paste of more lines than the window shows, into a note that fits
    // it, brings up the vertical scroll bar: shown first, so that Qt lays the
    // pasted text out once at the narrower width instead of at the full width
    // and again after the bar appears.
    const bool showBarFirst =
        isVisible() && verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && !verticalScrollBar()->isVisible() &&
        text.count(QLatin1Char('\n')) * QFontMetrics(baseFont).lineSpacing() > viewport()->height();
    if (showBarFirst) setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    coordinator_->breakUndoCoalescing();
    coordinator_->proposeEdit(range, text, NativeTextViewCoordinator::EditOrigin::paste);
    coordinator_->breakUndoCoalescing();
    if (showBarFirst) setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ensureCursorVisible();
}

}  // namespace editor
