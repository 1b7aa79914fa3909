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

struct Env {
    std::shared_ptr<const ExtensionRegistry> registry;
    // By identifier; of two with the same identifier the later wins.
    QHash<QString, std::shared_ptr<const MarkdownExtension>> extensionsByID;
};

constexpr bool isLineBreakCharacter(char16_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

QStringView trimmedLineBreaks(QStringView s) {
    qsizetype start = 0, end = s.size();
    while (start < end && isLineBreakCharacter(s[start].unicode())) ++start;
    while (end > start && isLineBreakCharacter(s[end - 1].unicode())) --end;
    return s.sliced(start, end - start);
}

QStringView slice(QStringView text, TextRange r) { return text.sliced(r.location, r.length); }

void appendEscaped(QString& out, QStringView s) { appendEscapedHTML(out, s); }

QString escape(QStringView s) { return escapedHTML(s); }

void escapeAndAutolink(QString& out, QStringView s) {
    // Every link the detector finds holds ":" (a web address with its
    // scheme), "www." or "@".
    if (!s.contains(u':') && !s.contains(u'@') && !s.contains(QLatin1String("www."))) {
        appendEscaped(out, s);
        return;
    }
    qsizetype cursor = 0;
    for (const AutoLinkDetector::Match& match : AutoLinkDetector::shared().matches(s)) {
        if (match.url.isEmpty()) continue;
        appendEscaped(out, s.sliced(cursor, match.range.location - cursor));
        out += QLatin1String("<a href=\"");
        appendEscaped(out, match.url);
        out += QLatin1String("\">");
        appendEscaped(out, slice(s, match.range));
        out += QLatin1String("</a>");
        cursor = match.range.end();
    }
    appendEscaped(out, s.sliced(cursor));
}

void renderInline(QString& out, const InlineNode& node, QStringView ns, const Env& env, bool linkable);

void renderInlines(QString& out, std::span<const InlineNode> nodes, QStringView ns, const Env& env, bool linkable) {
    for (const InlineNode& node : nodes) renderInline(out, node, ns, env, linkable);
}

void renderInline(QString& out, const InlineNode& node, QStringView ns, const Env& env, bool linkable) {
    switch (node.kind()) {
    case InlineNode::text:
        if (linkable)
            escapeAndAutolink(out, slice(ns, node.range()));
        else
            appendEscaped(out, slice(ns, node.range()));
        return;
    case InlineNode::code:
        out += QLatin1String("<code>");
        appendEscaped(out, slice(ns, node.as<InlineCode>()->content));
        out += QLatin1String("</code>");
        return;
    case InlineNode::emphasis: {
        const auto* e = node.as<InlineEmphasis>();
        static const QLatin1String open[] = {QLatin1String("<em>"), QLatin1String("<strong>"),
                                             QLatin1String("<strong><em>")};
        static const QLatin1String close[] = {QLatin1String("</em>"), QLatin1String("</strong>"),
                                              QLatin1String("</em></strong>")};
        out += open[int(e->kind)];
        renderInlines(out, e->children.nodes(), ns, env, linkable);
        out += close[int(e->kind)];
        return;
    }
    case InlineNode::link: {
        const auto* l = node.as<InlineLink>();
        const QStringView url = slice(ns, l->url);
        const bool anchored = isSafeLinkTarget(url);
        if (anchored) {
            out += QLatin1String("<a href=\"");
            appendEscaped(out, url);
            out += QLatin1String("\">");
        }
        renderInlines(out, l->children.nodes(), ns, env, false);
        if (anchored) out += QLatin1String("</a>");
        return;
    }
    case InlineNode::image: {
        const auto* i = node.as<InlineImage>();
        const QStringView url = slice(ns, i->url);
        if (!isSafeLinkTarget(url)) {
            appendEscaped(out, slice(ns, i->alt));
            return;
        }
        out += QLatin1String("<img src=\"");
        appendEscaped(out, url);
        out += QLatin1String("\" alt=\"");
        appendEscaped(out, slice(ns, i->alt));
        out += QLatin1String("\">");
        return;
    }
    case InlineNode::wikiLink: appendEscaped(out, slice(ns, node.as<InlineWikiLink>()->name)); return;
    case InlineNode::imageEmbed: {
        const QStringView target = slice(ns, node.as<InlineImageEmbed>()->target);
        if (!isSafeLinkTarget(target)) {
            appendEscaped(out, target);
            return;
        }
        out += QLatin1String("<img src=\"");
        appendEscaped(out, target);
        out += QLatin1String("\" alt=\"");
        appendEscaped(out, target);
        out += QLatin1String("\">");
        return;
    }
    case InlineNode::inlineLatex: appendEscaped(out, slice(ns, node.range())); return;
    case InlineNode::escape: appendEscaped(out, slice(ns, node.as<InlineEscape>()->character)); return;
    case InlineNode::ext: {
        const auto* x = node.as<ExtensionInlineNode>();
        const auto extension = env.extensionsByID.value(x->extensionID);
        if (!extension) {
            appendEscaped(out, slice(ns, x->range));
            return;
        }
        QString children;
        if (x->children.empty())
            appendEscaped(children, slice(ns, x->contentRange));
        else
            renderInlines(children, x->children.nodes(), ns, env, linkable);
        out += extension->html(children);
        return;
    }
    }
}

QString innerHTML(std::span<const InlineNode> nodes, QStringView ns, const Env& env) {
    QString out;
    renderInlines(out, nodes, ns, env, true);
    return out;
}

// At most three spaces or tabs, then each ">" with one space or tab behind it.
QStringView stripQuoteMarkers(QStringView line) {
    qsizetype i = 0;
    while (i < 3 && i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    while (i < line.size() && line[i] == u'>') {
        ++i;
        if (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    }
    return line.sliced(i);
}

QString renderBlockquote(TextRange range, QStringView ns, const Env& env) {
    QString joined;
    for (const QStringView line : slice(ns, range).split(u'\n')) {
        const QStringView stripped = stripQuoteMarkers(line);
        if (stripped.isEmpty()) continue;
        if (!joined.isEmpty()) joined += u'\n';
        joined += stripped;
    }
    const InlineNodes nodes = InlineParser::parse(joined, *env.registry);
    return QLatin1String("<blockquote>") + innerHTML(nodes, joined, env) + QLatin1String("</blockquote>");
}

QString renderList(const std::vector<ListItem>& items, QStringView ns, const Env& env) {
    QString out;
    std::size_t i = 0;
    while (i < items.size()) {
        const bool ordered = items[i].ordered;
        const QLatin1String tag = ordered ? QLatin1String("ol") : QLatin1String("ul");
        if (!out.isEmpty()) out += u'\n';
        out += u'<' + tag + QLatin1String(">\n");
        for (bool first = true; i < items.size() && items[i].ordered == ordered; ++i, first = false) {
            const ListItem& item = items[i];
            if (!first) out += u'\n';
            out += QLatin1String("<li>");
            if (item.checkbox)
                out += item.checked ? QLatin1String("<input type=\"checkbox\" checked disabled> ")
                                    : QLatin1String("<input type=\"checkbox\" disabled> ");
            renderInlines(out, item.inlines.nodes(), ns, env, true);
            out += QLatin1String("</li>");
        }
        out += QLatin1String("\n</") + tag + u'>';
    }
    return out;
}

// The rest of the opening fence line after its backquotes, trimmed; every
// word of it.
QString fenceLanguage(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && line[i] == u'`') ++i;
    return core::text::trimmedSpacesAndTabs(line.sliced(i).toString());
}

QString renderCodeBlock(TextRange range, QStringView ns) {
    QList<QStringView> lines = slice(ns, range).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    const QString language = lines.isEmpty() ? QString() : fenceLanguage(lines.first());
    if (!lines.isEmpty()) lines.removeFirst();
    if (!lines.isEmpty() && lines.last().startsWith(QLatin1String("```"))) lines.removeLast();
    QString out = QLatin1String("<pre><code");
    if (!language.isEmpty()) {
        out += QLatin1String(" class=\"language-");
        appendEscaped(out, language);
        out += u'"';
    }
    out += u'>';
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i) out += u'\n';
        appendEscaped(out, lines[i]);
    }
    return out + QLatin1String("</code></pre>");
}

