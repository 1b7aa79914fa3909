#include "editor/RestyleScheduler.h"

#include "editor/EditorDocumentLayout.h"
#include "editor/LivePreviewStyler.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/SpellingMarks.h"
#include "markdown/DocumentAST.h"

#include <QElapsedTimer>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

namespace editor {

using markdown::TextRange;

namespace {

// A note longer than this opens with its first screen's worth styled (a
// tall window holds about 10,000 characters) and the rest styled in slices
// of at most a few milliseconds on the event loop.
constexpr qsizetype kStyledHeadLength = 16 * 1024;
constexpr qint64 kStyleSliceMs = 8;
constexpr int kStyleSliceBlocks = 96;
constexpr int kStyleWaitForLayoutMs = 20;

EditorDocumentLayout* layoutOf(const NativeTextViewCoordinator& coordinator) {
    const NativeTextView* view = coordinator.textView();
    return view ? EditorDocumentLayout::of(*view->document()) : nullptr;
}

}  // namespace

RestyleScheduler::RestyleScheduler(NativeTextViewCoordinator& coordinator) : coordinator_(coordinator) {
    restTimer_.setSingleShot(true);
    restTimer_.setInterval(0);
    QObject::connect(&restTimer_, &QTimer::timeout, &restTimer_, [this] { styleRestSlice(); });
}

LinkIDProvider RestyleScheduler::storedLinkIDs() const {
    return [this](TextRange range) { return coordinator_.wikiLinkID(range); };
}

void RestyleScheduler::restyle(const std::vector<TextRange>& candidates, const ParsedDocument& parsed) {
    NativeTextView* const view = coordinator_.textView();
    const markdown::MarkdownEditorConfiguration& configuration = coordinator_.currentConfiguration();
    if (configuration.rawSourceMode || !view || candidates.empty()) return;
    const QString text = coordinator_.text();
    const qsizetype caret = coordinator_.isEditable() ? coordinator_.selectedRange().location : -1;
    std::vector<TextRange> valid;
    valid.reserve(candidates.size());
    for (const TextRange& c : candidates)
        if (c.location >= 0 && c.location <= text.size()) valid.push_back(c);
    // Paragraphs the edit put in already styled are left as they are.
    if (const std::optional<TextRange> styled = prestyled_) {
        // A candidate that starts in them and ends short of their end meets
        // only them: dropped before each is matched to its paragraphs.
        std::erase_if(valid, [&](TextRange c) { return c.location >= styled->location && c.end() < styled->end(); });
        std::vector<TextRange> rest;
        for (const TextRange& p : TextStylingService::normalize(*view->document(), valid))
            if (p.location < styled->location || p.end() > styled->end()) rest.push_back(p);
        if (rest.empty()) return;
        valid = std::move(rest);
    }
    ParsedNote note = stylingNote(text, valid, parsed);
    note.storedLinkIDs = storedLinkIDs();
    const QScopedValueRollback styling(styling_, true);
    TextStylingService::restyle(*view->document(), note, valid, caret, configuration, coordinator_.baseStyle(),
                                coordinator_.appearance());
}

ParsedNote RestyleScheduler::stylingNote(const QString& text, const std::vector<TextRange>& candidates,
                                         const ParsedDocument& parsed) const {
    // The tree of the blocks being styled only, each list whole so that its
    // numbers come out as over the whole note.
    std::vector<TextRange> scope = candidates;
    if (parsed.blocks) {
        const std::vector<markdown::Block>& blocks = *parsed.blocks;
        for (const TextRange& c : candidates) {
            auto it = std::lower_bound(blocks.begin(), blocks.end(), c.location,
                                       [](const markdown::Block& b, qsizetype at) { return b.range.end() <= at; });
            for (; it != blocks.end() && it->range.location <= c.end(); ++it)
                if (it->kind.kind == markdown::BlockKind::list) scope.push_back(it->range);
        }
    }
    ParsedNote note;
    note.text = text;
    note.blocks = markdown::DocumentAST::parse(text, scope, parsed.blocks.get(), coordinator_.parseCache().registry());
    note.orderedDisplayNumbers = LivePreviewStyler::computeOrderedDisplayNumbers(note.blocks, text);
    note.tokens = parsed.tokens;
    if (parsed.tokens && parsed.tokens != classifiedTokens_) {
        classifiedTokens_ = parsed.tokens;
        classified_ = std::make_shared<const ClassifiedStyleTokens>(ClassifiedStyleTokens::classify(*parsed.tokens));
    }
    if (parsed.tokens) note.classified = classified_;
    return note;
}

LeadingTokens RestyleScheduler::buildStyled(QTextDocument& document, const QString& display, qsizetype caret,
                                            const BaseStyle& base) {
    // A long note is styled from its first screen on: the rest goes in
    // plain and is styled in slices once the note is shown, before Qt lays
    // it out (its steps wait), so that its lines are laid out once, styled.
    endRest();
    LeadingTokens leading;
    const qsizetype styledEnd =
        TextStylingService::styleDocument(document, display, caret, coordinator_.currentConfiguration(), base,
                                          coordinator_.appearance(), kStyledHeadLength, storedLinkIDs(), &leading);
    if (styledEnd < display.size()) {
        rest_ = QTextCursor(&document);
        rest_->setPosition(int(styledEnd));
        if (EditorDocumentLayout* layout = EditorDocumentLayout::of(document)) layout->holdSteps(true);
        restTimer_.start(0);
    }
    return leading;
}

void RestyleScheduler::stopStylingRest() { endRest(); }

void RestyleScheduler::endRest() {
    rest_.reset();
    restTimer_.stop();
    if (EditorDocumentLayout* layout = layoutOf(coordinator_)) layout->holdSteps(false);
}

void RestyleScheduler::styleRestSlice() {
    NativeTextView* const view = coordinator_.textView();
    if (!rest_ || !view || coordinator_.currentConfiguration().rawSourceMode) {
        endRest();
        return;
    }
    QTextDocument& document = *view->document();
    EditorDocumentLayout* layout = EditorDocumentLayout::of(document);
    // Something laid the note out past where styling stands (a reader
    // scrolled down): Qt's steps go on, and styling follows them as below.
    if (layout && layout->isHoldingSteps() && document.findBlock(rest_->position()).layout()->lineCount() > 0)
        layout->holdSteps(false);
    // Not while Qt lays the note out in steps it does not hold: a change in
    // the middle of that leaves its layout short of the note.
    const QTextBlock last = document.lastBlock();
    if ((!layout || !layout->holdsSteps()) && document.pageSize().width() > 0 && last.isVisible() && last.layout() &&
        last.layout()->lineCount() == 0) {
        restTimer_.start(kStyleWaitForLayoutMs);
        return;
    }
    const QString text = coordinator_.text();
    const ParsedDocument& parsed = coordinator_.parsedDocument(text, std::nullopt);
    // Only the look changes: the spelling marks check these blocks when they
    // come into view, not as edits. One edit block makes the slice one
    // change, whose lines are laid out where they stand; the blocks below are
    // placed once, when the note is styled to its end (or sooner, when shown).
    SpellingMarks* marks = view->spellingMarks();
    if (marks) marks->setFollowsChanges(false);
    const QScopedValueRollback styling(styling_, true);  // until the change is reported
    const QScopedValueRollback slicing(slicing_, true);
    const EditorDocumentLayout::Restyling inPlace(layout);
    QTextCursor change(&document);
    change.beginEditBlock();
    QElapsedTimer slice;
    slice.start();
    bool done = false;
    while (!done && slice.elapsed() < kStyleSliceMs) {
        const int from = rest_->position();
        QTextBlock block = document.findBlock(from);
        if (!block.isValid() || from >= text.size()) {
            done = true;
            break;
        }
        for (int i = 0; i < kStyleSliceBlocks && block.next().isValid(); ++i) block = block.next();
        const int to = std::min<int>(block.position() + block.length(), int(text.size()));
        restyle({TextRange::fromBounds(from, to)}, parsed);
        done = to >= text.size();
        rest_->setPosition(std::min(to, document.characterCount() - 1));
    }
    change.endEditBlock();
    if (marks) marks->setFollowsChanges(true);
    if (done) {
        const bool held = layout && layout->holdsSteps();
        endRest();
        // Laid out from the top again: what Qt reached before is a screen or
        // two; the rest is laid out for the first time, styled.
        if (held)
            layout->layOutAgain();
        else if (layout)
            layout->placeRestyled();
        Q_EMIT coordinator_.restStyled();
        return;
    }
    restTimer_.start(0);
}

}  // namespace editor
