#include "editor/LivePreviewStyler.h"

#include "core/Regex.h"
#include "editor/UnshapedText.h"
#include "markdown/MarkdownAttributes.h"
#include "markdown/MarkdownLists.h"
#include "meetings/LinkFinder.h"

#include <QFontMetricsF>
#include <QMutex>

#include <array>
#include <cmath>
#include <limits>
#include <map>

namespace editor {

namespace attrs = markdown::attributes;
using markdown::BlockNode;
using markdown::InlineNode;
using markdown::TextRange;

namespace {

// `ranges` sorted and overlapping ones joined, so that a search can bisect.
void makeDisjoint(std::vector<TextRange>& ranges) {
    std::sort(ranges.begin(), ranges.end(), [](TextRange a, TextRange b) { return a.location < b.location; });
    std::vector<TextRange> out;
    for (TextRange r : ranges) {
        if (!out.empty() && r.location < out.back().end())
            out.back() = TextRange::fromBounds(out.back().location, std::max(out.back().end(), r.end()));
        else
            out.push_back(r);
    }
    ranges = std::move(out);
}

// Whether `r` shares a unit with one of `disjoint` (sorted, not overlapping).
bool meetsAny(const std::vector<TextRange>& disjoint, TextRange r) {
    auto it = std::upper_bound(disjoint.begin(), disjoint.end(), r.location,
                               [](qsizetype loc, TextRange c) { return loc < c.end(); });
    return it != disjoint.end() && it->intersects(r);
}

// One pass over the tree, appending runs.
class StylerPass {
public:
    StylerPass(const StylingContext& ctx, StyledRuns& out)
        : ctx_(ctx),
          out_(out),
          hidden_(LivePreviewStyler::hiddenMarkerFormat(ctx.config)),
          extensions_(ctx.config.extensionsByID()) {
        muted_.setForeground(color(ctx.config.theme.mutedText));
    }

    void block(const BlockNode& node);
    void autoLinks(TextRange paragraph);
    void incompleteLinks(TextRange searchRange);

private:
    QColor color(const markdown::ThemeColor& c) const { return c.resolve(ctx_.appearance); }
    bool active(TextRange range) const { return LivePreviewStyler::isCaretActive(range, ctx_.caret, ctx_.text); }
    void add(TextRange range, QTextCharFormat format, std::optional<QTextBlockFormat> block = std::nullopt) {
        if (range.length > 0) out_.push_back({range, std::move(format), std::move(block)});
    }
    // The formats most runs share are built once a pass; copies share them.
    void hide(TextRange range) { add(range, hidden_); }
    void muted(TextRange range, double alpha = 1.0) {
        if (alpha == 1.0) {
            add(range, muted_);
            return;
        }
        QTextCharFormat f;
        QColor c = color(ctx_.config.theme.mutedText);
        c.setAlphaF(float(alpha));
        f.setForeground(c);
        add(range, f);
    }
    // Clear text in the body font that the decoration painter draws over.
    void transparent(TextRange range, int key, const QVariant& value) {
        QTextCharFormat f;
        if (sameUnshaped(range)) f.setFontStyleStrategy(QFont::PreferNoShaping);
        f.setForeground(QColor(Qt::transparent));
        f.setProperty(attrs::spellingSuppressed, true);
        if (key) f.setProperty(key, value);
        add(range, f);
    }
    // Clear characters in the hidden-marker size: they take next to no room.
    QTextCharFormat tinyClear() const {
        QTextCharFormat f;
        f.setFontPointSize(ctx_.config.markers.hiddenMarkerFontSize);
        f.setForeground(QColor(Qt::transparent));
        f.setFontStyleStrategy(QFont::PreferNoShaping);
        f.setProperty(attrs::spellingSuppressed, true);
        return f;
    }
    double tinyWidth(qsizetype from, qsizetype to) const {
        return to > from ? LivePreviewStyler::textWidth(ctx_.text.mid(from, to - from), ctx_.latexMarkerFont()) : 0.0;
    }
    // Struck through in the theme's colour: Qt strikes in the text colour, so
    // a line of another colour is left to the decoration painter.
    void strikeThrough(TextRange range) {
        QTextCharFormat f;
        const QColor line = color(ctx_.config.theme.strikethroughColor);
        f.setFontStrikeOut(line == color(ctx_.config.theme.bodyText));
        f.setProperty(attrs::strikethroughColor, line);
        add(range, f);
    }
    double baseSize() const { return ctx_.baseFont.pixelSize() > 0 ? ctx_.baseFont.pixelSize() : 13; }
    double lineHeight() const {
        const QFontMetricsF m(ctx_.baseFont);
        return std::ceil(m.ascent() + m.descent() + m.leading());
    }
    QFont codeFont(double size) const {
        return LivePreviewStyler::fontWithPixelSize(ctx_.config.services.syntaxHighlighter->codeFont(size), size);
    }
    QColor codeBackground() const { return ctx_.config.services.syntaxHighlighter->backgroundColor(); }

