#pragma once
// What the editor reports to its host and what the host asks of it.
#include "markdown/InlineSelectionState.h"
#include "markdown/TextRange.h"

#include <QRectF>
#include <QString>
#include <QUuid>

#include <optional>

namespace editor {

// One edit: the replaced range in the text as it was, and the new text.
struct MarkdownTextMutation {
    markdown::TextRange range;
    QString replacement;
    friend bool operator==(const MarkdownTextMutation&, const MarkdownTextMutation&) = default;
};

// A rendered code block in view, for its copy button.
struct CodeBlockSelection {
    qsizetype id = 0;  // the block's index in the note's token list
    QRectF rect;       // in the visible area, its origin at the visible top left
    std::optional<QString> language;
    QString code;  // between the fences
    friend bool operator==(const CodeBlockSelection&, const CodeBlockSelection&) = default;
};

// Keys offered to the host's picker while the caret is in a link or embed.
enum class InlinePreviewKey { moveUp, moveDown, confirm, confirmAndOpen, cancel };

// The host's replacement of the link or embed under the caret.
struct InlineReplacementRequest {
    QUuid id;
    QString documentId;
    markdown::WikiLinkSelection selection;
    QString storageFragment;  // the link or embed to insert, with its identifier
    bool isImageEmbedMode = false;
};

}  // namespace editor
