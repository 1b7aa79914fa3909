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

void appendEscaped(QString& out, QStringView s) { appendEscapedHTML(out, s); }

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

QString MarkdownHTML::inlineHTML(const QString& text) {
    using namespace richcopy;
    RunCollector collector(text);
    collector.add(InlineParser::parse(text, strikethroughRegistry()), 0, QString());
    const std::vector<Run> runs = collector.take();
    QString out;
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        // Runs that share a link share one anchor: writing the target once per
        // run would repeat a long target as often as the text changes style.
        if (!run.link.isEmpty() && (i == 0 || runs[i - 1].link != run.link)) {
            out += QLatin1String("<a href=\"");
            appendEscaped(out, run.link);
            out += QLatin1String("\">");
        }
        if (run.styles & strikethrough) out += QLatin1String("<del>");
        if (run.styles & strong) out += QLatin1String("<strong>");
        if (run.styles & emphasis) out += QLatin1String("<em>");
        if (run.styles & code) out += QLatin1String("<code>");
        appendEscaped(out, run.text);
        if (run.styles & code) out += QLatin1String("</code>");
        if (run.styles & emphasis) out += QLatin1String("</em>");
        if (run.styles & strong) out += QLatin1String("</strong>");
        if (run.styles & strikethrough) out += QLatin1String("</del>");
        if (!run.link.isEmpty() && (i + 1 == runs.size() || runs[i + 1].link != run.link)) out += QLatin1String("</a>");
    }
    return out;
}

QString MarkdownHTML::listHTML(const std::vector<ListItem>& items) {
    if (items.empty()) return {};
    const auto listName = [](const ListItem& item) {
        return item.marker.endsWith(u'.') ? QLatin1String("ol") : QLatin1String("ul");
    };
    const auto outerDecider = std::find_if(items.begin(), items.end(), [](const ListItem& i) { return i.level == 0; });
    const QLatin1String outer = listName(outerDecider != items.end() ? *outerDecider : items.front());
    QString out = u'<' + outer + u'>';
    std::optional<QLatin1String> nested;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ListItem& item = items[i];
        if (item.level > 0 && i > 0) {
            if (!nested) {
                out.chop(5);  // the "</li>" of the previous item
                nested = listName(item);
                out += u'<' + *nested + u'>';
            }
        } else if (nested) {
            out += QLatin1String("</") + *nested + QLatin1String("></li>");
            nested.reset();
        }
        out += QLatin1String("<li>") + inlineHTML(item.text) + QLatin1String("</li>");
    }
    if (nested) out += QLatin1String("</") + *nested + QLatin1String("></li>");
    return out + QLatin1String("</") + outer + u'>';
}

QString MarkdownHTML::render(const QString& markdown) {
    using Block = llm::NoteBody::Block;
    QStringList pieces;
    std::vector<ListItem> list;
    const auto finishList = [&] {
        if (list.empty()) return;
        pieces << listHTML(list);
        list.clear();
    };
    for (const Block& block : llm::NoteBody::blocks(markdown)) {
        if (block.kind == Block::Kind::bullet) {
            list.push_back({block.level, block.marker, block.text});
            continue;
        }
        finishList();
        if (block.kind == Block::Kind::header)
            pieces << QLatin1String("<h2>") + inlineHTML(block.text) + QLatin1String("</h2>");
        else
            pieces << QLatin1String("<p>") + inlineHTML(block.text) + QLatin1String("</p>");
    }
    finishList();
    return pieces.join(u'\n');
}

}  // namespace markdown