    void inlines(const markdown::InlineChildren& nodes, bool forceReveal);
    void inlineNode(const InlineNode& node, bool forceReveal);
    void markers(std::span<const TextRange> ranges, bool shown, double shownAlpha = 1.0) {
        for (const TextRange& r : ranges) {
            if (shown)
                muted(r, shownAlpha);
            else
                hide(r);
        }
    }
    void heading(const markdown::HeadingNode& h);
    void blockquote(const markdown::BlockquoteNode& q);
    void list(const markdown::ListNode& l);
    void codeBlock(TextRange range);
    // A fenced block's fences and the language its opening fence names.
    struct CodeFences {
        std::optional<TextRange> open;   // the whole first line
        std::optional<TextRange> close;  // the fence characters the last line starts with
        std::optional<QString> language;
    };
    CodeFences codeFences(const std::vector<TextRange>& lines) const;
    void highlightCode(const std::vector<TextRange>& lines, const CodeFences& fences);
    void thematicBreak(TextRange range);

    // Each line of `range` without its terminator.
    std::vector<TextRange> lines(TextRange range) const {
        std::vector<TextRange> out;
        qsizetype start = range.location;
        while (start < range.end()) {
            qsizetype nl = ctx_.text.indexOf(QLatin1Char('\n'), start);
            if (nl < 0 || nl >= range.end()) nl = range.end();
            out.push_back(TextRange::fromBounds(start, nl));
            start = nl + 1;
        }
        return out;
    }

    const StylingContext& ctx_;
    StyledRuns& out_;
    QTextCharFormat hidden_;
    QTextCharFormat muted_;
    QHash<QString, std::shared_ptr<const markdown::MarkdownExtension>> extensions_;
    // Widths in the body font by text, for this pass: list markers repeat.
    QHash<QString, double> bodyWidths_;
    // List looks, built once a pass and shared by every item that has them.
    std::array<QTextCharFormat, 2> checkboxFormats_;                   // open, done
    QHash<int, QTextCharFormat> bulletFormats_;                        // by level and marker
    std::map<std::pair<double, double>, QTextBlockFormat> itemLooks_;  // by first line and text offset
    // Inline looks, built at their first use in a pass: equal runs that share
    // one format are told equal by a pointer check wherever they are compared.
    QTextCharFormat inlineCode_;
    std::array<QTextCharFormat, 3> emphasis_;  // by kind

    // Whether `range`'s text looks the same unshaped in the body font (see
    // `UnshapedText`); asked once a pass per text, as markers repeat.
    bool sameUnshaped(TextRange range) {
        const QString key = ctx_.text.mid(range.location, range.length);
        auto it = sameUnshaped_.find(key);
        if (it == sameUnshaped_.end()) it = sameUnshaped_.insert(key, UnshapedText::looksTheSame(key, ctx_.baseFont));
        return *it;
    }
    QHash<QString, bool> sameUnshaped_;

    double bodyWidth(QStringView text) {
        const QString key = text.toString();
        auto it = bodyWidths_.find(key);
        if (it == bodyWidths_.end()) it = bodyWidths_.insert(key, LivePreviewStyler::textWidth(key, ctx_.baseFont));
        return *it;
    }