QString renderTable(TextRange range, QStringView ns) {
    const QStringView source = slice(ns, range);
    const auto table = MarkdownStyler::parseTableSource(source.toString());
    if (!table) return QLatin1String("<pre>") + escape(trimmedLineBreaks(source)) + QLatin1String("</pre>");
    QString out = QLatin1String("<table><thead><tr>");
    for (const QString& cell : table->header) {
        out += QLatin1String("<th>");
        appendEscaped(out, cell);
        out += QLatin1String("</th>");
    }
    out += QLatin1String("</tr></thead><tbody>");
    for (const QStringList& row : table->rows) {
        out += QLatin1String("<tr>");
        for (const QString& cell : row) {
            out += QLatin1String("<td>");
            appendEscaped(out, cell);
            out += QLatin1String("</td>");
        }
        out += QLatin1String("</tr>");
    }
    return out + QLatin1String("</tbody></table>");
}

// One block's HTML, or nothing for a blank block.
std::optional<QString> block(const BlockNode& node, QStringView ns, const Env& env) {
    switch (node.kind()) {
    case BlockNode::paragraph: {
        // The paragraph's text ends with its last line's terminator.
        QString inner = innerHTML(node.as<ParagraphNode>()->inlines.nodes(), ns, env);
        while (!inner.isEmpty() && isLineBreakCharacter(inner.back().unicode())) inner.chop(1);
        return QLatin1String("<p>") + inner + QLatin1String("</p>");
    }
    case BlockNode::heading: {
        const auto* h = node.as<HeadingNode>();
        const QString level = QString::number(std::clamp<qsizetype>(h->level, 1, 6));
        return QLatin1String("<h") + level + u'>' + innerHTML(h->inlines.nodes(), ns, env) + QLatin1String("</h") +
               level + u'>';
    }
    case BlockNode::blockquote: return renderBlockquote(node.range(), ns, env);
    case BlockNode::list: return renderList(node.as<ListNode>()->items, ns, env);
    case BlockNode::codeBlock: return renderCodeBlock(node.range(), ns);
    case BlockNode::blockLatex:
        return QLatin1String("<pre>") + escape(trimmedLineBreaks(slice(ns, node.range()))) + QLatin1String("</pre>");
    case BlockNode::table: return renderTable(node.range(), ns);
    case BlockNode::thematicBreak: return QStringLiteral("<hr>");
    case BlockNode::blank: return std::nullopt;
    case BlockNode::ext: {
        const auto* x = node.as<ExtensionBlockNode>();
        const auto extension = env.extensionsByID.value(x->extensionID);
        if (!extension)
            return QLatin1String("<p>") + escape(trimmedLineBreaks(slice(ns, x->range))) + QLatin1String("</p>");
        const QString inner = innerHTML(x->inlines.nodes(), ns, env);
        QString content = trimmedLineBreaks(inner).toString();
        content.replace(u'\n', QLatin1String("<br>\n"));
        return extension->html(content);
    }
    }
    return std::nullopt;
}

}  // namespace tohtml
}  // namespace

QString MarkdownHTMLRenderer::html(const QString& markdown, const MarkdownExtensions& extensions) {
    tohtml::Env env;
    env.registry = ExtensionRegistry::make(extensions);
    for (const auto& extension : extensions)
        if (extension) env.extensionsByID.insert(extension->id(), extension);
    // Blocks of its own: a copy leaves the editor's cached parse alone.
    const std::vector<Block> parsedBlocks = BlockParser::computeBlocks(markdown, *env.registry);
    const std::vector<BlockNode> blocks = DocumentAST::parse(markdown, std::nullopt, &parsedBlocks, *env.registry);
    QString out;
    bool first = true;
    for (const BlockNode& node : blocks) {
        const auto html = tohtml::block(node, markdown, env);
        if (!html) continue;
        if (!first) out += u'\n';
        out += *html;
        first = false;
    }
    return out;
}

}  // namespace markdown
