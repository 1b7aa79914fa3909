#include "markdown/MarkdownHTML.h"

#include "llm/NoteBody.h"
#include "markdown/HTMLEscape.h"
#include "markdown/InlineParser.h"
#include "markdown/SafeLink.h"

namespace markdown {
namespace {
namespace richcopy {

enum Style : unsigned { code = 1, emphasis = 2, strong = 4, strikethrough = 8 };

struct Run {
    unsigned styles = 0;
    QString link;  // empty without a link
    QString text;
};

const ExtensionRegistry& strikethroughRegistry() {
    static const auto registry = ExtensionRegistry::make({std::make_shared<StrikethroughExtension>()});
    return *registry;
}

class RunCollector {
public:
    explicit RunCollector(QStringView text) : text_(text) {}

    void add(std::span<const InlineNode> nodes, unsigned styles, const QString& link) {
        for (const InlineNode& node : nodes) add(node, styles, link);
    }
    std::vector<Run> take() { return std::move(runs_); }

private:
    QStringView slice(TextRange r) const { return text_.sliced(r.location, r.length); }

    void append(QStringView piece, unsigned styles, const QString& link) {
        if (piece.isEmpty()) return;
        if (!runs_.empty() && runs_.back().styles == styles && runs_.back().link == link) {
            runs_.back().text += piece;
            return;
        }
        runs_.push_back({styles, link, piece.toString()});
    }

    void add(const InlineNode& node, unsigned styles, const QString& link) {
        switch (node.kind()) {
        case InlineNode::text: return append(slice(node.range()), styles, link);
        case InlineNode::code: return append(slice(node.as<InlineCode>()->content), styles | code, link);
        case InlineNode::emphasis: {
            const auto* e = node.as<InlineEmphasis>();
            const unsigned added = e->kind == EmphasisKind::italic ? emphasis
                                   : e->kind == EmphasisKind::bold ? strong
                                                                   : emphasis | strong;
            return add(e->children.nodes(), styles | added, link);
        }
        case InlineNode::link: {
            const auto* l = node.as<InlineLink>();
            const QStringView url = slice(l->url);
            // A target of another scheme is dropped; the text stays.
            return add(l->children.nodes(), styles, isSafeLinkTarget(url) ? url.toString() : link);
        }
        // An image gives its description, without an element.
        case InlineNode::image: return append(slice(node.as<InlineImage>()->alt), styles, link);
        case InlineNode::escape: return append(slice(node.as<InlineEscape>()->character), styles, link);
        case InlineNode::ext: {
            const auto* x = node.as<ExtensionInlineNode>();
            if (x->children.empty()) return append(slice(x->contentRange), styles | strikethrough, link);
            return add(x->children.nodes(), styles | strikethrough, link);
        }
        // Wiki links, embeds and formulas are not inline Markdown here: their
        // source is text.
        case InlineNode::wikiLink:
        case InlineNode::imageEmbed:
        case InlineNode::inlineLatex: return append(slice(node.range()), styles, link);
        }
    }

    QStringView text_;
    std::vector<Run> runs_;
};

}  // namespace richcopy
}  // namespace

namespace {
namespace richcopy {

void writeInline(HTMLWriter& out, const QString& text) {
    RunCollector collector(text);
    collector.add(InlineParser::parse(text, strikethroughRegistry()), 0, QString());
    const std::vector<Run> runs = collector.take();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        // Runs that share a link share one anchor: writing the target once per
        // run would repeat a long target as often as the text changes style.
        if (!run.link.isEmpty() && (i == 0 || runs[i - 1].link != run.link)) {
            out.put(u"<a href=\"");
            out.putEscaped(run.link);
            out.put(u"\">");
        }
        if (run.styles & strikethrough) out.put(u"<del>");
        if (run.styles & strong) out.put(u"<strong>");
        if (run.styles & emphasis) out.put(u"<em>");
        if (run.styles & code) out.put(u"<code>");
        out.putEscaped(run.text);
        if (run.styles & code) out.put(u"</code>");
        if (run.styles & emphasis) out.put(u"</em>");
        if (run.styles & strong) out.put(u"</strong>");
        if (run.styles & strikethrough) out.put(u"</del>");
        if (!run.link.isEmpty() && (i + 1 == runs.size() || runs[i + 1].link != run.link)) out.put(u"</a>");
    }
}

QStringView listName(const MarkdownHTML::ListItem& item) { return item.marker.endsWith(u'.') ? u"ol" : u"ul"; }

void writeList(HTMLWriter& out, const std::vector<MarkdownHTML::ListItem>& items) {
    if (items.empty()) return;
    const auto outerDecider = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.level == 0; });
    const QStringView outer = listName(outerDecider != items.end() ? *outerDecider : items.front());
    out.put(u'<');
    out.put(outer);
    out.put(u'>');
    std::optional<QStringView> nested;
    const auto closeNested = [&] {
        out.put(u"</");
        out.put(*nested);
        out.put(u"></li>");
        nested.reset();
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        const MarkdownHTML::ListItem& item = items[i];
        if (item.level > 0 && i > 0) {
            if (!nested) {
                out.truncate(out.size() - 5);  // the "</li>" of the previous item
                nested = listName(item);
                out.put(u'<');
                out.put(*nested);
                out.put(u'>');
            }
        } else if (nested) {
            closeNested();
        }
        out.put(u"<li>");
        writeInline(out, item.text);
        out.put(u"</li>");
    }
    if (nested) closeNested();
    out.put(u"</");
    out.put(outer);
    out.put(u'>');
}

}  // namespace richcopy
}  // namespace

QString MarkdownHTML::inlineHTML(const QString& text) {
    HTMLWriter out(text.size() + text.size() / 2);
    richcopy::writeInline(out, text);
    return out.take();
}

QString MarkdownHTML::listHTML(const std::vector<ListItem>& items) {
    HTMLWriter out;
    richcopy::writeList(out, items);
    return out.take();
}

QString MarkdownHTML::render(const QString& markdown) {
    using Block = llm::NoteBody::Block;
    HTMLWriter out(markdown.size() + markdown.size() / 2 + 64);
    std::vector<ListItem> list;
    const auto separate = [&] {
        if (out.size() > 0) out.put(u'\n');
    };
    const auto finishList = [&] {
        if (list.empty()) return;
        separate();
        richcopy::writeList(out, list);
        list.clear();
    };
    for (const Block& block : llm::NoteBody::blocks(markdown)) {
        if (block.kind == Block::Kind::bullet) {
            list.push_back({block.level, block.marker, block.text});
            continue;
        }
        finishList();
        separate();
        const bool header = block.kind == Block::Kind::header;
        out.put(header ? u"<h2>" : u"<p>");
        richcopy::writeInline(out, block.text);
        out.put(header ? u"</h2>" : u"</p>");
    }
    finishList();
    return out.take();
}

}  // namespace markdown
