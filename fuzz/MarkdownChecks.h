#pragma once
// What every parse of a note must satisfy, whatever the note: blocks tile
// the text, an incremental parse that answers equals the full one, inline
// nodes tile their text in order and nest at most InlineParser::maxNesting
// deep, a scoped tree is part of the unscoped one, and the tokens of an
// edited note are the full tokenization's however they are reached. The
// fuzz targets and the tests check through these functions; each answers
// what failed, or nothing.
#include "markdown/BlockParser.h"
#include "markdown/DocumentAST.h"
#include "markdown/DocumentParseState.h"
#include "markdown/InlineParser.h"
#include "markdown/MarkdownDetection.h"
#include "markdown/MarkdownTokenizer.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace markdownchecks {

using namespace markdown;

inline std::string rangeText(TextRange r) { return std::to_string(r.location) + "+" + std::to_string(r.length); }

inline std::optional<std::string> blocksTileFailure(QStringView text, const std::vector<Block>& blocks) {
    if (text.isEmpty()) {
        if (blocks.empty()) return std::nullopt;
        return "an empty text has blocks";
    }
    qsizetype expected = 0;
    for (const Block& b : blocks) {
        if (b.range.location != expected || b.range.length <= 0)
            return "block " + rangeText(b.range) + " does not start at " + std::to_string(expected);
        expected = b.range.end();
        const char16_t last = text[expected - 1].unicode();
        const bool lineEnds = expected == text.size() || last == u'\n' || last == 0x85 || last == 0x2028 ||
                              last == 0x2029 || (last == u'\r' && text[expected] != u'\n');
        if (!lineEnds) return "block " + rangeText(b.range) + " does not end at a line's end";
    }
    if (expected != text.size()) return "blocks end at " + std::to_string(expected);
    return std::nullopt;
}

// Nodes tile `region` in order; children tile their own regions.
inline std::optional<std::string> inlinesFailure(std::span<const InlineNode> nodes, TextRange region, int depth = 0) {
    qsizetype at = region.location;
    for (const InlineNode& node : nodes) {
        const TextRange r = node.range();
        if (r.location != at || r.length <= 0 || r.end() > region.end())
            return "node " + rangeText(r) + " does not follow " + std::to_string(at) + " inside " + rangeText(region);
        at = r.end();
        const InlineChildren* children = node.children();
        if (!children) continue;
        TextRange inner;
        int childDepth = depth;
        if (const auto* e = node.as<InlineEmphasis>()) {
            inner = TextRange::fromBounds(e->markers()[0].end(), e->markers()[1].location);
            childDepth = depth + 1;
            if (e->markers()[0].location != r.location || e->markers()[1].end() != r.end())
                return "emphasis markers outside " + rangeText(r);
        } else if (const auto* l = node.as<InlineLink>()) {
            inner = l->textRange;
        } else if (const auto* x = node.as<ExtensionInlineNode>()) {
            inner = x->contentRange;
            childDepth = depth + 1;
        }
        if (childDepth > InlineParser::maxNesting) return "spans nest deeper than the limit at " + rangeText(r);
        if (!r.contains(inner)) return "content " + rangeText(inner) + " outside " + rangeText(r);
        if (children->empty()) continue;
        if (auto failure = inlinesFailure(children->nodes(), inner, childDepth)) return failure;
    }
    if (!nodes.empty() && at != region.end())
        return "nodes end at " + std::to_string(at) + " before " + std::to_string(region.end());
    return std::nullopt;
}

inline TextRange inlineRegionOf(const BlockNode& node) {
    if (const auto* h = node.as<HeadingNode>()) {
        if (h->inlines.empty()) return {};
        return TextRange::fromBounds(h->inlines[0].range().location, h->inlines.nodes().back().range().end());
    }
    if (const auto* x = node.as<ExtensionBlockNode>()) return x->contentRange;
    return node.range();
}

