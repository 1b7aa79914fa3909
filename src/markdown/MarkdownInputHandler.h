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

    // The editor's change hook for a user's keystroke, given the note's
    // tokens: in raw source mode the change goes in; otherwise the
    // auto-wrap rule with the formula blocks, then with the image embeds,
    // then the list rules with whether the location lies in code (ends
    // included). True when the target should apply the change itself. The
    // hook lets programmatic edits through before asking.
    static bool shouldChangeText(MarkdownTextTarget& target, TextRange affectedCharRange,
                                 const std::optional<QString>& replacementString,
                                 std::span<const MarkdownToken> noteTokens);
};

}  // namespace markdown
