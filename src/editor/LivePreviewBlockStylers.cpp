// The live preview's block stylers: headings, quotes, lists, code blocks
// and rules.
#include "editor/LivePreviewStylerPass.h"
#include "markdown/MarkdownLists.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace editor::livepreview {

void StylerPass::heading(const markdown::HeadingNode& h) {
    const double size = std::round(baseSize() * ctx_.config.headings.fontMultiplierFor(int(h.level)));
    QTextCharFormat f;
    f.setProperty(QTextFormat::FontPixelSize, int(size));
    f.setFontWeight(QFont::Bold);
    QFont headingFont = LivePreviewStyler::fontWithPixelSize(ctx_.baseFont, size);
    headingFont.setBold(true);
    const QFontMetricsF m(headingFont);
    QTextBlockFormat b;
    b.setTopMargin(size * ctx_.config.headings.topSpacingEmFor(int(h.level)));
    b.setLineHeight(std::ceil(m.ascent() + m.descent() + m.leading()) + 1.0, QTextBlockFormat::FixedHeight);
    add(h.range, f, b);
    const bool shown = active(h.range);
    for (const TextRange& m : h.markers) {
        if (shown) {
            QTextCharFormat mf;
            mf.setForeground(color(ctx_.config.theme.headingMarker));
            add(m, mf);
        } else {
            hide(m);
        }
    }
    inlines(h.inlines, false);
}

void StylerPass::blockquote(const markdown::BlockquoteNode& q) {
    const std::vector<TextRange> ls = lines(q.range);
    const markdown::BlockquoteStyle& style = ctx_.config.blockquote;
    for (std::size_t n = 0; n < ls.size(); ++n) {
        const TextRange line = ls[n];
        // Up to three blanks, then the ">" run, each ">" with one blank after it.
        qsizetype i = line.location;
        while (i < line.end() && i - line.location < 3 &&
               (ctx_.text.at(i) == QLatin1Char(' ') || ctx_.text.at(i) == QLatin1Char('\t')))
            ++i;
        const qsizetype markersStart = i;
        int depth = 0;
        while (i < line.end() && ctx_.text.at(i) == QLatin1Char('>')) {
            ++depth;
            ++i;
            if (i < line.end() && (ctx_.text.at(i) == QLatin1Char(' ') || ctx_.text.at(i) == QLatin1Char('\t'))) ++i;
        }
        // A line without ">" is a lazy continuation and keeps the plain look.
        if (depth == 0) continue;
        const double indent = style.alignsToListContentColumn
                                  ? ctx_.config.lists.firstLineIndent.value_or(ctx_.config.lists.indentPerLevel) +
                                        LivePreviewStyler::textWidth(QStringLiteral("- "), ctx_.baseFont) +
                                        ctx_.config.lists.markerContentGap + (depth - 1) * 18.0
                                  : depth * 18.0 + 9;
        QTextBlockFormat b;
        b.setLeftMargin(indent);
        b.setTopMargin(0);
        b.setLineHeight(lineHeight() + style.extraLineHeight, QTextBlockFormat::FixedHeight);
        // Lines of one quote sit together; the last keeps the space before the next block.
        if (n + 1 < ls.size()) b.setBottomMargin(0);
        add(line, QTextCharFormat(), b);
        const TextRange content = TextRange::fromBounds(i, line.end());
        if (content.length > 0) muted(content);
        const TextRange markers = TextRange::fromBounds(markersStart, i);
        if (active(line)) {
            muted(markers);
        } else {
            QTextCharFormat hiddenMarkers;
            hiddenMarkers.setForeground(QColor(Qt::transparent));
            hiddenMarkers.setFontPointSize(ctx_.config.markers.hiddenMarkerFontSize);
            hiddenMarkers.setFontStyleStrategy(QFont::PreferNoShaping);
            add(markers, hiddenMarkers);
        }
        QTextCharFormat level;
        level.setProperty(attrs::blockquoteLevel, depth);
        add(line, level);
    }
    inlines(q.inlines, false);
}

