#pragma once
// The text view as the typing rules see it. The editor view implements it
// over its own edit gate; the rules never touch a widget.
#include "markdown/TextRange.h"

#include <QString>

#include <vector>

namespace markdown {

struct MarkdownEditorConfiguration;

// A closing character a typing rule put in after an opening one, by its
// distance from the text's end: typing between the pair leaves that as it
// is, so the closer is found again however much was typed before it.
struct AutoClosedCharacter {
    qsizetype fromEnd = 0;
    char16_t closer = 0;
    friend bool operator==(const AutoClosedCharacter&, const AutoClosedCharacter&) = default;
};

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
    // The closers the rules put in, innermost last; null when the target
    // keeps none (then a typed closer is never stepped over).
    virtual std::vector<AutoClosedCharacter>* autoClosedCharacters() { return nullptr; }
};

}  // namespace markdown
