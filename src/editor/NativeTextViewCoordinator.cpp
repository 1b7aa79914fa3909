#include "editor/NativeTextViewCoordinator.h"

#include "core/Regex.h"
#include "editor/DocumentText.h"
#include "editor/FindHighlights.h"
#include "editor/LayoutBridge.h"
#include "editor/LinePrefixes.h"
#include "editor/NativeTextView.h"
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

namespace {

const core::text::Regex& listStructurePrefixRegex() {
    static const core::text::Regex regex(u"^[ \\t]*(?:(?:\\d+[.)])|[-\u2022*+])(?:[ \\t]+\\[[ xX]\\])?[ \\t]+");
    return regex;
}

bool gateContainsAnyOf(QStringView text, auto predicate) { return std::any_of(text.begin(), text.end(), predicate); }

QString historyActionNameFor(NativeTextViewCoordinator::EditOrigin origin) {
    switch (origin) {
    case NativeTextViewCoordinator::EditOrigin::paste: return QStringLiteral("Paste");
    case NativeTextViewCoordinator::EditOrigin::command: return QStringLiteral("Edit");
    default: return QStringLiteral("Typing");
    }
}

RecordedEdit::Kind historyKindFor(NativeTextViewCoordinator::EditOrigin origin) {
    switch (origin) {
    case NativeTextViewCoordinator::EditOrigin::typing: return RecordedEdit::Kind::typing;
    case NativeTextViewCoordinator::EditOrigin::deleteBackward: return RecordedEdit::Kind::deleteBackward;
    case NativeTextViewCoordinator::EditOrigin::deleteForward: return RecordedEdit::Kind::deleteForward;
    default: return RecordedEdit::Kind::other;
    }
}

}  // namespace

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
    view->baseFont = baseStyle().font;
    view->setCoordinator(this);
}

BaseStyle NativeTextViewCoordinator::baseStyle() const {
    return TextStylingService::makeBaseFontAndStyle(fontName_, fontSize_, configuration_, appearance_);
}

QString NativeTextViewCoordinator::documentKey() const { return documentId.value_or(NoteHistory::defaultKey()); }

TextRange NativeTextViewCoordinator::selectedRange() const {
    if (!textView_) return {0, 0};
    const QTextCursor c = textView_->textCursor();
    return {c.selectionStart(), c.selectionEnd() - c.selectionStart()};
}

bool NativeTextViewCoordinator::isEditable() const { return textView_ && !textView_->isReadOnly(); }

// ---- Bus and appearance ----

void NativeTextViewCoordinator::subscribeToBusNotifications() {
    using Channel = markdown::MarkdownEditorBus::Channel;
    busObservers_ = markdown::EditorBusSubscription();
    busObservers_ = markdown::EditorBusSubscription(
        configuration_.services.bus, this, [this](Channel channel, const QVariantMap& info) {
            // Formatting acts only in the editor that has the keyboard; find
            // and replace reach every editor on the bus.
            if (markdown::MarkdownEditorBus::isFormattingRequest(channel)) {
                if (!textView_ || !textView_->window() || textView_->window()->focusWidget() != textView_) return;
            }
            Q_EMIT busCommand(channel, info);
            if (!commands_.handleFormattingRequest(channel, info)) find_.handleFindRequest(channel, info);
        });
}

void NativeTextViewCoordinator::subscribeToAppearanceNotification() {
    const std::optional<QString> name =
        configuration_.services.syntaxHighlighter
            ? configuration_.services.syntaxHighlighter->appearanceDidChangeNotification()
            : std::nullopt;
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
    if (QObject* sender = object.value<QObject*>(); sender && qobject_cast<QTextEdit*>(sender) && sender != textView_)
        return;
    if (configuration_.rawSourceMode) return;
    restyleWholeDocument();
}

void NativeTextViewCoordinator::didToggleSpellCheckingPolicy(const markdown::SpellCheckingPolicy& policy) {
    userSpelling_ = policy;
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
    return parseCache_.activeTokens(parsed, selection, displayText_, !isEditable());
}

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
        if (p.end() <= at) break;
        at = p.end();
    }
    return out;
}

