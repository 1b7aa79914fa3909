#pragma once
// The styling tokens of an inline tree.
#include "markdown/InlineNode.h"
#include "markdown/MarkdownToken.h"

namespace markdown {

class InlineASTAdapter {
public:
    InlineASTAdapter() = delete;

    // Appends the tokens of `node` and its descendants; a container's token
    // comes before its contents' tokens. Plain text has none.
    static void append(const InlineNode& node, MarkdownTokens& tokens);
};

}  // namespace markdown
