/*
 * Flattens the inline tree of one line into runs that carry style bits, a link address and their
 * text. The collector passes styles and link down as it recurses, and appends the text it meets at
 * the leaves. A node range that does not fit the line throws a private type, which the entry point
 * turns into an empty result, as it does a standard exception. The tree comes from the caller's
 * parser or, without one, from the inline parser with the registry kept here.
 */
#include "markdown/InlineRuns.h"

#include "markdown/ExtensionRegistry.h"
#include "markdown/InlineParser.h"
#include "markdown/MarkdownExtension.h"

#include <exception>

namespace markdown {
namespace {

// Built on the first call and held by the static, so the reference stays good for later calls.
const ExtensionRegistry& inlineRunRegistry() {
    static const auto registry = ExtensionRegistry::make({std::make_shared<StrikethroughExtension>()});
    return *registry;
}

// The parser's tree pointing outside the line: the line is refused.
struct InlineLineRefused {};

class InlineRunCollector {
public:
    // Most lines make one run or a few.
    explicit InlineRunCollector(QStringView line) : line_(line) { runs_.reserve(4); }

    void add(std::span<const InlineNode> nodes, unsigned styles, const QString& link) {
        for (const InlineNode& node : nodes) add(node, styles, link);
    }
    std::vector<InlineRun> take() { return std::move(runs_); }

private:
    QStringView slice(TextRange r) const {
        // sliced() needs a range inside the view, so this check must come first. In a line of 5
        // characters, location 3 with length 2 passes, and with length 3 it refuses the line.
        if (r.location < 0 || r.length < 0 || r.location + r.length > line_.size()) throw InlineLineRefused{};
        return line_.sliced(r.location, r.length);
    }

    void append(QStringView piece, unsigned styles, const QString& link) {
        if (piece.isEmpty()) return;
        // The link must match as well as the styles, so adjacent links to different addresses stay
        // separate runs.
        if (!runs_.empty() && runs_.back().styles == styles && runs_.back().link == link) {
            runs_.back().text += piece;
            return;
        }
        runs_.push_back({styles, link, piece.toString()});
    }

    void add(const InlineNode& node, unsigned styles, const QString& link) {
        using Run = InlineRun;
        switch (node.kind()) {
        case InlineNode::text: return append(slice(node.range()), styles, link);
        case InlineNode::code: return append(slice(node.as<InlineCode>()->content), styles | Run::code, link);
        case InlineNode::emphasis: {
            const auto* e = node.as<InlineEmphasis>();
            // Styles are or-ed in on the way down: bold (4) inside italic (2) gives its text 6.
            const unsigned added = e->kind == EmphasisKind::italic ? Run::emphasis
                                   : e->kind == EmphasisKind::bold ? Run::strong
                                                                   : Run::emphasis | Run::strong;
            return add(e->children.nodes(), styles | added, link);
        }
        case InlineNode::link: {
            const auto* l = node.as<InlineLink>();
            // When the address is refused, the children keep the outer `link`, which is empty at
            // the top level.
            const QString url = slice(l->url).toString().trimmed();
            // Another scheme keeps its text and opens nothing.
            return add(l->children.nodes(), styles, isOpenableLink(QUrl(url)) ? url : link);
        }
        case InlineNode::image: return append(slice(node.as<InlineImage>()->alt), styles, link);
        case InlineNode::escape: return append(slice(node.as<InlineEscape>()->character), styles, link);
        case InlineNode::ext: {
            const auto* x = node.as<ExtensionInlineNode>();
            // Whichever extension made the node, it counts as strikethrough. Without children, its
            // content range supplies the text.
            if (x->children.empty()) return append(slice(x->contentRange), styles | Run::strikethrough, link);
            return add(x->children.nodes(), styles | Run::strikethrough, link);
        }
        // Wiki links, embeds and formulas are not inline Markdown of a note:
        // their source is the text.
        case InlineNode::wikiLink:
        case InlineNode::imageEmbed:
        case InlineNode::inlineLatex: return append(slice(node.range()), styles, link);
        }
    }

    QStringView line_;
    std::vector<InlineRun> runs_;
};

}  // namespace

std::optional<std::vector<InlineRun>> inlineRuns(QStringView line, const InlineRunParse& parse) {
    try {
        InlineRunCollector collector(line);
        if (parse) {
            // The runs own copies of their text, so the temporary tree may go when this statement
            // ends.
            collector.add(parse(line), 0, QString());
            return collector.take();
        }
        // The parser lends its nodes: no copy of the tree per line. Nothing
        // is thrown through it, so its working memory is left as it expects.
        bool refused = false;
        InlineParser::parse(line, inlineRunRegistry(), 0, [&](std::span<const InlineNode> nodes) {
            try {
                collector.add(nodes, 0, QString());
            } catch (const InlineLineRefused&) {
                refused = true;
            } catch (const std::exception&) {
                refused = true;
            }
        });
        // Runs collected before the refusal are dropped: the caller gets the whole line or
        // nothing.
        if (refused) return std::nullopt;
        return collector.take();
    } catch (const InlineLineRefused&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An address without a scheme, such as "notes/a.md", is refused, as is an empty one, which QUrl
// holds to be invalid.
bool isOpenableLink(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto";
}

}  // namespace markdown