inline std::optional<std::string> treeFailure(const std::vector<BlockNode>& tree) {
    for (const BlockNode& node : tree) {
        if (const auto* list = node.as<ListNode>()) {
            for (const ListItem& item : list->items) {
                if (!list->range.contains(item.range)) return "item outside its list";
                if (!item.inlines.empty())
                    if (auto f = inlinesFailure(item.inlines.nodes(), item.contentRange)) return "item: " + *f;
            }
            continue;
        }
        const InlineChildren* inlines = nullptr;
        if (const auto* p = node.as<ParagraphNode>()) inlines = &p->inlines;
        if (const auto* h = node.as<HeadingNode>()) inlines = &h->inlines;
        if (const auto* q = node.as<BlockquoteNode>()) inlines = &q->inlines;
        if (const auto* x = node.as<ExtensionBlockNode>()) inlines = &x->inlines;
        if (!inlines || inlines->empty()) continue;
        const TextRange region = inlineRegionOf(node);
        if (!node.range().contains(region)) return "inline region outside its block";
        if (auto f = inlinesFailure(inlines->nodes(), region)) return *f;
    }
    return std::nullopt;
}

// Every node of the scoped tree is the unscoped tree's node of the same
// block, without inlines where the scope asked for none, and a scoped list
// holds some of the unscoped list's items.
inline std::optional<std::string> scopedSubsetFailure(const std::vector<BlockNode>& scoped,
                                                      const std::vector<BlockNode>& whole) {
    std::size_t k = 0;
    for (const BlockNode& node : scoped) {
        while (k < whole.size() && whole[k].range() != node.range()) ++k;
        if (k == whole.size()) return "scoped node " + rangeText(node.range()) + " is not in the whole tree";
        const BlockNode& full = whole[k];
        if (node == full) continue;
        if (const auto* list = node.as<ListNode>()) {
            const auto* fullList = full.as<ListNode>();
            if (!fullList) return "scoped list is not a list in the whole tree";
            for (const ListItem& item : list->items)
                if (std::find(fullList->items.begin(), fullList->items.end(), item) == fullList->items.end())
                    return "scoped item " + rangeText(item.range) + " is not an item of the whole tree";
            continue;
        }
        // The same node without its inlines.
        const auto strip = [](const BlockNode& n) -> BlockNode {
            if (auto p = n.as<ParagraphNode>()) return ParagraphNode{p->range, {}};
            if (auto h = n.as<HeadingNode>()) return HeadingNode{h->level, h->range, h->markers, {}};
            if (auto q = n.as<BlockquoteNode>()) return BlockquoteNode{q->range, {}};
            if (auto x = n.as<ExtensionBlockNode>()) {
                ExtensionBlockNode copy = *x;
                copy.inlines = {};
                return copy;
            }
            return n;
        };
        if (!(node == strip(full))) return "scoped node " + rangeText(node.range()) + " differs from the whole tree's";
    }
    return std::nullopt;
}

// A full parse of `before`, the edit to `after` parsed incrementally and in
// full, and the trees of `after`.
inline std::optional<std::string> editFailure(const QString& before, const QString& after,
                                              const ExtensionRegistry& registry) {
    const std::vector<Block> oldBlocks = BlockParser::computeBlocks(before, registry);
    if (auto f = blocksTileFailure(before, oldBlocks)) return "before the edit: " + *f;
    const std::vector<Block> newBlocks = BlockParser::computeBlocks(after, registry);
    if (auto f = blocksTileFailure(after, newBlocks)) return "after the edit: " + *f;
    const auto diff = BlockParser::scanDiff(before, after);
    if (diff) {
        if (const auto incremental = BlockParser::incrementalParse(before, oldBlocks, after, *diff, registry)) {
            if (incremental->blocks != newBlocks) return "the incremental parse differs from the full parse";
        }
    }
    const std::vector<BlockNode> tree = DocumentAST::parse(after, std::nullopt, &newBlocks, registry);
    if (tree.size() != newBlocks.size()) return "the tree has not one node per block";
    if (auto f = treeFailure(tree)) return *f;
    if (diff) {
        const std::vector<TextRange> scopes{
            TextRange::fromBounds(diff->start, std::max(diff->newEnd, diff->start + 1))};
        const std::vector<BlockNode> scopedTree = DocumentAST::parse(after, scopes, &newBlocks, registry);
        if (auto f = scopedSubsetFailure(scopedTree, tree)) return *f;
    }
    return std::nullopt;
}