std::vector<TextRange> NativeTextViewCoordinator::tokenRestyleParagraphs(const QString& text,
                                                                         const markdown::MarkdownTokens& tokens,
                                                                         const std::set<qsizetype>& current,
                                                                         const std::set<qsizetype>& previous) {
    std::set<qsizetype> all = current;
    all.insert(previous.begin(), previous.end());
    std::vector<TextRange> out;
    for (qsizetype i : all) {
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

markdown::WikiLinkService::Metadata
NativeTextViewCoordinator::metadataMovedIntoRest(TextRange edited, std::optional<qsizetype> changeInLength,
                                                 int editCount) const {
    const std::optional<qsizetype> restFrom = restyle_.unstyledFrom();
    if (!restFrom || editCount != 1 || !changeInLength || *changeInLength == 0 || edited.location < 0)
        return wikiLinkMetadata_;
    // The cursor has moved with the edit; every link from the rest's old
    // start on moved as far.
    if (edited.end() > *restFrom) return wikiLinkMetadata_;
    return wikiLinkMetadata_.movedFrom(*restFrom - *changeInLength, *changeInLength);
}

void NativeTextViewCoordinator::restyleParagraphs(const std::vector<TextRange>& paragraphs) {
    if (!textView_) return;
    const ParsedDocument& parsed = parsedDocument(displayText_, std::nullopt);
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
    const QScopedValueRollback rebuilding(isRebuildingDocument_, true);
    caret_.forgetCaretColor();
    // Find's marks belonged to the text being replaced.
    if (FindHighlights* marks = find_.existingHighlights()) marks->clear();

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
    if (display != displayText_) parseCache_.textChanged();
    // The host changed this note's text: its steps no longer fit it.
    history_.noteRebuilt(documentKey(), display != displayText_);
    hostText_ = storage;
    lastSyncedText_ = storage;
    lastComputedStorage_ = safeStorage;
    previousDisplayLength_ = display.size();
    parseCache_.forgetParse();
    pendingBacktickWindow_.reset();
    backtickCensusNeedsRescan_ = false;
    previousBacktickCount_ = markdown::MarkdownDetection::tripleBacktickCount(display);
    pendingEditCount_ = 0;
    pendingEditedRange_.reset();
    pendingTextMutation_.reset();
    autoClosed_.clear();

    const qsizetype caret = std::min<qsizetype>(selectedRange().location, display.size());
    const BaseStyle base = baseStyle();
    textView_->baseFont = base.font;
    {
        const QScopedValueRollback styling(isApplyingEdit_, true);
        QTextDocument& document = *textView_->document();
        // The view lets go of its caret while the note is built. Kept, it
        // would be carried to the end of the new text (its anchor at least),
        // and placing it after repaints where it was, which lays the whole
        // note out at once instead of from its first screen.
        textView_->setTextCursor(QTextCursor());
        if (configuration_.rawSourceMode) {
            restyle_.stopStylingRest();
            TextStylingService::prepareDocument(document, base);
            document.clear();
            QTextCursor c(&document);
            c.setBlockFormat(base.blockFormat);
            c.insertText(display, base.charFormat);
        } else {
            restyle_.buildStyled(document, display, isEditable() ? caret : -1, base);
        }
        displayText_ = display;
        QTextCursor c(&document);
        c.setPosition(int(caret));
        textView_->setTextCursor(c);
        textView_->setCurrentCharFormat(base.charFormat);
    }

    if (configuration_.rawSourceMode) {
        caret_.setActiveTokens({});
    } else {
        const ParsedDocument& parsed = parsedDocument(display, std::nullopt);
        std::set<qsizetype> active = activeTokensFor(parsed, selectedRange());
        applySpellingDecision(parsed, caret);
        caret_.rebuilt(std::move(active), selectedRange());
    }
}

void NativeTextViewCoordinator::setRawSourceMode(bool on) {
    if (configuration_.rawSourceMode == on) return;
    const QString storage = configuration_.rawSourceMode ? displayText_ : lastComputedStorage_;
    configuration_.rawSourceMode = on;
    if (textView_) textView_->configuration = configuration_;
    breakUndoCoalescing();
    undoManager()->clear();
    isWikiLinkActive = false;
    rebuildTextStorageAndStyle(storage, true);
}

void NativeTextViewCoordinator::switchDocument(const std::optional<QString>& id, const QString& storage) {
    history_.keepContent(documentKey(), lastSyncedText_);
    breakUndoCoalescing();
    documentId = id;
    invalidateUndoIfContentDiverged(documentKey(), storage);
    isImageEmbedActive = false;
    // Another note opens at its start.
    if (textView_) textView_->moveCursor(QTextCursor::Start);
    rebuildTextStorageAndStyle(storage, true);
}

void NativeTextViewCoordinator::applyInlineReplacement(const InlineReplacementRequest& request) {
    lastAppliedInlineReplacementID_ = request.id;
    const TextRange r = request.selection.displayRange;
    if (!textView_ || r.location < 0 || r.end() > displayText_.size()) return;
    const markdown::WikiLinkService::DisplayFragment fragment =
        markdown::WikiLinkService::displayFragmentAndID(request.storageFragment);
    breakUndoCoalescing();
    const QString display = DocumentText::safe(fragment.display);
    std::vector<RemovedLinkID> links;
    if (fragment.id && !fragment.id->isEmpty()) links.push_back({0, display.size(), *fragment.id});
    isProgrammaticEdit_ = true;
    if (shouldChangeText(r, display)) {
        const QString name =
            request.isImageEmbedMode ? QStringLiteral("Insert Image Embed") : QStringLiteral("Insert Link");
        applyEdit(r, display, EditOrigin::programmatic, links, std::nullopt, name);
        textView_->suppressAutoRevealOnce = true;
    }
    isProgrammaticEdit_ = false;
    breakUndoCoalescing();
}

// ---- The gate ----

bool NativeTextViewCoordinator::proposeEdit(TextRange range, const QString& replacement, EditOrigin origin,
                                            const QString& actionName) {
    if (!textView_) return false;
    const QString safe = DocumentText::safe(replacement);
    if (origin == EditOrigin::programmatic) isProgrammaticEdit_ = true;
    const bool allowed = shouldChangeText(range, safe);
    if (allowed)
        applyEdit(range, safe, origin, {}, std::nullopt,
                  actionName.isEmpty() ? historyActionNameFor(origin) : actionName);
    if (origin == EditOrigin::programmatic) isProgrammaticEdit_ = false;
    return allowed;
}

bool NativeTextViewCoordinator::editChangesListStructure(const QString& text, TextRange range,
                                                         const QString& replacement) {
    if (range.location < 0 || range.length < 0 || range.end() > text.size()) return true;
    if (gateContainsAnyOf(replacement, [](QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); }))
        return true;
    const TextRange line = lines::lineContentAt(text, range.location);
    if (range.location < line.location || range.end() > line.end()) return true;
    const QString before = text.mid(line.location, line.length);
    QString after = before;
    after.replace(range.location - line.location, range.length, replacement);
    const auto a = listStructurePrefixRegex().match(before);
    const auto b = listStructurePrefixRegex().match(after);
    if (!a && !b) return false;
    if (bool(a) != bool(b)) return true;
    return a->text(before, 0) != b->text(after, 0);
}

bool NativeTextViewCoordinator::editMayRenumberLists(const QString& text, TextRange range, const QString& replacement) {
    const QStringView replaced = QStringView(text).sliced(range.location, range.length);
    return gateContainsAnyOf(replacement, [](QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); }) ||
           gateContainsAnyOf(replaced, lines::isLineBreak) || replacement.contains(QLatin1Char('\t')) ||
           replaced.contains(QLatin1Char('\t')) || editChangesListStructure(text, range, replacement);
}

