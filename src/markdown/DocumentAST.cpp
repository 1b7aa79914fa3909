/*
 * Builds the tree of a document, one node for each block, with inline content where the kind has
 * any. parse() takes the blocks from the caller or from BlockParser's shared cache and walks them
 * in order beside the wanted ranges, which normalizeScopes() has sorted and merged; blocks that no
 * range touches get no node. The helpers split a block into marker and content and send the
 * content to InlineParser together with its place in the document. They don't test again that a
 * block fits its kind, so blocks passed in must belong to this very text.
 */
#include "markdown/DocumentAST.h"

#include "markdown/BlockParser.h"
#include "markdown/InlineArena.h"
#include "markdown/InlineParser.h"
#include "markdown/MarkdownText.h"

#include <algorithm>
#include <limits>

namespace markdown {
namespace {

InlineChildren parseInlinesOf(QStringView text, TextRange range, const ExtensionRegistry& registry) {
    return InlineParser::parseChildren(text.sliced(range.location, range.length), registry, range.location);
}

// Takes off every CR and LF at the end but doesn't go below `start`, so a stretch of line breaks
// alone comes out empty.
qsizetype endWithoutLineBreaks(QStringView text, qsizetype start, qsizetype end) {
    while (end > start && (text[end - 1] == u'\r' || text[end - 1] == u'\n')) --end;
    return end;
}

// "## Hi\n" at 10 gives level 2, the marker 10..13 with its space, and the content 13..15 without
// the line break.
HeadingNode headingNode(QStringView text, TextRange r, bool scoped, const ExtensionRegistry& registry) {
    const qsizetype end = r.end();
    qsizetype i = r.location;
    while (i < end && text::isSpaceOrTab(text[i].unicode())) ++i;
    // With nothing but spaces and tabs there is still a node: level 0 and an empty marker at the
    // end.
    if (i >= end) return {0, r, {TextRange{end, 0}}, {}};
    const qsizetype hashStart = i;
    while (i < end && text[i] == u'#') ++i;
    const qsizetype level = i - hashStart;
    if (i >= end) return {level, r, {TextRange::fromBounds(hashStart, end)}, {}};
    while (i < end && text[i] == u' ') ++i;
    const TextRange marker = TextRange::fromBounds(hashStart, i);
    if (i >= end) return {level, r, {marker}, {}};
    const TextRange content = TextRange::fromBounds(i, endWithoutLineBreaks(text, i, end));
    // When `scoped` is false the level and the marker are still filled in and only the inline
    // parse is saved.
    return {level, r, {marker}, scoped ? parseInlinesOf(text, content, registry) : InlineChildren()};
}

// For "  12. [x] do\n" at 0 the indent is 2, the marker 2..5, the number 12, the checkbox 6..9 and
// the content 10..12.
ListItem listItemNode(QStringView text, TextRange line, const ExtensionRegistry& registry) {
    ListItem item;
    item.range = line;
    const qsizetype end = line.end();
    qsizetype i = line.location;
    while (i < end && text::isSpaceOrTab(text[i].unicode())) ++i;
    item.indent = i - line.location;
    const qsizetype markerStart = i;
    if (i < end && (text[i] == u'-' || text[i] == u'*' || text[i] == u'+')) {
        ++i;
    } else {
        item.ordered = true;
        qsizetype value = 0;
        int digits = 0;
        // Nine digits at most, the same limit as in BlockParser::isListItem(); the value then fits
        // even a 32-bit integer.
        while (i < end && digits < 9 && text::isAsciiDigit(text[i].unicode())) {
            value = value * 10 + (text[i].unicode() - u'0');
            ++i;
            ++digits;
        }
        item.number = value;
        if (i < end) ++i;  // the "." or ")"
    }
    item.marker = TextRange::fromBounds(markerStart, i);
    // Only one space or tab is passed over. Further ones stay in the content, and a "[" behind
    // them isn't read as a checkbox.
    if (i < end && text::isSpaceOrTab(text[i].unicode())) ++i;
    qsizetype contentStart = i;
    if (i + 3 <= end && text[i] == u'[' && (text[i + 1] == u' ' || text[i + 1] == u'x' || text[i + 1] == u'X') &&
        text[i + 2] == u']') {
        item.checkbox = TextRange{i, 3};
        item.checked = text[i + 1] != u' ';
        contentStart = i + 3;
        if (contentStart < end && text::isSpaceOrTab(text[contentStart].unicode())) ++contentStart;
    }
    const qsizetype contentEnd = std::max(contentStart, endWithoutLineBreaks(text, contentStart, end));
    item.contentRange = TextRange::fromBounds(contentStart, contentEnd);
    item.inlines = parseInlinesOf(text, item.contentRange, registry);
    return item;
}

ListNode listNode(QStringView text, TextRange r, const std::vector<TextRange>* scopes,
                  const ExtensionRegistry& registry) {
    ListNode node{r, {}};
    if (!scopes) {
        // Block ranges start at line starts, so each line starts where the
        // last one ended. Counted first, so that the items take one allocation.
        std::size_t lines = 0;
        for (qsizetype at = r.location; at < r.end(); ++lines) {
            const qsizetype end = text::lineEnd(text, at);
            // A line end that didn't move on would keep this loop going for ever.
            if (end <= at) break;
            at = end;
        }
        node.items.reserve(lines);
        for (qsizetype at = r.location; at < r.end();) {
            const qsizetype end = text::lineEnd(text, at);
            if (end <= at) break;
            node.items.push_back(listItemNode(text, TextRange::fromBounds(at, end), registry));
            at = end;
        }
        return node;
    }
    std::optional<TextRange> lastLine;
    for (const TextRange& scope : *scopes) {
        // A scope may begin before the list or run past it; only the part they share is walked.
        const qsizetype from = std::max(scope.location, r.location), to = std::min(scope.end(), r.end());
        if (from >= to) continue;
        for (qsizetype at = from; at < to;) {
            TextRange line = text::lineRange(text, at);
            // Items are whole lines, so a scope that starts in mid-line is widened to the line,
            // which is then held within the block.
            line = TextRange::fromBounds(std::max(line.location, r.location), std::min(line.end(), r.end()));
            if (line != lastLine) node.items.push_back(listItemNode(text, line, registry));
            lastLine = line;
            if (line.end() <= at) break;
            at = line.end();
        }
    }
    return node;
}

ExtensionBlockNode extensionNode(QStringView text, TextRange r, const QString& id, bool wantsInlines,
                                 const ExtensionRegistry& registry) {
    const auto* entry = registry.blockEntryFor(id);
    const QString fence = entry ? entry->fence : QString();
    const TextRange first = text::lineRange(text, r.location);
    const qsizetype contentStart = std::min(first.end(), r.end());
    ExtensionBlockNode node{id, r, TextRange::fromBounds(r.location, contentStart), std::nullopt, {}, {}};
    qsizetype contentEnd = r.end();
    if (r.end() > first.end() && !fence.isEmpty()) {
        // The block's end is already past its last line, so that line is looked up from one unit
        // earlier.
        const TextRange last = text::lineRange(text, r.end() - 1);
        // The test of the location keeps the opening line from counting as its own close. Without
        // a closing line `closeFence` stays empty and the content runs to the end of the block.
        if (last.location >= contentStart && text.sliced(last.location, last.length).startsWith(fence)) {
            node.closeFence = last;
            contentEnd = last.location;
        }
    }
    node.contentRange = {contentStart, std::max<qsizetype>(0, contentEnd - contentStart)};
    if (wantsInlines && node.contentRange.length > 0) node.inlines = parseInlinesOf(text, node.contentRange, registry);
    return node;
}

}  // namespace

TextRange BlockNode::range() const {
    // Reads `range` from whichever node type is held, so a new node type without that member
    // doesn't compile.
    return std::visit([](const auto& node) { return node.range; }, value_);
}

std::vector<TextRange> DocumentAST::normalizeScopes(const std::vector<TextRange>& ranges, qsizetype documentLength) {
    std::vector<TextRange> valid;
    for (const TextRange& r : ranges) {
        if (r.location < 0 || r.length <= 0) continue;
        // Tested before end() is called, since location plus length could overflow there.
        if (r.location > std::numeric_limits<qsizetype>::max() - r.length) continue;
        // A range that goes past the document is dropped whole, not cut to fit.
        if (r.end() > documentLength) continue;
        valid.push_back(r);
    }
    std::stable_sort(valid.begin(), valid.end(), [](TextRange a, TextRange b) {
        return a.location < b.location || (a.location == b.location && a.length < b.length);
    });
    std::vector<TextRange> merged;
    for (const TextRange& r : valid) {
        // Touching ranges merge as well: 0..5 and 5..8 become 0..8. The result is in order with a
        // gap between neighbours, and parse() relies on that order for its cursor.
        if (!merged.empty() && r.location <= merged.back().end()) {
            merged.back() = TextRange::fromBounds(merged.back().location, std::max(merged.back().end(), r.end()));
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

std::vector<BlockNode> DocumentAST::parse(const QString& text,
                                          const std::optional<std::vector<TextRange>>& scopedRanges,
                                          const std::vector<Block>* precomputedBlocks,
                                          const ExtensionRegistry& registry) {
    // The inline arrays of the whole tree share blocks of memory that the
    // next parse reuses.
    const InlineArena::Scope arena;
    std::shared_ptr<const std::vector<Block>> parsed;
    // `parsed` keeps the cached list alive while `blocks` refers to it, even if another thread
    // replaces the cache entry meanwhile.
    if (!precomputedBlocks) parsed = BlockParser::parseShared(text, registry);
    const std::vector<Block>& blocks = precomputedBlocks ? *precomputedBlocks : *parsed;
    std::vector<TextRange> scopes;
    // Without ranges the whole document is built. When ranges are given but none is valid, the
    // loop stops at the first block and the result is empty.
    if (scopedRanges) scopes = normalizeScopes(*scopedRanges, text.size());

    std::vector<BlockNode> nodes;
    nodes.reserve(scopedRanges ? 0 : blocks.size());
    // A range that ended before this block can't touch a later one, so the cursor only moves
    // forward. One that spans blocks stays current: with blocks 0..10, 10..20 and 20..30 and the
    // range 12..25, the first block is skipped and the other two get nodes.
    std::size_t cursor = 0;
    std::vector<TextRange> blockScopes;
    for (const Block& block : blocks) {
        const TextRange r = block.range;
        bool wantsInlines = true;
        const std::vector<TextRange>* listScopes = nullptr;
        if (scopedRanges) {
            if (cursor >= scopes.size()) break;
            while (cursor < scopes.size() && scopes[cursor].end() <= r.location) ++cursor;
            if (cursor >= scopes.size()) break;
            blockScopes.clear();
            for (std::size_t k = cursor; k < scopes.size() && scopes[k].location < r.end(); ++k)
                blockScopes.push_back(scopes[k]);
            if (blockScopes.empty()) continue;
            wantsInlines =
                std::any_of(blockScopes.begin(), blockScopes.end(), [&](TextRange s) { return s.intersects(r); });
            listScopes = &blockScopes;
        }
        // Called for paragraphs and quotes only, so code, formulas and tables cost no inline
        // parse.
        const auto inlines = [&] { return wantsInlines ? parseInlinesOf(text, r, registry) : InlineChildren(); };
        switch (block.kind.kind) {
        case BlockKind::paragraph: nodes.push_back(ParagraphNode{r, inlines()}); break;
        case BlockKind::heading: nodes.push_back(headingNode(text, r, wantsInlines, registry)); break;
        case BlockKind::blockquote: nodes.push_back(BlockquoteNode{r, inlines()}); break;
        // In a scoped parse a list gets items only for the lines its ranges touch, while a
        // paragraph or quote is parsed whole.
        case BlockKind::list: nodes.push_back(listNode(text, r, listScopes, registry)); break;
        case BlockKind::fencedCode: nodes.push_back(CodeBlockNode{r}); break;
        case BlockKind::blockLatex: nodes.push_back(BlockLatexNode{r}); break;
        case BlockKind::table: nodes.push_back(TableNode{r}); break;
        case BlockKind::thematicBreak: nodes.push_back(ThematicBreakNode{r}); break;
        case BlockKind::blank: nodes.push_back(BlankNode{r}); break;
        case BlockKind::ext:
            nodes.push_back(extensionNode(text, r, block.kind.extensionID, wantsInlines, registry));
            break;
        }
    }
    return nodes;
}

}  // namespace markdown
