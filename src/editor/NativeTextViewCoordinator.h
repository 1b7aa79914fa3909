#pragma once
// The one object per editor that holds its editing state. Every edit of the
// text view passes its gate (`proposeEdit`), which may let it through, let a
// typing rule make an edit of its own instead, or refuse it; an edit that
// goes through becomes one history step of the current note and one report
// to the host, and only the paragraphs it touched are parsed and styled
// again. Caret moves restyle the constructs whose markers appear or hide.
// Main thread only.
#include "editor/CaretState.h"
#include "editor/EditGate.h"
#include "editor/EditorHostTypes.h"
#include "editor/EditorUndo.h"
#include "editor/FindAndReplace.h"
#include "editor/FormattingCommands.h"
#include "editor/KeyHandler.h"
#include "editor/NoteHistory.h"
#include "editor/ParseCache.h"
#include "editor/RestyleScheduler.h"
#include "editor/TextStylingService.h"
#include "markdown/EditorNotificationCenter.h"
#include "markdown/ExtensionRegistry.h"
#include "markdown/MarkdownEditorConfiguration.h"
#include "markdown/MarkdownTextTarget.h"
#include "markdown/WikiLinkService.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QTextCursor>
#include <QTimer>
#include <QUndoStack>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

class QKeyEvent;
class QInputMethodEvent;
class QTextCursor;

namespace editor {

class FindHighlights;
class LayoutBridge;
class NativeTextView;

class NativeTextViewCoordinator : public QObject, public markdown::MarkdownTextTarget {
    Q_OBJECT
public:
    using ParsedDocument = editor::ParsedDocument;

    // Where an edit comes from: decides its history step and action name.
    using EditOrigin = editor::EditOrigin;

    // `text` is the host's note in storage form.
    NativeTextViewCoordinator(const QString& text, const QString& fontName, double fontSize, QObject* parent = nullptr);
    ~NativeTextViewCoordinator() override;

    // Re-subscribes the bus and the appearance notification and compiles the
    // extensions; restyles nothing.
    void setConfiguration(const markdown::MarkdownEditorConfiguration& configuration);
    const markdown::MarkdownEditorConfiguration& currentConfiguration() const { return configuration_; }
    void setAppearance(core::theme::Appearance appearance) { appearance_ = appearance; }
    core::theme::Appearance appearance() const { return appearance_; }
    // The application's look turned light or dark: the note is styled again
    // in the new colours (formats hold resolved colours) and the caret takes
    // its new ink. Nothing happens when the appearance is the one in use.
    void followAppearance(core::theme::Appearance appearance);

    // The base font's name and size; takes effect at the next rebuild.
    void setFont(const QString& name, double size) {
        fontName_ = name;
        fontSize_ = size;
    }
    const QString& fontName() const { return fontName_; }
    double fontSize() const { return fontSize_; }
    // Drops the cached parse, for a change of extensions.
    void dropParseCache() { parseCache_.drop(); }
    ParseCache& parseCache() { return parseCache_; }
    // Forgets the history and content snapshot of every note that is not
    // `current`, not the default key and not in `retained`.
    void pruneHistories(const QSet<QString>& retained, const std::optional<QString>& current) {
        history_.prune(retained, current);
    }
    bool hasHistoryFor(const QString& key) const { return history_.has(key); }
    std::optional<QUuid> lastAppliedInlineReplacementID() const { return lastAppliedInlineReplacementID_; }
    std::optional<QColor> resolvedCaretColor() const { return caret_.resolvedCaretColor(); }

    void setTextView(NativeTextView* view);
    NativeTextView* textView() const { return textView_; }
    std::shared_ptr<LayoutBridge> layoutBridge() const { return layoutBridge_; }