    // The look an extension gives its content. Qt strikes out in the text
    // colour, so a line of another colour is left to the decoration painter.
    void extensionContent(const QString& id, TextRange content) {
        auto look = extensionLooks_.find(id);
        if (look == extensionLooks_.end()) {
            const auto ext = extensions_.value(id);
            if (!ext) return;
            QTextCharFormat f = ext->contentAttributes(ctx_.config.theme);
            if (f.fontStrikeOut() && f.hasProperty(attrs::strikethroughColor) &&
                f.colorProperty(attrs::strikethroughColor) != color(ctx_.config.theme.bodyText))
                f.setFontStrikeOut(false);
            look = extensionLooks_.insert(id, f);
        }
        add(content, *look);
    }
    QHash<QString, QTextCharFormat> extensionLooks_;  // by extension, built at first use in a pass

public:
    std::vector<TextRange> codeOrLinkRanges;
    std::vector<TextRange> codeRanges;
    std::vector<TextRange> checkboxRanges;
    // A complete wiki link is no unfinished link: its colour says whether its target exists.
    std::vector<TextRange> wikiLinkRanges;
};

void StylerPass::block(const BlockNode& node) {
    switch (node.kind()) {
    case BlockNode::paragraph: inlines(node.as<markdown::ParagraphNode>()->inlines, false); break;
    case BlockNode::heading: heading(*node.as<markdown::HeadingNode>()); break;
    case BlockNode::blockquote: blockquote(*node.as<markdown::BlockquoteNode>()); break;
    case BlockNode::list: list(*node.as<markdown::ListNode>()); break;
    case BlockNode::codeBlock: codeBlock(node.range()); break;
    case BlockNode::thematicBreak: thematicBreak(node.range()); break;
    case BlockNode::ext: inlines(node.as<markdown::ExtensionBlockNode>()->inlines, false); break;
    default: break;
    }
}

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

void StylerPass::inlines(const markdown::InlineChildren& nodes, bool forceReveal) {
    for (const InlineNode& n : nodes) inlineNode(n, forceReveal);
}

void StylerPass::inlineNode(const InlineNode& node, bool forceReveal) {
    const bool shown = forceReveal || active(node.range());
    const markdown::LinkStyle& linkStyle = ctx_.config.link;
    switch (node.kind()) {
    case InlineNode::code: {
        const auto* c = node.as<markdown::InlineCode>();
        if (!inlineCode_.hasProperty(attrs::spellingSuppressed)) {
            const double size = std::round(baseSize() * ctx_.config.inlineCode.fontSizeScale);
            inlineCode_.setFont(codeFont(size), QTextCharFormat::FontPropertiesAll);
            inlineCode_.setProperty(QTextFormat::FontPixelSize, int(size));
            inlineCode_.setProperty(attrs::spellingSuppressed, true);
        }
        add(c->range, inlineCode_);
        const TextRange open = TextRange::fromBounds(c->range.location, c->content.location);
        const TextRange close = TextRange::fromBounds(c->content.end(), c->range.end());
        const std::array<TextRange, 2> ms{open, close};
        markers(ms, shown, ctx_.config.markers.inlineCodeMarkerAlpha);
        codeOrLinkRanges.push_back(c->range);
        codeRanges.push_back(c->range);
        break;
    }
    case InlineNode::emphasis: {
        const auto* e = node.as<markdown::InlineEmphasis>();
        QTextCharFormat& f = emphasis_[std::size_t(e->kind)];
        if (f.isEmpty()) {
            if (e->kind != markdown::EmphasisKind::bold) f.setFontItalic(true);
            if (e->kind != markdown::EmphasisKind::italic) f.setFontWeight(QFont::Bold);
        }
        add(e->range, f);
        const auto ms = e->markers();
        markers(ms, shown);
        inlines(e->children, shown);
        break;
    }
    case InlineNode::link: {
        const auto* l = node.as<markdown::InlineLink>();
        QString href = ctx_.text.mid(l->url.location, l->url.length).trimmed();
        // "[text]()" is unfinished: no address to go to.
        if (!href.isEmpty()) {
            if (!href.contains(QLatin1String("://"))) href.prepend(QLatin1String("https://"));
            QTextCharFormat f;
            QColor c = color(ctx_.config.theme.link);
            if (shown) c.setAlphaF(float(linkStyle.activeLinkAlpha));
            f.setForeground(c);
            f.setFontUnderline(true);
            f.setAnchor(true);
            f.setAnchorHref(href);
            add(l->textRange, f);
        }
        const auto ms = l->markers();
        markers(ms, shown);
        if (!shown) {
            // The parenthesised address shrinks and turns clear, without kerning.
            QTextCharFormat u;
            u.setFontPointSize(ctx_.config.markers.hiddenMarkerFontSize);
            u.setForeground(QColor(Qt::transparent));
            u.setFontStyleStrategy(QFont::PreferNoShaping);
            add(TextRange::fromBounds(ms[2].location, ms[3].end()), u);
        } else {
            muted(l->url);
        }
        inlines(l->children, shown);
        codeOrLinkRanges.push_back(l->range);
        break;
    }
    case InlineNode::image: {
        const auto ms = node.as<markdown::InlineImage>()->markers();
        markers(ms, shown);
        break;
    }
    case InlineNode::wikiLink: {
        const auto* w = node.as<markdown::InlineWikiLink>();
        // The name carries the identifier the host keeps beside the text, so
        // that it moves with the name through edits until the storage form is
        // written again. A bar typed into the name is part of the name.
        std::optional<QString> id = ctx_.wikiLinkIDProvider ? ctx_.wikiLinkIDProvider(w->range) : std::nullopt;
        if (id && id->isEmpty()) id.reset();
        QTextCharFormat f;
        if (id) f.setProperty(attrs::wikiLinkID, *id);
        if (!shown) {
            // Away from the caret the resolver decides: a live link, or the
            // disabled colour for a target that does not exist.
            const QString name = ctx_.text.mid(w->name.location, w->name.length);
            const std::optional<markdown::WikiLinkResolution> resolution =
                ctx_.config.services.wikiLinks ? ctx_.config.services.wikiLinks->resolve(id.value_or(name), w->name)
                                               : std::nullopt;
            if (resolution && resolution->exists) {
                f.setForeground(color(ctx_.config.theme.link));
                f.setAnchor(true);
                f.setAnchorHref(id ? *id : !resolution->id.isEmpty() ? resolution->id : name);
            } else {
                f.setForeground(color(ctx_.config.theme.disabledText));
            }
        }
        add(w->name, f);
        const auto ms = w->markers();
        markers(ms, shown);
        codeOrLinkRanges.push_back(w->range);
        wikiLinkRanges.push_back(w->range);
        break;
    }
    case InlineNode::imageEmbed: {
        const auto ms = node.as<markdown::InlineImageEmbed>()->markers();
        markers(ms, shown);
        break;
    }
    case InlineNode::escape: {
        const TextRange m = node.as<markdown::InlineEscape>()->marker;
        markers(std::span(&m, 1), shown);
        break;
    }
    case InlineNode::ext: {
        const auto* x = node.as<markdown::ExtensionInlineNode>();
        extensionContent(x->extensionID, x->contentRange);
        const auto ms = x->markers();
        markers(ms, shown);
        inlines(x->children, shown);
        break;
    }
    default: break;
    }
}

void StylerPass::autoLinks(TextRange paragraph) {
    // Every link the finder knows (a scheme's "://", a "www." host, a
    // provider's host/path) holds a "/" or "www.": most paragraphs hold
    // neither and are not searched.
    const QStringView view = QStringView(ctx_.text).mid(paragraph.location, paragraph.length);
    if (!view.contains(QLatin1Char('/')) && !view.contains(u"www.", Qt::CaseInsensitive)) return;
    const QString slice = view.toString();
    for (const meetings::LinkFinder::Link& link : meetings::LinkFinder::find(slice)) {
        const TextRange r{paragraph.location + link.start, link.length};
        if (meetsAny(codeOrLinkRanges, r)) continue;
        QTextCharFormat f;
        f.setForeground(color(ctx_.config.theme.link));
        f.setFontUnderline(true);
        f.setAnchor(true);
        f.setAnchorHref(link.url.toString());
        add(r, f);
    }
}

// Unfinished link syntax, in this order: empty brackets, an empty wiki link,
// an opening bracket left open to the end, bracketed text with no "(" after
// it, bracketed text with a "(" left open to the end, and bracketed text
// with an empty "()".
const std::array<core::text::Regex, 6>& incompleteLinkPatterns() {
    static const std::array<core::text::Regex, 6> patterns{
        core::text::Regex(u"\\[\\]"),
        core::text::Regex(u"\\[\\[\\]\\]"),
        core::text::Regex(u"\\[[^\\]\r\n]*$"),
        core::text::Regex(u"\\[[^\\]\r\n]+\\](?!\\()"),
        core::text::Regex(u"\\[[^\\]\r\n]+\\]\\([^)\r\n]*$"),
        core::text::Regex(u"\\[[^\\]\r\n]+\\]\\(\\)"),
    };
    return patterns;
}

void StylerPass::incompleteLinks(TextRange searchRange) {
    const QStringView slice = QStringView(ctx_.text).mid(searchRange.location, searchRange.length);
    // Every pattern starts with a bracket.
    if (!slice.contains(QLatin1Char('['))) return;
    QColor textColor = color(ctx_.config.theme.incompleteLink);
    textColor.setAlphaF(float(ctx_.config.link.incompleteLinkAlpha));
    QTextCharFormat bracket;
    bracket.setForeground(color(ctx_.config.theme.mutedText));
    QTextCharFormat inner;
    inner.setForeground(textColor);
    const auto isBracket = [](QChar c) {
        return c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('(') || c == QLatin1Char(')');
    };
    // The two patterns that end in "$" match only on the range's last line
    // (before a final line feed): none of them crosses a line feed.
    const qsizetype lastLine = slice.size() < 2 ? 0 : slice.lastIndexOf(QLatin1Char('\n'), slice.size() - 2) + 1;
    const auto& patterns = incompleteLinkPatterns();
    // The texts without which a pattern cannot match, so its search is skipped.
    static const std::array<QStringView, 6> needed{u"[]", u"[[]]", u"[", u"]", u"](", u"]()"};
    for (std::size_t k = 0; k < patterns.size(); ++k) {
        const qsizetype from = k == 2 || k == 4 ? lastLine : 0;
        if (!slice.mid(from).contains(needed[k])) continue;
        for (const core::text::RegexMatch& m : patterns[k].allMatches(slice.mid(from))) {
            const TextRange r{searchRange.location + from + m.whole().start, m.whole().length};
            if (r.length <= 0 || meetsAny(codeRanges, r) || meetsAny(checkboxRanges, r) || meetsAny(wikiLinkRanges, r))
                continue;
            // Runs of one class: brackets muted, the text between in the incomplete-link colour.
            qsizetype start = r.location;
            for (qsizetype i = r.location + 1; i <= r.end(); ++i) {
                if (i < r.end() && isBracket(ctx_.text.at(i)) == isBracket(ctx_.text.at(start))) continue;
                add(TextRange::fromBounds(start, i), isBracket(ctx_.text.at(start)) ? bracket : inner);
                start = i;
            }
        }
    }
}

// Whether a block meets one of the scope's ranges: shares a unit with it, or
// holds it when it is empty. Two binary searches per block instead of a look
// at every range, which a Replace All's thousand ranges would make slow.
class StylingScope {
public:
    explicit StylingScope(const std::optional<std::vector<TextRange>>& scope) : all_(!scope) {
        if (!scope) return;
        std::vector<TextRange> ranges = *scope;
        std::sort(ranges.begin(), ranges.end(), [](TextRange a, TextRange b) { return a.location < b.location; });
        starts_.reserve(ranges.size());
        furthestEnd_.reserve(ranges.size());
        furthestEmpty_.reserve(ranges.size());
        qsizetype end = std::numeric_limits<qsizetype>::min(), empty = end;
        for (TextRange r : ranges) {
            if (r.length > 0) end = std::max(end, r.end());
            if (r.length == 0) empty = std::max(empty, r.location);
            starts_.push_back(r.location);
            furthestEnd_.push_back(end);
            furthestEmpty_.push_back(empty);
        }
    }

