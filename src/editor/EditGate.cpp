// The edit gate: every change of the text view passes here. An edit may go
// through, be replaced by a typing rule's own edit, or be refused; one that
// goes through becomes one history step, one report to the host, and a
// restyle of the paragraphs it touched.
#include "editor/EditGate.h"

#include "core/Regex.h"
#include "editor/DocumentText.h"
#include "editor/FindHighlights.h"
#include "editor/LinePrefixes.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/TextLines.h"
#include "markdown/MarkdownAttributes.h"
#include "markdown/MarkdownDetection.h"
#include "markdown/MarkdownInputHandler.h"
#include "markdown/MarkdownLists.h"

#include <QPointer>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace editor {

using markdown::MarkdownToken;
using markdown::TextRange;
using GateTokenKind = markdown::MarkdownTokenKind::Case;
namespace attrs = markdown::attributes;

namespace {

// Matches what makes a line a list item: leading blanks, a number with "." or ")" or a bullet, an
// optional checkbox, and the blanks after it. "12. x" gives "12. ", "- [ ] a" gives "- [ ] ", and
// "-a" gives no match, as at least one blank must follow the marker.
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

// Deletions keep their direction here although they share the name "Typing" with inserted text
// above. Paste, command and programmatic edits come out as `other`.
RecordedEdit::Kind historyKindFor(NativeTextViewCoordinator::EditOrigin origin) {
    switch (origin) {
    case NativeTextViewCoordinator::EditOrigin::typing: return RecordedEdit::Kind::typing;
    case NativeTextViewCoordinator::EditOrigin::deleteBackward: return RecordedEdit::Kind::deleteBackward;
    case NativeTextViewCoordinator::EditOrigin::deleteForward: return RecordedEdit::Kind::deleteForward;
    default: return RecordedEdit::Kind::other;
    }
}

}  // namespace

// The text is made safe before the check, not after: recordEdit() and applyEdit() must work with
// the same string, and CR LF becoming one line feed changes its length. False also covers an edit
// that a typing rule answered with its own, so it does not mean that the document stayed as it
// was.
bool EditGate::proposeEdit(TextRange range, const QString& replacement, EditOrigin origin, const QString& actionName) {
    NativeTextView* const textView = coordinator_.textView();
    if (!textView) return false;
    const QString safe = DocumentText::safe(replacement);
    if (origin == EditOrigin::programmatic) isProgrammaticEdit_ = true;
    const bool allowed = shouldChangeText(range, safe);
    if (allowed)
        applyEdit(range, safe, origin, {}, std::nullopt,
                  actionName.isEmpty() ? historyActionNameFor(origin) : actionName);
    if (origin == EditOrigin::programmatic) isProgrammaticEdit_ = false;
    return allowed;
}

// Compares the list prefix of the edited line before and after the edit. Typing "x" at the end of
// "1. ab" leaves "1. " as it was and gives false; a blank put into "-a" after the dash makes it an
// item and gives true. Whatever can't be judged within one line counts as a change.
bool EditGate::editChangesListStructure(const QString& text, TextRange range, const QString& replacement) {
    if (range.location < 0 || range.length < 0 || range.end() > text.size()) return true;
    if (gateContainsAnyOf(replacement, [](QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); }))
        return true;
    const TextRange line = lines::lineContentAt(text, range.location);
    // The range reaches past the content of its first line, so the edit joins or removes lines and
    // comparing a single prefix would say nothing.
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

// The range must lie within `text`: it is sliced here before editChangesListStructure() makes its
// own bounds check, so shouldChangeText() asks for this only after testing the bounds. A tab
// counts wherever it stands, put in or taken out.
bool EditGate::editMayRenumberLists(const QString& text, TextRange range, const QString& replacement) {
    const QStringView replaced = QStringView(text).sliced(range.location, range.length);
    return gateContainsAnyOf(replacement, [](QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); }) ||
           gateContainsAnyOf(replaced, lines::isLineBreak) || replacement.contains(QLatin1Char('\t')) ||
           replaced.contains(QLatin1Char('\t')) || editChangesListStructure(text, range, replacement);
}

