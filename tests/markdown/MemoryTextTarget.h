#pragma once
// An in-memory text view for the typing rules: text, caret, undo steps and
// the programmatic-edit mark, with a keystroke that goes through the rules
// first and lands as typed when they let it pass, as the editor's change
// hook does. "‸" in a test text marks the caret.
#include "markdown/MarkdownEditorConfiguration.h"
#include "markdown/MarkdownLists.h"
#include "markdown/MarkdownTextTarget.h"

#include <QString>

#include <optional>
#include <vector>

namespace markdowntest {

inline constexpr char16_t caretMark = u'\u2038';

class MemoryTextTarget final : public markdown::MarkdownTextTarget {
public:
    MemoryTextTarget() = default;
    // "‸" marks the caret; without one it is at the end.
    explicit MemoryTextTarget(const QString& withCaret) {
        content = withCaret;
        const qsizetype at = content.indexOf(caretMark);
        if (at >= 0) content.remove(at, 1);
        selection = {at >= 0 ? at : content.size(), 0};
    }

    QString content;
    markdown::TextRange selection;
    int undoSteps = 0;
    bool refuses = false;
    bool programmatic = false;
    int unmarkedEdits = 0;  // edits the change hook would take for typing
    int pendingEditCount = 0;
    std::optional<markdown::MarkdownEditorConfiguration> carried;

    QString text() const override { return content; }
    bool replace(markdown::TextRange range, const QString& text) override {
        if (refuses) return false;
        apply(range, text);
        return true;
    }
    void insertText(const QString& text, markdown::TextRange range) override { apply(range, text); }
    void setSelection(markdown::TextRange range) override { selection = range; }
    const markdown::MarkdownEditorConfiguration* configuration() const override {
        return carried ? &*carried : nullptr;
    }
    void setProgrammaticEdit(bool on) override { programmatic = on; }
    void resetPendingEditCount() override { pendingEditCount = 0; }
    std::vector<markdown::AutoClosedCharacter>* autoClosedCharacters() override { return &autoClosed; }
    std::vector<markdown::AutoClosedCharacter> autoClosed;

    // One keystroke at the selection; true when it went in as typed.
    bool type(const QString& key, std::optional<bool> insideCode = std::nullopt) {
        const markdown::TextRange at = selection;
        ++pendingEditCount;
        const bool passed = markdown::MarkdownLists::handleInsertion(*this, at, key, insideCode);
        if (passed) {
            apply(at, key);
            selection = {at.location + key.size(), 0};
        }
        return passed;
    }

    // The text with "‸" at the caret.
    QString withCaret() const {
        QString out = content;
        if (selection.length == 0 && selection.location >= 0 && selection.location <= out.size())
            out.insert(selection.location, QChar(caretMark));
        return out;
    }

private:
    void apply(markdown::TextRange range, const QString& text) {
        if (!programmatic) ++unmarkedEdits;
        content.replace(range.location, range.length, text);
        ++undoSteps;
    }
};

}  // namespace markdowntest
