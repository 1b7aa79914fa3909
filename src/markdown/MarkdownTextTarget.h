#pragma once
// The text view as the typing rules see it. The editor view implements it
// over its own edit gate; the rules never touch a widget.
#include "markdown/TextRange.h"

#include <QString>

namespace markdown {

struct MarkdownEditorConfiguration;

class MarkdownTextTarget {
public:
    virtual ~MarkdownTextTarget() = default;

    // The whole text, UTF-16.
    virtual QString text() const = 0;
    // Replaces `range` as one undo step, after the editor's own should-change
    // check; false when the editor refuses and nothing changed.
    virtual bool replace(TextRange range, const QString& text) = 0;
    // The view's own insert path, replacing `replacementRange`.
    virtual void insertText(const QString& text, TextRange replacementRange) = 0;
    virtual void setSelection(TextRange range) = 0;
    // The editor's configuration; nullptr for a view that carries none, which
    // then reads as MarkdownEditorConfiguration::defaultConfiguration().
    virtual const MarkdownEditorConfiguration* configuration() const = 0;
    // While set, the editor's change hook lets every change through untouched
    // and does not count it as a user edit.
    virtual void setProgrammaticEdit(bool on) = 0;
    // A programmatic edit is no pending user edit.
    virtual void resetPendingEditCount() = 0;
};

}  // namespace markdown
