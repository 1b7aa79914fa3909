/*
 * Paints what the live preview shows besides plain text: code bands, highlights, pictures, task
 * boxes, bullets, list numbers, strike-out lines, rules and quote bars. It reads custom properties
 * that the stylers leave on character formats, turns each tagged run into document coordinates
 * through the block's text layout, and draws there. Painting has two halves around the text,
 * `paintUnder` for backgrounds and pictures and `paintOver` for marks on top, and `paintDocument`
 * runs both in order. Both walk only the blocks near the clip. `listMarkers` and
 * `renderingSurfaceBounds` paint nothing and give the geometry of markers and of a changed range.
 */
#include "editor/MarkdownDecorationPainter.h"

#include "editor/EditorImage.h"
#include "editor/LivePreviewStyler.h"
#include "markdown/MarkdownAttributes.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextLayout>

#include <cmath>

namespace editor {

namespace attrs = markdown::attributes;
using markdown::TextRange;

namespace {

// Each format range of the block that carries `key`, in document positions.
template <class Fn>
void forEachRun(const QTextBlock& block, int key, Fn&& fn) {
    // `textFormats` counts from the block's start, so a range at 4 in a block at position 100 is
    // handed on as 104. Characters that differ in some other property come as separate ranges, so
    // one logical run may reach `fn` in several calls.
    for (const QTextLayout::FormatRange& r : block.textFormats()) {
        if (r.format.hasProperty(key)) fn(TextRange{block.position() + r.start, r.length}, r.format);
    }
}

// The blocks whose rectangles meet `clip`, in order; empty ones too when asked.
template <class Fn>
void forEachBlock(const QTextDocument& document, const QRectF& clip, Fn&& fn, bool withEmpty = false) {
    // Clip and block rectangles are both in document coordinates here; a painter that is scrolled
    // must be translated, with the clip given to match.
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    // Start at the block under the clip's top (one before, for its margins),
    // not at the note's first block.
    const int hit = layout->hitTest(QPointF(0, clip.top()), Qt::FuzzyHit);
    // A miss gives -1, and the walk then starts at the document's first block.
    QTextBlock first = hit >= 0 ? document.findBlock(hit) : document.begin();
    if (first.previous().isValid()) first = first.previous();
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        // Asking for the rectangle comes first because it also lays the block out; the callbacks
        // then find its lines ready.
        const QRectF r = layout->blockBoundingRect(b);
        // Blocks run from top to bottom, so the first one that starts below the clip ends the
        // walk.
        if (r.top() > clip.bottom()) break;
        // A block's length counts its separator, so an empty line has length 1. Such blocks are
        // passed on only when `withEmpty` is set, as the code bands need.
        if (r.bottom() < clip.top() || (b.length() <= 1 && !withEmpty) || !b.layout()) continue;
        fn(b, r);
    }
}

// The code background of a block: its first character's, or for an empty
// line inside a code block (one with code on the line after) its own.
std::optional<QColor> codeBackground(const QTextBlock& block, const markdown::MarkdownEditorConfiguration& config) {
    // The property is checked first because a format without a background still reports a black
    // colour, which could pass for a very dark code background.
    const auto matching = [&](const QTextCharFormat& f) -> std::optional<QColor> {
        if (f.hasProperty(QTextFormat::BackgroundBrush) &&
            MarkdownDecorationPainter::isCodeBlockBackgroundColor(f.background().color(), config))
            return f.background().color();
        return std::nullopt;
    };
    // Only the first fragment is asked, so a background that begins further along the line gives
    // no band.
    if (block.length() > 1) return matching(block.begin().fragment().charFormat());
    // An empty line has no fragment to ask. It counts as code only if the line after starts with
    // the code background and its own block format has it too, so the band does not run on past
    // the last code line.
    const QTextBlock next = block.next();
    if (!next.isValid() || next.length() <= 1 || !matching(next.begin().fragment().charFormat())) return std::nullopt;
    return matching(block.charFormat());
}

// The bundled icon of `name`, tinted; an unknown name gives nothing.
QImage tintedIcon(const QString& name, const QSizeF& size, const QColor& color, qreal scale) {
    // Returns a null image on failure, which `paintOver` takes as the signal to try its fallback
    // icon.
    const QString path = QStringLiteral(":/artwork/%1.svg").arg(name);
    if (!QFile::exists(path)) return {};
    QSvgRenderer svg(path);
    if (!svg.isValid()) return {};
    // The image is sized in device pixels while the painter works in logical ones: 16 by 16 at
    // scale 2 makes 32 by 32 pixels, and the pixel ratio set next lets the drawing below keep
    // using `size`.
    QImage image((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter p(&image);
    svg.render(&p, QRectF(QPointF(0, 0), size));
    // SourceIn keeps the alpha of the drawn icon and takes only the colour from the fill, so the
    // icon's own colours are lost and its shape and soft edges stay.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(QPointF(0, 0), size), color);
    return image;
}

// Rounds a logical coordinate to the nearest device pixel: 10.3 at scale 2 becomes 21 / 2 = 10.5.
// `scale` must not be zero.
double snap(double v, double scale) { return std::round(v * scale) / scale; }

// The rectangle of the line holding `local` in `block`, document coordinates.
std::optional<QRectF> lineRectAt(const QTextBlock& block, int local) {
    return MarkdownDecorationPainter::lineSlot(block, local);
}

// A picture ready to paint, its rectangle in document coordinates. The two flags are for
// `renderingSurfaceBounds`, which grows its area only for block pictures whose run gave bounds.
struct PlacedImage {
    EditorImageHandle image;
    QRectF rect = {};
    bool block = false;
    bool bounded = false;  // whether the run gave its bounds
};

// Where a picture run is drawn: a block picture centred in its first line,
// or placed `latexBlockOffsetY` below the top of its last line's height;
// an inline one standing on the baseline. A wide table's picture is not
// drawn here (its own scrolling strip shows it).
std::optional<PlacedImage> placedImage(const QTextDocument& document, const QTextBlock& block, TextRange run,
                                       const QTextCharFormat& f) {
    PlacedImage out{editorImageFrom(f.property(attrs::latexImage))};
    if (!out.image || f.hasProperty(attrs::scrollableBlockNaturalWidth)) return std::nullopt;
    out.bounded = f.hasProperty(attrs::latexBounds);
    // Without bounds on the run the picture keeps its own size and no vertical shift.
    const QRectF bounds =
        out.bounded ? f.property(attrs::latexBounds).toRectF() : QRectF(QPointF(0, 0), out.image->size());
    out.block = f.boolProperty(attrs::latexIsBlock);
    // This must come before the `lineRectAt` calls, since it lays the block out and they only read
    // lines that exist.
    const auto pos = MarkdownDecorationPainter::drawPosition(document, run.location);
    if (!pos) return std::nullopt;
    if (!out.block) {
        // With a bounds top of 0 the picture's lower edge rests on the baseline: baseline 100 and
        // height 20 put its top at 80.
        out.rect = QRectF(pos->x, pos->baselineY + bounds.top() - bounds.height(), bounds.width(), bounds.height());
        return out;
    }
    const int i = int(run.location - block.position());
    const auto first = lineRectAt(block, i);
    // The run's last character finds the last line; the outer `max` keeps an empty run on its
    // first position.
    const auto last = lineRectAt(block, std::max(i + int(run.length) - 1, i));
    const double top = first ? first->top() : pos->baselineY - pos->lineHeight;
    const double h = first ? first->height() : pos->lineHeight;
    const double bottom = last ? last->bottom() : first ? first->bottom() : top + h;
    // `h` is the first line's height. With an offset, a run whose last line ends at 60, with h 20
    // and offset 5, is placed at 60 - 20 + 5 = 45. Without one, a picture 30 high in a first line
    // at 50 with h 40 is placed at 50 + 5 = 55.
    const double y = f.hasProperty(attrs::latexBlockOffsetY) ? bottom - h + f.doubleProperty(attrs::latexBlockOffsetY)
                                                             : top + (h - bounds.height()) * 0.5;
    out.rect = QRectF(pos->x, y, bounds.width(), bounds.height());
    return out;
}

}  // namespace

// The box side is the smaller of 1.2 times the width of "[ ]" and 1.2 times the line height, each
// rounded down. Ascent 12.2 and descent 3.1 give a height of 16 and so 19; a width of 14 gives 16,
// and 16 wins. The result is at least 1, even for a font with empty metrics.
double TaskCheckboxGeometry::size(const QFont& font) {
    const QFontMetricsF m(font);
    const double lineHeight = std::max(std::ceil(std::max(m.ascent(), 0.0) + std::max(m.descent(), 0.0)), 1.0);
    const double w = m.horizontalAdvance(QStringLiteral("[ ]"));
    return std::max(std::min(std::floor(w * 1.2), std::floor(lineHeight * 1.2)), 1.0);
}

// Gives the full slot of a line, which under a fixed line height differs from the line's natural
// rectangle. The slot is placed so that the baseline falls 80% down: with height 30, ascent 14, no
// leading and a natural top of 100, the slot starts at 100 - (24 - 14) = 90 and the baseline stays
// at 114. It does not lay the block out itself, so a block without lines gives nothing.
std::optional<QRectF> MarkdownDecorationPainter::lineSlot(const QTextBlock& block, int local) {
    const QTextLayout* layout = block.layout();
    const QTextLine line = layout ? layout->lineForTextPosition(local) : QTextLine();
    if (!line.isValid()) return std::nullopt;
    const QRectF rect = line.rect().translated(layout->position());
    const QTextBlockFormat f = block.blockFormat();
    if (f.lineHeightType() != QTextBlockFormat::FixedHeight) return rect;
    const double h = f.lineHeight();
    const double top = rect.top() - (h * 0.8 - line.ascent() - std::max(line.leading(), 0.0));
    return QRectF(rect.left(), top, rect.width(), h);
}

double MarkdownDecorationPainter::containerLeft(const QTextDocument& document) { return document.documentMargin(); }

// A document without a set text width reports a negative one, and its laid-out size is used
// instead. The margin comes off both sides: 600 with a margin of 20 leaves 560.
double MarkdownDecorationPainter::containerWidth(const QTextDocument& document) {
    const double width = document.textWidth() > 0 ? document.textWidth() : document.size().width();
    return std::max(0.0, width - 2 * document.documentMargin());
}

// Finds where the character at a document position starts, as x and baseline. It gives nothing for
// a position outside the document or without a line, and callers skip their decoration then. The
// height returned is the line's natural one, not the slot from `lineSlot`.
std::optional<MarkdownDecorationPainter::GlyphPosition>
MarkdownDecorationPainter::drawPosition(const QTextDocument& document, qsizetype position) {
    const QTextBlock block = document.findBlock(int(position));
    if (!block.isValid() || !block.layout()) return std::nullopt;
    document.documentLayout()->blockBoundingRect(block);  // lays the block out
    const QTextLayout* layout = block.layout();
    const int local = int(position - block.position());
    const QTextLine line = layout->lineForTextPosition(local);
    if (!line.isValid()) return std::nullopt;
    const QPointF origin = layout->position();
    return GlyphPosition{origin.x() + line.cursorToX(local), origin.y() + line.y() + line.ascent(), line.height()};
}

// Compares with a tolerance of 0.03 per channel, so colours up to 7 steps of 255 apart still match
// and 8 do not. Alpha is not compared.
bool MarkdownDecorationPainter::isCodeBlockBackgroundColor(const QColor& color,
                                                           const markdown::MarkdownEditorConfiguration& config) {
    if (!color.isValid()) return false;
    const QColor a = color.toRgb();
    const QColor b = config.services.syntaxHighlighter->backgroundColor().toRgb();
    return std::abs(a.redF() - b.redF()) < 0.03 && std::abs(a.greenF() - b.greenF()) < 0.03 &&
           std::abs(a.blueF() - b.blueF()) < 0.03;
}

// The area to repaint after a change: the blocks the range touches, widened to the full text width
// because bands, rules and bars may cross the column, then grown by block pictures that stick out.
// A null rectangle means no block was found.
QRectF MarkdownDecorationPainter::renderingSurfaceBounds(const QTextDocument& document, TextRange changed) {
    const QAbstractTextDocumentLayout* layout = document.documentLayout();
    QRectF r;
    for (QTextBlock b = document.findBlock(int(changed.location)); b.isValid(); b = b.next()) {
        r = r.united(layout->blockBoundingRect(b));
        // The test is strict, so a range that ends exactly where a block ends takes in the next
        // block too: a block at 0 of length 11 stops the walk for an end of 10 but not for 11.
        if (b.position() + b.length() > changed.end()) break;
    }
    if (r.isNull()) return r;
    r = QRectF(0, r.top(), std::max(document.textWidth(), r.right()), r.height());
    // A block picture may reach past its lines.
    for (QTextBlock b = document.findBlock(int(changed.location)); b.isValid(); b = b.next()) {
        forEachRun(b, attrs::latexImage, [&](TextRange run, const QTextCharFormat& f) {
            const auto placed = placedImage(document, b, run, f);
            if (placed && placed->block && placed->bounded) r = r.united(placed->rect);
        });
        if (b.position() + b.length() > changed.end()) break;
    }
    return r;
}

// Computes the markers of one block without drawing them, so `paintOver` and other callers share
// the same rectangles. The result is grouped as boxes, bullets, then numbers, not by place in the
// text. The block's own font matters only for bullets; boxes and numbers measure with the
// context's body font.
std::vector<MarkdownDecorationPainter::ListMarker>
MarkdownDecorationPainter::listMarkers(const QTextDocument& document, const QTextBlock& block, const Context& ctx) {
    std::vector<ListMarker> out;
    const double scale = 1.0;  // geometry in logical pixels; the icon is rasterised per device
    // Task boxes, left of the run.
    forEachRun(block, attrs::taskCheckbox, [&](TextRange run, const QTextCharFormat& f) {
        const auto pos = drawPosition(document, run.location);
        if (!pos) return;
        // Only a real boolean true counts as checked; a value of another type shows an open box.
        const bool checked = f.property(attrs::taskCheckbox).metaType().id() == QMetaType::Bool &&
                             f.property(attrs::taskCheckbox).toBool();
        const double s = TaskCheckboxGeometry::size(ctx.baseFont);
        const QFontMetricsF m(ctx.baseFont);
        // The middle between the top and the bottom of the text: baseline 100, ascent 12 and
        // descent 4 give 96.
        const double centre = pos->baselineY + (std::max(m.descent(), 0.0) - std::max(m.ascent(), 0.0)) * 0.5;
        // The box ends 4 pixels left of the run: a run at x 40 with a side of 16 puts its left
        // edge at 20.
        QRectF square(snap(pos->x - s - 4, scale), snap(centre - s * 0.5, scale), s, s);
        if (square.isEmpty()) return;
        const double inset = std::max(s * 0.01, 0.0);
        square.adjust(inset, inset, -inset, -inset);
        ListMarker marker;
        marker.kind = ListMarker::Kind::taskBox;
        marker.rect = square;
        marker.run = run;
        marker.checked = checked;
        out.push_back(std::move(marker));
    });
    // Bullets: a disc at the top level, rings below it; a selected one shows its source.
    forEachRun(block, attrs::bulletMarker, [&](TextRange run, const QTextCharFormat& f) {
        const auto pos = drawPosition(document, run.location);
        if (!pos) return;
        ListMarker marker;
        marker.run = run;
        marker.level = f.property(attrs::bulletMarker).toInt();
        marker.font = f.font();
        marker.baselineY = pos->baselineY;
        marker.text = block.text().mid(run.location - block.position(), run.length);
        const QFontMetricsF m(marker.font);
        const double w = m.horizontalAdvance(marker.text);
        // Selections are tested against the marker's own run, so selecting only the item's text
        // leaves the bullet as it is.
        const bool selected = std::any_of(ctx.selections.begin(), ctx.selections.end(),
                                          [&](TextRange sel) { return sel.intersects(run); });
        if (selected) {
            marker.kind = ListMarker::Kind::bulletSource;
            marker.rect = QRectF(pos->x, pos->baselineY - m.ascent(), w, m.ascent() + m.descent());
        } else {
            // A font sized in points reports a pixel size of -1, so the point size stands in.
            const double size = marker.font.pixelSize() > 0 ? marker.font.pixelSize() : marker.font.pointSizeF();
            // Rings are a little wider than the disc: at size 16 the disc is 5.44 across and a
            // ring 5.76.
            const double d = size * (marker.level == 0 ? 0.34 : 0.36);
            marker.kind = ListMarker::Kind::bullet;
            // Centred on the width of the source marker and on half the capital height above the
            // baseline, so the bullet sits where the typed character would.
            marker.rect = QRectF(pos->x + w * 0.5 - d * 0.5, pos->baselineY - m.capHeight() * 0.5 - d * 0.5, d, d);
        }
        out.push_back(std::move(marker));
    });
    // Ordered numbers, in the body font.
    forEachRun(block, attrs::orderedMarker, [&](TextRange run, const QTextCharFormat& f) {
        const auto pos = drawPosition(document, run.location);
        if (!pos) return;
        ListMarker marker;
        marker.kind = ListMarker::Kind::number;
        marker.run = run;
        // The number comes from the property, not from the document's text, so it may differ from
        // what was typed.
        marker.text = f.property(attrs::orderedMarker).toString();
        marker.font = ctx.baseFont;
        marker.baselineY = pos->baselineY;
        const QFontMetricsF m(marker.font);
        marker.rect =
            QRectF(pos->x, pos->baselineY - m.ascent(), m.horizontalAdvance(marker.text), m.ascent() + m.descent());
        out.push_back(std::move(marker));
    });
    return out;
}

// The same markers for all blocks that meet `clip`, in block order.
std::vector<MarkdownDecorationPainter::ListMarker>
MarkdownDecorationPainter::listMarkers(const QTextDocument& document, const QRectF& clip, const Context& ctx) {
    std::vector<ListMarker> out;
    forEachBlock(document, clip, [&](const QTextBlock& block, const QRectF&) {
        for (ListMarker& m : listMarkers(document, block, ctx)) out.push_back(std::move(m));
    });
    return out;
}

// The half that goes beneath the text. In each block the band comes first, so highlights and
// pictures lie on it. Empty blocks are visited as well, since a blank line inside code needs its
// band.
void MarkdownDecorationPainter::paintUnder(QPainter& painter, const QTextDocument& document, const QRectF& clip,
                                           const Context& ctx) {
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double left = containerLeft(document);
    const double width = containerWidth(document);
    painter.save();
    painter.setPen(Qt::NoPen);
    forEachBlock(
        document, clip,
        [&](const QTextBlock& block, const QRectF& rect) {
            // The code band: the whole block, margins included, across the column.
            if (const auto band = codeBackground(block, ctx.config)) {
                const QTextBlockFormat bf = block.blockFormat();
                // The top rounds down and the bottom up to device pixels, so the bands of
                // neighbouring code lines meet without a pale seam: at scale 2, 10.3 becomes 10
                // and 30.3 becomes 30.5.
                const double top = std::floor((rect.top() - bf.topMargin()) * scale) / scale;
                const double bottom = std::ceil((rect.bottom() + bf.bottomMargin()) * scale) / scale;
                painter.fillRect(QRectF(left, top, width, bottom - top), *band);
            }
            if (block.length() <= 1) return;
            // Highlight backgrounds, one rectangle per line.
            const QTextLayout* layout = block.layout();
            const QPointF origin = layout->position();
            forEachRun(block, attrs::markdownBlockBackground, [&](TextRange run, const QTextCharFormat& f) {
                const QColor color = f.property(attrs::markdownBlockBackground).value<QColor>();
                if (!color.isValid()) return;
                for (int i = 0; i < layout->lineCount(); ++i) {
                    const QTextLine line = layout->lineAt(i);
                    const qsizetype s = std::max<qsizetype>(run.location - block.position(), line.textStart());
                    const qsizetype e =
                        std::min<qsizetype>(run.end() - block.position(), line.textStart() + line.textLength());
                    if (s >= e) continue;
                    const double x0 = line.cursorToX(int(s));
                    const double x1 = line.cursorToX(int(e));
                    if (x0 < x1)
                        painter.fillRect(QRectF(origin.x() + x0, origin.y() + line.y(), x1 - x0, line.height()), color);
                }
            });
            // Pictures, under the (invisible) characters that stand for them.
            forEachRun(block, attrs::latexImage, [&](TextRange run, const QTextCharFormat& f) {
                const auto placed = placedImage(document, block, run, f);
                if (!placed) return;
                // Saved around each picture, so whatever its painting changes in the painter does
                // not carry over to the next one.
                painter.save();
                placed->image->paint(painter, placed->rect);
                painter.restore();
            });
        },
        true);
    painter.restore();
}

// The half that goes over the text, which the styler may have made transparent where a marker is
// drawn instead. It uses the same device scale as `paintUnder`, here also to render icons sharply.
void MarkdownDecorationPainter::paintOver(QPainter& painter, const QTextDocument& document, const QRectF& clip,
                                          const Context& ctx) {
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double left = containerLeft(document);
    const double width = containerWidth(document);
    const markdown::MarkdownEditorTheme& theme = ctx.config.theme;
    const QColor body = theme.bodyText.resolve(ctx.appearance);
    const QColor muted = theme.mutedText.resolve(ctx.appearance);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    forEachBlock(document, clip, [&](const QTextBlock& block, const QRectF&) {
        // Task boxes, bullets and numbers, where `listMarkers` puts them.
        for (const ListMarker& m : listMarkers(document, block, ctx)) {
            switch (m.kind) {
            case ListMarker::Kind::taskBox: {
                const QString configured =
                    m.checked ? ctx.config.taskCheckbox.checkedSymbolName : ctx.config.taskCheckbox.uncheckedSymbolName;
                const QString fallback = m.checked ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square");
                const QColor ink = m.checked ? body : muted;
                QImage icon = tintedIcon(configured, m.rect.size(), ink, scale);
                // Reached when the configured name has no usable bundled icon. If the fallback has
                // none either, the box is left undrawn.
                if (icon.isNull()) icon = tintedIcon(fallback, m.rect.size(), ink, scale);
                if (!icon.isNull()) painter.drawImage(m.rect, icon);
                break;
            }
            case ListMarker::Kind::bulletSource:
            case ListMarker::Kind::number:
                painter.setFont(m.font);
                painter.setPen(body);
                // `drawText` takes the baseline, which is why the marker carries `baselineY`
                // beside its rectangle.
                painter.drawText(QPointF(m.rect.left(), m.baselineY), m.text);
                break;
            case ListMarker::Kind::bullet:
                if (m.level == 0) {
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(body);
                    painter.drawEllipse(m.rect);
                } else {
                    const double size = m.font.pixelSize() > 0 ? m.font.pixelSize() : m.font.pointSizeF();
                    // The line grows with the font but is at least 1 wide: size 16 gives 0.88 and
                    // so 1, size 24 gives 1.32.
                    const double lw = std::max(size * 0.055, 1.0);
                    painter.setPen(QPen(body, lw));
                    painter.setBrush(Qt::NoBrush);
                    // A pen paints half its width outside the shape, so the ellipse shrinks by
                    // that half and the ring's outer edge stays inside the marker's rectangle.
                    painter.drawEllipse(m.rect.adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2));
                }
                break;
            }
        }

        // Strike-out lines in a colour of their own (the styler left Qt's off).
        forEachRun(block, attrs::strikethroughColor, [&](TextRange run, const QTextCharFormat& f) {
            // The styler sets this property on runs that Qt strikes itself as well; those already
            // have their line.
            if (f.fontStrikeOut()) return;
            const QColor lineColor = f.colorProperty(attrs::strikethroughColor);
            const QTextLayout* tl = block.layout();
            const QPointF o = tl->position();
            const QFontMetricsF m(f.font());
            for (int i = 0; i < tl->lineCount(); ++i) {
                const QTextLine line = tl->lineAt(i);
                const int s = std::max(int(run.location - block.position()), line.textStart());
                const int e = std::min(int(run.end() - block.position()), line.textStart() + line.textLength());
                if (s >= e) continue;
                const double x0 = line.cursorToX(s), x1 = line.cursorToX(e);
                // The strike-out position is measured upward from the baseline: baseline 100 and
                // position 5 put the middle of the line at 95, and a thickness of 1 makes it start
                // at 94.5.
                const double y = o.y() + line.y() + line.ascent() - m.strikeOutPos();
                const double thickness = std::max(m.lineWidth(), 1.0);
                painter.fillRect(QRectF(o.x() + x0, snap(y - thickness / 2, scale), x1 - x0, thickness), lineColor);
            }
        });

        // Rules and quote bars, per line, from the format at the line's start.
        const QTextLayout* layout = block.layout();
        const QPointF origin = layout->position();
        const QList<QTextLayout::FormatRange> formats = block.textFormats();
        // A position outside the ranges, as in a block without formats, gives an empty format,
        // which has neither a rule nor a quote level.
        auto formatAt = [&](int local) -> QTextCharFormat {
            for (const QTextLayout::FormatRange& r : formats)
                if (local >= r.start && local < r.start + r.length) return r.format;
            return {};
        };
        // `setAlphaF` replaces the alpha the theme's colour had rather than scaling it.
        QColor rule = theme.strikethroughColor.resolve(ctx.appearance);
        rule.setAlphaF(0.4f);
        QColor bar = muted;
        bar.setAlphaF(0.5f);
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // Only the line's first character decides, so wrapped lines get their bars as long as
            // the quote's format covers their start.
            const QTextCharFormat f = formatAt(line.textStart());
            const double top = origin.y() + line.y();
            if (f.boolProperty(attrs::thematicBreak))
                painter.fillRect(QRectF(left, snap(top + line.height() * 0.5 - 0.5, scale), width, 1.0), rule);
            if (f.hasProperty(attrs::blockquoteLevel)) {
                // One bar for each level, 18 apart: level 3 draws them at 4.5, 22.5 and 40.5 from
                // the column's left edge.
                const int n = f.intProperty(attrs::blockquoteLevel);
                for (int j = 0; j < n; ++j)
                    painter.fillRect(QRectF(left + 4.5 + 18.0 * j, top, 3.0, line.height()), bar);
            }
        }
    });
    painter.restore();
}

// The order matters: bands and highlights painted after the text would cover it, and marks painted
// before it could be hidden by character backgrounds.
void MarkdownDecorationPainter::paintDocument(QPainter& painter, QTextDocument& document, const QRectF& clip,
                                              const Context& ctx) {
    paintUnder(painter, document, clip, ctx);
    document.drawContents(&painter, clip);
    paintOver(painter, document, clip, ctx);
}

}  // namespace editor
