/*
 * Turns formula tokens into styled runs laid over the unchanged text, which is never edited here.
 * Both passes walk the tokens in scope, skip those touching code or running past the text, and
 * switch spelling off for the rest. A formula then gets either its muted markers, when the caret
 * is on it or no picture came back, or the picture. Block formulas leave the collapsing to
 * emitCollapsedAttrs, while inline ones do it here: letter spacing stretches the first content
 * character to the picture's width and shrinks the other characters to nothing. Nothing is kept
 * between calls; all input comes from the StylingContext.
 */
#include "editor/LatexStyler.h"

#include "core/Text.h"
#include "editor/CollapsedToken.h"
#include "editor/PixmapImage.h"
#include "markdown/MarkdownAttributes.h"

#include <QHash>

#include <array>

namespace editor {

using markdown::MarkdownToken;
using markdown::MarkdownTokenKind;
using markdown::TextRange;
namespace attrs = markdown::attributes;

namespace {

// Ranges are half-open, so neighbours do not overlap: a token 5..8 beside code 8..12 fails on 8 <
// 8. An empty token has no inside to compare, so merely touching either end of the code counts: an
// empty token at 8 or at 12 overlaps 8..12.
bool latexOverlapsCode(TextRange token, std::span<const MarkdownToken> tokens) {
    for (const MarkdownToken& t : tokens) {
        if (t.kind.kind != MarkdownTokenKind::codeBlock && t.kind.kind != MarkdownTokenKind::inlineCode) continue;
        const TextRange c = t.range;
        if (token.length >= 1 ? (token.location < c.end() && c.location < token.end())
                              : (c.location <= token.location && token.location <= c.end()))
            return true;
    }
    return false;
}

// Without scope bounds the whole document is being styled and the full list comes back; otherwise
// just the slice between the bounds. Either way the caller gets its own copy.
IndexedTokens latexScoped(const StylingContext& ctx, const IndexedTokens& all) {
    if (!ctx.scopeBounds) return all;
    const auto slice = scopedSlice(all, ctx.scopeBounds->lo, ctx.scopeBounds->hi);
    return {slice.begin(), slice.end()};
}

StyledRun latexSpellingRun(TextRange range) {
    QTextCharFormat f;
    f.setProperty(attrs::spellingSuppressed, true);
    return {range, f};
}

// QFont reports a pixel size of -1 when it was set in points; the point size is then used as it
// is, without conversion.
double latexPixelSize(const QFont& font) { return font.pixelSize() > 0 ? double(font.pixelSize()) : font.pointSizeF(); }

// `kern` is the width change wanted for the whole run. Letter spacing applies per character, so it
// is divided by the length: -12 over 4 characters becomes -3 each. The minimum of 1 keeps an empty
// run from dividing by zero.
QTextCharFormat latexHiddenFormat(const StylingContext& ctx, double kern, qsizetype length) {
    QTextCharFormat f;
    f.setForeground(QColor(Qt::transparent));
    f.setFont(ctx.latexMarkerFont(), QTextCharFormat::FontPropertiesAll);
    f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    f.setFontLetterSpacing(kern / double(std::max<qsizetype>(length, 1)));
    return f;
}

}  // namespace

// Levels outside 1 to 6 are clamped before indexing, so 0 gives 2.0 and 9 gives 0.67.
double LatexStyler::headingMultiplier(int level) {
    static constexpr std::array<double, 6> multipliers{2.0, 1.5, 1.17, 1.0, 0.83, 0.67};
    return multipliers[std::size_t(std::clamp(level, 1, 6) - 1)];
}

StyledRuns LatexStyler::styleBlockLatex(const StylingContext& ctx) {
    StyledRuns runs;
    const IndexedTokens tokens = latexScoped(ctx, ctx.blockLatexIndexed());
    const markdown::MarkdownEditorTheme& theme = ctx.config.theme;
    for (const IndexedToken& indexed : tokens) {
        const MarkdownToken& token = indexed.token;
        // Checked against all tokens, not the scoped slice, so code that begins outside the scope
        // still counts. The length test keeps the ranges used below inside the text.
        if (latexOverlapsCode(token.range, ctx.tokens) || token.range.end() > ctx.text.size()) continue;
        const QString content = ctx.text.mid(token.contentRange.location, token.contentRange.length);
        const QString latex = core::text::trimmed(content);
        // Pushed before the cases part, so spelling marks stay away whether the picture or the
        // source ends up showing.
        runs.push_back(latexSpellingRun(token.range));
        const std::optional<TextRange> para = token.standaloneParagraphRange(ctx.text);
        // A formula sharing its paragraph with other text gets no picture and no muted markers,
        // just the spelling run.
        if (!para) continue;
        if (LivePreviewStyler::isCaretActive(token.range, ctx.caret, ctx.text) || latex.isEmpty()) {
            appendSecondaryMarkers(token, runs, theme, ctx.appearance);
            continue;
        }
        const auto result = ctx.config.services.latex->render(latex, latexPixelSize(ctx.baseFont), theme);
        if (!result || result->image.isNull()) {
            appendSecondaryMarkers(token, runs, theme, ctx.appearance);
            continue;
        }
        QTextBlockFormat s;
        s.setTopMargin(ctx.config.blockLatex.paragraphSpacingBefore);
        s.setAlignment(Qt::AlignHCenter);
        const QSizeF size = result->size;
        // The collapsed token carries the untrimmed content, matching the token's range in the
        // text, although the renderer was given the trimmed formula. The baseline offset becomes
        // the top of the picture's bounds.
        emitCollapsedAttrs(CollapsedToken{token,
                                          content,
                                          std::make_shared<const PixmapImage>(result->image, size),
                                          QRectF(0, result->baselineOffset, size.width(), size.height()),
                                          ctx.config.blockLatex.paragraphSpacing,
                                          *para,
                                          size.width(),
                                          size.height(),
                                          QTextCharFormat(),
                                          {QStringLiteral("$$"), QStringLiteral("$$")}},
                           s, ctx, runs);
    }
    return runs;
}

StyledRuns LatexStyler::styleInlineLatex(const StylingContext& ctx) {
    StyledRuns runs;
    const IndexedTokens spans = latexScoped(ctx, ctx.inlineLatexIndexed());
    // Leaves before the tables, quotes and headings are gathered and the marker widths measured.
    if (spans.empty()) return runs;
    std::vector<TextRange> tables;
    for (const IndexedToken& t : latexScoped(ctx, ctx.tableIndexed())) tables.push_back(t.token.range);
    std::vector<TextRange> quotes;
    std::vector<MarkdownToken> headings;
    for (const MarkdownToken& t : ctx.tokens) {
        if (t.kind.kind == MarkdownTokenKind::blockquote) quotes.push_back(t.range);
        // Half-open again: with a scope starting at 20, a heading 10..20 is left out.
        if (t.kind.kind == MarkdownTokenKind::heading &&
            (!ctx.scopeBounds || (t.range.end() > ctx.scopeBounds->lo && t.range.location < ctx.scopeBounds->hi)))
            headings.push_back(t);
    }
    const QFont markerFont = ctx.latexMarkerFont();
    const double dollarMarker = LivePreviewStyler::textWidth(QStringLiteral("$"), markerFont);
    const double dollarBase = LivePreviewStyler::textWidth(QStringLiteral("$"), ctx.baseFont);
    QHash<QString, double> markerWidths;
    // Remembers widths for this call, during which the marker font stays the same, so a string
    // that recurs among the formulas is measured once.
    const auto markerFontWidth = [&](const QString& s) {
        const auto it = markerWidths.constFind(s);
        if (it != markerWidths.cend()) return *it;
        return *markerWidths.insert(s, LivePreviewStyler::textWidth(s, markerFont));
    };

    for (const IndexedToken& indexed : spans) {
        const MarkdownToken& token = indexed.token;
        if (latexOverlapsCode(token.range, ctx.tokens) || token.range.end() > ctx.text.size()) continue;
        const bool inTable = std::any_of(tables.begin(), tables.end(), [&](TextRange t) {
            return t.location <= token.range.location && token.range.end() <= t.end();
        });
        // Leaves before the first run is pushed, so a span wholly inside a table gets nothing from
        // here, not even the spelling run.
        if (inTable) continue;
        runs.push_back(latexSpellingRun(token.range));
        const QString latex = ctx.text.mid(token.contentRange.location, token.contentRange.length);
        double fontSize = latexPixelSize(ctx.baseFont);
        for (const MarkdownToken& h : headings) {
            if (h.range.location <= token.contentRange.location && token.contentRange.location < h.range.end()) {
                const markdown::MarkerRanges markers = h.markerRanges();
                // The length of the heading's first marker serves as its level: length 2 turns a
                // 16 pixel base into 24. A heading without markers counts as level 1. Stopping at
                // the first match keeps multipliers from stacking.
                fontSize *= headingMultiplier(markers.empty() ? 1 : int(markers[0].length));
                break;
            }
        }
        if (LivePreviewStyler::isCaretActive(token.range, ctx.caret, ctx.text)) {
            appendSecondaryMarkers(token, runs, ctx.config.theme, ctx.appearance);
            continue;
        }
        // A copy, so the muted colour reaches this one render and not the next span. Both the
        // light and the dark text colour are replaced, so the result is muted in either
        // appearance.
        markdown::MarkdownEditorTheme theme = ctx.config.theme;
        const bool quoted = std::any_of(quotes.begin(), quotes.end(), [&](TextRange q) {
            return q.location <= token.range.location && token.range.location < q.end();
        });
        if (quoted) theme.latexLightModeText = theme.latexDarkModeText = theme.mutedText;
        const auto result = ctx.config.services.latex->render(latex, fontSize, theme);
        if (!result || result->image.isNull()) {
            appendSecondaryMarkers(token, runs, ctx.config.theme, ctx.appearance);
            continue;
        }
        const TextRange content = token.contentRange;
        if (content.length > 0) {
            const QString first = ctx.text.mid(content.location, 1);
            // The first character carries the picture and makes room for it: for a picture 40 wide
            // and a character 1 wide the spacing is 39, together 40.
            QTextCharFormat anchor = latexHiddenFormat(ctx, result->size.width() - markerFontWidth(first), 1);
            anchor.setProperty(attrs::latexImage,
                               QVariant::fromValue(EditorImageHandle(
                                   std::make_shared<const PixmapImage>(result->image, result->size))));
            anchor.setProperty(attrs::latexBounds,
                               QRectF(0, result->baselineOffset, result->size.width(), result->size.height()));
            runs.push_back({{content.location, 1}, anchor});
            // The remaining characters take their own width back: four characters measuring 4 in
            // all get -1 each and add nothing to the line.
            if (content.length > 1) {
                const QString rest = ctx.text.mid(content.location + 1, content.length - 1);
                runs.push_back({{content.location + 1, content.length - 1},
                                latexHiddenFormat(ctx, -markerFontWidth(rest), content.length - 1)});
            }
        }
        const markdown::MarkerRanges markers = token.markerRanges();
        if (markers.size() >= 1) runs.push_back({markers[0], latexHiddenFormat(ctx, -dollarMarker, markers[0].length)});
        if (markers.size() >= 2) {
            // Unlike the opening marker, this one is given no font, so the width taken back is
            // that of "$" in the base font rather than in the marker font.
            QTextCharFormat closing;
            closing.setForeground(QColor(Qt::transparent));
            closing.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            closing.setFontLetterSpacing(-dollarBase);
            runs.push_back({markers[1], closing});
        }
    }
    return runs;
}

}  // namespace editor
