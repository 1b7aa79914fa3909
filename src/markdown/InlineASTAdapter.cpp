/*
 * Flattens an inline tree into a list of tokens, depth first: append pushes a node's own token,
 * then appendChildTokens calls append for its children. A token takes its ranges from the node
 * unshifted, so tokens and tree share the same text positions. The list is only added to, so
 * several trees can go into one list.
 */
#include "markdown/InlineASTAdapter.h"

namespace markdown {
namespace {

MarkdownTokenKind emphasisTokenKind(EmphasisKind kind) {
    switch (kind) {
    case EmphasisKind::italic: return MarkdownTokenKind::italic;
    case EmphasisKind::bold: return MarkdownTokenKind::bold;
    case EmphasisKind::boldItalic: return MarkdownTokenKind::boldItalic;
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new kind is left out above.
    return MarkdownTokenKind::italic;
}

void appendChildTokens(const InlineChildren& children, MarkdownTokens& tokens) {
    for (const InlineNode& child : children) InlineASTAdapter::append(child, tokens);
}

}  // namespace

void InlineASTAdapter::append(const InlineNode& node, MarkdownTokens& tokens) {
    // The unchecked dereferences below rely on kind() being the variant's index: in its own case,
    // as() cannot return null. Enumerators and alternatives must stay in the same order.
    switch (node.kind()) {
    case InlineNode::text: break;
    case InlineNode::code: {
        const auto& code = *node.as<InlineCode>();
        tokens.push_back({MarkdownTokenKind::inlineCode, code.range, code.content});
        break;
    }
    case InlineNode::emphasis: {
        const auto& e = *node.as<InlineEmphasis>();
        const TwoMarkers markers = e.markers();
        // The content lies between the delimiters: bold «**ab**» at 10 has range 10 to 16, markers
        // at 10 and 14, and content 12 to 14.
        tokens.push_back(
            {emphasisTokenKind(e.kind), e.range, TextRange::fromBounds(markers[0].end(), markers[1].location)});
        appendChildTokens(e.children, tokens);
        break;
    }
    case InlineNode::link: {
        const auto& l = *node.as<InlineLink>();
        // The token carries the link's text as content; the target's range stays in the node.
        tokens.push_back({MarkdownTokenKind::link, l.range, l.textRange});
        appendChildTokens(l.children, tokens);
        break;
    }
    case InlineNode::image: {
        const auto& i = *node.as<InlineImage>();
        tokens.push_back({MarkdownTokenKind::imageLink, i.range, i.alt});
        break;
    }
    case InlineNode::wikiLink: {
        const auto& w = *node.as<InlineWikiLink>();
        tokens.push_back({MarkdownTokenKind::wikiLink, w.range, w.name});
        break;
    }
    case InlineNode::imageEmbed: {
        const auto& e = *node.as<InlineImageEmbed>();
        tokens.push_back({MarkdownTokenKind::imageEmbed, e.range, e.target});
        break;
    }
    case InlineNode::inlineLatex: {
        const auto& l = *node.as<InlineLatex>();
        tokens.push_back({MarkdownTokenKind::inlineLatex, l.range, l.content});
        break;
    }
    case InlineNode::escape: {
        const auto& e = *node.as<InlineEscape>();
        tokens.push_back({MarkdownTokenKind::backslashEscape, e.range, e.character});
        break;
    }
    case InlineNode::ext: {
        const auto& x = *node.as<ExtensionInlineNode>();
        // The kind is made from the extension's ID. An extension that does not parse its content
        // has no children and yields just this token.
        tokens.push_back({MarkdownTokenKind::span(x.extensionID), x.range, x.contentRange});
        appendChildTokens(x.children, tokens);
        break;
    }
    }
}

}  // namespace markdown
