#pragma once
// What the picture, formula and table stylers share: showing an active
// token's syntax, and collapsing an inactive standalone token to one
// invisible character that carries its picture and advances by the
// picture's width, with every other character of its lines hidden.
#include "editor/EditorImage.h"
#include "editor/LivePreviewStyler.h"
#include "markdown/MarkdownToken.h"

#include <QStringList>
#include <QTextBlockFormat>

namespace editor {

// Appends one muted run per marker of `token`, in the token's order.
void appendSecondaryMarkers(const markdown::MarkdownToken& token, StyledRuns& runs,
                            const markdown::MarkdownEditorTheme& theme, core::theme::Appearance appearance);

struct CollapsedToken {
    markdown::MarkdownToken token;
    QString rawContent;  // its leading white space decides the anchor
    EditorImageHandle image;
    QRectF imageBounds;  // kept as `latexBounds`
    double paragraphSpacing = 0;
    markdown::TextRange paraRange;  // the token's lines
    double advanceWidth = 0;        // what the anchor character advances
    double neededLineHeight = 0;
    QTextCharFormat extraAnchorAttrs = {};  // laid over the anchor's run
    QStringList markerTexts = {};           // what each marker is measured as; its own text past the end
};

// The anchor is the first character of the content after its leading
// white space (the last when the content is all blank, the character before
// an empty content). `para` becomes the anchor line's look: at least the
// needed and the body line height, tall exactly that unless it was allowed
// more, unwrapped; the token's other lines shrink to one pixel.
void emitCollapsedAttrs(const CollapsedToken& collapsed, QTextBlockFormat& para, const StylingContext& ctx,
                        StyledRuns& runs);

}  // namespace editor