void StylerPass::list(const markdown::ListNode& l) {
    const markdown::ListStyle& style = ctx_.config.lists;
    if (!style.helpersEnabled) {
        for (const markdown::ListItem& item : l.items) inlines(item.inlines, false);
        return;
    }
    const double gap = style.markerContentGap;
    // The content column of a bullet: "- " and the gap.
    const double column = bodyWidth(u"- ") + gap;
    const QString& text = ctx_.text;
    const auto width = [&](qsizetype from, qsizetype to) {
        return to > from ? bodyWidth(QStringView(text).mid(from, to - from)) : 0.0;
    };
    for (const markdown::ListItem& item : l.items) {
        const TextRange r = item.range;
        qsizetype trimmedEnd = r.end();
        while (trimmedEnd > r.location &&
               (text.at(trimmedEnd - 1) == QLatin1Char('\n') || text.at(trimmedEnd - 1) == QLatin1Char('\r')))
            --trimmedEnd;
        const TextRange m = item.marker;
        const qsizetype markerEnd = m.end();
        const qsizetype contentStart = item.contentRange.location;
        const std::optional<TextRange>& box = item.checkbox;
        const int level = markdown::MarkdownLists::indentLevel(QStringView(text).mid(r.location, item.indent));
        hide(TextRange{r.location, item.indent});

        // A task shows its source while the caret is on its marker or box.
        const bool taskActive = box && ctx_.caret >= m.location && ctx_.caret <= box->end();
        const qsizetype contentPoint = box && !taskActive ? box->location : contentStart;
        // An ordered item shows its place in the run, unless it is a task.
        std::optional<QString> renumbered;
        const QString markerText = text.mid(m.location, m.length);
        if (item.ordered && !box && item.number) {
            const auto shown = ctx_.orderedDisplayNumbers.constFind(m.location);
            if (shown != ctx_.orderedDisplayNumbers.cend() && *shown != *item.number)
                renumbered = QString::number(*shown) + (m.length > 0 ? text.at(markerEnd - 1) : QChar(u'.'));
        }
        const double renumberedDelta = renumbered ? bodyWidth(*renumbered) - bodyWidth(markerText) : 0;

        // The kern widens (or narrows) the one blank after the marker so the
        // text starts at its column; `offset` is where the text starts from
        // the item's first line, where wrapped lines start too.
        double kern = 0, offset = 0;
        if (gap <= 0) {
            offset = width(m.location, contentPoint) + renumberedDelta;
        } else if (item.ordered) {
            const double markerWidth = renumbered ? bodyWidth(*renumbered) : bodyWidth(markerText);
            const double blanks = width(markerEnd, contentStart);
            // At the bullets' column, but never closer than 2 after the number.
            kern = std::max(column - markerWidth - blanks, 2 - blanks);
            offset = kern + width(m.location, contentPoint) + renumberedDelta;
        } else if (box) {
            kern = column - width(m.location, box->location) - tinyWidth(box->location, contentStart);
            offset = taskActive ? kern + width(m.location, contentStart) : column;
        } else {
            kern = column - width(m.location, contentStart);
            offset = column;
        }

        const double first = style.firstLineIndent.value_or(style.indentPerLevel) + style.indentPerLevel * level;
        // Items of one level and offset share one paragraph look.
        auto look = itemLooks_.find({first, offset});
        if (look == itemLooks_.end()) {
            QTextBlockFormat b;
            b.setLeftMargin(first + offset);
            b.setTextIndent(-offset);
            b.setLineHeight(lineHeight() + style.extraLineHeight, QTextBlockFormat::FixedHeight);
            b.setTopMargin(0);
            b.setBottomMargin(std::ceil(lineHeight() * ctx_.config.paragraph.spacingFactor));
            look = itemLooks_.emplace(std::pair{first, offset}, b).first;
        }
        add(TextRange::fromBounds(r.location, trimmedEnd), QTextCharFormat(), look->second);
        if (std::abs(kern) > 0.01 && markerEnd < trimmedEnd &&
            (text.at(markerEnd) == QLatin1Char(' ') || text.at(markerEnd) == QLatin1Char('\t'))) {
            QTextCharFormat k;
            k.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            k.setFontLetterSpacing(kern);
            add(TextRange{markerEnd, 1}, k);
        }

        if (box) {
            checkboxRanges.push_back(*box);
            if (!taskActive) {
                // The marker and box turn clear (the box tiny); the painter
                // draws a box left of the text. A done task is struck through.
                transparent(m, 0, {});
                if (box->location > markerEnd) transparent(TextRange::fromBounds(markerEnd, box->location), 0, {});
                QTextCharFormat& boxLook = checkboxFormats_[item.checked ? 1 : 0];
                if (!boxLook.hasProperty(attrs::taskCheckbox)) {
                    boxLook = tinyClear();
                    boxLook.setProperty(attrs::taskCheckbox, item.checked);
                }
                add(*box, boxLook);
                if (contentStart > box->end()) add(TextRange::fromBounds(box->end(), contentStart), tinyClear());
                if (item.checked && box->end() < r.end()) strikeThrough(TextRange::fromBounds(box->end(), r.end()));
            }
        } else if (item.ordered) {
            if (renumbered) {
                // The typed number, tiny and clear, as wide as the one drawn over it.
                QTextCharFormat f = tinyClear();
                f.setProperty(attrs::orderedMarker, *renumbered);
                const double delta = bodyWidth(*renumbered) - tinyWidth(m.location, markerEnd);
                if (std::abs(delta) > 0.01) {
                    f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
                    f.setFontLetterSpacing(delta / double(std::max<qsizetype>(m.length, 1)));
                }
                add(m, f);
            }
        } else if (!(ctx_.caret >= m.location && ctx_.caret < contentStart)) {
            // A bullet is drawn where its marker stands, unless the caret is on it.
            const int bulletKey = level * 0x10000 + text.at(m.location).unicode();
            auto bullet = bulletFormats_.find(bulletKey);
            if (bullet == bulletFormats_.end()) {
                QTextCharFormat f;
                if (sameUnshaped(m)) f.setFontStyleStrategy(QFont::PreferNoShaping);
                f.setForeground(QColor(Qt::transparent));
                f.setProperty(attrs::spellingSuppressed, true);
                f.setProperty(attrs::bulletMarker, level);
                bullet = bulletFormats_.insert(bulletKey, f);
            }
            add(m, *bullet);
        }
        inlines(item.inlines, false);
    }
}