bool NativeTextViewCoordinator::editWindowTouchesExtensionFence(const QString& text, TextRange range) const {
    if (parseCache_.registry().blockEntries().empty() || range.location < 0 || range.end() > text.size()) return false;
    const TextRange first = lines::paragraphAt(text, range.location);
    const TextRange last = lines::paragraphAt(text, range.end());
    const QStringView lines =
        QStringView(text).sliced(first.location, std::max(first.end(), last.end()) - first.location);
    for (const auto& entry : parseCache_.registry().blockEntries())
        if (!entry.fence.isEmpty() && lines.contains(entry.fence)) return true;
    return false;
}

void NativeTextViewCoordinator::recordEdit(TextRange range, const QString& replacement, const QString& before) {
    parseCache_.textChanged();
    pendingEditedRange_ = TextRange{range.location, replacement.size()};
    pendingTextMutation_ = MarkdownTextMutation{range, replacement};
    ++pendingEditCount_;
    if (range.location < 0 || range.length < 0 || range.end() > before.size()) {
        pendingBacktickWindow_.reset();
        pendingExtFenceTouched_ = false;
        pendingListStructureEdit_ = true;
        return;
    }
    pendingBacktickWindow_ =
        BacktickWindow{range.location, range.length, markdown::MarkdownDetection::backtickWindowCount(before, range)};
    pendingExtFenceTouched_ = editWindowTouchesExtensionFence(before, range);
}

