/*
 * Turns the pipe tables of a note into styled runs, either dimmed source or a single drawn
 * picture. One sweep over the table tokens collects the lengths worth looking at, and a second
 * emits the runs. In that second sweep a table goes from source text to parsed meta, to a cached
 * or fresh picture, to a collapsed token. TableCaches holds the parsed tables and pictures, so a
 * restyle with unchanged inputs can reuse them.
 */
#include "editor/TableStyler.h"

#include "editor/CollapsedToken.h"
#include "editor/TableCaches.h"
#include "editor/TableImage.h"
#include "markdown/ExtensionRegistry.h"
#include "markdown/MarkdownAttributes.h"

#include <QFontMetricsF>
#include <QHash>

#include <cmath>
#include <set>

namespace editor {

using markdown::TextRange;
namespace attrs = markdown::attributes;

double TableStyler::containerWidth(const StylingContext& ctx) {
    return TableCaches::effectiveContainerWidth(ctx.textColumnWidth, ctx.viewWidth, ctx.horizontalInset);
}

StyledRuns TableStyler::styleTables(const StylingContext& ctx) {
    StyledRuns runs;
    const IndexedTokens tables = ctx.tableIndexed();
    if (tables.empty()) return runs;
    const QString& text = ctx.text;
    const auto inScope = [&](const markdown::MarkdownToken& t) {
        return !ctx.scopeBounds || (t.range.location < ctx.scopeBounds->hi && t.range.end() > ctx.scopeBounds->lo);
    };
    const auto isActive = [&](const markdown::MarkdownToken& t) {
        return LivePreviewStyler::isCaretActive(t.range, ctx.caret, ctx.text);
    };
    // Equal tables have equal lengths, so skipping the other lengths spares parsing and hashing
    // without losing a twin that must be counted.
    std::set<qsizetype> lengths;
    for (const IndexedToken& t : tables)
        if (!isActive(t.token) && inScope(t.token)) lengths.insert(t.token.range.length);

    const markdown::MarkdownEditorTheme& theme = ctx.config.theme;
    const QColor body = theme.bodyText.resolve(ctx.appearance);
    const QColor muted = theme.mutedText.resolve(ctx.appearance);
    const QColor codeBackground = ctx.config.services.syntaxHighlighter->backgroundColor();
    const double width = containerWidth(ctx);
    const QFontMetricsF metrics(ctx.baseFont);
    const double baseLineHeight = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
    QString themeKey;
    QString extensionFingerprint;
    QHash<std::size_t, qsizetype> occurrences;

    for (const IndexedToken& indexed : tables) {
        const markdown::MarkdownToken& token = indexed.token;
        const bool active = isActive(token);
        if (!active && !lengths.contains(token.range.length)) continue;
        if (token.range.location < 0 || token.range.end() > text.size()) continue;
        QTextCharFormat spelling;
        spelling.setProperty(attrs::spellingSuppressed, true);
        runs.push_back({token.range, spelling});

        const QString source = text.mid(token.range.location, token.range.length);
        const TableMeta meta = TableCaches::tableMeta(source);
        if (!meta.parsed) continue;
        const qsizetype occurrence = occurrences.value(meta.hash, 0);
        // Counted before the scope check below: if the first of two equal tables lies outside the
        // scope, the second still gets occurrence 1.
        occurrences[meta.hash] = occurrence + 1;

        if (active) {
            QTextCharFormat plain;
            plain.setForeground(body);
            plain.setFont(ctx.baseFont, QTextCharFormat::FontPropertiesAll);
            runs.push_back({token.range, plain});
            QTextCharFormat pipe;
            pipe.setForeground(muted);
            // Goes by characters, not cells, so a pipe inside a cell's code is dimmed too.
            for (qsizetype i = token.range.location; i < token.range.end(); ++i)
                if (text[i] == u'|') runs.push_back({{i, 1}, pipe});
            continue;
        }
        if (!inScope(token)) continue;

        // Built at the first table to be drawn, then kept for the rest of the pass; the empty
        // theme key marks both strings as not yet made.
        if (themeKey.isEmpty()) {
            themeKey =
                TableCaches::themeKey(ctx.baseFont, ctx.appearance, theme, codeBackground, *ctx.config.services.latex);
            extensionFingerprint = markdown::ExtensionRegistry::make(ctx.config.extensions)->fingerprint();
        }
        // Width is part of the key, so a resized column gets a new picture. The occurrence is not,
        // so equal tables share one.
        const QString key = TableCaches::imageKey(themeKey, extensionFingerprint, width, source);
        EditorImageHandle image = TableCaches::cachedImage(key);
        if (!image) {
            const auto rendered =
                TableImage::render(*meta.parsed, {ctx.baseFont, theme, codeBackground, *ctx.config.services.latex,
                                                  ctx.appearance, width, ctx.config.extensions});
            TableCaches::storeImage(key, rendered, rendered->cost());
            image = rendered;
        }
        // Unlike the picture key, this takes the occurrence, which tells equal tables apart.
        const std::size_t identity = TableCaches::sourceIdentity(source, occurrence);

        const std::optional<TextRange> paragraph = token.standaloneParagraphRange(text);
        if (!paragraph) continue;
        QTextBlockFormat para;
        para.setAlignment(Qt::AlignLeft);
        para.setTopMargin(std::max(para.topMargin(), baseLineHeight / 2));

        QTextCharFormat extra;
        extra.setProperty(attrs::scrollableBlockFullRange, QVariant::fromValue(*paragraph));
        const QSizeF size = image->size();
        CollapsedToken collapsed{
            token,        source,        image, QRectF(QPointF(0, 0), size), baseLineHeight / 2, *paragraph,
            size.width(), size.height(), extra};
        // The half pixel absorbs rounding: in a 500 pixel column a table 500.4 wide stays a plain
        // picture, one 501 wide becomes a strip.
        if (ctx.wideTableStrips && size.width() > width + 0.5) {
            extra.setProperty(attrs::scrollableBlockNaturalWidth, size.width());
            // Identities are hashes; the text view keys its strips by them.
            extra.setProperty(attrs::scrollableBlockSourceID, qint64(identity));
            extra.setProperty(attrs::scrollableBlockTotalHeight, size.height() + 14);
            // The token copied the attributes when it was built, so the strip's additions must be
            // assigned again.
            collapsed.extraAnchorAttrs = extra;
            // A table 800 wide in a 500 column advances the line by 500 only; its full width
            // travels in the attributes.
            collapsed.advanceWidth = width;
            collapsed.neededLineHeight = size.height() + 14;
        }
        emitCollapsedAttrs(collapsed, para, ctx, runs);
    }
    return runs;
}

}  // namespace editor
