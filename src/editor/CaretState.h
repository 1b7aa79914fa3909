#pragma once
// The caret of one editor and what follows from it: the tokens whose markers
// show (the active tokens), the caret's ink, the bold, italic and highlight
// states posted to the host, and the restyle of the constructs whose markers
// appear or hide as the caret moves. Main thread only.
#include "editor/ParseCache.h"
#include "markdown/TextRange.h"

#include <QColor>

#include <optional>
#include <set>
#include <utility>

namespace editor {

class NativeTextViewCoordinator;

class CaretState {
public:
    explicit CaretState(NativeTextViewCoordinator& coordinator) : coordinator_(coordinator) {}

    // The text view's selection changed (folded to distinct positions); also
    // called by the gate after an edit, before the change is processed.
    void selectionDidChange();

    // The tokens whose markers show.
    const std::set<qsizetype>& activeTokens() const { return active_; }
    // Those of the last restyle: a token in one set and not the other is
    // restyled.
    const std::set<qsizetype>& previousActiveTokens() const { return previousActive_; }
    // The active tokens for `selection`, an embed's only when the caret is
    // in its paragraph.
    void updateActiveTokens(const ParsedDocument& parsed, markdown::TextRange selection);
    void setActiveTokens(std::set<qsizetype> active) { active_ = std::move(active); }
    // The restyle has shown the active tokens.
    void activeTokensShown() { previousActive_ = active_; }
    std::optional<markdown::TextRange> previousSelection() const { return previousSelection_; }
    // An edit left the caret at `caret`.
    void caretPlaced(qsizetype caret) {
        previousCaret_ = caret;
        previousSelection_ = markdown::TextRange{caret, 0};
    }

    // A new note is shown: its active tokens and caret are the starting point.
    void rebuilt(std::set<qsizetype> active, markdown::TextRange selection);
    // The caret's ink is worked out afresh at the next caret move.
    void forgetCaretColor() { caretColor_.reset(); }
    // The caret's ink in the new appearance, at once.
    void followAppearance();
    std::optional<QColor> resolvedCaretColor() const { return caretColor_; }

    // The image embed whose paragraph holds `location`, with its index.
    std::optional<std::pair<markdown::MarkdownToken, qsizetype>>
    imageEmbedToken(qsizetype location, const ParsedDocument& parsed, const QString& text) const;
    // The caret's ink: the body text's, or with `cursorFollowsSpanInk` that
    // of the innermost active extension span holding the caret.
    QColor caretColor(qsizetype location, const markdown::MarkdownTokens& tokens,
                      const std::set<qsizetype>& active) const;

private:
    void filterImageEmbedActiveTokens(const ParsedDocument& parsed, const QString& text, qsizetype location);
    void postSelectionStates();

    NativeTextViewCoordinator& coordinator_;
    std::set<qsizetype> active_;
    std::set<qsizetype> previousActive_;
    std::optional<qsizetype> previousCaret_;
    std::optional<markdown::TextRange> previousSelection_;
    bool needsRestyleAfterDrag_ = false;
    std::optional<QColor> caretColor_;
};

}  // namespace editor