    bool meets(TextRange r) const {
        if (all_) return true;
        // Of the ranges starting before the block's end, one ending after its start.
        const auto before = std::lower_bound(starts_.begin(), starts_.end(), r.end());
        if (r.length > 0 && before != starts_.begin() &&
            furthestEnd_[std::size_t(before - starts_.begin()) - 1] > r.location)
            return true;
        // Of the empty ones starting at or before its end, one at or after its start.
        const auto atOrBefore = std::upper_bound(starts_.begin(), starts_.end(), r.end());
        return atOrBefore != starts_.begin() &&
               furthestEmpty_[std::size_t(atOrBefore - starts_.begin()) - 1] >= r.location;
    }

private:
    bool all_;
    std::vector<qsizetype> starts_;         // the ranges' starts, ascending
    std::vector<qsizetype> furthestEnd_;    // the furthest end of a non-empty range up to each
    std::vector<qsizetype> furthestEmpty_;  // the furthest empty range up to each
};

}  // namespace

StyledRuns LivePreviewStyler::style(const std::vector<BlockNode>& blocks, const StylingContext& ctx,
                                    const std::optional<std::vector<TextRange>>& scope) {
    // About a run per six characters styled (markers, emphasis, links): a
    // list that grows copies every run it holds.
    qsizetype styled = ctx.text.size();
    if (scope) {
        styled = 0;
        for (const TextRange& r : *scope) styled += r.length;
        styled = std::min(styled, ctx.text.size());
    }
    StyledRuns out;
    out.reserve(std::size_t(styled / 6 + 16));
    StylerPass pass(ctx, out);
    std::vector<TextRange> linkable;
    const StylingScope inScope(scope);
    for (const BlockNode& b : blocks) {
        if (!inScope.meets(b.range())) continue;
        pass.block(b);
        const auto k = b.kind();
        if (k == BlockNode::paragraph || k == BlockNode::heading || k == BlockNode::list || k == BlockNode::blockquote)
            linkable.push_back(b.range());
    }
    makeDisjoint(pass.codeOrLinkRanges);
    makeDisjoint(pass.codeRanges);
    makeDisjoint(pass.checkboxRanges);
    makeDisjoint(pass.wikiLinkRanges);
    for (TextRange r : linkable) pass.autoLinks(r);
    if (ctx.text.contains(QLatin1Char('['))) {
        if (scope) {
            for (TextRange r : *scope) pass.incompleteLinks(r);
        } else {
            pass.incompleteLinks({0, ctx.text.size()});
        }
    }
    return out;
}

namespace {

// A list line: its marker (group 2 the digits of an ordered one), an
// optional task box and the blanks after it.
const core::text::Regex& seedListLine() {
    static const core::text::Regex regex(u"^\\s*((?:(\\d+)[.)]|[-\u2022*+])(?:\\s+\\[[ xX]\\])?\\s+)");
    return regex;
}

bool isBlankText(QStringView s) {
    for (QChar c : s)
        if (!c.isSpace()) return false;
    return true;
}

// Counters from `counters` at and deeper than `indent` removed.
void dropFrom(std::map<qsizetype, qsizetype>& counters, qsizetype indent) {
    counters.erase(counters.lower_bound(indent), counters.end());
}
void dropDeeper(std::map<qsizetype, qsizetype>& counters, qsizetype indent) {
    counters.erase(counters.upper_bound(indent), counters.end());
}

}  // namespace

std::map<qsizetype, qsizetype> LivePreviewStyler::seedOrderedCounters(qsizetype position, const QString& text) {
    std::map<qsizetype, qsizetype> counters;
    if (position < 1 || position > text.size()) return counters;
    struct Seen {
        qsizetype indent;
        std::optional<qsizetype> number;
    };
    std::vector<Seen> seen;
    // From the line holding `position` upwards, while lines are list lines
    // (blank ones skipped).
    qsizetype lineStart = text.lastIndexOf(QLatin1Char('\n'), position - 1) + 1;
    while (lineStart > 0) {
        const qsizetype previousStart = lineStart >= 2 ? text.lastIndexOf(QLatin1Char('\n'), lineStart - 2) + 1 : 0;
        const QStringView line = QStringView(text).mid(previousStart, lineStart - previousStart);
        lineStart = previousStart;
        if (isBlankText(line)) continue;
        const std::optional<core::text::RegexMatch> match = seedListLine().match(line);
        if (!match) break;
        qsizetype indent = 0;
        while (indent < line.size() && line.at(indent).isSpace() && line.at(indent) != QLatin1Char('\n')) ++indent;
        std::optional<qsizetype> number;
        if (match->group(2).matched()) {
            bool ok = false;
            const qlonglong n = match->text(line, 2).toLongLong(&ok);
            if (ok) number = qsizetype(n);
        }
        seen.push_back({indent, number});
    }
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
        if (!it->number) {
            dropFrom(counters, it->indent);
            continue;
        }
        const auto at = counters.find(it->indent);
        counters[it->indent] = (at != counters.end() ? at->second : *it->number) + 1;
        dropDeeper(counters, it->indent);
    }
    return counters;
}

