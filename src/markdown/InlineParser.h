#pragma once
// Turns the text of one block, or of a smaller piece, into its inline tree:
// code spans, escapes, the link family and extension spans, emphasis, in
// fixed passes, each leaving alone what earlier passes claimed.
#include "markdown/ExtensionRegistry.h"
#include "markdown/InlineNode.h"

#include <QStringView>

#include <functional>
#include <span>

namespace markdown {

class InlineParser {
public:
    InlineParser() = delete;

    // Emphasis and extension spans nest at most this deep; a span that would
    // sit deeper is not made and its delimiters stay text.
    static constexpr int maxNesting = 64;

    static InlineNodes parse(QStringView text, const ExtensionRegistry& registry);
    // The same as offsetNodes(parse(text, registry), origin), without the
    // second pass: for a piece of a larger text that starts at `origin`.
    static InlineNodes parse(QStringView text, const ExtensionRegistry& registry, qsizetype origin);
    // The same, as shared children (one allocation fewer).
    static InlineChildren parseChildren(QStringView text, const ExtensionRegistry& registry, qsizetype origin);
    // The same nodes, lent to `use` where the parser built them instead of
    // moved into a list: for a reader that only walks them.
    static void parse(QStringView text, const ExtensionRegistry& registry, qsizetype origin,
                      const std::function<void(std::span<const InlineNode>)>& use);
    // Every location at any depth moved by `by`.
    static InlineNodes offsetNodes(std::span<const InlineNode> nodes, qsizetype by);
};

}  // namespace markdown