void StylerPass::codeBlock(TextRange range) {
    const markdown::CodeBlockStyle& style = ctx_.config.codeBlock;
    const double size = std::round(baseSize() * style.fontSizeScale);
    const QFont font = codeFont(size);
    QTextCharFormat f;
    f.setFont(font, QTextCharFormat::FontPropertiesAll);
    f.setProperty(QTextFormat::FontPixelSize, int(size));
    f.setBackground(codeBackground());
    f.setProperty(attrs::spellingSuppressed, true);
    // Every line of the block: the spacing above and below, a line height
    // fixed at the code font's, and the indent on both sides.
    const QFontMetricsF m(font);
    QTextBlockFormat b;
    b.setLeftMargin(style.horizontalIndent);
    b.setRightMargin(style.horizontalIndent);
    b.setTextIndent(0);
    b.setTopMargin(style.paragraphSpacing);
    b.setBottomMargin(style.paragraphSpacing);
    b.setLineHeight(std::ceil(m.ascent() + m.descent() + m.leading()), QTextBlockFormat::FixedHeight);
    const std::vector<TextRange> ls = lines(range);
    for (const TextRange& line : ls)
        add(TextRange::fromBounds(line.location, std::min(line.end() + 1, range.end())), f, b);
    // The fences turn clear in the code font, keeping their width; muted while the caret is in the block.
    const bool shown = active(range);
    QTextCharFormat fence;
    fence.setFont(font, QTextCharFormat::FontPropertiesAll);
    fence.setProperty(QTextFormat::FontPixelSize, int(size));
    fence.setForeground(shown ? color(ctx_.config.theme.mutedText) : QColor(Qt::transparent));
    const CodeFences fences = codeFences(ls);
    if (fences.open) add(*fences.open, fence);
    if (fences.close) add(*fences.close, fence);
    highlightCode(ls, fences);
    codeOrLinkRanges.push_back(range);
    codeRanges.push_back(range);
}