QHash<qsizetype, qsizetype> LivePreviewStyler::computeOrderedDisplayNumbers(const std::vector<BlockNode>& blocks,
                                                                            const QString& text) {
    QHash<qsizetype, qsizetype> out;
    std::map<qsizetype, qsizetype> counters;  // the next number to show, by indent
    bool needsSeed = true;
    qsizetype previousEnd = 0;
    bool firstBlock = true;
    for (const BlockNode& b : blocks) {
        const TextRange range = b.range();
        // Text between the last block and this one ends every run.
        if (!firstBlock && previousEnd < range.location &&
            !isBlankText(QStringView(text).mid(previousEnd, range.location - previousEnd))) {
            counters.clear();
            needsSeed = true;
        }
        firstBlock = false;
        const auto* list = b.as<markdown::ListNode>();
        if (!list) {
            const auto* paragraph = b.as<markdown::ParagraphNode>();
            if (b.kind() != BlockNode::blank && !(paragraph && paragraph->inlines.empty())) {
                counters.clear();
                needsSeed = false;
            }
            previousEnd = range.end();
            continue;
        }
        qsizetype d = range.location;
        for (const markdown::ListItem& item : list->items) {
            const bool numbered = item.ordered && item.number.has_value();
            bool assign = false;
            if (d < item.range.location) {
                // Something lies between this item and the one before.
                if (numbered) {
                    counters = seedOrderedCounters(item.marker.location, text);
                    assign = true;
                } else {
                    counters.clear();
                    needsSeed = true;
                }
            } else if (numbered) {
                if (needsSeed) counters = seedOrderedCounters(item.marker.location, text);
                assign = true;
            }
            if (assign) {
                const auto at = counters.find(item.indent);
                const qsizetype n = at != counters.end() ? at->second : *item.number;
                out.insert(item.marker.location, n);
                counters[item.indent] = n + 1;
                needsSeed = false;
                dropDeeper(counters, item.indent);
            } else {
                dropFrom(counters, item.indent);
            }
            d = item.range.end();
        }
        previousEnd = std::min(d, range.end());
    }
    return out;
}

