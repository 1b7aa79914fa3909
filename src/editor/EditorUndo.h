#pragma once
// The editor's own history: one step per edit that passed the edit gate,
// coalesced the way typing is on the desktop. A step keeps the text it
// removed together with the link identifiers that text carried, so an undo
// brings a person's link back whole, not just its name.
#include "markdown/TextRange.h"

#include <QString>
#include <QUndoCommand>

#include <functional>
#include <vector>

namespace editor {

// A wiki link's identifier over part of a removed text.
struct RemovedLinkID {
    qsizetype offset = 0;  // of the link's whole display range, within the removed text
    qsizetype length = 0;
    QString id;
    friend bool operator==(const RemovedLinkID&, const RemovedLinkID&) = default;
};

// A range and the text that replaces it, with the identifiers of the links
// to put back over that text.
struct RangeReplacement {
    markdown::TextRange range;
    QString text;
    std::vector<RemovedLinkID> links;
};

// One range replaced by a step that replaced several at once.
struct ReplacedRange {
    markdown::TextRange range;  // in the text before the edit
    QString removed;
    std::vector<RemovedLinkID> removedLinks;
    QString inserted;
};

struct RecordedEdit {
    enum class Kind {
        typing,          // text typed or committed at the caret
        deleteBackward,  // Backspace and the word or line deletions before the caret
        deleteForward,   // Delete and the deletions after it
        other,           // never merged: commands, pastes, helpers' edits
    };
    markdown::TextRange range;  // replaced, in the text before the edit
    QString removed;
    std::vector<RemovedLinkID> removedLinks;
    QString inserted;
    markdown::TextRange selectionBefore;
    markdown::TextRange selectionAfter;
    Kind kind = Kind::other;
    // The ranges after `range` that the same edit replaced (Replace All), in
    // text order; such a step never merges.
    std::vector<ReplacedRange> furtherRanges;
};

class EditorUndoCommand : public QUndoCommand {
public:
    // `apply` makes the replacements (in text order, each range in the text
    // before them) through the editor's gate, puts the link identifiers back
    // and selects `selection`; `undoing` tells which way.
    using Apply = std::function<void(const std::vector<RangeReplacement>& replacements, markdown::TextRange selection,
                                     bool undoing)>;

    // `mayMerge` false starts a new step whatever the edit before it was.
    EditorUndoCommand(RecordedEdit edit, bool mayMerge, const QString& actionName, Apply apply);

    int id() const override;
    bool mergeWith(const QUndoCommand* other) override;
    void undo() override;
    // The first call is the push: the edit is already in the document.
    void redo() override;

    const RecordedEdit& edit() const { return edit_; }

private:
    RecordedEdit edit_;
    bool mayMerge_ = false;
    bool pushed_ = false;
    Apply apply_;
};

}  // namespace editor