    // The current note; "__default__" keys the history without one.
    std::optional<QString> documentId;
    // The host's note in storage form, written after an edit once the
    // event loop turns; `onTextChanged` is the host binding's setter.
    QString text() const override { return displayText_; }
    const QString& hostText() const { return hostText_; }
    std::function<void(const QString& storage)> onTextChanged;
    std::function<void(const MarkdownTextMutation&)> onTextMutation;
    std::function<void(const QString& id)> onLinkClick;
    std::function<bool(InlinePreviewKey)> onInlinePreviewKey;
    // The wiki link or embed under the caret; nothing when there is none.
    std::function<void(const std::optional<markdown::InlineSelectionState>&)> onInlineSelectionChange;
    std::function<void(const markdown::SpellCheckingPolicy&)> onSpellCheckingPolicyChanged;
    bool isWikiLinkActive = false;
    bool isImageEmbedActive = false;

    // Replaces the document with the host's note and styles all of it.
    void rebuildTextStorageAndStyle(const QString& storage, bool invalidateLayout);
    // Raw source on or off: a new look and an empty history.
    void setRawSourceMode(bool on);
    // The host shows another note: the old one's text is kept for the
    // divergence check, the new one is shown.
    void switchDocument(const std::optional<QString>& id, const QString& storage);
    void applyInlineReplacement(const InlineReplacementRequest& request);

    // The edit gate. False when refused or when a typing rule made its own
    // edit instead; nothing else changes then.
    // `actionName` names the history step ("Paste", "Replace"); empty: the
    // origin's own name.
    bool proposeEdit(markdown::TextRange range, const QString& replacement, EditOrigin origin,
                     const QString& actionName = {}) {
        return gate_.proposeEdit(range, replacement, origin, actionName);
    }
    // Several ranges replaced as one programmatic edit and one history step
    // (Replace All): in text order, without overlaps, each in the text before
    // the edit (refused otherwise). Each is replaced where it stands, so only
    // the paragraphs they touch are styled and laid out again. The caret
    // lands after the last replacement.
    bool proposeEdits(const std::vector<RangeReplacement>& edits, const QString& actionName) {
        return gate_.proposeEdits(edits, actionName);
    }
    EditGate& gate() { return gate_; }
    // Keys, input-method events and link clicks of the text view.
    KeyHandler& keys() { return keys_; }
    // The text view's selection changed (folded to distinct positions).
    void selectionDidChange() { caret_.selectionDidChange(); }
    // A change that bypassed the gate.
    void documentChangedOutsideGate() { gate_.documentChangedOutsideGate(); }
    void handleAppearanceChange(const QVariantMap& info);
    void didToggleSpellCheckingPolicy(const markdown::SpellCheckingPolicy& policy);

    // The history of the current note.
    NoteHistory& history() { return history_; }
    QUndoStack* undoManager() { return history_.stack(documentKey()); }
    QUndoStack* undoManagerFor(const QString& key) const { return history_.existingStack(key); }
    void undo() { history_.undo(documentKey()); }
    void redo() { history_.redo(documentKey()); }
    void breakUndoCoalescing() { history_.breakCoalescing(); }
    bool invalidateUndoIfContentDiverged(const QString& id, const QString& incoming) {
        return history_.invalidateIfContentDiverged(id, incoming);
    }
    bool isUndoing() const { return history_.isUndoing(); }
    bool isRedoing() const { return history_.isRedoing(); }

    // The parse of `text`, from the cache while it is valid.
    const ParsedDocument& parsedDocument(const QString& text, const std::optional<markdown::ParseEditDescriptor>& edit);
    void restyleParagraphs(const std::vector<markdown::TextRange>& paragraphs);
    static std::vector<markdown::TextRange> paragraphRanges(const QString& text, markdown::TextRange range);
    static std::vector<markdown::TextRange> tokenRestyleParagraphs(const QString& text,
                                                                   const markdown::MarkdownTokens& tokens,
                                                                   const std::set<qsizetype>& current,
                                                                   const std::set<qsizetype>& previous);
    std::set<qsizetype> activeTokensFor(const ParsedDocument& parsed, markdown::TextRange selection);
    bool isInsideSpellcheckSuppressedToken(markdown::TextRange range, const QString& text);
    // Spelling aids off with the caret in code, a formula, a link or an embed.
    void applySpellingDecision(const ParsedDocument& parsed, qsizetype caret);
    // The caret, the active tokens and the caret's ink.
    CaretState& caret() { return caret_; }
    RestyleScheduler& restyler() { return restyle_; }
    // The picker follows the caret into and out of a wiki link or embed.
    void inlineSelectionDidChange(markdown::TextRange selection, bool keyDriven, bool editing);

