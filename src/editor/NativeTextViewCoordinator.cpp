/*
 * Keeps three forms of a note in step: the text view's document, displayText_ with its characters,
 * and the storage form exchanged with the host. A rebuild turns storage into display text, fills
 * the document and then settles the active tokens and the spelling decision; edits go through the
 * gate instead. Changes travel back to the host through a write deferred to the event loop.
 * Restyling starts from the cached parse and the current selection, so both must belong to
 * displayText_. Raw source mode skips the conversion and the token styling, the display text being
 * the storage itself.
 */
#include "editor/NativeTextViewCoordinator.h"

#include "core/Regex.h"
#include "editor/DocumentText.h"
#include "editor/FindHighlights.h"
#include "editor/LayoutBridge.h"
#include "editor/LinePrefixes.h"
#include "editor/NativeTextView.h"
#include "editor/TextLines.h"
#include "markdown/MarkdownAttributes.h"
#include "markdown/MarkdownDetection.h"
#include "markdown/MarkdownInputHandler.h"
#include "markdown/MarkdownLists.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

namespace editor {

using markdown::MarkdownToken;
using markdown::MarkdownTokenKind;
using markdown::TextRange;
using Kind = markdown::MarkdownTokenKind::Case;
namespace attrs = markdown::attributes;

// The document stays empty until a rebuild; here the host's text is just remembered as already
// synced. userSpelling_ can start from configuration_ because that member is declared, and so
// initialised, earlier. The bus is first subscribed in setConfiguration().
NativeTextViewCoordinator::NativeTextViewCoordinator(const QString& text, const QString& fontName, double fontSize,
                                                     QObject* parent)
    : QObject(parent),
      fontName_(fontName),
      fontSize_(fontSize),
      hostText_(text),
      lastSyncedText_(text),
      userSpelling_(configuration_.spellChecking) {
    subscribeToAppearanceNotification();
}

NativeTextViewCoordinator::~NativeTextViewCoordinator() = default;

void NativeTextViewCoordinator::setConfiguration(const markdown::MarkdownEditorConfiguration& configuration) {
    // Assigned first, because both subscriptions and the extension registry read from it.
    configuration_ = configuration;
    subscribeToBusNotifications();
    subscribeToAppearanceNotification();
    parseCache_.setRegistry(markdown::ExtensionRegistry::make(configuration_.extensions));
    if (textView_) textView_->configuration = configuration_;
}

void NativeTextViewCoordinator::followAppearance(core::theme::Appearance appearance) {
    if (appearance == appearance_) return;
    appearance_ = appearance;
    if (!textView_) return;
    if (configuration_.rawSourceMode) {
        // Raw source is the body look throughout.
        QTextCharFormat ink;
        ink.setForeground(configuration_.theme.bodyText.resolve(appearance_));
        QTextCursor all(textView_->document());
        all.select(QTextCursor::Document);
        // Merging changes the foreground alone, so fonts and the other character properties stay.
        all.mergeCharFormat(ink);
    } else {
        restyleWholeDocument();
    }
    caret_.followAppearance();
    textView_->viewport()->update();
}

void NativeTextViewCoordinator::setTextView(NativeTextView* view) {
    textView_ = view;
    if (!view) return;
    // A note opened in the dark is styled dark from its first paint.
    appearance_ = core::theme::currentAppearance();
    layoutBridge_ = std::make_shared<LayoutBridge>(*view->document());
    view->layoutBridge = layoutBridge_;
    view->configuration = configuration_;
    // The base style is resolved for appearance_, which therefore had to be read before this.
    view->baseFont = baseStyle().font;
    view->setCoordinator(this);
}

BaseStyle NativeTextViewCoordinator::baseStyle() const {
    return TextStylingService::makeBaseFontAndStyle(fontName_, fontSize_, configuration_, appearance_);
}

QString NativeTextViewCoordinator::documentKey() const { return documentId.value_or(NoteHistory::defaultKey()); }

// Gives start and length whichever way the selection was made: anchor 9 and caret 4 yield {4, 5}.
// Without a view it is {0, 0}.
TextRange NativeTextViewCoordinator::selectedRange() const {
    if (!textView_) return {0, 0};
    const QTextCursor c = textView_->textCursor();
    return {c.selectionStart(), c.selectionEnd() - c.selectionStart()};
}

bool NativeTextViewCoordinator::isEditable() const { return textView_ && !textView_->isReadOnly(); }

// ---- Bus and appearance ----

void NativeTextViewCoordinator::subscribeToBusNotifications() {
    using Channel = markdown::MarkdownEditorBus::Channel;
    // Assigning an empty subscription releases the old one before the new one is made; with the
    // next assignment alone, both would exist for a moment.
    busObservers_ = markdown::EditorBusSubscription();
    busObservers_ = markdown::EditorBusSubscription(
        configuration_.services.bus, this, [this](Channel channel, const QVariantMap& info) {
            // Formatting acts only in the editor that has the keyboard; find
            // and replace reach every editor on the bus.
            if (markdown::MarkdownEditorBus::isFormattingRequest(channel)) {
                // Asks the window for its focus widget, which it remembers while inactive, so a
                // request still arrives when another window has the keyboard for the moment.
                if (!textView_ || !textView_->window() || textView_->window()->focusWidget() != textView_) return;
            }
            // Listeners hear of the request before it is carried out. Find receives just what the
            // formatting commands did not handle.
            Q_EMIT busCommand(channel, info);
            if (!commands_.handleFormattingRequest(channel, info)) find_.handleFindRequest(channel, info);
        });
}

void NativeTextViewCoordinator::subscribeToAppearanceNotification() {
    const std::optional<QString> name =
        configuration_.services.syntaxHighlighter
            ? configuration_.services.syntaxHighlighter->appearanceDidChangeNotification()
            : std::nullopt;
    // An unchanged name keeps the running subscription. A different name drops it and subscribes
    // anew, and a missing or empty one leaves no subscription.
    if (registeredAppearanceObserverName_ && name && *registeredAppearanceObserverName_ == *name) return;
    appearanceObserver_.reset();
    registeredAppearanceObserverName_.reset();
    if (!name || name->isEmpty()) return;
    const QPointer<NativeTextViewCoordinator> self(this);
    appearanceObserver_ =
        markdown::EditorNotificationCenter::shared().subscribe(*name, [self](const QVariantMap& info) {
            if (self) self->handleAppearanceChange(info);
        });
    registeredAppearanceObserverName_ = name;
}

void NativeTextViewCoordinator::handleAppearanceChange(const QVariantMap& info) {
    if (!textView_) return;
    // Another editor's change of look is not ours.
    const QVariant object = info.value(QStringLiteral("object"));
    // Only a different text edit is turned away: a notification without a sender, or from an
    // object that is no text edit, still restyles this note.
    if (QObject* sender = object.value<QObject*>(); sender && qobject_cast<QTextEdit*>(sender) && sender != textView_)
        return;
    if (configuration_.rawSourceMode) return;
    restyleWholeDocument();
}

void NativeTextViewCoordinator::didToggleSpellCheckingPolicy(const markdown::SpellCheckingPolicy& policy) {
    userSpelling_ = policy;
    // Forgets the decision for the old policy; spellingSuppressed() answers false until
    // applySpellingDecision() runs again.
    cachedSpellingDisabled_.reset();
    if (onSpellCheckingPolicyChanged) onSpellCheckingPolicyChanged(policy);
}

// ---- Parse cache ----

const ParsedDocument&
NativeTextViewCoordinator::parsedDocument(const QString& text,
                                          const std::optional<markdown::ParseEditDescriptor>& edit) {
    return parseCache_.parsed(text, edit);
}

std::set<qsizetype> NativeTextViewCoordinator::activeTokensFor(const ParsedDocument& parsed, TextRange selection) {
    // The selection is matched against displayText_, so `parsed` must be the parse of that same
    // text. A read-only view is passed on as such.
    return parseCache_.activeTokens(parsed, selection, displayText_, !isEditable());
}

// Lists the paragraphs a range touches, in text order. In a text of 5 characters the caret range
// {1, 0} gives s = e = 1 and returns the one paragraph at 1. A caret at the very end, {5, 0}, is
// pulled back to s = 4 with e = 5, so the loop finds the last paragraph. Empty text or a negative
// location gives an empty list.
std::vector<TextRange> NativeTextViewCoordinator::paragraphRanges(const QString& text, TextRange range) {
    const qsizetype n = text.size();
    if (n == 0 || range.location < 0) return {};
    const qsizetype s = range.location < n ? range.location : n - 1;
    const qsizetype e = std::min(n, range.end());
    if (s >= e) return {lines::paragraphAt(text, s)};
    std::vector<TextRange> out;
    for (qsizetype at = s; at < e;) {
        const TextRange p = lines::paragraphAt(text, at);
        out.push_back(p);
        // Stops when a paragraph does not reach past `at`, which would otherwise loop forever.
        if (p.end() <= at) break;
        at = p.end();
    }
    return out;
}

std::vector<TextRange> NativeTextViewCoordinator::tokenRestyleParagraphs(const QString& text,
                                                                         const markdown::MarkdownTokens& tokens,
                                                                         const std::set<qsizetype>& current,
                                                                         const std::set<qsizetype>& previous) {
    // Takes tokens from both sets, since those just left have to hide their markers and those just
    // entered have to show them. With current {2} and previous {1}, tokens 1 and 2 are both
    // visited. The result may name a paragraph more than once.
    std::set<qsizetype> all = current;
    all.insert(previous.begin(), previous.end());
    std::vector<TextRange> out;
    for (qsizetype i : all) {
        // An index from `previous` may come from an older parse with more tokens, so one out of
        // range is skipped.
        if (i < 0 || i >= qsizetype(tokens.size())) continue;
        const MarkdownToken& t = tokens[std::size_t(i)];
        for (const TextRange& p : paragraphRanges(text, t.range)) out.push_back(p);
        if (t.kind.kind == Kind::codeBlock || t.kind.kind == Kind::blockLatex)
            for (const TextRange& m : t.markerRanges())
                for (const TextRange& p : paragraphRanges(text, m)) out.push_back(p);
    }
    return out;
}

// ---- Styling ----

void NativeTextViewCoordinator::restyleParagraphs(const std::vector<TextRange>& paragraphs) {
    if (!textView_) return;
    const ParsedDocument& parsed = parsedDocument(displayText_, std::nullopt);
    // Active tokens are worked out anew from the same parse that the restyle receives, because
    // token indices mean nothing in another parse.
    caret_.setActiveTokens(activeTokensFor(parsed, selectedRange()));
    restyle_.restyle(paragraphs, parsed);
}

void NativeTextViewCoordinator::restyleWholeDocument() {
    if (!textView_) return;
    restyleParagraphs({{0, displayText_.size()}});
    Q_EMIT wholeDocumentRestyled();
}

void NativeTextViewCoordinator::rebuildTextStorageAndStyle(const QString& storage, bool invalidateLayout) {
    Q_UNUSED(invalidateLayout);  // Qt lays the new document out afresh in any case
    if (!textView_) return;
    // Replacing the text ends any composition, here as on the platform.
    if (textView_->isComposing()) QGuiApplication::inputMethod()->reset();
    // Keeps isChangingDocument() true until this function returns, through the caret placement and
    // token work at the end, and restores the earlier value on leaving.
    const QScopedValueRollback rebuilding(isRebuildingDocument_, true);
    caret_.forgetCaretColor();
    // Find's marks belonged to the text being replaced.
    if (FindHighlights* marks = find_.existingHighlights()) marks->clear();

    // The host's string is kept unchanged in hostText_ and lastSyncedText_, the cleaned one in
    // lastComputedStorage_. If cleaning altered anything, the two differ and the next scheduled
    // write reports the cleaned text.
    const QString safeStorage = DocumentText::safe(storage);
    QString display;
    if (configuration_.rawSourceMode) {
        display = safeStorage;
        wikiLinkMetadata_ = {};
    } else {
        const auto resolver = configuration_.services.wikiLinks;
        auto state = markdown::WikiLinkService::makeDisplayState(
            safeStorage, [resolver](const QString& id) { return resolver ? resolver->name(id) : std::nullopt; });
        display = std::move(state.display);
        wikiLinkMetadata_ = std::move(state.metadata);
    }
    // This comparison and the one for the history need the old displayText_, so they come before
    // it is replaced below.
    if (display != displayText_) parseCache_.textChanged();
    // The host changed this note's text: its steps no longer fit it.
    history_.noteRebuilt(documentKey(), display != displayText_);
    hostText_ = storage;
    lastSyncedText_ = storage;
    lastComputedStorage_ = safeStorage;
    gate_.reset(display);
    parseCache_.forgetParse();
    autoClosed_.clear();

    // Read before the view's cursor is reset. The caret keeps its offset, limited to the new text:
    // 40 in a note that is now 12 long becomes 12.
    const qsizetype caret = std::min<qsizetype>(selectedRange().location, display.size());
    const BaseStyle base = baseStyle();
    textView_->baseFont = base.font;
    LeadingTokens leading;
    {
        QTextDocument& document = *textView_->document();
        // The view lets go of its caret while the note is built. Kept, it
        // would be carried to the end of the new text (its anchor at least),
        // and placing it after repaints where it was, which lays the whole
        // note out at once instead of from its first screen.
        textView_->setTextCursor(QTextCursor());
        if (configuration_.rawSourceMode) {
            // Styling of an earlier long note may still be running in slices and would go on over
            // the raw text.
            restyle_.stopStylingRest();
            TextStylingService::prepareDocument(document, base);
            document.clear();
            QTextCursor c(&document);
            c.setBlockFormat(base.blockFormat);
            c.insertText(display, base.charFormat);
        } else {
            leading = restyle_.buildStyled(document, display, isEditable() ? caret : -1, base);
        }
        // Updated before the cursor is placed, because positions are interpreted against
        // displayText_ elsewhere in this class.
        displayText_ = display;
        QTextCursor c(&document);
        c.setPosition(int(caret));
        textView_->setTextCursor(c);
        // Moving the cursor takes up the format found at its new place, so the format for the next
        // typed text is set after it.
        textView_->setCurrentCharFormat(base.charFormat);
    }

    if (configuration_.rawSourceMode) {
        caret_.setActiveTokens({});
    } else if (const TextRange selection = selectedRange();
               leading.tokens && selection.location >= 0 && selection.end() < leading.end) {
        // A long note's first screen holds the selection: the tokens of its
        // blocks answer for it, and the whole note is parsed when its rest is
        // styled, after the first paint.
        const ParsedDocument first = ParsedDocument::ofTokens(leading.tokens);
        // The limit tested above is strict: with leading.end at 3000, a selection ending at 2995
        // is answered from these tokens, while one ending at 3000 takes the full parse below.
        const std::vector<qsizetype> found = markdown::MarkdownDetection::computeActiveTokenIndices(
            selection, first.tokenList(), display, !isEditable());
        applySpellingDecision(first, caret);
        caret_.rebuilt(std::set<qsizetype>(found.begin(), found.end()), selection);
    } else {
        const ParsedDocument& parsed = parsedDocument(display, std::nullopt);
        std::set<qsizetype> active = activeTokensFor(parsed, selectedRange());
        applySpellingDecision(parsed, caret);
        caret_.rebuilt(std::move(active), selectedRange());
    }
}

void NativeTextViewCoordinator::setRawSourceMode(bool on) {
    if (configuration_.rawSourceMode == on) return;
    // Chosen by the mode being left, so it must be read before the flag changes: raw source
    // already shows storage, the styled view has it in lastComputedStorage_.
    const QString storage = configuration_.rawSourceMode ? displayText_ : lastComputedStorage_;
    configuration_.rawSourceMode = on;
    if (textView_) textView_->configuration = configuration_;
    breakUndoCoalescing();
    // Recorded steps refer to positions in the other form of the text, where links can have a
    // different length.
    undoManager()->clear();
    isWikiLinkActive = false;
    rebuildTextStorageAndStyle(storage, true);
}

void NativeTextViewCoordinator::switchDocument(const std::optional<QString>& id, const QString& storage) {
    // Must run while documentId still names the old note and lastSyncedText_ still holds its text.
    // The divergence check below then works with the new key.
    history_.keepContent(documentKey(), lastSyncedText_);
    breakUndoCoalescing();
    documentId = id;
    invalidateUndoIfContentDiverged(documentKey(), storage);
    isImageEmbedActive = false;
    // Another note opens at its start.
    if (textView_) textView_->moveCursor(QTextCursor::Start);
    // A rebuild keeps the caret's offset, which is why the cursor was moved to the start before
    // this call.
    rebuildTextStorageAndStyle(storage, true);
}

void NativeTextViewCoordinator::applyInlineReplacement(const InlineReplacementRequest& request) {
    // Recorded even when the range check below or the gate turns the request down, so the id tells
    // which request was last seen, not that its text went in.
    lastAppliedInlineReplacementID_ = request.id;
    const TextRange r = request.selection.displayRange;
    if (!textView_ || r.location < 0 || r.end() > displayText_.size()) return;
    const markdown::WikiLinkService::DisplayFragment fragment =
        markdown::WikiLinkService::displayFragmentAndID(request.storageFragment);
    breakUndoCoalescing();
    const QString display = DocumentText::safe(fragment.display);
    std::vector<RemovedLinkID> links;
    // The id's range counts from the start of the inserted text, not of the document: a display
    // text of 4 characters gives {0, 4, id}. A missing or empty id records no link.
    if (fragment.id && !fragment.id->isEmpty()) links.push_back({0, display.size(), *fragment.id});
    // Set around both the question to the gate and the edit itself, and cleared below whether or
    // not the edit was allowed.
    gate_.setProgrammaticEdit(true);
    if (gate_.shouldChangeText(r, display)) {
        const QString name =
            request.isImageEmbedMode ? QStringLiteral("Insert Image Embed") : QStringLiteral("Insert Link");
        gate_.applyEdit(r, display, EditOrigin::programmatic, links, std::nullopt, name);
        textView_->suppressAutoRevealOnce = true;
    }
    gate_.setProgrammaticEdit(false);
    breakUndoCoalescing();
}

// ---- Change processing ----

void NativeTextViewCoordinator::scheduleBindingWrite() {
    // Further edits before the timer fires share the one write already waiting.
    if (bindingWriteScheduled_) return;
    bindingWriteScheduled_ = true;
    const std::optional<QString> id = documentId;
    // One write per turn of the event loop, of the text as it is then: a
    // write of an older text could otherwise land after a newer one was
    // found equal to the host's and skipped.
    QTimer::singleShot(0, this, [this, id] {
        // Cleared before the callback, so an edit that the host makes inside onTextChanged can
        // schedule a write of its own.
        bindingWriteScheduled_ = false;
        // After switchDocument() the strings here hold another note's text, which a write
        // scheduled for the earlier note must not send.
        if (documentId != id) return;
        const QString storage = configuration_.rawSourceMode ? displayText_ : lastComputedStorage_;
        if (storage == lastSyncedText_) return;
        // Both copies are updated before the callback, so a host that reads them from inside it
        // finds the text it is being given.
        lastSyncedText_ = storage;
        hostText_ = storage;
        if (onTextChanged) onTextChanged(storage);
    });
}

// Checks formulas and code first and scans the other tokens only if none holds the caret. A link's
// range includes its start but not its end: one at 10 with length 5 turns spelling off for carets
// 10 to 14 and not at 15.
void NativeTextViewCoordinator::applySpellingDecision(const ParsedDocument& parsed, qsizetype caret) {
    bool off = markdown::MarkdownDetection::isInsideLatex(caret, parsed.latexTokens) ||
               markdown::MarkdownDetection::isInsideLatex(caret, parsed.blockLatexTokens) ||
               markdown::MarkdownDetection::isInsideLatex(caret, parsed.codeTokens);
    if (!off)
        for (const MarkdownToken& t : parsed.tokenList()) {
            const auto k = t.kind.kind;
            if ((k == Kind::link || k == Kind::wikiLink || k == Kind::imageEmbed) && t.range.location <= caret &&
                caret < t.range.end()) {
                off = true;
                break;
            }
        }
    // The checker (with the text view) reads the decision from here.
    if (!cachedSpellingDisabled_ || *cachedSpellingDisabled_ != off) cachedSpellingDisabled_ = off;
}

// ---- Selection ----

bool NativeTextViewCoordinator::isInsideSpellcheckSuppressedToken(TextRange range, const QString& text) {
    // Unlike applySpellingDecision(), this tests a whole range rather than the caret and also
    // counts tables; formulas and code are not looked at here.
    const ParsedDocument& parsed = parsedDocument(text, std::nullopt);
    for (const MarkdownToken& t : parsed.tokenList()) {
        const auto k = t.kind.kind;
        if ((k == Kind::link || k == Kind::wikiLink || k == Kind::imageEmbed || k == Kind::table) &&
            t.range.intersects(range))
            return true;
    }
    return false;
}

// Limits the range to the text instead of refusing it: with 10 characters, {8, 5} selects 8 to 10
// and {12, 3} becomes a caret at 10. The anchor goes to the start and the caret to the end.
void NativeTextViewCoordinator::setSelection(TextRange range) {
    if (!textView_) return;
    const qsizetype n = displayText_.size();
    const qsizetype s = std::clamp<qsizetype>(range.location, 0, n);
    const qsizetype e = std::clamp<qsizetype>(range.end(), s, n);
    QTextCursor c = textView_->textCursor();
    c.setPosition(int(s));
    c.setPosition(int(e), QTextCursor::KeepAnchor);
    textView_->setTextCursor(c);
}

// ---- Typing rules' target ----

bool NativeTextViewCoordinator::replace(TextRange range, const QString& text) { return gate_.replace(range, text); }

// Enters the gate as typing, so typing rules may act on it; replace() above hands its edit to the
// gate directly. A refusal is not reported to the caller.
void NativeTextViewCoordinator::insertText(const QString& text, TextRange replacementRange) {
    proposeEdit(replacementRange, text, EditOrigin::typing);
}

}  // namespace editor

#include "moc_NativeTextViewCoordinator.cpp"
