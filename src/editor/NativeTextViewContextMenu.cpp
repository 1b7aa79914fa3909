// The text view's own context menu. Qt's standard one would edit the
// document and its undo stack directly, past the gate, the editor's history
// and its clipboard flavours; every item here goes through them instead.
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QUndoStack>

namespace editor {

namespace {

// Fixes the item's label, key and enabled state when the menu is built; nothing here refreshes
// them later. Some platforms hide shortcuts in context menus, so showing them is asked for
// explicitly. An empty key sequence, as Delete passes, shows no key.
QAction* contextMenuAction(QMenu* menu, const QString& text, const QKeySequence& shortcut, bool enabled) {
    QAction* action = menu->addAction(text);
    action->setShortcut(shortcut);
    action->setShortcutVisibleInContextMenu(true);
    action->setEnabled(enabled);
    return action;
}

}  // namespace

QMenu* NativeTextView::buildEditingMenu() {
    // Qt names each item for assistive technology by its visible text.
    auto* menu = new QMenu(this);
    menu->setAccessibleName(QStringLiteral("Edit"));
    // The handlers capture this guarded pointer and test it again when triggered, since the
    // coordinator can be destroyed while the menu is open.
    const QPointer<NativeTextViewCoordinator> coordinator = coordinator_;
    const bool editable = !isReadOnly() && coordinator;
    const bool hasSelection = textCursor().hasSelection();
    QUndoStack* history = coordinator ? coordinator->undoManager() : nullptr;

    // True only with a non-null history, which is what lets the labels below read undoText() and
    // redoText() without another check.
    const bool canUndo = editable && history && history->canUndo();
    const bool canRedo = editable && history && history->canRedo();
    QAction* undo =
        contextMenuAction(menu, canUndo ? QStringLiteral("Undo %1").arg(history->undoText()) : QStringLiteral("Undo"),
                          QKeySequence::Undo, canUndo);
    connect(undo, &QAction::triggered, this, [coordinator] {
        if (coordinator) coordinator->undo();
    });
    QAction* redo =
        contextMenuAction(menu, canRedo ? QStringLiteral("Redo %1").arg(history->redoText()) : QStringLiteral("Redo"),
                          QKeySequence::Redo, canRedo);
    connect(redo, &QAction::triggered, this, [coordinator] {
        if (coordinator) coordinator->redo();
    });
    menu->addSeparator();

    // Shared by Cut and Delete. It reads the selection when the item is triggered, not when the
    // menu was built: a selection from 4 to 9 becomes the range {4, 5}, replaced by empty text.
    // Coalescing is broken before and after, so the removal merges with neither earlier nor later
    // typing in the history.
    auto removeSelection = [this, coordinator](const QString& name) {
        const QTextCursor c = textCursor();
        if (!coordinator || !c.hasSelection()) return;
        coordinator->breakUndoCoalescing();
        coordinator->proposeEdit({c.selectionStart(), c.selectionEnd() - c.selectionStart()}, {},
                                 NativeTextViewCoordinator::EditOrigin::command, name);
        coordinator->breakUndoCoalescing();
    };
    QAction* cut = contextMenuAction(menu, QStringLiteral("Cut"), QKeySequence::Cut, editable && hasSelection);
    // Copying comes first because the removal takes away the selection that copy() reads.
    connect(cut, &QAction::triggered, this, [this, removeSelection] {
        copy();
        removeSelection(QStringLiteral("Cut"));
    });
    QAction* copyAction = contextMenuAction(menu, QStringLiteral("Copy"), QKeySequence::Copy, hasSelection);
    connect(copyAction, &QAction::triggered, this, [this] { copy(); });
    const QMimeData* clipboard = QApplication::clipboard()->mimeData();
    // The clipboard is examined once, for the enabled state; the handler calls the view's paste(),
    // written with this-> because the local action has the same name.
    QAction* paste = contextMenuAction(menu, QStringLiteral("Paste"), QKeySequence::Paste,
                                       editable && clipboard && canInsertFromMimeData(clipboard));
    connect(paste, &QAction::triggered, this, [this] { this->paste(); });
    QAction* remove = contextMenuAction(menu, QStringLiteral("Delete"), QKeySequence(), editable && hasSelection);
    connect(remove, &QAction::triggered, this, [removeSelection] { removeSelection(QStringLiteral("Delete")); });
    menu->addSeparator();
    QAction* all =
        contextMenuAction(menu, QStringLiteral("Select All"), QKeySequence::SelectAll, !document()->isEmpty());
    connect(all, &QAction::triggered, this, [this] { selectAll(); });
    return menu;
}

void NativeTextView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = buildContextMenu(event->pos());
    // The host's hook may return the menu it was given, another one, or null for no menu. In the
    // last two cases the built menu is deleted here, so a replacement must not be owned by it.
    if (onBuildContextMenu) {
        const QTextCursor c = textCursor();
        QMenu* shown = onBuildContextMenu(menu, {c.selectionStart(), c.selectionEnd() - c.selectionStart()});
        if (shown != menu) delete menu;
        menu = shown;
    }
    if (!menu) return;
    // popup() returns at once, so the menu has to outlive this function and is freed when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

}  // namespace editor