StylerPass::CodeFences StylerPass::codeFences(const std::vector<TextRange>& ls) const {
    CodeFences out;
    if (ls.empty()) return out;
    const QStringView first = QStringView(ctx_.text).mid(ls.front().location, ls.front().length).trimmed();
    if (!first.startsWith(QLatin1String("```")) && !first.startsWith(QLatin1String("~~~"))) return out;
    out.open = ls.front();
    qsizetype i = 0;
    while (i < first.size() && first.at(i) == first.at(0)) ++i;
    const QString info = first.mid(i).trimmed().toString().section(QLatin1Char(' '), 0, 0);
    if (!info.isEmpty()) out.language = info;
    if (ls.size() > 1) {
        // The closing fence: the run of fence characters the last line starts with.
        const TextRange last = ls.back();
        const QStringView t = QStringView(ctx_.text).mid(last.location, last.length);
        qsizetype lead = 0;
        while (lead < t.size() && (t.at(lead) == QLatin1Char(' ') || t.at(lead) == QLatin1Char('\t'))) ++lead;
        if (t.sliced(lead).startsWith(first.first(3))) {
            qsizetype run = lead;
            while (run < t.size() && t.at(run) == first.at(0)) ++run;
            out.close = TextRange{last.location, run};
        }
    }
    return out;
}

void StylerPass::highlightCode(const std::vector<TextRange>& ls, const CodeFences& fences) {
    // From the line after the opening fence to the start of the closing
    // fence's line (the last line break included), in the fence's language.
    if (ls.empty()) return;
    const qsizetype from = fences.open ? std::min(fences.open->end() + 1, ls.back().end()) : ls.front().location;
    const qsizetype to = fences.close ? ls.back().location : ls.back().end();
    if (to <= from) return;
    const TextRange content = TextRange::fromBounds(from, to);
    const auto ranges = ctx_.config.services.syntaxHighlighter->highlight(
        ctx_.text.mid(content.location, content.length), fences.language);
    if (!ranges) return;
    for (const QTextLayout::FormatRange& r : *ranges)
        if (r.start >= 0 && r.start + r.length <= content.length)
            add(TextRange{content.location + r.start, r.length}, r.format);
}

void StylerPass::thematicBreak(TextRange range) {
    TextRange line = range;
    while (line.length > 0 &&
           (ctx_.text.at(line.end() - 1) == QLatin1Char('\n') || ctx_.text.at(line.end() - 1) == QLatin1Char('\r')))
        --line.length;
    if (line.length == 0) return;
    // On the rule (its end included) the source shows as typed.
    if (ctx_.caret >= line.location && ctx_.caret <= line.end()) return;
    // Away from it the line is clear, marked for the painter, in a paragraph
    // look of its own: no spacing and no minimum line height.
    QTextBlockFormat plain;
    plain.setTopMargin(0);
    plain.setBottomMargin(0);
    plain.setLineHeight(0, QTextBlockFormat::SingleHeight);
    transparent(line, attrs::thematicBreak, true);
    add(line, QTextCharFormat(), plain);
}

}  // namespace editor::livepreview
