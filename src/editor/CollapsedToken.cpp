#include "editor/CollapsedToken.h"

#include "markdown/MarkdownAttributes.h"

#include <QFontMetricsF>

namespace editor {

using markdown::TextRange;

void appendSecondaryMarkers(const markdown::MarkdownToken& token, StyledRuns& runs,
                            const markdown::MarkdownEditorTheme& theme, core::theme::Appearance appearance) {
    QTextCharFormat muted;
    muted.setForeground(theme.mutedText.resolve(appearance));
    for (const TextRange& marker : token.markerRanges()) runs.push_back({marker, muted});
}

namespace {

// Invisible, in the marker font, advancing by `advance` in all (letter
// spacing is per character, so the sum is spread over the range).
QTextCharFormat collapsedRunFormat(const StylingContext& ctx, double advance, qsizetype length) {
    QTextCharFormat f;
    f.setForeground(QColor(Qt::transparent));
    f.setFontPointSize(ctx.config.markers.hiddenMarkerFontSize);
    f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    f.setFontLetterSpacing(advance / double(std::max<qsizetype>(length, 1)));
    return f;
}

void appendHidden(const StylingContext& ctx, TextRange range, const QString& measured, StyledRuns& runs) {
    if (range.length <= 0) return;
    const double width = LivePreviewStyler::textWidth(measured, ctx.latexMarkerFont());
    runs.push_back({range, collapsedRunFormat(ctx, -width, range.length)});
}

// The most a block format lets a line grow: its height when fixed, else no bound (0).
double maximumLineHeight(const QTextBlockFormat& f) {
    return f.lineHeightType() == QTextBlockFormat::FixedHeight ? f.lineHeight() : 0;
}
double minimumLineHeight(const QTextBlockFormat& f) {
    const int type = f.lineHeightType();
    return type == QTextBlockFormat::FixedHeight || type == QTextBlockFormat::MinimumHeight ? f.lineHeight() : 0;
}

}  // namespace

void emitCollapsedAttrs(const CollapsedToken& c, QTextBlockFormat& para, const StylingContext& ctx, StyledRuns& runs) {
    qsizetype lead = 0;
    for (QChar ch : c.rawContent) {
        if (ch.isSurrogate() || !ch.isSpace()) break;
        ++lead;
    }
    const TextRange content = c.token.contentRange;
    const qsizetype anchor = std::min(content.location + lead, content.end() - 1);
    // A token with no character of the note to stand on stays as written.
    if (anchor < 0 || anchor >= ctx.text.size()) return;

    const QFontMetricsF m(ctx.baseFont);
    const double lineHeight = m.ascent() + m.descent() + m.leading();

    // The anchor's line: tall enough for the picture, no taller unless it was allowed to be.
    const double minimum = std::max({minimumLineHeight(para), c.neededLineHeight, lineHeight});
    const double maximum = std::max(maximumLineHeight(para), minimum);
    para.setLineHeight(minimum, maximum > minimum ? QTextBlockFormat::MinimumHeight : QTextBlockFormat::FixedHeight);
    para.setBottomMargin(std::max(para.bottomMargin(), c.paragraphSpacing));
    para.setNonBreakableLines(true);
    QTextBlockFormat collapsed;
    collapsed.setLineHeight(1, QTextBlockFormat::FixedHeight);
    collapsed.setBottomMargin(0);
    collapsed.setTopMargin(0);

    // Every line of the token's paragraphs: the anchor's keeps the picture's look, the others shrink.
    const QString& text = ctx.text;
    for (qsizetype start = c.paraRange.location; start < c.paraRange.end();) {
        const qsizetype newline = text.indexOf(QLatin1Char('\n'), start);
        const qsizetype end = newline < 0 ? c.paraRange.end() : std::min(newline + 1, c.paraRange.end());
        const bool holdsAnchor = anchor >= start && anchor < end;
        runs.push_back({TextRange::fromBounds(start, end), QTextCharFormat(), holdsAnchor ? para : collapsed});
        start = end;
    }

    if (lead > 0) appendHidden(ctx, {content.location, lead}, text.mid(content.location, lead), runs);

    const QString anchorText = text.mid(anchor, 1);
    const double anchorWidth = LivePreviewStyler::textWidth(anchorText, ctx.latexMarkerFont());
    QTextCharFormat anchorFormat = collapsedRunFormat(ctx, c.advanceWidth - anchorWidth, 1);
    anchorFormat.setProperty(markdown::attributes::latexImage, QVariant::fromValue(c.image));
    anchorFormat.setProperty(markdown::attributes::latexBounds, c.imageBounds);
    anchorFormat.setProperty(markdown::attributes::latexIsBlock, true);
    anchorFormat.merge(c.extraAnchorAttrs);
    runs.push_back({{anchor, 1}, anchorFormat});

    if (content.end() - (anchor + 1) > 0) {
        const TextRange tail = TextRange::fromBounds(anchor + 1, content.end());
        appendHidden(ctx, tail, text.mid(tail.location, tail.length), runs);
    }

    const markdown::MarkerRanges markers = c.token.markerRanges();
    for (qsizetype j = 0; j < markers.size(); ++j) {
        const TextRange marker = markers[j];
        appendHidden(ctx, marker,
                     j < c.markerTexts.size() ? c.markerTexts[j] : text.mid(marker.location, marker.length), runs);
    }

    // Indentation or other text before the token on its line.
    const qsizetype before = c.token.range.location - c.paraRange.location;
    if (before >= 1) appendHidden(ctx, {c.paraRange.location, before}, text.mid(c.paraRange.location, before), runs);
}

}  // namespace editor
