#pragma once
// The wiki link or image embed under the caret, as the editor view reports
// it to its host.
#include "markdown/TextRange.h"

#include <QString>

#include <optional>

namespace markdown {

enum class InlineSelectionKind { wikiLink, imageEmbed };

struct WikiLinkSelection {
    TextRange displayRange;                 // in the displayed text
    std::optional<TextRange> storageRange;  // the same token in the stored note, when known
    // An embed: its stored text ("![[" name, "|" and identifier when known,
    // "]]"); a wiki link: its displayed text.
    QString placeholder;

    friend bool operator==(const WikiLinkSelection&, const WikiLinkSelection&) = default;
};

struct InlineSelectionState {
    InlineSelectionKind kind = InlineSelectionKind::wikiLink;
    WikiLinkSelection selection;

    friend bool operator==(const InlineSelectionState&, const InlineSelectionState&) = default;
};

}  // namespace markdown
