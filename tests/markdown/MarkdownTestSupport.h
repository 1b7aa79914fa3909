/*
 * Turns parser results into short strings, so that a test can state its expectation as one literal
 * and a failure can be read directly. Blocks and inline nodes hold ranges rather than text, so the
 * inline functions take the parsed text along and cut the slices from it. That text must be the
 * very string that was parsed, or the slices show the wrong characters. The two registries choose
 * which extensions a test parses with.
 */
#pragma once
// Helpers of the Markdown tests: readable forms of blocks and inline trees,
// and the registries the tests parse with.
#include "markdown/Block.h"
#include "markdown/ExtensionRegistry.h"
#include "markdown/InlineNode.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <ostream>
#include <vector>

// Line breaks and other invisible characters spelled out, so that a failing
// case shows exactly what was parsed.
inline std::string visibleText(const QString& s) {
    QString out;
    for (QChar c : s) {
        switch (c.unicode()) {
        case u'\n': out += QStringLiteral("\\n"); break;
        case u'\r': out += QStringLiteral("\\r"); break;
        case u'\t': out += QStringLiteral("\\t"); break;
        default:
            if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0) || c.unicode() == 0x2028 ||
                c.unicode() == 0x2029)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out.toStdString();
}

// GoogleTest finds PrintTo through the namespace of the argument's type, so this stands outside
// markdowntest, beside QString.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << visibleText(s) << '"'; }

namespace markdowntest {

using namespace markdown;

inline const ExtensionRegistry& plainRegistry() { return *ExtensionRegistry::empty(); }

// Highlight, strikethrough and the container, as the editor registers them.
inline const ExtensionRegistry& fullRegistry() {
    // Built on the first call and kept for the rest of the run, which keeps the returned reference
    // valid and gives all tests the same instance.
    static const auto registry =
        ExtensionRegistry::make({std::make_shared<HighlightExtension>(), std::make_shared<StrikethroughExtension>(),
                                 std::make_shared<ContainerExtension>(QColor(Qt::lightGray))});
    return *registry;
}

// The extension's ID is part of the name, so blocks of two extensions stay apart: a container
// block reads "ext(container)".
inline QString blockKindName(const BlockKind& kind) {
    switch (kind.kind) {
    case BlockKind::ext: return QStringLiteral("ext(%1)").arg(kind.extensionID);
    case BlockKind::paragraph: return QStringLiteral("paragraph");
    case BlockKind::heading: return QStringLiteral("heading");
    case BlockKind::blockquote: return QStringLiteral("blockquote");
    case BlockKind::list: return QStringLiteral("list");
    case BlockKind::fencedCode: return QStringLiteral("fencedCode");
    case BlockKind::blockLatex: return QStringLiteral("blockLatex");
    case BlockKind::table: return QStringLiteral("table");
    case BlockKind::thematicBreak: return QStringLiteral("thematicBreak");
    case BlockKind::blank: return QStringLiteral("blank");
    }
    // Reached only by a value outside the cases above; with no default label, the compiler can
    // warn when a new kind lacks a name.
    return {};
}

// "paragraph 0+2, blank 2+1": kind, location and length of each block.
inline QString describeBlocks(const std::vector<Block>& blocks) {
    QStringList parts;
    for (const Block& b : blocks)
        parts << QStringLiteral("%1 %2+%3").arg(blockKindName(b.kind)).arg(b.range.location).arg(b.range.length);
    return parts.join(QStringLiteral(", "));
}

// Only the kinds: "paragraph, blank, paragraph".
inline QString blockKinds(const std::vector<Block>& blocks) {
    QStringList parts;
    for (const Block& b : blocks) parts << blockKindName(b.kind);
    return parts.join(QStringLiteral(", "));
}

// Offsets count UTF-16 units. mid() clips a range that runs past the end, so a bad range shows up
// as a short or empty slice instead of stopping the test.
inline QString sliceOf(const QString& text, TextRange r) { return text.mid(r.location, r.length); }

// A compact form of an inline tree: text("a") em(text("b")) code("x") …
inline QString describeInlines(const QString& text, std::span<const InlineNode> nodes);

// Calls describeInlines for the children of emphasis, links and extension nodes, and that calls
// back here. Child ranges are offsets into the whole text, so the same text goes down unchanged.
inline QString describeInline(const QString& text, const InlineNode& node) {
    const auto q = [&](TextRange r) { return u'"' + sliceOf(text, r) + u'"'; };
    switch (node.kind()) {
    case InlineNode::text: return QStringLiteral("text(%1)").arg(q(node.range()));
    // Prints the content, not the node's whole range, so the delimiters don't appear.
    case InlineNode::code: return QStringLiteral("code(%1)").arg(q(node.as<InlineCode>()->content));
    case InlineNode::emphasis: {
        const auto* e = node.as<InlineEmphasis>();
        const char* name = e->kind == EmphasisKind::italic ? "em"
                           : e->kind == EmphasisKind::bold ? "strong"
                                                           : "emstrong";
        // Passing both values to one arg() call fills the placeholders in a single pass; in
        // chained calls, a "%2" within the parsed text would be taken for a placeholder.
        return QStringLiteral("%1(%2)").arg(QLatin1String(name), describeInlines(text, e->children.nodes()));
    }
    case InlineNode::link: {
        const auto* l = node.as<InlineLink>();
        return QStringLiteral("link(%1 -> %2)").arg(describeInlines(text, l->children.nodes()), q(l->url));
    }
    case InlineNode::image: {
        const auto* i = node.as<InlineImage>();
        return QStringLiteral("image(%1 -> %2)").arg(q(i->alt), q(i->url));
    }
    case InlineNode::wikiLink: {
        const auto* w = node.as<InlineWikiLink>();
        // The ID is optional: with one the result reads wiki("a" | "b"), without one wiki("a").
        return QStringLiteral("wiki(%1%2)").arg(q(w->name), w->id ? QStringLiteral(" | ") + q(*w->id) : QString());
    }
    case InlineNode::imageEmbed: return QStringLiteral("embed(%1)").arg(q(node.as<InlineImageEmbed>()->target));
    case InlineNode::inlineLatex: return QStringLiteral("latex(%1)").arg(q(node.as<InlineLatex>()->content));
    case InlineNode::escape: return QStringLiteral("escape(%1)").arg(q(node.as<InlineEscape>()->character));
    case InlineNode::ext: {
        const auto* x = node.as<ExtensionInlineNode>();
        return QStringLiteral("%1(%2)").arg(x->extensionID, describeInlines(text, x->children.nodes()));
    }
    }
    return {};
}

// Siblings are joined by a space and an empty list gives an empty string, so emphasis without
// children reads "em()".
inline QString describeInlines(const QString& text, std::span<const InlineNode> nodes) {
    QStringList parts;
    for (const InlineNode& node : nodes) parts << describeInline(text, node);
    return parts.join(u' ');
}

}  // namespace markdowntest