bool NativeTextViewCoordinator::shouldChangeText(TextRange range, const QString& replacement) {
    const QString text = displayText_;
    const bool outOfBounds =
        range.location < 0 || range.length < 0 || range.location > text.size() || range.end() > text.size();
    const bool undoOrRedo = history_.isReplaying();
    const bool letThrough = isProgrammaticEdit_ || configuration_.rawSourceMode;
    // A closer typed over the one a rule put in only moves the caret: no edit to record.
    if (!letThrough && !undoOrRedo && markdown::MarkdownLists::stepOverClosing(*this, range, replacement)) return false;

    recordEdit(range, replacement, text);
    if (!outOfBounds) {
        const bool flag = editMayRenumberLists(text, range, replacement);
        pendingListStructureEdit_ = isProgrammaticEdit_ ? (pendingListStructureEdit_ || flag) : flag;
    }
    if (letThrough) return true;
    if (outOfBounds) {
        pendingPreEditActiveTokenIndices_.reset();
        return false;
    }
    if (undoOrRedo) {
        pendingPreEditActiveTokenIndices_.reset();
        return true;
    }
    // Copies: a typing rule's own edit replaces the cached parse.
    const ParsedDocument parsed = parsedDocument(text, std::nullopt);
    pendingPreEditActiveTokenIndices_ = activeTokensFor(parsed, selectedRange());
    if (markdown::MarkdownInputHandler::handleBlockAutoWrap(*this, range, replacement, parsed.blockLatexTokens))
        return false;
    if (markdown::MarkdownInputHandler::handleBlockAutoWrap(*this, range, replacement, parsed.imageEmbedTokens))
        return false;
    const bool insideCode =
        std::any_of(parsed.codeTokens.begin(), parsed.codeTokens.end(), [&](const MarkdownToken& t) {
            return t.range.location <= range.location && range.location <= t.range.end();
        });
    return markdown::MarkdownLists::handleInsertion(*this, range, replacement, insideCode);
}

std::vector<RemovedLinkID> NativeTextViewCoordinator::linkIDsIn(TextRange range) const {
    std::vector<RemovedLinkID> out;
    for (const auto& e : wikiLinkMetadata_.entries()) {
        const TextRange r = e.key.range();
        if (r.location >= range.location && r.end() <= range.end() && e.metadata.id)
            out.push_back({r.location - range.location, r.length, *e.metadata.id});
    }
    return out;
}

