#pragma once
// The structured form of a note: one node per block, with the inline tree
// where the block has inline content; lists hold one item per line.
#include "markdown/Block.h"
#include "markdown/ExtensionRegistry.h"
#include "markdown/InlineNode.h"

#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace markdown {

struct ListItem {
    TextRange range;   // the whole line, terminator included
    TextRange marker;  // the bullet, or the digits and the character behind them
    bool ordered = false;
    std::optional<qsizetype> number;
    std::optional<TextRange> checkbox;  // "[ ]", "[x]" or "[X]"
    bool checked = false;
    qsizetype indent = 0;  // leading spaces and tabs, one each
    TextRange contentRange;
    InlineChildren inlines;

    friend bool operator==(const ListItem&, const ListItem&) = default;
};

struct ExtensionBlockNode {
    QString extensionID;
    TextRange range;
    TextRange openFence;                  // the first line
    std::optional<TextRange> closeFence;  // the last line, when it begins with the fence
    TextRange contentRange;
    InlineChildren inlines;

    friend bool operator==(const ExtensionBlockNode&, const ExtensionBlockNode&) = default;
};

struct ParagraphNode {
    TextRange range;
    InlineChildren inlines;
    friend bool operator==(const ParagraphNode&, const ParagraphNode&) = default;
};
struct HeadingNode {
    qsizetype level = 0;
    TextRange range;
    std::vector<TextRange> markers;
    InlineChildren inlines;
    friend bool operator==(const HeadingNode&, const HeadingNode&) = default;
};
struct BlockquoteNode {
    TextRange range;
    InlineChildren inlines;
    friend bool operator==(const BlockquoteNode&, const BlockquoteNode&) = default;
};
struct ListNode {
    TextRange range;
    std::vector<ListItem> items;
    friend bool operator==(const ListNode&, const ListNode&) = default;
};
// Blocks that carry only their range.
template <int Tag>
struct PlainBlockNode {
    TextRange range;
    friend bool operator==(const PlainBlockNode&, const PlainBlockNode&) = default;
};
using CodeBlockNode = PlainBlockNode<0>;
using BlockLatexNode = PlainBlockNode<1>;
using TableNode = PlainBlockNode<2>;
using ThematicBreakNode = PlainBlockNode<3>;
using BlankNode = PlainBlockNode<4>;

class BlockNode {
public:
    // In the order of the alternatives below.
    enum Kind { paragraph, heading, blockquote, list, codeBlock, blockLatex, table, thematicBreak, blank, ext };
    using Value = std::variant<ParagraphNode, HeadingNode, BlockquoteNode, ListNode, CodeBlockNode, BlockLatexNode,
                               TableNode, ThematicBreakNode, BlankNode, ExtensionBlockNode>;

    template <class T>
    requires std::is_constructible_v<Value, T&&> BlockNode(T&& node) : value_(std::forward<T>(node)) {}

    Kind kind() const { return Kind(value_.index()); }
    const Value& value() const { return value_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&value_);
    }
    TextRange range() const;

    friend bool operator==(const BlockNode&, const BlockNode&) = default;

private:
    Value value_;
};

class DocumentAST {
public:
    DocumentAST() = delete;

    // Without scopes, one node per block; with scopes, only the blocks they
    // touch (and in a list only the touched lines), in block order.
    // `precomputedBlocks` must be the blocks of exactly this text.
    static std::vector<BlockNode> parse(const QString& text, const std::optional<std::vector<TextRange>>& scopedRanges,
                                        const std::vector<Block>* precomputedBlocks, const ExtensionRegistry& registry);
    // Valid ranges sorted and merged (touching ranges too).
    static std::vector<TextRange> normalizeScopes(const std::vector<TextRange>& ranges, qsizetype documentLength);
};

}  // namespace markdown