    // State the tests and the host read.
    const std::set<qsizetype>& activeTokenIndices() const { return caret_.activeTokens(); }
    const markdown::WikiLinkService::Metadata& wikiLinkMetadata() const { return wikiLinkMetadata_; }
    const QString& lastSyncedText() const { return lastSyncedText_; }
    bool spellingSuppressed() const { return cachedSpellingDisabled_.value_or(false); }
    const markdown::SpellCheckingPolicy& userSpellingPreferences() const { return userSpelling_; }
    bool pendingListStructureEdit() const { return gate_.pendingListStructureEdit(); }
    bool isRebuilding() const { return isRebuildingDocument_; }
    // An edit is being made: between its change of the document and the
    // end of its change processing.
    bool isEditing() const { return gate_.isEditing(); }
    // The one edit being made, for an incremental parse; none for several.
    std::optional<markdown::ParseEditDescriptor> pendingEditDescriptor() const { return gate_.pendingEditDescriptor(); }
    // True while the coordinator itself changes the document.
    bool isChangingDocument() const { return gate_.isApplying() || isRebuildingDocument_ || restyle_.isStyling(); }
    // A long note was opened with its first screen styled; the rest is still
    // being styled in short slices on the event loop.
    bool isStylingRest() const { return restyle_.isStylingRest(); }
    // A slice of that rest is being written: the views' buttons and strips
    // wait for `restStyled` rather than follow each slice.
    bool isStylingRestSlice() const { return restyle_.isStylingRestSlice(); }
    // Where the part of a long note not yet styled begins; none when all is.
    std::optional<qsizetype> unstyledFrom() const { return restyle_.unstyledFrom(); }
    BaseStyle baseStyle() const;
    // The key of the current note's history.
    QString documentKey() const;
    // The host gets the storage form once the event loop turns.
    void scheduleBindingWrite();
    markdown::TextRange selectedRange() const;
    bool isEditable() const;

    // markdown::MarkdownTextTarget: the typing rules' view of the editor.
    bool replace(markdown::TextRange range, const QString& text) override;
    void insertText(const QString& text, markdown::TextRange replacementRange) override;
    void setSelection(markdown::TextRange range) override;
    const markdown::MarkdownEditorConfiguration* configuration() const override { return &configuration_; }
    void setProgrammaticEdit(bool on) override { gate_.setProgrammaticEdit(on); }
    void resetPendingEditCount() override { gate_.resetPendingEditCount(); }
    std::vector<markdown::AutoClosedCharacter>* autoClosedCharacters() override { return &autoClosed_; }

    // The formatting commands; the host's menu and shortcuts may call them directly.
    FormattingCommands& commands() { return commands_; }
    // Find and replace, for the bus's find requests.
    FindAndReplace& find() { return find_; }

