/*
 * Keeps an undo stack per note key and decides when typing joins the step before it. A typed push
 * leaves the run open and remembers its caret; a caret report from elsewhere, another kind of
 * edit, an undo or a redo closes it. Text snapshots tell whether a note's steps still fit when it
 * returns.
 */
#include "editor/NoteHistory.h"

#include <QScopedValueRollback>

namespace editor {

QUndoStack* NoteHistory::stack(const QString& key) {
    QUndoStack* stack = stacks_.value(key);
    if (!stack) {
        stack = new QUndoStack(owner_);
        stacks_.insert(key, stack);
    }
    return stack;
}

void NoteHistory::prune(const QSet<QString>& retained, const std::optional<QString>& current) {
    QSet<QString> candidates;
    // Keys are gathered from both maps first, since a note may have only a snapshot and removing
    // entries mid-iteration would invalidate the iterators.
    for (auto it = stacks_.cbegin(); it != stacks_.cend(); ++it) candidates.insert(it.key());
    for (auto it = snapshots_.cbegin(); it != snapshots_.cend(); ++it) candidates.insert(it.key());
    for (const QString& key : candidates) {
        if (key == defaultKey() || (current && key == *current) || retained.contains(key)) continue;
        if (QUndoStack* stack = stacks_.take(key)) {
            stack->clear();
            delete stack;
        }
        snapshots_.remove(key);
    }
}

bool NoteHistory::invalidateIfContentDiverged(const QString& key, const QString& incoming) {
    const auto snapshot = snapshots_.constFind(key);
    // Without a snapshot there is nothing to compare, so the history stays.
    if (snapshot == snapshots_.cend() || *snapshot == incoming) return false;
    if (QUndoStack* stack = stacks_.value(key)) stack->clear();
    return true;
}

void NoteHistory::noteRebuilt(const QString& key, bool textChanged) {
    // Compared before the key is updated: arriving at B from A keeps B's steps even with changed
    // text.
    if (textChanged && rebuiltKey_ == key)
        if (QUndoStack* stack = stacks_.value(key)) stack->clear();
    rebuiltKey_ = key;
}

void NoteHistory::push(const QString& key, RecordedEdit record, bool mayMerge, const QString& actionName,
                       EditorUndoCommand::Apply apply) {
    // Read before the record is moved into the command.
    const bool keepsTyping = record.kind != RecordedEdit::Kind::other;
    const qsizetype caret = record.selectionAfter.location;
    stack(key)->push(
        new EditorUndoCommand(std::move(record), mayMerge && !coalescingBroken_, actionName, std::move(apply)));
    coalescingBroken_ = !keepsTyping;
    typingCaret_ = keepsTyping ? std::optional<qsizetype>(caret) : std::nullopt;
}

void NoteHistory::caretMoved(markdown::TextRange selection) {
    // After typing leaves the caret at 5, an empty selection at 5 keeps the run; 4, or 5 with
    // length 1, ends it.
    if (typingCaret_ && !(selection.length == 0 && selection.location == *typingCaret_)) {
        breakCoalescing();
        typingCaret_.reset();
    }
}

void NoteHistory::undo(const QString& key) {
    QUndoStack* s = stack(key);
    if (!s->canUndo()) return;
    breakCoalescing();
    // Makes isReplaying true while the command runs, and restores the flag on every exit.
    const QScopedValueRollback undoing(undoing_, true);
    s->undo();
}

void NoteHistory::redo(const QString& key) {
    QUndoStack* s = stack(key);
    if (!s->canRedo()) return;
    breakCoalescing();
    const QScopedValueRollback redoing(redoing_, true);
    s->redo();
}

}  // namespace editor
