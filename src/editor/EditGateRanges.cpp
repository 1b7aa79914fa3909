// An edit of several ranges at once (Replace All). One edit over the span
// from the first range to the last would replace, restyle and lay out nearly
// the whole note; here each range is replaced where it stands, only the
// paragraphs the ranges touch are styled again and only their blocks are
// laid out again.
#include "editor/DocumentText.h"
#include "editor/EditGate.h"
#include "editor/EditorDocumentLayout.h"
#include "editor/FindHighlights.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/SpellingMarks.h"
#include "markdown/MarkdownDetection.h"

#include <QScopedValueRollback>
#include <QTextCursor>

#include <algorithm>
#include <optional>

namespace editor {

using markdown::TextRange;

namespace {

// Letters, marks and digits only, and at least one: what a word swapped for
// a word is made of.
bool rangeEditIsWord(QStringView text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (!c.isLetterOrNumber() && !c.isMark()) return false;
    return true;
}

// Whether the line around `range` holds a tag or a bracket left open: a
// word there may change how the lines after it parse (an HTML block's tag
// name, a link label running on).
bool rangeEditLineMayReachOn(QStringView text, TextRange range) {
    qsizetype start = range.location, end = range.end();
    while (start > 0 && text.at(start - 1) != QLatin1Char('\n')) --start;
    while (end < text.size() && text.at(end) != QLatin1Char('\n')) ++end;
    int open = 0;
    for (const QChar c : text.sliced(start, end - start)) {
        if (c == QLatin1Char('<')) return true;
        if (c == QLatin1Char('[')) ++open;
        if (c == QLatin1Char(']') && --open < 0) return true;
    }
    return open != 0;
}

}  // namespace

bool EditGate::proposeEdits(const std::vector<RangeReplacement>& edits, const QString& actionName) {
    NativeTextView* const textView = coordinator_.textView();
    if (!textView || edits.empty()) return false;
    if (edits.size() == 1)
        return proposeEdit(edits.front().range, edits.front().text, NativeTextViewCoordinator::EditOrigin::programmatic,
                           actionName);
    std::vector<RangeReplacement> safe;
    safe.reserve(edits.size());
    for (const RangeReplacement& e : edits) safe.push_back({e.range, DocumentText::safe(e.text), {}});
    const QScopedValueRollback programmatic(isProgrammaticEdit_, true);
    if (!shouldChangeRanges(safe)) return false;
    applyRangeEdits(safe, std::nullopt, actionName);
    return true;
}

bool EditGate::shouldChangeRanges(const std::vector<RangeReplacement>& edits) {
    const QString& before = display_;
    qsizetype previousEnd = 0;
    for (const RangeReplacement& e : edits) {
        if (e.range.location < previousEnd || e.range.length < 0 || e.range.end() > before.size()) return false;
        previousEnd = e.range.end();
    }
    // What the change processing needs to know, as for a single edit.
    coordinator_.parseCache().textChanged();
    ++pendingEditCount_;
    pendingEditedRanges_.clear();
    pendingEditedRanges_.reserve(edits.size());
    qsizetype shift = 0;
    pendingRangeKeepsNextLine_.clear();
    pendingRangeKeepsNextLine_.reserve(edits.size());
    bool fenceTouched = false, mayRenumber = false;
    for (const RangeReplacement& e : edits) {
        pendingEditedRanges_.push_back({e.range.location + shift, e.text.size()});
        shift += e.text.size() - e.range.length;
        fenceTouched = fenceTouched || editWindowTouchesExtensionFence(before, e.range);
        mayRenumber = mayRenumber || editMayRenumberLists(before, e.range, e.text);
        pendingRangeKeepsNextLine_.push_back(
            rangeEditIsWord(e.text) && rangeEditIsWord(QStringView(before).sliced(e.range.location, e.range.length)) &&
            !rangeEditLineMayReachOn(before, e.range));
    }
    const TextRange span = TextRange::fromBounds(edits.front().range.location, edits.back().range.end());
    pendingEditedRange_ = TextRange{span.location, span.length + shift};
    pendingTextMutation_.reset();
    if (coordinator_.onTextMutation) {
        // Reported as the one edit of the span it amounts to.
        QString spliced;
        qsizetype at = span.location;
        for (const RangeReplacement& e : edits) {
            spliced += QStringView(before).sliced(at, e.range.location - at);
            spliced += e.text;
            at = e.range.end();
        }
        pendingTextMutation_ = MarkdownTextMutation{span, spliced};
    }
    // The backticks are counted again over the whole note.
    pendingBacktickWindow_.reset();
    pendingExtFenceTouched_ = fenceTouched;
    pendingListStructureEdit_ = pendingListStructureEdit_ || mayRenumber;
    return true;
}

std::vector<std::vector<RemovedLinkID>> EditGate::linkIDsIn(const std::vector<TextRange>& ranges) const {
    std::vector<std::vector<RemovedLinkID>> out(ranges.size());
    // The entries are in text order, like the ranges.
    std::size_t i = 0;
    for (const auto& e : links_.entries()) {
        const TextRange r = e.key.range();
        while (i < ranges.size() && ranges[i].end() < r.end()) ++i;
        if (i == ranges.size()) break;
        if (r.location >= ranges[i].location && e.metadata.id)
            out[i].push_back({r.location - ranges[i].location, r.length, *e.metadata.id});
    }
    return out;
}

void EditGate::applyRangeEdits(const std::vector<RangeReplacement>& edits, std::optional<TextRange> selectionAfter,
                               const QString& actionName) {
    NativeTextView* const textView = coordinator_.textView();
    std::vector<TextRange> ranges;
    ranges.reserve(edits.size());
    for (const RangeReplacement& e : edits) ranges.push_back(e.range);
    std::vector<std::vector<RemovedLinkID>> removedLinks = linkIDsIn(ranges);

    RecordedEdit record;
    record.kind = RecordedEdit::Kind::other;
    record.selectionBefore = coordinator_.selectedRange();
    record.range = edits.front().range;
    record.removed = display_.mid(record.range.location, record.range.length);
    record.removedLinks = std::move(removedLinks.front());
    record.inserted = edits.front().text;
    record.furtherRanges.reserve(edits.size() - 1);
    for (std::size_t i = 1; i < edits.size(); ++i)
        record.furtherRanges.push_back({edits[i].range, display_.mid(edits[i].range.location, edits[i].range.length),
                                        std::move(removedLinks[i]), edits[i].text});

    // Each range an edit block of its own, their restyle too: the layout
    // gathers them and lays out only the blocks they touched.
    QTextDocument* document = textView->document();
    EditorDocumentLayout* layout = EditorDocumentLayout::of(*document);
    std::optional<EditorDocumentLayout::Gathering> gathering;
    if (layout) gathering.emplace(layout);
    const bool inPlaces = layout != nullptr;

    // Qt reports the edit as one change from the first range to the last:
    // the spelling marks are given the ranges instead.
    SpellingMarks* spelling = textView->spellingMarks();
    if (spelling) spelling->setFollowsChanges(false);

    const BaseStyle base = coordinator_.baseStyle();
    QTextCursor whole(document);
    if (!inPlaces) whole.beginEditBlock();
    {
        const QScopedValueRollback applying(isApplyingEdit_, true);
        QTextCursor c(document);
        c.beginEditBlock();
        // From the last range back, so each range still stands where it was.
        for (std::size_t i = edits.size(); i-- > 0;) {
            const RangeReplacement& e = edits[i];
            if (inPlaces && i + 1 < edits.size()) {
                c.endEditBlock();
                c.beginEditBlock();
            }
            c.setPosition(int(e.range.location));
            c.setPosition(int(e.range.end()), QTextCursor::KeepAnchor);
            // The new text takes the format of the text it replaces, as
            // typing does: a link's name keeps its identifier through a
            // replacement in it, and the restyle finds most paragraphs
            // already right.
            if (e.text.isEmpty())
                c.removeSelectedText();
            else
                c.insertText(e.text);
            putBackLinkIDs(c, e.range.location, e.text, e.links);
        }
        c.endEditBlock();

        QString after;
        qsizetype grown = 0;
        for (const RangeReplacement& e : edits) grown += e.text.size() - e.range.length;
        after.reserve(display_.size() + grown);
        std::vector<std::pair<TextRange, qsizetype>> replaced;
        replaced.reserve(edits.size());
        qsizetype at = 0;
        for (const RangeReplacement& e : edits) {
            after += QStringView(display_).sliced(at, e.range.location - at);
            after += e.text;
            at = e.range.end();
            replaced.emplace_back(e.range, e.text.size());
        }
        after += QStringView(display_).sliced(at);
        display_ = std::move(after);
        if (FindHighlights* marks = coordinator_.find().existingHighlights()) marks->textEdited(replaced);

        const TextRange selection = selectionAfter.value_or(TextRange{edits.back().range.end() + grown, 0});
        coordinator_.setSelection(selection);
        record.selectionAfter = selection;
    }

    if (!coordinator_.history().isReplaying())
        coordinator_.history().push(coordinator_.documentKey(), std::move(record), false, actionName, replayStep());

    // As for a single edit: the selection, then the change.
    coordinator_.selectionDidChange();
    textDidChange();
    if (!inPlaces) {
        const QScopedValueRollback applying(isApplyingEdit_, true);
        whole.endEditBlock();
    }
    if (gathering) {
        gathering.reset();
        // The caret was shown before its line was laid out again.
        textView->ensureCursorVisible();
    }
    if (spelling) {
        spelling->setFollowsChanges(true);
        std::vector<TextRange> inserted;
        inserted.reserve(edits.size());
        qsizetype shift = 0;
        for (const RangeReplacement& e : edits) {
            inserted.push_back({e.range.location + shift, e.text.size()});
            shift += e.text.size() - e.range.length;
        }
        spelling->textEdited(inserted);
    }
    textView->setCurrentCharFormat(base.charFormat);
}

}  // namespace editor
