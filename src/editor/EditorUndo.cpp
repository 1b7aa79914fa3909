/*
 * Keeps one edit as a history step that can be undone, redone and joined with the step after it.
 * The edit is already in the document when its step is pushed, so nothing is applied until the
 * first undo. Undo and redo turn the record into a list of replacements and hand it to the
 * callback, which changes the text and the selection.
 */
#include "editor/EditorUndo.h"

namespace editor {

using markdown::TextRange;

// The tests read `edit_`, not the parameter, which is moved from by then; `edit_` is declared
// first and so is initialised first.
EditorUndoCommand::EditorUndoCommand(RecordedEdit edit, bool mayMerge, const QString& actionName, Apply apply)
    : edit_(std::move(edit)),
      mayMerge_(mayMerge && edit_.kind != RecordedEdit::Kind::other && edit_.furtherRanges.empty()),
      apply_(std::move(apply)) {
    setText(actionName);
}

int EditorUndoCommand::id() const {
    // One id for every mergeable kind; mergeWith tells the kinds apart.
    return edit_.kind == RecordedEdit::Kind::other || !edit_.furtherRanges.empty() ? -1 : 0x7e49;
}

bool EditorUndoCommand::mergeWith(const QUndoCommand* command) {
    const auto* next = static_cast<const EditorUndoCommand*>(command);
    const RecordedEdit& n = next->edit_;
    // The later step decides whether a new step starts; this step's own `mayMerge_` is not asked,
    // so typing may still join a step that began one.
    if (!next->mayMerge_ || n.kind != edit_.kind || !edit_.furtherRanges.empty()) return false;
    switch (edit_.kind) {
    case RecordedEdit::Kind::typing:
        // Typed on at the end of what this step typed.
        if (n.range.length != 0 || n.range.location != edit_.range.location + edit_.inserted.size()) return false;
        // `range` stays as it was, since it lies in the text before the first edit: "ab" typed at
        // 5 is joined only by typing at 7.
        edit_.inserted += n.inserted;
        break;
    case RecordedEdit::Kind::deleteBackward:
        if (!edit_.inserted.isEmpty() || !n.inserted.isEmpty() || n.range.end() != edit_.range.location) return false;
        // The newly removed text goes in front: with "d" removed at 3, then "c" at 2, the text
        // becomes "cd", the range {2, 2}, and a link at offset 0 moves to 1.
        for (RemovedLinkID& l : edit_.removedLinks) l.offset += n.removed.size();
        edit_.removedLinks.insert(edit_.removedLinks.begin(), n.removedLinks.begin(), n.removedLinks.end());
        edit_.removed = n.removed + edit_.removed;
        edit_.range = {n.range.location, edit_.range.length + n.range.length};
        break;
    case RecordedEdit::Kind::deleteForward:
        if (!edit_.inserted.isEmpty() || !n.inserted.isEmpty() || n.range.location != edit_.range.location)
            return false;
        for (RemovedLinkID l : n.removedLinks) {
            l.offset += edit_.removed.size();
            edit_.removedLinks.push_back(l);
        }
        edit_.removed += n.removed;
        edit_.range.length += n.range.length;
        break;
    case RecordedEdit::Kind::other: return false;
    }
    edit_.selectionAfter = n.selectionAfter;
    return true;
}

void EditorUndoCommand::undo() {
    // Each inserted text, where the replacements before it moved it, gets
    // its removed text back.
    std::vector<RangeReplacement> back;
    back.reserve(1 + edit_.furtherRanges.size());
    back.push_back({{edit_.range.location, edit_.inserted.size()}, edit_.removed, edit_.removedLinks});
    // With "cat" at 0 and at 10 both replaced by "horse", the second "horse" stands at 12, so each
    // range moves by the growth before it.
    qsizetype shift = edit_.inserted.size() - edit_.range.length;
    for (const ReplacedRange& r : edit_.furtherRanges) {
        back.push_back({{r.range.location + shift, r.inserted.size()}, r.removed, r.removedLinks});
        shift += r.inserted.size() - r.range.length;
    }
    apply_(back, edit_.selectionBefore, true);
}

void EditorUndoCommand::redo() {
    if (!pushed_) {
        pushed_ = true;
        return;
    }
    std::vector<RangeReplacement> again;
    again.reserve(1 + edit_.furtherRanges.size());
    again.push_back({edit_.range, edit_.inserted, {}});
    for (const ReplacedRange& r : edit_.furtherRanges) again.push_back({r.range, r.inserted, {}});
    apply_(again, edit_.selectionAfter, false);
}

}  // namespace editor
