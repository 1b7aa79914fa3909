#pragma once
// Draws what formats cannot: full-width code bands, highlight backgrounds
// and pictures (a format's `latexImage`) under the text; task boxes, bullets, ordered numbers, rules
// and quote bars over it, where the stylers left the source characters
// invisible. The text view calls `paintUnder` before the document paints and
// `paintOver` after, in document coordinates, for the blocks meeting `clip`.
#include "markdown/MarkdownEditorConfiguration.h"
#include "markdown/TextRange.h"

#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>

#include <optional>
#include <vector>

namespace editor {

// Side of the square task box for `font`: 1.2 × the width of "[ ]", at
// most 1.2 × the line height, whole pixels, never below 1.
struct TaskCheckboxGeometry {
    static double size(const QFont& font);
};

class MarkdownDecorationPainter {
public:
    struct Context {
        const markdown::MarkdownEditorConfiguration& config;
        QFont baseFont;
        core::theme::Appearance appearance = core::theme::Appearance::light;
        std::vector<markdown::TextRange> selections = {};  // empty ones count for nothing
    };

    // Where a character's glyph sits: its x, its line's baseline and height.
    struct GlyphPosition {
        double x = 0;
        double baselineY = 0;
        double lineHeight = 0;
    };
    static std::optional<GlyphPosition> drawPosition(const QTextDocument& document, qsizetype position);
    // The room of the line holding `local` in `block`, in document
    // coordinates. Qt sets a fixed-height line's text four fifths down its
    // room; the room, not the text line, is where a picture stands.
    static std::optional<QRectF> lineSlot(const QTextBlock& block, int local);

    // A list marker as the painter draws it: a task box, a bullet (or its
    // source while selected) or an ordered number, where it stands in
    // document coordinates, and the run of the note it stands for.
    struct ListMarker {
        enum class Kind { taskBox, bullet, bulletSource, number };
        Kind kind = Kind::bullet;
        QRectF rect;
        markdown::TextRange run;
        bool checked = false;  // a task box
        int level = 0;         // a bullet
        QString text;          // the source or the number drawn
        QFont font;            // what the text is drawn in
        double baselineY = 0;
    };
    // The list markers of the blocks meeting `clip`, in order.
    static std::vector<ListMarker> listMarkers(const QTextDocument& document, const QRectF& clip, const Context& ctx);

    static void paintUnder(QPainter& painter, const QTextDocument& document, const QRectF& clip, const Context& ctx);
    // The same, of one block.
    static std::vector<ListMarker> listMarkers(const QTextDocument& document, const QTextBlock& block,
                                               const Context& ctx);
    static void paintOver(QPainter& painter, const QTextDocument& document, const QRectF& clip, const Context& ctx);
    // Under, the document's own painting, over: a whole page without a view.
    static void paintDocument(QPainter& painter, QTextDocument& document, const QRectF& clip, const Context& ctx);

    // Whether `color` is the code background, within 0.03 a channel.
    static bool isCodeBlockBackgroundColor(const QColor& color, const markdown::MarkdownEditorConfiguration& config);

    // The area to repaint after a restyle of `changed`: those blocks across
    // the whole text width, and any block picture reaching past them.
    static QRectF renderingSurfaceBounds(const QTextDocument& document, markdown::TextRange changed);

    // The text column: its left edge and width in document coordinates.
    static double containerLeft(const QTextDocument& document);
    static double containerWidth(const QTextDocument& document);
};

}  // namespace editor
