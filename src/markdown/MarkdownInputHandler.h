#pragma once
// Text typed against a display formula or an embedded image goes on a line
// of its own, so that the block stays whole.
#include "markdown/MarkdownTextTarget.h"
#include "markdown/MarkdownToken.h"

#include <QString>

#include <optional>
#include <span>

namespace markdown {

class MarkdownInputHandler {
public:
    MarkdownInputHandler() = delete;

    // True when it handled the change (and made its own edit). `tokens` are
    // the note's formula blocks, or its image embeds.
    static bool handleBlockAutoWrap(MarkdownTextTarget& target, TextRange affectedCharRange,
                                    const std::optional<QString>& replacementString,
                                    std::span<const MarkdownToken> tokens);
};

}  // namespace markdown