void NativeTextViewCoordinator::applyEdit(TextRange range, const QString& replacement, EditOrigin origin,
                                          const std::vector<RemovedLinkID>& links,
                                          std::optional<TextRange> selectionAfter, const QString& actionName) {
    RecordedEdit record;
    record.range = range;
    record.removed = displayText_.mid(range.location, range.length);
    record.removedLinks = linkIDsIn(range);
    record.inserted = replacement;
    record.selectionBefore = selectedRange();
    record.kind = historyKindFor(origin);

    const BaseStyle base = baseStyle();
    const qsizetype caret = range.location + replacement.size();
    const TextRange selection = selectionAfter.value_or(TextRange{caret, 0});
    // A paste of whole paragraphs puts them in styled, piece by piece, as a
    // note is opened: inserting them plain and restyling each one after
    // costs several times as much. The paragraphs around them are restyled
    // as after any edit.
    std::optional<TextRange> styled;
    std::optional<ParsedNote> styledNote;
    if (origin == EditOrigin::paste && !configuration_.rawSourceMode) {
        const qsizetype first = replacement.indexOf(QLatin1Char('\n'));
        const qsizetype last = replacement.lastIndexOf(QLatin1Char('\n'));
        if (first >= 0 && last > first) {
            styled = TextRange{range.location + first, last - first + 1};
            QString after = displayText_;
            after.replace(range.location, range.length, replacement);
            // The parse the change's restyle would make; it finds it kept.
            std::optional<markdown::ParseEditDescriptor> edit;
            if (pendingEditCount_ == 1 && previousDisplayLength_ >= 0)
                edit = markdown::ParseEditDescriptor{{range.location, replacement.size()},
                                                     after.size() - previousDisplayLength_};
            const ParsedDocument& parsed = parsedDocument(after, edit);
            styledNote = restyle_.stylingNote(after, {TextRange{styled->location + 1, styled->length - 1}}, parsed);
        }
    }
    // The edit and its restyle in one edit block: Qt lays the document out
    // once, at its end, instead of once for each.
    QTextCursor whole(textView_->document());
    whole.beginEditBlock();
    {
        const QScopedValueRollback applying(isApplyingEdit_, true);
        QTextCursor c(textView_->document());
        c.beginEditBlock();
        c.setPosition(int(range.location));
        c.setPosition(int(range.end()), QTextCursor::KeepAnchor);
        if (replacement.isEmpty()) {
            c.removeSelectedText();
        } else if (styled && styledNote) {
            c.removeSelectedText();
            const qsizetype head = styled->location - range.location;
            const qsizetype tail = styled->end() - range.location;
            if (head > 0) c.insertText(replacement.first(head), base.charFormat);
            TextStylingService::insertStyledParagraphs(c, *styledNote, *styled, isEditable() ? selection.location : -1,
                                                       configuration_, base, appearance_);
            if (tail < replacement.size()) c.insertText(replacement.sliced(tail), base.charFormat);
            // The first one is restyled with the paragraph before it: the line
            // feed between them carries its look.
            const qsizetype second = range.location + replacement.indexOf(QLatin1Char('\n'), head + 1) + 1;
            if (second < styled->end()) restyle_.setPrestyled(TextRange::fromBounds(second, styled->end()));
        } else {
            c.insertText(replacement, base.charFormat);
        }
        putBackLinkIDs(c, range.location, replacement, links);
        c.endEditBlock();
        displayText_.replace(range.location, range.length, replacement);
        if (FindHighlights* marks = find_.existingHighlights()) marks->textEdited(range, replacement.size());
        QTextCursor view = textView_->textCursor();
        view.setPosition(int(selection.location));
        if (selection.length > 0) view.setPosition(int(selection.end()), QTextCursor::KeepAnchor);
        textView_->setTextCursor(view);
        record.selectionAfter = selection;
    }

    if (!history_.isReplaying()) history_.push(documentKey(), record, true, actionName, replayStep());

    // The order of the platform: the selection, then the change.
    selectionDidChange();
    textDidChange();
    restyle_.setPrestyled(std::nullopt);
    {
        const QScopedValueRollback applying(isApplyingEdit_, true);
        whole.endEditBlock();
    }
    textView_->setCurrentCharFormat(base.charFormat);
}

void NativeTextViewCoordinator::putBackLinkIDs(QTextCursor& c, qsizetype location, const QString& text,
                                               const std::vector<RemovedLinkID>& links) {
    // The identifiers of links put back, over each link's name.
    for (const RemovedLinkID& l : links) {
        const QStringView link = QStringView(text).sliced(l.offset, l.length);
        const qsizetype prefix = link.startsWith(u"![[") ? 3 : 2;
        if (link.size() <= prefix + 2) continue;
        QTextCharFormat f;
        f.setProperty(attrs::wikiLinkID, l.id);
        c.setPosition(int(location + l.offset + prefix));
        c.setPosition(int(location + l.offset + l.length - 2), QTextCursor::KeepAnchor);
        c.mergeCharFormat(f);
    }
}

EditorUndoCommand::Apply NativeTextViewCoordinator::replayStep() {
    const QPointer<NativeTextViewCoordinator> self(this);
    return [self](const std::vector<RangeReplacement>& replacements, TextRange selection, bool) {
        if (self) self->applyHistoryEdit(replacements, selection);
    };
}

void NativeTextViewCoordinator::applyHistoryEdit(const std::vector<RangeReplacement>& replacements,
                                                 TextRange selection) {
    if (!textView_ || replacements.empty()) return;
    if (replacements.size() > 1) {
        if (shouldChangeRanges(replacements)) applyRangeEdits(replacements, selection, {});
        return;
    }
    const RangeReplacement& r = replacements.front();
    if (shouldChangeText(r.range, r.text)) applyEdit(r.range, r.text, EditOrigin::programmatic, r.links, selection, {});
}