QTextCharFormat LivePreviewStyler::hiddenMarkerFormat(const markdown::MarkdownEditorConfiguration& config) {
    QTextCharFormat f;
    const double size = config.markers.hiddenMarkerFontSize;
    f.setFontPointSize(size);
    f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    f.setFontLetterSpacing(-size);
    // Unseen, so shaping them would be wasted: a note's layout spends most
    // of its time shaping, and hidden markers are a large share of its runs.
    f.setFontStyleStrategy(QFont::PreferNoShaping);
    f.setProperty(attrs::spellingSuppressed, true);
    return f;
}

QFont StylingContext::latexMarkerFont() const {
    QFont f = baseFont;
    f.setPointSizeF(config.markers.hiddenMarkerFontSize);
    return f;
}

QFont LivePreviewStyler::fontWithPixelSize(const QFont& font, double pixels) {
    QFont f = font;
    f.setPixelSize(std::max(1, int(std::lround(pixels))));
    return f;
}

double LivePreviewStyler::textWidth(const QString& text, const QFont& font) {
    static QMutex mutex;
    static QHash<QString, double> cache;
    const QString key = font.family() + QChar(0x1f) + QString::number(font.pixelSize()) + QChar(0x1f) +
                        QString::number(font.pointSizeF()) + QChar(0x1f) + text;
    {
        QMutexLocker lock(&mutex);
        if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    }
    const double w = QFontMetricsF(font).horizontalAdvance(text);
    QMutexLocker lock(&mutex);
    if (cache.size() >= 4096) cache.clear();
    cache.insert(key, w);
    return w;
}

}  // namespace editor
