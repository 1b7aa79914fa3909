#pragma once
// Keys, input-method events and link clicks of one editor's text view. Every
// change they make goes through the coordinator's edit gate; this class only
// decides which edit a key stands for. Main thread only.
#include "markdown/TextRange.h"

#include <QString>

#include <optional>

class QKeyEvent;
class QInputMethodEvent;

namespace editor {

class NativeTextViewCoordinator;

class KeyHandler {
public:
    explicit KeyHandler(NativeTextViewCoordinator& coordinator) : coordinator_(coordinator) {}

    // True when the key was consumed.
    bool handleKeyPress(QKeyEvent* event);
    void handleInputMethodEvent(QInputMethodEvent* event);
    // A link activated at `index`; `fraction` is how far across the glyph the
    // click was (absent when unknown).
    bool handleLinkClick(qsizetype index, std::optional<double> fraction);
    // Shift+Tab: a list item out by one level, or out of its list at the top.
    bool handleBacktab();
    // A typed straight quote as the curly one it becomes: opening at a line
    // start, after white space or an opening bracket, closing elsewhere;
    // unchanged in raw source and where spelling is off.
    QString substitutedQuote(const QString& typed, qsizetype location) const;

private:
    NativeTextViewCoordinator& coordinator_;
};

}  // namespace editor
