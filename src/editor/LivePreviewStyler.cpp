#include "editor/LivePreviewStyler.h"

#include "core/Regex.h"
#include "editor/LivePreviewStylerPass.h"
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

namespace livepreview {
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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace livepreview

namespace {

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
    livepreview::StylerPass pass(ctx, out);
    std::vector<TextRange> linkable;
    const StylingScope inScope(scope);
    for (const BlockNode& b : blocks) {
        if (!inScope.meets(b.range())) continue;
        pass.block(b);
        const auto k = b.kind();
        if (k == BlockNode::paragraph || k == BlockNode::heading || k == BlockNode::list || k == BlockNode::blockquote)
            linkable.push_back(b.range());
    }
    livepreview::makeDisjoint(pass.codeOrLinkRanges);
    livepreview::makeDisjoint(pass.codeRanges);
    livepreview::makeDisjoint(pass.checkboxRanges);
    livepreview::makeDisjoint(pass.wikiLinkRanges);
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
