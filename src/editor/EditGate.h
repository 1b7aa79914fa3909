#pragma once
// The edit gate of one editor: every change of its text view passes here.
// An edit may go through, be replaced by a typing rule's own edit, or be
// refused; one that goes through is made as one document edit, becomes one
// history step and one report to the host, and its change processing parses
// and restyles only the paragraphs it touched. The gate keeps the note's text
// the coordinator shares with the rest: the display text, spliced per edit,
// its storage form and the links' metadata. Main thread only.
#include "editor/EditorHostTypes.h"
#include "editor/EditorUndo.h"
#include "markdown/DocumentParseState.h"
#include "markdown/WikiLinkService.h"

#include <QString>

#include <optional>
#include <set>
#include <vector>

class QTextCursor;

namespace editor {

class NativeTextViewCoordinator;

// Where an edit comes from: decides its history step and action name.
enum class EditOrigin { typing, deleteBackward, deleteForward, paste, command, programmatic };

class EditGate {
public:
    // `display`, `storage` and `links` are the coordinator's: the gate changes
    // them with every edit.
    EditGate(NativeTextViewCoordinator& coordinator, QString& display, QString& storage,
             markdown::WikiLinkService::Metadata& links)
        : coordinator_(coordinator),
          display_(display),
          storage_(storage),
          links_(links) {}

    // See `NativeTextViewCoordinator::proposeEdit` and `proposeEdits`.
    bool proposeEdit(markdown::TextRange range, const QString& replacement, EditOrigin origin,
                     const QString& actionName);
    bool proposeEdits(const std::vector<RangeReplacement>& edits, const QString& actionName);
    // The typing rules' own edit: through the gate, named "Typing".
    bool replace(markdown::TextRange range, const QString& text);
    // Asked before an edit: records it, lets a typing rule act instead, and
    // answers whether the edit itself may go ahead.
    bool shouldChangeText(markdown::TextRange range, const QString& replacement);
    // Makes an edit `shouldChangeText` allowed. `links` are identifiers to
    // put back over the inserted text.
    void applyEdit(markdown::TextRange range, const QString& replacement, EditOrigin origin,
                   const std::vector<RemovedLinkID>& links, std::optional<markdown::TextRange> selectionAfter,
                   const QString& actionName);
    // A change that bypassed the gate.
    void documentChangedOutsideGate();
    // The note shown afresh as `display`: no edit pending.
    void reset(const QString& display);

    void setProgrammaticEdit(bool on) { isProgrammaticEdit_ = on; }
    bool isProgrammaticEdit() const { return isProgrammaticEdit_; }
    void resetPendingEditCount() { pendingEditCount_ = 0; }
    // True while an edit changes the document.
    bool isApplying() const { return isApplyingEdit_; }
    // Between an edit's change of the document and the end of its processing.
    bool isEditing() const { return pendingEditedRange_.has_value(); }
    std::optional<markdown::ParseEditDescriptor> pendingEditDescriptor() const;
    bool pendingListStructureEdit() const { return pendingListStructureEdit_; }

    bool editWindowTouchesExtensionFence(const QString& text, markdown::TextRange range) const;
    static bool editChangesListStructure(const QString& text, markdown::TextRange range, const QString& replacement);
    // Line breaks or tabs replaced or inserted, or a list prefix changed:
    // ordered lists around the edit may number differently.
    static bool editMayRenumberLists(const QString& text, markdown::TextRange range, const QString& replacement);

private:
    void recordEdit(markdown::TextRange range, const QString& replacement, const QString& before);
    void applyHistoryEdit(const std::vector<RangeReplacement>& replacements, markdown::TextRange selection);
    bool shouldChangeRanges(const std::vector<RangeReplacement>& edits);
    void applyRangeEdits(const std::vector<RangeReplacement>& edits, std::optional<markdown::TextRange> selectionAfter,
                         const QString& actionName);
    // Undo and redo of a history step come back through the gate.
    EditorUndoCommand::Apply replayStep();
    // Sets each link's identifier over its name in `text`, inserted at `location`.
    static void putBackLinkIDs(QTextCursor& cursor, qsizetype location, const QString& text,
                               const std::vector<RemovedLinkID>& links);
    // The change processing: storage form, parse, active tokens, spelling,
    // restyle and the report.
    void textDidChange();
    // A long note's rest, still plain until its slices are styled, carries
    // no identifiers in the text view: after one edit before it, the
    // metadata with its links' ranges moved as far as the edit moved them.
    markdown::WikiLinkService::Metadata
    metadataMovedIntoRest(markdown::TextRange edited, std::optional<qsizetype> changeInLength, int editCount) const;
    std::vector<RemovedLinkID> linkIDsIn(markdown::TextRange range) const;
    // The same for each of `ranges` (in text order, without overlaps), in one pass.
    std::vector<std::vector<RemovedLinkID>> linkIDsIn(const std::vector<markdown::TextRange>& ranges) const;

    NativeTextViewCoordinator& coordinator_;
    QString& display_;  // the document's characters, spliced per edit
    QString& storage_;  // their storage form, after the last change
    markdown::WikiLinkService::Metadata& links_;

    bool isProgrammaticEdit_ = false;
    bool isApplyingEdit_ = false;
    // The edit being made.
    std::optional<markdown::TextRange> pendingEditedRange_;
    // Of an edit of several ranges: each, in the text after it.
    std::vector<markdown::TextRange> pendingEditedRanges_;
    // For each of them: whether it swaps a word for a word on a line without
    // tags or open brackets, so the line after it parses as before and is not
    // styled again.
    std::vector<bool> pendingRangeKeepsNextLine_;
    std::optional<MarkdownTextMutation> pendingTextMutation_;
    int pendingEditCount_ = 0;
    struct BacktickWindow {
        qsizetype location = 0;
        qsizetype oldLength = 0;
        qsizetype oldCount = 0;
    };
    std::optional<BacktickWindow> pendingBacktickWindow_;
    bool pendingExtFenceTouched_ = false;
    bool pendingListStructureEdit_ = false;
    std::optional<std::set<qsizetype>> pendingPreEditActiveTokenIndices_;
    bool backtickCensusNeedsRescan_ = false;
    qsizetype previousBacktickCount_ = 0;
    qsizetype previousDisplayLength_ = -1;
};

}  // namespace editor