// Looks at whole paragraphs, since one character can complete or break a fence whose other
// characters lie outside the range. It is asked twice for an edit: recordEdit() passes the old
// text, where a fence about to go is still found, and textDidChange() the new text, where one just
// made is found.
bool EditGate::editWindowTouchesExtensionFence(const QString& text, TextRange range) const {
    if (coordinator_.parseCache().registry().blockEntries().empty() || range.location < 0 || range.end() > text.size())
        return false;
    const TextRange first = lines::paragraphAt(text, range.location);
    const TextRange last = lines::paragraphAt(text, range.end());
    const QStringView lines =
        QStringView(text).sliced(first.location, std::max(first.end(), last.end()) - first.location);
    for (const auto& entry : coordinator_.parseCache().registry().blockEntries())
        if (!entry.fence.isEmpty() && lines.contains(entry.fence)) return true;
    return false;
}

// Runs before the document changes and leaves notes for textDidChange(). The edited range is kept
// in the coordinates of the new text, the mutation and the backtick window in those of the old:
// replacing three characters at 10 by "ab" gives an edited range of {10, 2} and a window of length
// 3. A second edit recorded before textDidChange() has run makes the count two, and the shortcuts
// meant for a single edit are then not taken.
void EditGate::recordEdit(TextRange range, const QString& replacement, const QString& before) {
    coordinator_.parseCache().textChanged();
    pendingEditedRange_ = TextRange{range.location, replacement.size()};
    pendingTextMutation_ = MarkdownTextMutation{range, replacement};
    ++pendingEditCount_;
    // Nothing can be counted around a range outside the text. Without a backtick window
    // textDidChange() counts the whole text again, and the list flag is raised as a precaution.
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

// Decides whether the caller may apply the edit. True means that applyEdit() has to follow; false
// means there is nothing left for the caller to do, either because the edit is refused or because
// a typing rule has dealt with it. The recording comes before the rules.
bool EditGate::shouldChangeText(TextRange range, const QString& replacement) {
    const QString text = display_;
    const bool outOfBounds =
        range.location < 0 || range.length < 0 || range.location > text.size() || range.end() > text.size();
    const bool undoOrRedo = coordinator_.history().isReplaying();
    const bool letThrough = isProgrammaticEdit_ || coordinator_.currentConfiguration().rawSourceMode;
    // A closer typed over the one a rule put in only moves the caret: no edit to record.
    if (!letThrough && !undoOrRedo && markdown::MarkdownLists::stepOverClosing(coordinator_, range, replacement))
        return false;

    recordEdit(range, replacement, text);
    if (!outOfBounds) {
        const bool flag = editMayRenumberLists(text, range, replacement);
        // A programmatic edit adds to a flag already raised, so several of them before one restyle
        // don't lose what an earlier one found. Any other edit starts the flag afresh.
        pendingListStructureEdit_ = isProgrammaticEdit_ ? (pendingListStructureEdit_ || flag) : flag;
    }
    if (letThrough) return true;
    if (outOfBounds) {
        pendingPreEditActiveTokenIndices_.reset();
        return false;
    }
    // Undo and redo put text back exactly as it was recorded. A typing rule run on it would wrap
    // or continue it a second time.
    if (undoOrRedo) {
        pendingPreEditActiveTokenIndices_.reset();
        return true;
    }
    // Copies: a typing rule's own edit replaces the cached parse.
    const ParsedDocument parsed = coordinator_.parsedDocument(text, std::nullopt);
    // Taken while the old text and selection still stand. textDidChange() compares these tokens
    // with the ones active after the edit, to find paragraphs whose syntax has to be shown or
    // hidden; where they were dropped, it uses the tokens the caret last had.
    pendingPreEditActiveTokenIndices_ = coordinator_.activeTokensFor(parsed, coordinator_.selectedRange());
    if (markdown::MarkdownInputHandler::handleBlockAutoWrap(coordinator_, range, replacement, parsed.blockLatexTokens))
        return false;
    if (markdown::MarkdownInputHandler::handleBlockAutoWrap(coordinator_, range, replacement, parsed.imageEmbedTokens))
        return false;
    // Both ends count as inside: for a code token at {5, 4}, an edit starting anywhere from 5 to 9
    // is in code.
    const bool insideCode =
        std::any_of(parsed.codeTokens.begin(), parsed.codeTokens.end(), [&](const MarkdownToken& t) {
            return t.range.location <= range.location && range.location <= t.range.end();
        });
    return markdown::MarkdownLists::handleInsertion(coordinator_, range, replacement, insideCode);
}

// Takes the links lying wholly in the range that have an identifier, with offsets from the start
// of the range. A link at 105 in a range starting at 100 is kept as offset 5, so it can be found
// again in the removed text wherever that text is put back.
std::vector<RemovedLinkID> EditGate::linkIDsIn(TextRange range) const {
    std::vector<RemovedLinkID> out;
    for (const auto& e : links_.entries()) {
        const TextRange r = e.key.range();
        if (r.location >= range.location && r.end() <= range.end() && e.metadata.id)
            out.push_back({r.location - range.location, r.length, *e.metadata.id});
    }
    return out;
}

// Carries out an edit that shouldChangeText() has let through; without that call the pending notes
// read by textDidChange() would be missing. In order: the history record, the document with its
// mirror `display_`, the history step, the selection, the restyle, and last the end of the outer
// edit block.
void EditGate::applyEdit(TextRange range, const QString& replacement, EditOrigin origin,
                         const std::vector<RemovedLinkID>& links, std::optional<TextRange> selectionAfter,
                         const QString& actionName) {
    NativeTextView* const textView = coordinator_.textView();
    // Filled in before anything changes: the removed text, the identifiers of its links and the
    // old selection can't be read afterwards.
    RecordedEdit record;
    record.range = range;
    record.removed = display_.mid(range.location, range.length);
    record.removedLinks = linkIDsIn(range);
    record.inserted = replacement;
    record.selectionBefore = coordinator_.selectedRange();
    record.kind = historyKindFor(origin);

    const BaseStyle base = coordinator_.baseStyle();
    const qsizetype caret = range.location + replacement.size();
    const TextRange selection = selectionAfter.value_or(TextRange{caret, 0});
    // A paste of whole paragraphs puts them in styled, piece by piece, as a
    // note is opened: inserting them plain and restyling each one after
    // costs several times as much. The paragraphs around them are restyled
    // as after any edit.
    std::optional<TextRange> styled;
    std::optional<ParsedNote> styledNote;
    if (origin == EditOrigin::paste && !coordinator_.currentConfiguration().rawSourceMode) {
        const qsizetype first = replacement.indexOf(QLatin1Char('\n'));
        const qsizetype last = replacement.lastIndexOf(QLatin1Char('\n'));
        // Two line feeds at least, so that a whole paragraph lies between them. Pasting
        // "a\nb\nc\nd" at 10 finds them first at 1 and last at 5, which makes the styled range
        // {11, 5}, "\nb\nc\n". "a" and "d" join the text around the paste and go in plain.
        if (first >= 0 && last > first) {
            styled = TextRange{range.location + first, last - first + 1};
            QString after = display_;
            after.replace(range.location, range.length, replacement);
            // The parse the change's restyle would make; it finds it kept.
            std::optional<markdown::ParseEditDescriptor> edit;
            // A parse descriptor needs exactly one edit and a known earlier length; a negative
            // length stands for unknown.
            if (pendingEditCount_ == 1 && previousDisplayLength_ >= 0)
                edit = markdown::ParseEditDescriptor{{range.location, replacement.size()},
                                                     after.size() - previousDisplayLength_};
            const ParsedDocument& parsed = coordinator_.parsedDocument(after, edit);
            styledNote = coordinator_.restyler().stylingNote(
                after, {TextRange{styled->location + 1, styled->length - 1}}, parsed);
        }
    }
    // The edit and its restyle in one edit block: Qt lays the document out
    // once, at its end, instead of once for each.
    QTextCursor whole(textView->document());
    whole.beginEditBlock();
    {
        const QScopedValueRollback applying(isApplyingEdit_, true);
        QTextCursor c(textView->document());
        c.beginEditBlock();
        c.setPosition(int(range.location));
        c.setPosition(int(range.end()), QTextCursor::KeepAnchor);
        if (replacement.isEmpty()) {
            c.removeSelectedText();
        } else if (styled && styledNote) {
            c.removeSelectedText();
            // Offsets into `replacement`, not into the document: what comes before `head` and from
            // `tail` on is inserted plain around the styled paragraphs.
            const qsizetype head = styled->location - range.location;
            const qsizetype tail = styled->end() - range.location;
            if (head > 0) c.insertText(replacement.first(head), base.charFormat);
            TextStylingService::insertStyledParagraphs(
                c, *styledNote, *styled, coordinator_.isEditable() ? selection.location : -1,
                coordinator_.currentConfiguration(), base, coordinator_.appearance());
            if (tail < replacement.size()) c.insertText(replacement.sliced(tail), base.charFormat);
            // The first one is restyled with the paragraph before it: the line
            // feed between them carries its look.
            const qsizetype second = range.location + replacement.indexOf(QLatin1Char('\n'), head + 1) + 1;
            // In the paste of "a\nb\nc\nd" at 10, the second styled paragraph starts at 14 and the
            // styled range ends at 16, so "c\n" is spared the restyle. With a single whole
            // paragraph both values are equal and nothing is marked.
            if (second < styled->end())
                coordinator_.restyler().setPrestyled(TextRange::fromBounds(second, styled->end()));
        } else {
            // The format is given explicitly, as the cursor would otherwise pass on the look of
            // the character beside it, such as a link's or a heading's.
            c.insertText(replacement, base.charFormat);
        }
        // Must come before textDidChange(), which may read the identifiers back from the
        // document's formats when it builds the storage form anew.
        putBackLinkIDs(c, range.location, replacement, links);
        c.endEditBlock();
        // `display_` mirrors the document's text and has to follow it at once: the find marks, the
        // selection and textDidChange() come after and count on positions in the new text.
        display_.replace(range.location, range.length, replacement);
        if (FindHighlights* marks = coordinator_.find().existingHighlights())
            marks->textEdited(range, replacement.size());
        coordinator_.setSelection(selection);
        record.selectionAfter = selection;
    }

    // A replayed step is already in the history; pushing it again would record the undo itself as
    // a new edit.
    if (!coordinator_.history().isReplaying())
        coordinator_.history().push(coordinator_.documentKey(), record, true, actionName, replayStep());

    // The order of the platform: the selection, then the change.
    coordinator_.selectionDidChange();
    textDidChange();
    // The marked positions hold for this text only. Left in place, they would make a later restyle
    // pass over paragraphs that need it.
    coordinator_.restyler().setPrestyled(std::nullopt);
    {
        const QScopedValueRollback applying(isApplyingEdit_, true);
        whole.endEditBlock();
    }
    // Text typed next through the view starts from the body format instead of the look of the text
    // beside the caret.
    textView->setCurrentCharFormat(base.charFormat);
}

// `links` holds offsets into `text`, which now stands at `location`. For "[[Note]]" at offset 5 of
// text put at 100, the identifier goes on 107 to 111, the four characters of the name without the
// brackets. An embed has one more character in front.
void EditGate::putBackLinkIDs(QTextCursor& c, qsizetype location, const QString& text,
                              const std::vector<RemovedLinkID>& links) {
    // The identifiers of links put back, over each link's name.
    for (const RemovedLinkID& l : links) {
        const QStringView link = QStringView(text).sliced(l.offset, l.length);
        const qsizetype prefix = link.startsWith(u"![[") ? 3 : 2;
        // Brackets with nothing between them, such as "[[]]", have no name to carry an identifier.
        if (link.size() <= prefix + 2) continue;
        QTextCharFormat f;
        f.setProperty(attrs::wikiLinkID, l.id);
        c.setPosition(int(location + l.offset + prefix));
        c.setPosition(int(location + l.offset + l.length - 2), QTextCursor::KeepAnchor);
        c.mergeCharFormat(f);
    }
}

// The history may keep this function longer than the coordinator exists. The guarded pointer turns
// null when the coordinator is destroyed, and `this` is then not touched.
EditorUndoCommand::Apply EditGate::replayStep() {
    const QPointer<NativeTextViewCoordinator> owner(&coordinator_);
    return [owner, this](const std::vector<RangeReplacement>& replacements, TextRange selection, bool) {
        if (owner) applyHistoryEdit(replacements, selection);
    };
}

// Undo and redo come back through the same check and the same applyEdit() as other edits, so the
// text is reparsed, restyled and reported alike. The step brings its own selection and link
// identifiers; a step of several replacements is applied as one change.
void EditGate::applyHistoryEdit(const std::vector<RangeReplacement>& replacements, TextRange selection) {
    NativeTextView* const textView = coordinator_.textView();
    if (!textView || replacements.empty()) return;
    if (replacements.size() > 1) {
        if (shouldChangeRanges(replacements)) applyRangeEdits(replacements, selection, {});
        return;
    }
    const RangeReplacement& r = replacements.front();
    if (shouldChangeText(r.range, r.text)) applyEdit(r.range, r.text, EditOrigin::programmatic, r.links, selection, {});
}

// Unlike proposeEdit(), this does not raise the programmatic flag, so typing rules may still
// answer the edit. False then means that the given text was not applied by this call.
bool EditGate::replace(TextRange range, const QString& text) {
    if (!coordinator_.textView()) return false;
    const QString safe = DocumentText::safe(text);
    if (!shouldChangeText(range, safe)) return false;
    applyEdit(range, safe, EditOrigin::programmatic, {}, std::nullopt, QStringLiteral("Typing"));
    return true;
}

// Sets the baseline that the next edit is measured against: the text's length and its count of
// backtick runs. Notes left from the text shown before would otherwise be taken for changes to
// this one. `display_` is not assigned here.
void EditGate::reset(const QString& display) {
    previousDisplayLength_ = display.size();
    pendingBacktickWindow_.reset();
    backtickCensusNeedsRescan_ = false;
    previousBacktickCount_ = markdown::MarkdownDetection::tripleBacktickCount(display);
    pendingEditCount_ = 0;
    pendingEditedRange_.reset();
    pendingTextMutation_.reset();
}

// Describes the pending change if it is one single edit. Two characters at 10 replaced by five in
// a text of 100 give {10, 5} and a change of 3.
std::optional<markdown::ParseEditDescriptor> EditGate::pendingEditDescriptor() const {
    if (!pendingEditedRange_ || pendingEditCount_ != 1 || previousDisplayLength_ < 0) return std::nullopt;
    return markdown::ParseEditDescriptor{*pendingEditedRange_, display_.size() - previousDisplayLength_};
}

// Brings the known links up to date for the part of the note that is not styled yet. If that part
// now starts at 505 after an edit that added 5, links from 500 on are moved by 5. An edit reaching
// into that part leaves the links as they are.
markdown::WikiLinkService::Metadata
EditGate::metadataMovedIntoRest(TextRange edited, std::optional<qsizetype> changeInLength, int editCount) const {
    const std::optional<qsizetype> restFrom = coordinator_.restyler().unstyledFrom();
    if (!restFrom || editCount != 1 || !changeInLength || *changeInLength == 0 || edited.location < 0) return links_;
    // The cursor has moved with the edit; every link from the rest's old
    // start on moved as far.
    if (edited.end() > *restFrom) return links_;
    return links_.movedFrom(*restFrom - *changeInLength, *changeInLength);
}

// Runs once the document and `display_` hold the new text, and uses up the notes the edit left. It
// first updates the storage form, then the parse and the active tokens, then gathers the
// paragraphs to restyle; each step reads what the one before it produced.
void EditGate::textDidChange() {
    NativeTextView* const textView = coordinator_.textView();
    if (!textView) return;
    std::optional<MarkdownTextMutation> mutation;
    if (pendingEditCount_ == 1) mutation = pendingTextMutation_;
    pendingTextMutation_.reset();
    const QString& text = display_;

    // In raw source mode the shown text is itself what the host gets, so it is compared directly
    // with the last synced text, and links, parse and styling are passed over.
    if (coordinator_.currentConfiguration().rawSourceMode) {
        pendingEditCount_ = 0;
        pendingRangeKeepsNextLine_.clear();
        pendingEditedRange_.reset();
        if (textView->isComposing()) return;
        if (text != coordinator_.lastSyncedText()) coordinator_.scheduleBindingWrite();
        if (mutation && coordinator_.onTextMutation) coordinator_.onTextMutation(*mutation);
        return;
    }
    const qsizetype length = text.size();
    const qsizetype caret = std::min(length, coordinator_.selectedRange().location);
    const bool undoOrRedo = coordinator_.history().isReplaying();
    // Text still being composed is neither stored nor styled. The edit count stays, so further
    // edits of the composition add to it, and more than one is handled without the single-edit
    // shortcuts.
    if (textView->isComposing()) return;

    coordinator_.caret().caretPlaced(caret);
    const TextRange edited = pendingEditedRange_.value_or(TextRange{caret, 0});
    pendingEditedRange_.reset();
    const int editCount = pendingEditCount_;
    pendingEditCount_ = 0;
    const std::optional<qsizetype> changeInLength =
        previousDisplayLength_ < 0 ? std::nullopt : std::optional<qsizetype>(length - previousDisplayLength_);
    previousDisplayLength_ = length;
    if (!(editCount == 1 && changeInLength && *changeInLength != 0)) coordinator_.parseCache().textChanged();

    // The storage form, spliced when the edit is clear of every link.
    auto storage = markdown::WikiLinkService::updatedStorageState(text, edited, changeInLength, storage_, links_);
    // The quick splice was not possible, so the storage form is built from the whole text, with
    // identifiers taken from the known links and from the document's character formats.
    if (!storage) {
        QTextDocument* document = textView->document();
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
                    // `end` is the position just past the current run. In a block at 40 with runs
                    // of 3 and 5 characters, index 43 passes over the first run, which ends at 43,
                    // and is found in the second, which ends at 48.
                    if (index >= end) continue;
                    const QVariant id = f.charFormat().property(attrs::wikiLinkID);
                    if (id.typeId() == QMetaType::QString) return id.toString();
                    break;
                }
                return std::nullopt;
            });
    }
    // The links and the storage text come from the same result and are replaced together, as the
    // next splice works from both.
    links_ = std::move(storage->metadata);
    storage_ = std::move(storage->storage);
    if (storage_ != coordinator_.lastSyncedText()) coordinator_.scheduleBindingWrite();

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
    // Keeps the flags in step with the windows; a window without a flag of its own is restyled
    // with its line feed.
    keepsNextLine.resize(windows.size(), false);
    if (windows.empty()) windows.push_back(window);
    std::vector<TextRange> listProbes = candidates;  // the caret's paragraph and its neighbours
    listProbes.insert(listProbes.end(), windows.begin(), windows.end());
    for (std::size_t i = 0; i < windows.size(); ++i)
        for (TextRange p : coordinator_.paragraphRanges(text, windows[i])) {
            // Up to its line feed: with it, the next line would be styled too.
            if (i < keepsNextLine.size() && keepsNextLine[i] && p.length > 0 &&
                text.at(p.end() - 1) == QLatin1Char('\n'))
                --p.length;
            candidates.push_back(p);
        }

    // Runs of three backticks: counted around the edit when it is one clear edit.
    const qsizetype oldBackticks = previousBacktickCount_;
    qsizetype backticks = 0;
    // The stored window must belong to this very edit: same start, and new length less the change
    // equal to the old length. A range of 5 after a change of 3 fits an old length of 2. With 5
    // runs in the text, 1 in the old window and 2 in the new, the count becomes 6 without reading
    // the rest.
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
    const ParsedDocument& parsed = coordinator_.parsedDocument(text, descriptor);

    const std::set<qsizetype> previous =
        pendingPreEditActiveTokenIndices_.value_or(coordinator_.caret().previousActiveTokens());
    pendingPreEditActiveTokenIndices_.reset();
    coordinator_.caret().updateActiveTokens(parsed, {caret, 0});
    coordinator_.applySpellingDecision(parsed, caret);

    // One run of three backticks more or less can turn the text after it into code or back, as far
    // as the end of the note, so a changed count restyles everything. So does an extension's fence
    // near the edit, before or after it.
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
            // With windows {0, 3}, {10, 2} and {20, 1}, a token starting at 12 skips the first,
            // which ends at 3, and begins with the second, which ends at 12. This relies on the
            // windows being sorted and not overlapping.
            return std::lower_bound(windows.begin(), windows.end(), at,
                                    [](TextRange w, qsizetype a) { return w.end() < a; });
        };
        // The second test is for an empty window, as a deletion leaves it: it has no characters to
        // share with the token but may still lie in it.
        const auto meets = [&](TextRange token) {
            for (auto w = firstWindowEndingAfter(token.location); w != windows.end() && w->location <= token.end(); ++w)
                if (token.intersects(*w) || token.contains(w->location)) return true;
            return false;
        };
        for (const auto* list :
             {&parsed.inlineLatexWithIndices, &parsed.blockLatexWithIndices, &parsed.imageEmbedWithIndices})
            for (const auto& [index, t] : *list)
                if (meets(t.range)) candidates.push_back(lines::paragraphAt(text, t.range.location));
        // A table is restyled in full, with each of its paragraphs, not just the one it starts in.
        for (const MarkdownToken& t : parsed.tableTokens)
            if (std::any_of(windows.begin(), windows.end(), [&](TextRange w) { return t.range.intersects(w); }))
                for (const TextRange& p : coordinator_.paragraphRanges(text, t.range)) candidates.push_back(p);
        for (const TextRange& p : coordinator_.tokenRestyleParagraphs(text, parsed.tokenList(),
                                                                      coordinator_.caret().activeTokens(), previous))
            candidates.push_back(p);
    }

    // An ordered list's numbers follow from its first item: restyle the run.
    if (undoOrRedo || pendingListStructureEdit_) {
        pendingListStructureEdit_ = false;
        if (!whole && parsed.blocks) {
            const std::vector<markdown::Block>& blocks = *parsed.blocks;
            // The probes include the paragraphs next to the caret's, so a list is found even when
            // the edit itself lies beside it.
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
                // Joins ordered lists separated only by blank blocks into one range. For list,
                // blank, list, paragraph the range ends with the second list and the search goes
                // on at the paragraph. `end` moves on lists alone, so blank blocks after the last
                // one stay out.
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

    coordinator_.restyler().restyle(candidates, parsed);
    if (whole) Q_EMIT coordinator_.wholeDocumentRestyled();
    // The code-block buttons follow with their own work.
    coordinator_.caret().activeTokensShown();
    // The host hears of the mutation last, when the storage form, the links and the styling
    // already match the new text.
    if (mutation && coordinator_.onTextMutation) coordinator_.onTextMutation(*mutation);
}

// Brings `display_` back in line with a document that was changed without shouldChangeText(). The
// changed part is found as what remains between the longest common start and the longest common
// end of the two texts.
void EditGate::documentChangedOutsideGate() {
    NativeTextView* const textView = coordinator_.textView();
    if (!textView || coordinator_.isChangingDocument()) return;
    const QString now = DocumentText::raw(*textView->document());
    if (now == display_) return;
    // An unannounced change: no count, no descriptor, no report. It still
    // becomes a history step, found by comparing the texts, so the steps
    // before it stay in place.
    const QString& before = display_;
    const qsizetype shorter = std::min(before.size(), now.size());
    qsizetype prefix = 0;
    while (prefix < shorter && before.at(prefix) == now.at(prefix)) ++prefix;
    qsizetype suffix = 0;
    // The common end may not overlap the common start. From "aa" to "aaa" the start takes 2
    // characters and the end none, which gives "a" inserted at 2; without the limit the replaced
    // length would come out negative.
    while (suffix < shorter - prefix && before.at(before.size() - 1 - suffix) == now.at(now.size() - 1 - suffix))
        ++suffix;
    RecordedEdit record;
    record.range = {prefix, before.size() - prefix - suffix};
    record.removed = before.mid(record.range.location, record.range.length);
    // Read while `links_` still describes the old text; textDidChange() replaces it.
    record.removedLinks = linkIDsIn(record.range);
    record.inserted = now.mid(prefix, now.size() - prefix - suffix);
    record.selectionBefore = coordinator_.caret().previousSelection().value_or(TextRange{prefix, 0});
    record.selectionAfter = coordinator_.selectedRange();
    if (!coordinator_.history().isReplaying())
        coordinator_.history().push(coordinator_.documentKey(), std::move(record), false, QStringLiteral("Edit"),
                                    replayStep());
    // `before` refers to `display_`, so this assignment has to wait until the record has been
    // filled from it.
    display_ = now;
    pendingEditCount_ = 0;
    pendingEditedRange_.reset();
    pendingTextMutation_.reset();
    // No window was counted for this change, so the stored number of backtick runs can't be
    // adjusted and the text is counted in full.
    backtickCensusNeedsRescan_ = true;
    coordinator_.breakUndoCoalescing();
    textDidChange();
}

}  // namespace editor
