// Where the notes editor of a note page drew what: every line of visible text
// and every list marker beside the first glyph of its text, in the picture's
// coordinates. The live-preview screens carry it in their PNG, so the
// screenshot test can measure contrast and overlaps on the very pixels.
#include "Screens.h"

#include "editor/MarkdownDecorationPainter.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/NativeTextViewWrapper.h"

#include <QAbstractTextDocumentLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

namespace screens {

namespace {

QJsonArray rectJson(const QRectF& r) { return QJsonArray{r.x(), r.y(), r.width(), r.height()}; }

// Whether a character shows: not clear and not shrunk to the hidden size.
bool visibleCharacter(const QTextCharFormat& f, QChar c) {
    if (c.isSpace()) return false;
    if (f.foreground().style() != Qt::NoBrush && f.foreground().color().alpha() == 0) return false;
    return !(f.hasProperty(QTextFormat::FontPointSize) && f.fontPointSize() < 1);
}

QTextCharFormat charFormatAt(const QTextBlock& block, int local) {
    for (const QTextLayout::FormatRange& r : block.textFormats())
        if (local >= r.start && local < r.start + r.length) return r.format;
    return block.charFormat();
}

}  // namespace

QString notesGeometry(const editor::NativeTextViewWrapper& editor, const QWidget& window) {
    const editor::NativeTextView& view = *editor.textView();
    const QTextDocument& document = *view.document();
    const QPoint origin = view.viewport()->mapTo(&window, QPoint(0, 0)) -
                          QPoint(view.horizontalScrollBar()->value(), view.verticalScrollBar()->value());
    const auto toPicture = [&](const QRectF& r) { return r.translated(origin); };

    QJsonArray lines;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        const QTextLayout* layout = b.layout();
        if (!layout) continue;
        const QPointF at = layout->position();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // Only lines with text that shows, from their first such character to their last.
            int first = -1, last = -1;
            for (int k = line.textStart(); k < line.textStart() + line.textLength(); ++k)
                if (visibleCharacter(charFormatAt(b, k), b.text().at(k))) {
                    if (first < 0) first = k;
                    last = k;
                }
            if (first < 0) continue;
            const double x0 = line.cursorToX(first), x1 = line.cursorToX(last + 1);
            lines.append(rectJson(
                toPicture(QRectF(at.x() + std::min(x0, x1), at.y() + line.y(), std::abs(x1 - x0), line.height()))));
        }
    }

    QJsonArray markers;
    const editor::MarkdownDecorationPainter::Context ctx{view.configuration, view.baseFont};
    const QRectF all(QPointF(0, 0), document.documentLayout()->documentSize());
    for (const auto& m : editor::MarkdownDecorationPainter::listMarkers(document, all, ctx)) {
        // The first character after the marker that shows: the item's text.
        const QTextBlock b = document.findBlock(int(m.run.location));
        int k = int(m.run.end() - b.position());
        while (k < b.length() - 1 && !visibleCharacter(charFormatAt(b, k), b.text().at(k))) ++k;
        if (k >= b.length() - 1) continue;
        const QTextLine line = b.layout()->lineForTextPosition(k);
        const QPointF at = b.layout()->position();
        const double x0 = line.cursorToX(k), x1 = line.cursorToX(k + 1);
        const QRectF glyph(at.x() + std::min(x0, x1), at.y() + line.y(), std::abs(x1 - x0), line.height());
        using Kind = editor::MarkdownDecorationPainter::ListMarker::Kind;
        const char* kind = m.kind == Kind::taskBox ? "task" : m.kind == Kind::number ? "number" : "bullet";
        markers.append(QJsonObject{{QStringLiteral("kind"), QLatin1String(kind)},
                                   {QStringLiteral("marker"), rectJson(toPicture(m.rect))},
                                   {QStringLiteral("glyph"), rectJson(toPicture(glyph))}});
    }
    const QRect viewport(view.viewport()->mapTo(&window, QPoint(0, 0)), view.viewport()->size());
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("editor"), rectJson(viewport)},
                                                       {QStringLiteral("lines"), lines},
                                                       {QStringLiteral("markers"), markers}})
                                 .toJson(QJsonDocument::Compact));
}

}  // namespace screens
