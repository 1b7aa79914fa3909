#pragma once
// The editor's history, one undo stack per note. Steps are recorded here;
// making an edit, and replaying one, is the edit gate's. Typing continuing
// where it left off joins its step until something breaks the run: a caret
// move the typing did not make, an edit of another kind, an undo or a redo.
#include "editor/EditorUndo.h"
#include "markdown/TextRange.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QUndoStack>

#include <optional>

class QObject;

namespace editor {

class NoteHistory {
public:
    // The stacks are children of `owner`.
    explicit NoteHistory(QObject* owner) : owner_(owner) {}
    NoteHistory(const NoteHistory&) = delete;
    NoteHistory& operator=(const NoteHistory&) = delete;

    // The key of the history kept while no note is named.
    static QString defaultKey() { return QStringLiteral("__default__"); }

    // The stack of note `key`, made on first use.
    QUndoStack* stack(const QString& key);
    QUndoStack* existingStack(const QString& key) const { return stacks_.value(key); }
    bool has(const QString& key) const { return stacks_.contains(key) || snapshots_.contains(key); }
    // Forgets the history and content snapshot of every note that is not
    // `current`, not the default key and not in `retained`.
    void prune(const QSet<QString>& retained, const std::optional<QString>& current);

    // The text note `key` had when the editor left it.
    void keepContent(const QString& key, const QString& text) { snapshots_.insert(key, text); }
    // A note whose text changed elsewhere while another was shown loses its
    // history: true when it did.
    bool invalidateIfContentDiverged(const QString& key, const QString& incoming);
    // The editor showed note `key` afresh; when it was already the one shown
    // and the host brought it another text, its steps no longer fit.
    void noteRebuilt(const QString& key, bool textChanged);

    // One step of note `key`. It may join the step before it when `mayMerge`
    // and the typing run is unbroken; a typed or deleting step keeps the run
    // going from the caret it leaves.
    void push(const QString& key, RecordedEdit record, bool mayMerge, const QString& actionName,
              EditorUndoCommand::Apply apply);
    void breakCoalescing() { coalescingBroken_ = true; }
    // The caret stands at `selection`; away from where typing left it, the
    // typing's step ends.
    void caretMoved(markdown::TextRange selection);

    void undo(const QString& key);
    void redo(const QString& key);
    bool isUndoing() const { return undoing_; }
    bool isRedoing() const { return redoing_; }
    // A step is being undone or redone: its edits are no new steps.
    bool isReplaying() const { return undoing_ || redoing_; }

private:
    QObject* owner_;
    QHash<QString, QUndoStack*> stacks_;
    QHash<QString, QString> snapshots_;
    std::optional<QString> rebuiltKey_;  // the note the last rebuild showed
    bool coalescingBroken_ = true;
    bool undoing_ = false;
    bool redoing_ = false;
    std::optional<qsizetype> typingCaret_;  // where the caret stands after the last typed edit
};

}  // namespace editor