inline std::string tokenDescription(const MarkdownToken& t) {
    std::string out = "token " + std::to_string(int(t.kind.kind)) + " " + rangeText(t.range) + " content " +
                      rangeText(t.contentRange) + " markers";
    for (const TextRange& m : t.markerRanges()) out += " " + rangeText(m);
    return out;
}

// Where two token lists first differ.
inline std::optional<std::string> tokensDifference(const MarkdownTokens& got, const MarkdownTokens& expected) {
    const std::size_t common = std::min(got.size(), expected.size());
    for (std::size_t i = 0; i < common; ++i)
        if (!(got[i] == expected[i]))
            return "token " + std::to_string(i) + " is " + tokenDescription(got[i]) + ", not " +
                   tokenDescription(expected[i]);
    if (got.size() != expected.size())
        return std::to_string(got.size()) + " tokens, not " + std::to_string(expected.size());
    return std::nullopt;
}

inline MarkdownTokens fullTokensOf(const QString& text, const ExtensionRegistry& registry) {
    return MarkdownTokenizer::fullTokens(BlockParser::computeBlocks(text, registry), text, registry);
}

// Active indices for `selection` are ascending and name tokens that exist.
inline std::optional<std::string> activeIndicesFailure(TextRange selection, const MarkdownTokens& tokens,
                                                       const QString& text) {
    const auto active = MarkdownDetection::computeActiveTokenIndices(selection, tokens, text, false);
    for (std::size_t i = 0; i < active.size(); ++i)
        if (active[i] < 0 || active[i] >= qsizetype(tokens.size()) || (i > 0 && active[i] <= active[i - 1]))
            return "active index " + std::to_string(active[i]) + " of " + std::to_string(tokens.size()) +
                   " tokens for " + rangeText(selection);
    return std::nullopt;
}

// `after`, reached from `before` through a parse state with the editor's
// descriptor and without it, and through the process-wide token cache, has
// the full tokenization's tokens; the active indices around the edit are in
// bounds.
inline std::optional<std::string> tokenEditFailure(const QString& before, const QString& after,
                                                   const std::optional<ParseEditDescriptor>& edit,
                                                   const ExtensionRegistry& registry) {
    const MarkdownTokens expected = fullTokensOf(after, registry);
    // The shared caches start from `before` alone, whatever ran earlier in the
    // process, so that a failing input fails again on its own.
    const std::vector<Block> blocksBefore = BlockParser::computeBlocks(before, registry);
    BlockParser::seedCache(before, blocksBefore, registry.fingerprint());
    MarkdownTokenizer::seedCache(
        before, std::make_shared<const MarkdownTokens>(MarkdownTokenizer::fullTokens(blocksBefore, before, registry)),
        registry.fingerprint());
    if (auto f = tokensDifference(MarkdownTokenizer::parseTokensViaAST(after, registry), expected))
        return "parseTokensViaAST after the edit: " + *f;
    for (const bool withDescriptor : {true, false}) {
        if (withDescriptor && !edit) continue;
        DocumentParseState state;
        state.tokens(before, std::nullopt, registry);
        const auto tokens = state.tokens(after, withDescriptor ? edit : std::nullopt, registry);
        if (auto f = tokensDifference(*tokens, expected))
            return std::string(withDescriptor ? "the parse state with the descriptor: " : "the parse state: ") + *f;
    }
    const TextRange at = edit ? edit->editedRange : TextRange{};
    for (const TextRange selection : {at, TextRange{at.end(), 0}, TextRange{0, after.size()}})
        if (auto f = activeIndicesFailure(selection, expected, after)) return f;
    return std::nullopt;
}

}  // namespace markdownchecks