// ---- Change processing ----

void NativeTextViewCoordinator::scheduleBindingWrite() {
    if (bindingWriteScheduled_) return;
    bindingWriteScheduled_ = true;
    const std::optional<QString> id = documentId;
    // One write per turn of the event loop, of the text as it is then: a
    // write of an older text could otherwise land after a newer one was
    // found equal to the host's and skipped.
    QTimer::singleShot(0, this, [this, id] {
        bindingWriteScheduled_ = false;
        if (documentId != id) return;
        const QString storage = configuration_.rawSourceMode ? displayText_ : lastComputedStorage_;
        if (storage == lastSyncedText_) return;
        lastSyncedText_ = storage;
        hostText_ = storage;
        if (onTextChanged) onTextChanged(storage);
    });
}

std::optional<markdown::ParseEditDescriptor> NativeTextViewCoordinator::pendingEditDescriptor() const {
    if (!pendingEditedRange_ || pendingEditCount_ != 1 || previousDisplayLength_ < 0) return std::nullopt;
    return markdown::ParseEditDescriptor{*pendingEditedRange_, displayText_.size() - previousDisplayLength_};
}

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

void NativeTextViewCoordinator::textDidChange() {
    if (!textView_) return;
    std::optional<MarkdownTextMutation> mutation;
    if (pendingEditCount_ == 1) mutation = pendingTextMutation_;
    pendingTextMutation_.reset();
    const QString& text = displayText_;

    if (configuration_.rawSourceMode) {
        pendingEditCount_ = 0;
        pendingRangeKeepsNextLine_.clear();
        pendingEditedRange_.reset();
        if (textView_->isComposing()) return;
        if (text != lastSyncedText_) scheduleBindingWrite();
        if (mutation && onTextMutation) onTextMutation(*mutation);
        return;
    }
    const qsizetype length = text.size();
    const qsizetype caret = std::min(length, selectedRange().location);
    const bool undoOrRedo = history_.isReplaying();
    if (textView_->isComposing()) return;

    caret_.caretPlaced(caret);
    const TextRange edited = pendingEditedRange_.value_or(TextRange{caret, 0});
    pendingEditedRange_.reset();
    const int editCount = pendingEditCount_;
    pendingEditCount_ = 0;
    const std::optional<qsizetype> changeInLength =
        previousDisplayLength_ < 0 ? std::nullopt : std::optional<qsizetype>(length - previousDisplayLength_);
    previousDisplayLength_ = length;
    if (!(editCount == 1 && changeInLength && *changeInLength != 0)) parseCache_.textChanged();

    // The storage form, spliced when the edit is clear of every link.
    auto storage = markdown::WikiLinkService::updatedStorageState(text, edited, changeInLength, lastComputedStorage_,
                                                                  wikiLinkMetadata_);
    if (!storage) {
        QTextDocument* document = textView_->document();
        const markdown::WikiLinkService::Metadata existing = metadataMovedIntoRest(edited, changeInLength, editCount);
        storage = markdown::WikiLinkService::makeStorageState(
            text, existing, [document](qsizetype index) -> std::optional<QString> {
                // Read from the run holding the character: a cursor put there
                // would lay its line out first. The runs' starts are counted
                // from the block's, not asked of the document (a search each).
                const QTextBlock block = document->findBlock(int(index));
                qsizetype end = block.position();
                for (auto it = block.begin(); !it.atEnd(); ++it) {
                    const QTextFragment f = it.fragment();
                    end += f.length();
                    if (index >= end) continue;
                    const QVariant id = f.charFormat().property(attrs::wikiLinkID);
                    if (id.typeId() == QMetaType::QString) return id.toString();
                    break;
                }
                return std::nullopt;
            });
    }
    wikiLinkMetadata_ = std::move(storage->metadata);
    lastComputedStorage_ = std::move(storage->storage);
    if (lastComputedStorage_ != lastSyncedText_) scheduleBindingWrite();

    const TextRange caretParagraph = lines::paragraphAt(text, caret);
    std::vector<TextRange> candidates{caretParagraph};
    if (caretParagraph.location >= 1) candidates.push_back(lines::paragraphAt(text, caretParagraph.location - 1));
    if (caretParagraph.end() < length) candidates.push_back(lines::paragraphAt(text, caretParagraph.end()));
    const TextRange window = edited.location < 0 ? TextRange{caret, 0} : edited;
    // The ranges an edit of several replaced, else the one edited range.
    std::vector<TextRange> windows = std::move(pendingEditedRanges_);
    pendingEditedRanges_.clear();
    std::vector<bool> keepsNextLine = std::move(pendingRangeKeepsNextLine_);
    pendingRangeKeepsNextLine_.clear();
    keepsNextLine.resize(windows.size(), false);
    if (windows.empty()) windows.push_back(window);
    std::vector<TextRange> listProbes = candidates;  // the caret's paragraph and its neighbours
    listProbes.insert(listProbes.end(), windows.begin(), windows.end());
    for (std::size_t i = 0; i < windows.size(); ++i)
        for (TextRange p : paragraphRanges(text, windows[i])) {
            // Up to its line feed: with it, the next line would be styled too.
            if (i < keepsNextLine.size() && keepsNextLine[i] && p.length > 0 &&
                text.at(p.end() - 1) == QLatin1Char('\n'))
                --p.length;
            candidates.push_back(p);
        }

    // Runs of three backticks: counted around the edit when it is one clear edit.
    const qsizetype oldBackticks = previousBacktickCount_;
    qsizetype backticks = 0;
    if (editCount == 1 && !backtickCensusNeedsRescan_ && pendingBacktickWindow_ && changeInLength &&
        pendingBacktickWindow_->location == edited.location &&
        edited.length - *changeInLength == pendingBacktickWindow_->oldLength && edited.location >= 0 &&
        edited.end() <= length) {
        backticks = previousBacktickCount_ - pendingBacktickWindow_->oldCount +
                    markdown::MarkdownDetection::backtickWindowCount(text, edited);
    } else {
        backtickCensusNeedsRescan_ = false;
        backticks = markdown::MarkdownDetection::tripleBacktickCount(text);
    }
    pendingBacktickWindow_.reset();
    previousBacktickCount_ = backticks;

    std::optional<markdown::ParseEditDescriptor> descriptor;
    if (editCount == 1) descriptor = markdown::ParseEditDescriptor{edited, changeInLength.value_or(0)};
    if (editCount == 1 && !changeInLength) descriptor.reset();
    const ParsedDocument& parsed = parsedDocument(text, descriptor);

    const std::set<qsizetype> previous = pendingPreEditActiveTokenIndices_.value_or(caret_.previousActiveTokens());
    pendingPreEditActiveTokenIndices_.reset();
    caret_.updateActiveTokens(parsed, {caret, 0});
    applySpellingDecision(parsed, caret);

    bool whole = false;
    if (pendingExtFenceTouched_)
        whole = true;
    else
        whole = backticks != oldBackticks || std::any_of(windows.begin(), windows.end(), [&](TextRange w) {
                    return editWindowTouchesExtensionFence(text, w);
                });
    pendingExtFenceTouched_ = false;

    if (whole) {
        candidates = {{0, length}};
    } else {
        // Formulas and embeds meeting the edit show differently once touched.
        // The windows are in text order: only those from the first ending at
        // or after a token's start on may meet it.
        const auto firstWindowEndingAfter = [&](qsizetype at) {
            return std::lower_bound(windows.begin(), windows.end(), at,
                                    [](TextRange w, qsizetype a) { return w.end() < a; });
        };
        const auto meets = [&](TextRange token) {
            for (auto w = firstWindowEndingAfter(token.location); w != windows.end() && w->location <= token.end(); ++w)
                if (token.intersects(*w) || token.contains(w->location)) return true;
            return false;
        };
        for (const auto* list :
             {&parsed.inlineLatexWithIndices, &parsed.blockLatexWithIndices, &parsed.imageEmbedWithIndices})
            for (const auto& [index, t] : *list)
                if (meets(t.range)) candidates.push_back(lines::paragraphAt(text, t.range.location));
        for (const MarkdownToken& t : parsed.tableTokens)
            if (std::any_of(windows.begin(), windows.end(), [&](TextRange w) { return t.range.intersects(w); }))
                for (const TextRange& p : paragraphRanges(text, t.range)) candidates.push_back(p);
        for (const TextRange& p : tokenRestyleParagraphs(text, parsed.tokenList(), caret_.activeTokens(), previous))
            candidates.push_back(p);
    }

    // An ordered list's numbers follow from its first item: restyle the run.
    if (undoOrRedo || pendingListStructureEdit_) {
        pendingListStructureEdit_ = false;
        if (!whole && parsed.blocks) {
            const std::vector<markdown::Block>& blocks = *parsed.blocks;
            const auto touches = [&](TextRange r) {
                for (const TextRange& t : listProbes)
                    if (r.intersects(t) || r.contains(t.location)) return true;
                return false;
            };
            const auto ordered = [&](TextRange r) {
                return LinePrefixes::orderedListRegex().foundIn(QStringView(text).sliced(r.location, r.length));
            };
            // Every run the edit touches: a heading put back between two
            // lists touches the one before it and the one after.
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                const markdown::Block& b = blocks[i];
                if (b.kind.kind != markdown::BlockKind::list || !touches(b.range) || !ordered(b.range)) continue;
                qsizetype end = b.range.end();
                std::size_t j = i + 1;
                for (; j < blocks.size(); ++j) {
                    if (blocks[j].kind.kind == markdown::BlockKind::blank) continue;
                    if (blocks[j].kind.kind != markdown::BlockKind::list || !ordered(blocks[j].range)) break;
                    end = blocks[j].range.end();
                }
                candidates.push_back({b.range.location, end - b.range.location});
                i = j - 1;
            }
        }
    }
    pendingListStructureEdit_ = false;

    restyle_.restyle(candidates, parsed);
    if (whole) Q_EMIT wholeDocumentRestyled();
    // The code-block buttons follow with their own work.
    caret_.activeTokensShown();
    if (mutation && onTextMutation) onTextMutation(*mutation);
}

