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
    void highlightCode(const std::vector<TextRange>& lines);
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
    std::map<std::pair<double, double>, QTextBlockFormat> itemLooks_;  // by left margin and hanging width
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
    const bool active = LivePreviewStyler::isCaretActive(h.range, ctx_.caret);
    for (const TextRange& m : h.markers) {
        if (active) {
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
        if (LivePreviewStyler::isCaretActive(line, ctx_.caret)) {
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
    const QFontMetricsF metrics(ctx_.baseFont);
    for (const markdown::ListItem& item : l.items) {
        const QStringView whitespace = QStringView(ctx_.text).mid(item.range.location, item.indent);
        const int level = markdown::MarkdownLists::indentLevel(whitespace);
        const double first = style.firstLineIndent.value_or(style.indentPerLevel);
        const double left = first + style.indentPerLevel * level;
        hide(TextRange{item.range.location, item.indent});

        // The marker hangs left of the content column, so wrapped lines and
        // the items of one level line up whatever their markers. A task's
        // box replaces its marker and "[ ]", which shrink to nothing; the
        // painter draws the box left of the content.
        TextRange hanging;
        if (item.checkbox) {
            hide(TextRange::fromBounds(item.marker.location, item.checkbox->location));
            QTextCharFormat& box = checkboxFormats_[item.checked ? 1 : 0];
            if (!box.hasProperty(attrs::taskCheckbox)) {
                box = LivePreviewStyler::hiddenMarkerFormat(ctx_.config);
                box.setProperty(attrs::taskCheckbox, item.checked);
            }
            add(*item.checkbox, box);
            checkboxRanges.push_back(*item.checkbox);
            hide(TextRange::fromBounds(item.checkbox->end(), item.contentRange.location));
            if (item.checked) muted(item.contentRange);
        } else if (item.ordered) {
            const qsizetype number = ctx_.orderedDisplayNumbers.value(item.marker.location, item.number.value_or(1));
            const QString shown = QString::number(number) + ctx_.text.at(item.marker.end() - 1);
            transparent(item.marker, attrs::orderedMarker, shown);
            hanging = TextRange::fromBounds(item.marker.location, item.contentRange.location);
        } else {
            const int bulletKey = level * 0x10000 + ctx_.text.at(item.marker.location).unicode();
            auto bullet = bulletFormats_.find(bulletKey);
            if (bullet == bulletFormats_.end()) {
                QTextCharFormat f;
                if (sameUnshaped(item.marker)) f.setFontStyleStrategy(QFont::PreferNoShaping);
                f.setForeground(QColor(Qt::transparent));
                f.setProperty(attrs::spellingSuppressed, true);
                f.setProperty(attrs::bulletMarker, level);
                bullet = bulletFormats_.insert(bulletKey, f);
            }
            add(item.marker, *bullet);
            hanging = TextRange::fromBounds(item.marker.location, item.contentRange.location);
        }
        const double hangWidth =
            bodyWidth(QStringView(ctx_.text).mid(hanging.location, hanging.length)) + style.markerContentGap;
        // Items of one level and marker width share one paragraph look.
        auto look = itemLooks_.find({left, hangWidth});
        if (look == itemLooks_.end()) {
            QTextBlockFormat b;
            b.setLeftMargin(left);
            b.setTextIndent(-hangWidth);
            b.setLineHeight(std::ceil(metrics.ascent() + metrics.descent() + metrics.leading()) +
                                ctx_.config.paragraph.lineHeightExtraSpacing + style.extraLineHeight,
                            QTextBlockFormat::MinimumHeight);
            b.setBottomMargin(0);
            look = itemLooks_.emplace(std::pair{left, hangWidth}, b).first;
        }
        add(item.range, QTextCharFormat(), look->second);
        inlines(item.inlines, false);
    }
}

void StylerPass::codeBlock(TextRange range) {
    const markdown::CodeBlockStyle& style = ctx_.config.codeBlock;
    QTextCharFormat f;
    f.setFont(codeFont(std::round(baseSize() * style.fontSizeScale)), QTextCharFormat::FontPropertiesAll);
    f.setProperty(QTextFormat::FontPixelSize, int(std::round(baseSize() * style.fontSizeScale)));
    f.setBackground(codeBackground());
    f.setProperty(attrs::spellingSuppressed, true);
    const std::vector<TextRange> ls = lines(range);
    const bool active = LivePreviewStyler::isCaretActive(range, ctx_.caret);
    for (std::size_t i = 0; i < ls.size(); ++i) {
        QTextBlockFormat b;
        b.setLeftMargin(style.horizontalIndent);
        b.setRightMargin(style.horizontalIndent);
        b.setTopMargin(i == 0 ? style.paragraphSpacing : 0);
        b.setBottomMargin(i + 1 == ls.size() ? style.paragraphSpacing : 0);
        b.setLineHeight(0, QTextBlockFormat::SingleHeight);
        add(TextRange::fromBounds(ls[i].location, std::min(ls[i].end() + 1, range.end())), f, b);
        const QStringView t = QStringView(ctx_.text).mid(ls[i].location, ls[i].length).trimmed();
        const bool fence = (i == 0 || i + 1 == ls.size()) &&
                           (t.startsWith(QLatin1String("```")) || t.startsWith(QLatin1String("~~~")));
        if (fence) {
            if (active)
                muted(ls[i]);
            else
                hide(ls[i]);
        }
    }
    highlightCode(ls);
    codeOrLinkRanges.push_back(range);
    codeRanges.push_back(range);
}

void StylerPass::highlightCode(const std::vector<TextRange>& ls) {
    // The lines between the fences, in the language the opening fence names.
    if (ls.empty()) return;
    const QStringView first = QStringView(ctx_.text).mid(ls.front().location, ls.front().length).trimmed();
    const bool fenced = first.startsWith(QLatin1String("```")) || first.startsWith(QLatin1String("~~~"));
    std::optional<QString> language;
    if (fenced) {
        qsizetype i = 0;
        while (i < first.size() && first.at(i) == first.at(0)) ++i;
        const QString info = first.mid(i).trimmed().toString().section(QLatin1Char(' '), 0, 0);
        if (!info.isEmpty()) language = info;
    }
    const std::size_t from = fenced ? 1 : 0;
    std::size_t to = ls.size();
    if (fenced && to > 1) {
        const QStringView last = QStringView(ctx_.text).mid(ls.back().location, ls.back().length).trimmed();
        if (last.startsWith(first.first(3))) --to;
    }
    if (from >= to) return;
    const TextRange content = TextRange::fromBounds(ls[from].location, ls[to - 1].end());
    const auto ranges =
        ctx_.config.services.syntaxHighlighter->highlight(ctx_.text.mid(content.location, content.length), language);
    if (!ranges) return;
    for (const QTextLayout::FormatRange& r : *ranges)
        if (r.start >= 0 && r.start + r.length <= content.length)
            add(TextRange{content.location + r.start, r.length}, r.format);
}

void StylerPass::thematicBreak(TextRange range) {
    TextRange line = range;
    while (line.length > 0 && (ctx_.text.at(line.end() - 1) == QLatin1Char('\n'))) --line.length;
    if (LivePreviewStyler::isCaretActive(line, ctx_.caret)) {
        muted(line);
        return;
    }
    transparent(line, attrs::thematicBreak, true);
}

void StylerPass::inlines(const markdown::InlineChildren& nodes, bool forceReveal) {
    for (const InlineNode& n : nodes) inlineNode(n, forceReveal);
}

void StylerPass::inlineNode(const InlineNode& node, bool forceReveal) {
    const bool shown = forceReveal || LivePreviewStyler::isCaretActive(node.range(), ctx_.caret);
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
        if (!href.contains(QLatin1String("://"))) href.prepend(QLatin1String("https://"));
        QTextCharFormat f;
        QColor c = color(ctx_.config.theme.link);
        if (shown) c.setAlphaF(float(linkStyle.activeLinkAlpha));
        f.setForeground(c);
        f.setFontUnderline(true);
        f.setAnchor(true);
        f.setAnchorHref(href);
        add(l->textRange, f);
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
        QTextCharFormat f;
        f.setForeground(color(ctx_.config.theme.link));
        // The name carries the identifier, so that it moves with the name
        // through edits until the storage form is written again.
        std::optional<QString> id;
        if (w->id)
            id = ctx_.text.mid(w->id->location, w->id->length);
        else if (ctx_.wikiLinkIDProvider)
            id = ctx_.wikiLinkIDProvider(w->range);
        if (id && !id->isEmpty()) f.setProperty(attrs::wikiLinkID, *id);
        add(w->name, f);
        const auto ms = w->markers();
        markers(ms, shown);
        codeOrLinkRanges.push_back(w->range);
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
// it, and bracketed text with a "(" left open to the end.
const std::array<core::text::Regex, 5>& incompleteLinkPatterns() {
    static const std::array<core::text::Regex, 5> patterns{
        core::text::Regex(u"\\[\\]"),
        core::text::Regex(u"\\[\\[\\]\\]"),
        core::text::Regex(u"\\[[^\\]\r\n]*$"),
        core::text::Regex(u"\\[[^\\]\r\n]+\\](?!\\()"),
        core::text::Regex(u"\\[[^\\]\r\n]+\\]\\([^)\r\n]*$"),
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
    static const std::array<QStringView, 5> needed{u"[]", u"[[]]", u"[", u"]", u"]("};
    for (std::size_t k = 0; k < patterns.size(); ++k) {
        const qsizetype from = k == 2 || k == 4 ? lastLine : 0;
        if (!slice.mid(from).contains(needed[k])) continue;
        for (const core::text::RegexMatch& m : patterns[k].allMatches(slice.mid(from))) {
            const TextRange r{searchRange.location + from + m.whole().start, m.whole().length};
            if (r.length <= 0 || meetsAny(codeRanges, r) || meetsAny(checkboxRanges, r)) continue;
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

QHash<qsizetype, qsizetype> LivePreviewStyler::computeOrderedDisplayNumbers(const std::vector<BlockNode>& blocks,
                                                                            const QString& text) {
    QHash<qsizetype, qsizetype> out;
    for (const BlockNode& b : blocks) {
        const auto* list = b.as<markdown::ListNode>();
        if (!list) continue;
        // The running number per depth; absent when no run is open there.
        std::vector<std::optional<qsizetype>> counters;
        for (const markdown::ListItem& item : list->items) {
            const int level =
                markdown::MarkdownLists::indentLevel(QStringView(text).mid(item.range.location, item.indent));
            counters.resize(std::size_t(level) + 1);
            // A shallower item ends the runs nested under the last one.
            std::fill(counters.begin() + level + 1, counters.end(), std::nullopt);
            auto& counter = counters[std::size_t(level)];
            if (!item.ordered) {
                counter.reset();
                continue;
            }
            if (item.checkbox) {
                out.insert(item.marker.location, item.number.value_or(1));
                counter = item.number.value_or(1);
                continue;
            }
            const qsizetype shown = counter ? *counter + 1 : item.number.value_or(1);
            counter = shown;
            out.insert(item.marker.location, shown);
        }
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