    // ---- The wiki link or embed under the caret (NativeTextViewInlineSelection.cpp) ----
    struct InlineTokenContext {
        enum class Kind { wikiLink, imageEmbed };
        Kind kind = Kind::wikiLink;
        markdown::MarkdownToken token;
    };
    // The embed at `location` outside code, else the wiki link whose brackets
    // hold it (from just after "[[" to just before "]]"), outside code.
    std::optional<InlineTokenContext> inlineTokenContext(qsizetype location, const ParsedDocument& parsed,
                                                         std::span<const markdown::MarkdownToken> codeTokens,
                                                         const QString& text) const;
    // From the first marker to the last (the whole token without markers).
    static markdown::TextRange selectionDisplayRange(const markdown::MarkdownToken& token,
                                                     qsizetype openingMarkerLength);
    // The id and the stored range of the link shown exactly at `displayRange`.
    std::optional<QString> wikiLinkID(markdown::TextRange displayRange) const;
    std::optional<markdown::TextRange> storageRange(markdown::TextRange displayRange) const;
    // The stored range of the link whose display range holds `displayLocation`.
    std::optional<markdown::TextRange> storageRange(qsizetype displayLocation) const;
    // A text range's rectangle in the text view's coordinates; nothing
    // without a layout.
    std::optional<QRectF> viewRect(markdown::TextRange range) const;
    // Where the picker belongs: the link or embed at the caret, else the caret.
    std::optional<QRectF> inlinePreviewRect();
    // Re-sends the picker's rectangle while one is open (on every scroll).
    void refreshActiveLinkCaretRect();
    // The caret left `token`: a link whose shown name differs from its
    // person's current name gets that name, as one "Update Link Name" step.
    // The caret to use afterwards, or nothing when nothing changed.
    std::optional<qsizetype> resyncWikiLinkNameOnLeave(const markdown::MarkdownToken& token, qsizetype caret);
    // The picker's rectangle, in the text view's coordinates.
    std::function<void(const QRectF&)> onCaretRectChange;

Q_SIGNALS:
    // A formatting or find request from the bus that passed its gate. The
    // commands themselves are built on this.
    void busCommand(markdown::MarkdownEditorBus::Channel channel, const QVariantMap& info);
    // The whole document was restyled.
    void wholeDocumentRestyled();
    // The last slice of a long note's rest is styled and laid out.
    void restStyled();

private:
    void updateInlineSelection(qsizetype location, const ParsedDocument& parsed, bool keyDriven);
    void watchScrollingForPicker();

    void restyleWholeDocument();
    void subscribeToBusNotifications();
    void subscribeToAppearanceNotification();

    markdown::MarkdownEditorConfiguration configuration_ =
        markdown::MarkdownEditorConfiguration::defaultConfiguration();
    core::theme::Appearance appearance_ = core::theme::Appearance::light;
    // The closers the typing rules put in, for a typed closer to step over.
    std::vector<markdown::AutoClosedCharacter> autoClosed_;
    QString fontName_;
    double fontSize_ = 13;
    QPointer<NativeTextView> textView_;
    std::shared_ptr<LayoutBridge> layoutBridge_;

    QString hostText_;
    QString displayText_;  // the document's characters, spliced per edit
    QString lastSyncedText_;
    QString lastComputedStorage_;
    markdown::WikiLinkService::Metadata wikiLinkMetadata_;
    NoteHistory history_{this};
    KeyHandler keys_{*this};
    FormattingCommands commands_{*this};
    FindAndReplace find_{*this};
    RestyleScheduler restyle_{*this};
    CaretState caret_{*this};
    EditGate gate_{*this, displayText_, lastComputedStorage_, wikiLinkMetadata_};

    markdown::EditorBusSubscription busObservers_;
    markdown::EditorNotificationCenter::Token appearanceObserver_;
    std::optional<QString> registeredAppearanceObserverName_;

    bool isRebuildingDocument_ = false;
    bool bindingWriteScheduled_ = false;

    ParseCache parseCache_;

    // Spelling.
    std::optional<bool> cachedSpellingDisabled_;
    markdown::SpellCheckingPolicy userSpelling_;
    std::optional<QUuid> lastAppliedInlineReplacementID_;
    std::optional<markdown::MarkdownToken> caretLinkToken_;  // the link the caret was in
    std::vector<QMetaObject::Connection> pickerScrollConnections_;
};

}  // namespace editor