void NativeTextViewCoordinator::documentChangedOutsideGate() {
    if (!textView_ || isChangingDocument()) return;
    const QString now = DocumentText::raw(*textView_->document());
    if (now == displayText_) return;
    // An unannounced change: no count, no descriptor, no report. It still
    // becomes a history step, found by comparing the texts, so the steps
    // before it stay in place.
    const QString& before = displayText_;
    const qsizetype shorter = std::min(before.size(), now.size());
    qsizetype prefix = 0;
    while (prefix < shorter && before.at(prefix) == now.at(prefix)) ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && before.at(before.size() - 1 - suffix) == now.at(now.size() - 1 - suffix))
        ++suffix;
    RecordedEdit record;
    record.range = {prefix, before.size() - prefix - suffix};
    record.removed = before.mid(record.range.location, record.range.length);
    record.removedLinks = linkIDsIn(record.range);
    record.inserted = now.mid(prefix, now.size() - prefix - suffix);
    record.selectionBefore = caret_.previousSelection().value_or(TextRange{prefix, 0});
    record.selectionAfter = selectedRange();
    if (!history_.isReplaying())
        history_.push(documentKey(), std::move(record), false, QStringLiteral("Edit"), replayStep());
    displayText_ = now;
    pendingEditCount_ = 0;
    pendingEditedRange_.reset();
    pendingTextMutation_.reset();
    backtickCensusNeedsRescan_ = true;
    breakUndoCoalescing();
    textDidChange();
}

// ---- Selection ----

bool NativeTextViewCoordinator::isInsideSpellcheckSuppressedToken(TextRange range, const QString& text) {
    const ParsedDocument& parsed = parsedDocument(text, std::nullopt);
    for (const MarkdownToken& t : parsed.tokenList()) {
        const auto k = t.kind.kind;
        if ((k == Kind::link || k == Kind::wikiLink || k == Kind::imageEmbed || k == Kind::table) &&
            t.range.intersects(range))
            return true;
    }
    return false;
}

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

bool NativeTextViewCoordinator::replace(TextRange range, const QString& text) {
    if (!textView_) return false;
    const QString safe = DocumentText::safe(text);
    if (!shouldChangeText(range, safe)) return false;
    applyEdit(range, safe, EditOrigin::programmatic, {}, std::nullopt, QStringLiteral("Typing"));
    return true;
}

void NativeTextViewCoordinator::insertText(const QString& text, TextRange replacementRange) {
    proposeEdit(replacementRange, text, EditOrigin::typing);
}

}  // namespace editor

#include "moc_NativeTextViewCoordinator.cpp"
