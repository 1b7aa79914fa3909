#pragma once
// Editor tests that need a real window: the text view shown and focused over
// its coordinator, and a caret or selection put in it.
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"

#include <QTextCursor>

namespace editortest {

// Attaches `view` to `coordinator`, shows it in a 520 × 360 window of its own,
// focuses it and loads `storage`.
inline void showTextView(editor::NativeTextViewCoordinator& coordinator, editor::NativeTextView& view,
                         const QString& storage) {
    coordinator.setTextView(&view);
    view.resize(520, 360);
    view.show();
    view.activateWindow();
    view.setFocus();
    coordinator.rebuildTextStorageAndStyle(storage, true);
}

// The caret at `at`, selecting `length` characters after it.
inline void selectInView(QTextEdit& view, qsizetype at, qsizetype length = 0) {
    QTextCursor c = view.textCursor();
    c.setPosition(int(at));
    if (length) c.setPosition(int(at + length), QTextCursor::KeepAnchor);
    view.setTextCursor(c);
}

}  // namespace editortest
