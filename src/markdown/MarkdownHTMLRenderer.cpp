/*
 * Renders a Markdown note to an HTML fragment in two stages: the block parser and the syntax tree
 * come first, then `block` writes each node and hands its inline nodes to renderInlines. Nodes
 * hold ranges rather than text, so the source string travels along through the calls and must be
 * the one the ranges were made from. Env carries the extensions: the registry for parsing, the map
 * for finding the one that writes a node's HTML. Output is appended to one HTMLWriter, except that
 * an extension's content is first built in a separate writer and then passed to it as a string.
 */
#include "markdown/MarkdownHTMLRenderer.h"

#include "core/Text.h"
#include "markdown/AutoLinkDetector.h"
#include "markdown/BlockParser.h"
#include "markdown/DocumentAST.h"
#include "markdown/HTMLEscape.h"
#include "markdown/InlineParser.h"
#include "markdown/MarkdownStyler.h"
#include "markdown/SafeLink.h"

#include <QHash>

namespace markdown {
namespace {
namespace tohtml {

// Filled once per html() call and passed on as const. The registry is needed again after the main
// parse, because block quotes parse their text a second time.
struct Env {
    std::shared_ptr<const ExtensionRegistry> registry;
    // By identifier; of two with the same identifier the later wins.
    QHash<QString, std::shared_ptr<const MarkdownExtension>> extensionsByID;
};

// Line feed, vertical tab, form feed, carriage return, next line, and the Unicode line and
// paragraph separators.
constexpr bool isLineBreakCharacter(char16_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Returns a view into `s`, so the caller's text must outlive it. Text of nothing but line breaks
// gives an empty view: the first loop runs to the end and the second has nothing left to do.
QStringView trimmedLineBreaks(QStringView s) {
    qsizetype start = 0, end = s.size();
    while (start < end && isLineBreakCharacter(s[start].unicode())) ++start;
    while (end > start && isLineBreakCharacter(s[end - 1].unicode())) --end;
    return s.sliced(start, end - start);
}

// The range must lie inside `text` and count from its start.
QStringView slice(QStringView text, TextRange r) { return text.sliced(r.location, r.length); }

void appendEscaped(HTMLWriter& out, QStringView s) { out.putEscaped(s); }

// Every link the detector finds holds ":" (a web address with its scheme),
// "www." or "@".
bool mayHoldAutoLink(QStringView s) {
    // A quick scan that spares plain text the detector. A yes proves nothing: "note: buy milk"
    // passes because of its colon and merely costs a detector run. The test for i + 3 comes before
    // the look ahead, so the reads stay inside the text.
    const char16_t* d = s.utf16();
    for (qsizetype i = 0, n = s.size(); i < n; ++i) {
        const char16_t c = d[i];
        if (c == u':' || c == u'@' ||
            (c == u'w' && i + 3 < n && d[i + 1] == u'w' && d[i + 2] == u'w' && d[i + 3] == u'.'))
            return true;
    }
    return false;
}

void escapeAndAutolink(HTMLWriter& out, QStringView s) {
    if (!mayHoldAutoLink(s)) {
        appendEscaped(out, s);
        return;
    }
    // The first unit not yet written. With a match at 4 to 11, units 0 to 3 go out as text, the
    // match becomes an anchor, and the cursor moves to 11. The matches must come in ascending
    // order without overlap, or the length of the stretch before one would be negative.
    qsizetype cursor = 0;
    for (const AutoLinkDetector::Match& match : AutoLinkDetector::shared().matches(s)) {
        // The cursor stays put, so the text of a skipped match goes out with the next plain
        // stretch.
        if (match.url.isEmpty()) continue;
        appendEscaped(out, s.sliced(cursor, match.range.location - cursor));
        out.put(QStringView(u"<a href=\""));
        appendEscaped(out, match.url);
        out.put(QStringView(u"\">"));
        appendEscaped(out, slice(s, match.range));
        out.put(QStringView(u"</a>"));
        cursor = match.range.end();
    }
    appendEscaped(out, s.sliced(cursor));
}

// Declared ahead because renderInline and renderInlines call each other for nested spans.
void renderInline(HTMLWriter& out, const InlineNode& node, QStringView ns, const Env& env, bool linkable);

void renderInlines(HTMLWriter& out, std::span<const InlineNode> nodes, QStringView ns, const Env& env, bool linkable) {
    for (const InlineNode& node : nodes) renderInline(out, node, ns, env, linkable);
}

void renderInline(HTMLWriter& out, const InlineNode& node, QStringView ns, const Env& env, bool linkable) {
    switch (node.kind()) {
    case InlineNode::text: {
        const QStringView text = slice(ns, node.as<InlineText>()->range);
        if (linkable)
            escapeAndAutolink(out, text);
        else
            appendEscaped(out, text);
        return;
    }
    case InlineNode::code:
        out.put(QStringView(u"<code>"));
        appendEscaped(out, slice(ns, node.as<InlineCode>()->content));
        out.put(QStringView(u"</code>"));
        return;
    case InlineNode::emphasis: {
        const auto* e = node.as<InlineEmphasis>();
        // Both arrays are indexed by the node's kind, so their order must follow that enumeration.
        // The third entry closes in the reverse order of its opening.
        static constexpr QStringView open[] = {u"<em>", u"<strong>", u"<strong><em>"};
        static constexpr QStringView close[] = {u"</em>", u"</strong>", u"</em></strong>"};
        out.put(open[int(e->kind)]);
        renderInlines(out, e->children.nodes(), ns, env, linkable);
        out.put(close[int(e->kind)]);
        return;
    }
    case InlineNode::link: {
        const auto* l = node.as<InlineLink>();
        const QStringView url = slice(ns, l->url);
        // Kept in a variable so that the opening and closing tags depend on the same answer.
        const bool anchored = isSafeLinkTarget(url);
        if (anchored) {
            out.put(QStringView(u"<a href=\""));
            appendEscaped(out, url);
            out.put(QStringView(u"\">"));
        }
        // Link text is rendered with `linkable` false, since anchors cannot nest: an address
        // written inside the link text would otherwise open a second one. This also holds when the
        // target was refused and no anchor was written.
        renderInlines(out, l->children.nodes(), ns, env, false);
        if (anchored) out.put(QStringView(u"</a>"));
        return;
    }
    case InlineNode::image: {
        const auto* i = node.as<InlineImage>();
        const QStringView url = slice(ns, i->url);
        // With a refused target the alternative text takes the image's place, as plain text.
        if (!isSafeLinkTarget(url)) {
            appendEscaped(out, slice(ns, i->alt));
            return;
        }
        out.put(QStringView(u"<img src=\""));
        appendEscaped(out, url);
        out.put(QStringView(u"\" alt=\""));
        appendEscaped(out, slice(ns, i->alt));
        out.put(QStringView(u"\">"));
        return;
    }
    case InlineNode::wikiLink: appendEscaped(out, slice(ns, node.as<InlineWikiLink>()->name)); return;
    case InlineNode::imageEmbed: {
        const QStringView target = slice(ns, node.as<InlineImageEmbed>()->target);
        if (!isSafeLinkTarget(target)) {
            appendEscaped(out, target);
            return;
        }
        out.put(QStringView(u"<img src=\""));
        appendEscaped(out, target);
        out.put(QStringView(u"\" alt=\""));
        appendEscaped(out, target);
        out.put(QStringView(u"\">"));
        return;
    }
    // Formulas are not converted; the node's whole source range is copied.
    case InlineNode::inlineLatex: appendEscaped(out, slice(ns, node.range())); return;
    case InlineNode::escape: appendEscaped(out, slice(ns, node.as<InlineEscape>()->character)); return;
    case InlineNode::ext: {
        const auto* x = node.as<ExtensionInlineNode>();
        const auto extension = env.extensionsByID.value(x->extensionID);
        // Without its extension the node falls back to its source over the full range, not just
        // the content range.
        if (!extension) {
            appendEscaped(out, slice(ns, x->range));
            return;
        }
        // The extension wraps finished HTML, so the content needs a writer of its own. It is
        // escaped here, before the call, and what html() returns is inserted as it is.
        HTMLWriter children;
        if (x->children.empty())
            appendEscaped(children, slice(ns, x->contentRange));
        else
            renderInlines(children, x->children.nodes(), ns, env, linkable);
        out.put(extension->html(children.take()));
        return;
    }
    }
}

// The entry point for block content: automatic links start out allowed, and a link node turns them
// off for its children.
void renderInlines(HTMLWriter& out, std::span<const InlineNode> nodes, QStringView ns, const Env& env) {
    renderInlines(out, nodes, ns, env, true);
}

// At most three spaces or tabs, then each ">" with one space or tab behind it.
QStringView stripQuoteMarkers(QStringView line) {
    // For "  > > text" the first loop skips two spaces, the second takes both markers with the
    // space behind each, and "text" remains. A line without a marker still loses up to three
    // leading spaces or tabs.
    qsizetype i = 0;
    while (i < 3 && i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    while (i < line.size() && line[i] == u'>') {
        ++i;
        if (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    }
    return line.sliced(i);
}

void renderBlockquote(HTMLWriter& out, TextRange range, QStringView ns, const Env& env) {
    // The quote's lines are joined without their markers, so the inline parser sees one text and
    // no ">" in between.
    QString joined;
    for (const QStringView line : slice(ns, range).split(u'\n')) {
        const QStringView stripped = stripQuoteMarkers(line);
        // Lines left empty are dropped, including the empty piece that follows a final line feed.
        // Paragraphs parted by a bare ">" thus end up one line feed apart.
        if (stripped.isEmpty()) continue;
        if (!joined.isEmpty()) joined += u'\n';
        joined += stripped;
    }
    const InlineNodes nodes = InlineParser::parse(joined, *env.registry);
    out.put(u"<blockquote>");
    // These nodes' ranges count within `joined`, so `joined` is passed as the source; `ns` would
    // give the wrong text.
    renderInlines(out, nodes, joined, env);
    out.put(u"</blockquote>");
}

void renderList(HTMLWriter& out, const std::vector<ListItem>& items, QStringView ns, const Env& env) {
    std::size_t i = 0;
    while (i < items.size()) {
        // A change between numbered and unnumbered items starts a new list: two bullets followed
        // by "1." give a ul of two items, a line feed, and an ol of one. The inner loop advances
        // the same index and takes at least the item that set `ordered`, so the outer loop always
        // moves on.
        const bool ordered = items[i].ordered;
        if (i > 0) out.put(u'\n');
        out.put(ordered ? QStringView(u"<ol>\n") : QStringView(u"<ul>\n"));
        for (bool first = true; i < items.size() && items[i].ordered == ordered; ++i, first = false) {
            const ListItem& item = items[i];
            if (!first) out.put(u'\n');
            out.put(u"<li>");
            if (item.checkbox)
                out.put(item.checked ? QStringView(u"<input type=\"checkbox\" checked disabled> ")
                                     : QStringView(u"<input type=\"checkbox\" disabled> "));
            renderInlines(out, item.inlines.nodes(), ns, env);
            out.put(u"</li>");
        }
        out.put(ordered ? QStringView(u"\n</ol>") : QStringView(u"\n</ul>"));
    }
}

// The rest of the opening fence line after its backquotes, trimmed; every
// word of it.
QString fenceLanguage(QStringView line) {
    // "```objc extra" gives "objc extra", and a bare fence gives an empty string, for which the
    // caller writes no class.
    qsizetype i = 0;
    while (i < line.size() && line[i] == u'`') ++i;
    return core::text::trimmedSpacesAndTabs(line.sliced(i).toString());
}

void renderCodeBlock(HTMLWriter& out, TextRange range, QStringView ns) {
    QList<QStringView> lines = slice(ns, range).split(u'\n');
    // A range that ends in a line feed splits into one empty piece too many. It has to go first,
    // because the closing fence is looked for in the last line only. "```c", "x", "```" and ""
    // leave just "x".
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    const QString language = lines.isEmpty() ? QString() : fenceLanguage(lines.first());
    if (!lines.isEmpty()) lines.removeFirst();
    // Tested after the opening fence is gone, so a block of one fence line does not have that line
    // taken for its closer. A block with no closing fence keeps its lines.
    if (!lines.isEmpty() && lines.last().startsWith(u"```")) lines.removeLast();
    out.put(u"<pre><code");
    if (!language.isEmpty()) {
        out.put(u" class=\"language-");
        appendEscaped(out, language);
        out.put(u'"');
    }
    out.put(u'>');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i) out.put(u'\n');
        appendEscaped(out, lines[i]);
    }
    out.put(u"</code></pre>");
}

void renderTable(HTMLWriter& out, TextRange range, QStringView ns) {
    const QStringView source = slice(ns, range);
    const auto table = MarkdownStyler::parseTableSource(source.toString());
    // Source that does not read as a table is shown preformatted, so its text is not lost.
    if (!table) {
        out.put(u"<pre>");
        appendEscaped(out, trimmedLineBreaks(source));
        out.put(u"</pre>");
        return;
    }
    out.put(u"<table><thead><tr>");
    // Cells are escaped but not run through the inline renderer, so they get no emphasis or links.
    for (const QString& cell : table->header) {
        out.put(u"<th>");
        appendEscaped(out, cell);
        out.put(u"</th>");
    }
    out.put(u"</tr></thead><tbody>");
    for (const QStringList& row : table->rows) {
        out.put(u"<tr>");
        for (const QString& cell : row) {
            out.put(u"<td>");
            appendEscaped(out, cell);
            out.put(u"</td>");
        }
        out.put(u"</tr>");
    }
    out.put(u"</tbody></table>");
}

// Appends one block's HTML; false for a blank block, which has none.
bool block(HTMLWriter& out, const BlockNode& node, QStringView ns, const Env& env) {
    switch (node.kind()) {
    case BlockNode::paragraph: {
        out.put(u"<p>");
        // Marks where the content begins. The trimming below cannot go past it, so a paragraph of
        // line breaks alone ends as an empty element.
        const qsizetype start = out.size();
        renderInlines(out, node.as<ParagraphNode>()->inlines.nodes(), ns, env);
        // The paragraph's text ends with its last line's terminator.
        while (out.size() > start && isLineBreakCharacter(out.back())) out.truncate(out.size() - 1);
        out.put(u"</p>");
        return true;
    }
    case BlockNode::heading: {
        const auto* h = node.as<HeadingNode>();
        // Clamping keeps the level to one digit that HTML has a heading for: 0 becomes '1' and 9
        // becomes '6'.
        const char16_t level = char16_t(u'0' + std::clamp<qsizetype>(h->level, 1, 6));
        out.put(u"<h");
        out.put(level);
        out.put(u'>');
        renderInlines(out, h->inlines.nodes(), ns, env);
        out.put(u"</h");
        out.put(level);
        out.put(u'>');
        return true;
    }
    case BlockNode::blockquote: renderBlockquote(out, node.range(), ns, env); return true;
    case BlockNode::list: renderList(out, node.as<ListNode>()->items, ns, env); return true;
    case BlockNode::codeBlock: renderCodeBlock(out, node.range(), ns); return true;
    case BlockNode::blockLatex:
        out.put(u"<pre>");
        appendEscaped(out, trimmedLineBreaks(slice(ns, node.range())));
        out.put(u"</pre>");
        return true;
    case BlockNode::table: renderTable(out, node.range(), ns); return true;
    case BlockNode::thematicBreak: out.put(u"<hr>"); return true;
    case BlockNode::blank: return false;
    case BlockNode::ext: {
        const auto* x = node.as<ExtensionBlockNode>();
        const auto extension = env.extensionsByID.value(x->extensionID);
        if (!extension) {
            out.put(u"<p>");
            appendEscaped(out, trimmedLineBreaks(slice(ns, x->range)));
            out.put(u"</p>");
            return true;
        }
        HTMLWriter writer;
        renderInlines(writer, x->inlines.nodes(), ns, env);
        const QString inner = writer.take();
        // Trimming comes before the replacement; otherwise line feeds at the ends of the content
        // would turn into br elements. "\na\nb\n" becomes "a", a br, a line feed and "b". The
        // replacement works on rendered HTML, so the br is not escaped.
        QString content = trimmedLineBreaks(inner).toString();
        content.replace(QStringLiteral("\n"), QStringLiteral("<br>\n"));
        out.put(extension->html(content));
        return true;
    }
    }
    return false;
}

}  // namespace tohtml
}  // namespace

QString MarkdownHTMLRenderer::html(const QString& markdown, const MarkdownExtensions& extensions) {
    tohtml::Env env;
    // The parsers and the renderer must know the same extensions, so the registry and the map are
    // built from the same list. Null entries are kept out of the map.
    env.registry = ExtensionRegistry::make(extensions);
    for (const auto& extension : extensions)
        if (extension) env.extensionsByID.insert(extension->id(), extension);
    // Blocks of its own: a copy leaves the editor's cached parse alone.
    const std::vector<Block> parsedBlocks = BlockParser::computeBlocks(markdown, *env.registry);
    const std::vector<BlockNode> blocks = DocumentAST::parse(markdown, std::nullopt, &parsedBlocks, *env.registry);
    HTMLWriter out(markdown.size() + markdown.size() / 2 + 64);
    for (const BlockNode& node : blocks) {
        // The separator goes when the block turns out to have no HTML.
        const qsizetype before = out.size();
        // A size of 0 means that nothing has been written yet, so blank blocks at the start of a
        // note leave no line feed in front.
        if (before > 0) out.put(u'\n');
        if (!tohtml::block(out, node, markdown, env)) out.truncate(before);
    }
    return out.take();
}

}  // namespace markdown
