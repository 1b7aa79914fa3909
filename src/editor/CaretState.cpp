/*
 * Keeps track of which Markdown tokens the caret is in and reacts when that changes. A selection
 * change passes from the view through the parsed document to a new active set, which decides the
 * caret's ink, the paragraphs to restyle and whether a click selects a formula's source. The
 * previous active set, caret and selection are kept to compare against, and are replaced only
 * after the restyle has used them. Raw source mode and a running rebuild bypass all this; a
 * rebuild hands over its state through rebuilt().
 */
#include "editor/CaretState.h"

#include "editor/LinePrefixes.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/TextLines.h"
#include "markdown/EditorNotificationCenter.h"
#include "markdown/MarkdownExtension.h"

#include <QHash>
#include <QTextCursor>

#include <algorithm>

namespace editor {

using markdown::MarkdownToken;
using markdown::TextRange;
using CaretTokenKind = markdown::MarkdownTokenKind::Case;

std::optional<std::pair<MarkdownToken, qsizetype>>
CaretState::imageEmbedToken(qsizetype location, const ParsedDocument& parsed, const QString& text) const {
    const qsizetype n = text.size();
    for (const auto& [index, t] : parsed.imageEmbedWithIndices) {
        // The caret counts from the token's first character up to just before its last one: a
        // token over 10 to 15 takes positions 10 to 14.
        bool hit = t.range.location <= location && location <= t.range.end() - 1;
        if (!hit) {
            if (const auto p = t.standaloneParagraphRange(text)) {
                const qsizetype s = p->location, e = p->end();
                // An embed alone in its paragraph is hit from anywhere in that paragraph. At the
                // end of the text the caret equals the exclusive end, so it needs its own test: a
                // text of 6 characters takes caret 6 too, unless the last character is a line
                // break, because the caret then stands on the empty line below.
                if ((location != n || e != n) && s <= location && location < e)
                    hit = true;
                else if (location == n && e == n && e > s && !lines::isLineBreak(text.at(e - 1)))
                    hit = true;
            }
        }
        if (hit) return std::make_pair(t, index);
    }
    return std::nullopt;
}

// Overrules the general active set for embeds, so it must run after activeTokens(). At most one
// embed stays active, the first in the list that the caret hits; other kinds of token are left
// alone.
void CaretState::filterImageEmbedActiveTokens(const ParsedDocument& parsed, const QString& text, qsizetype location) {
    const auto found = imageEmbedToken(location, parsed, text);
    for (const auto& [index, t] : parsed.imageEmbedWithIndices) {
        if (found && found->second == index)
            active_.insert(index);
        else
            active_.erase(index);
    }
}

// Falls back to the body ink when the option is off, no extension sets a foreground, or no active
// span holds the caret. Both ends of a span's content count as inside. Of nested spans the
// shortest wins: with contents 0 to 20 and 5 to 9 and the caret at 7, the second gives the colour.
QColor CaretState::caretColor(qsizetype location, const markdown::MarkdownTokens& tokens,
                              const std::set<qsizetype>& active) const {
    const markdown::MarkdownEditorConfiguration& configuration = coordinator_.currentConfiguration();
    const QColor body = configuration.theme.bodyText.resolve(coordinator_.appearance());
    if (!configuration.cursorFollowsSpanInk) return body;
    QHash<QString, QColor> inks;
    for (const auto& extension : configuration.extensions) {
        const QTextCharFormat f = extension->contentAttributes(configuration.theme);
        if (f.hasProperty(QTextFormat::ForegroundBrush)) inks.insert(extension->id(), f.foreground().color());
    }
    if (inks.isEmpty()) return body;
    std::optional<QColor> best;
    qsizetype shortest = 0;
    for (qsizetype i : active) {
        // followAppearance() pairs the stored set with a parse fetched separately, so an index
        // outside the list is skipped.
        if (i < 0 || i >= qsizetype(tokens.size())) continue;
        const MarkdownToken& t = tokens[std::size_t(i)];
        if (t.kind.kind != CaretTokenKind::extensionSpan || !inks.contains(t.kind.extensionID())) continue;
        const TextRange c = t.contentRange;
        if (c.location <= location && location <= c.end() && (!best || c.length < shortest)) {
            best = inks.value(t.kind.extensionID());
            shortest = c.length;
        }
    }
    return best.value_or(body);
}

void CaretState::postSelectionStates() {
    const markdown::MarkdownEditorConfiguration& configuration = coordinator_.currentConfiguration();
    using Channel = markdown::MarkdownEditorBus::Channel;
    const markdown::MarkdownEditorBus& bus = configuration.services.bus;
    // With none of the three channels set, the parse and the token scan are spared.
    if (!bus.selectionBoldDidChange && !bus.selectionItalicDidChange && !bus.selectionHighlightDidChange) return;
    const TextRange sel = coordinator_.selectedRange();
    const ParsedDocument& parsed = coordinator_.parsedDocument(coordinator_.text(), std::nullopt);
    bool bold = false, italic = false, highlight = false;
    for (const MarkdownToken& t : parsed.tokenList()) {
        // A token must cover the whole selection: one over 2 to 10 counts for selection 3 to 8,
        // but not for 3 to 12.
        if (t.range.location > sel.location || t.range.end() < sel.end()) continue;
        const auto k = t.kind.kind;
        bold = bold || k == CaretTokenKind::bold || k == CaretTokenKind::boldItalic;
        italic = italic || k == CaretTokenKind::italic || k == CaretTokenKind::boldItalic;
        highlight = highlight || (k == CaretTokenKind::extensionSpan &&
                                  t.kind.extensionID() == markdown::HighlightExtension::identifier);
    }
    markdown::postOnBus(bus, Channel::selectionBoldDidChange, {{markdown::busKeys::isBold, bold}});
    markdown::postOnBus(bus, Channel::selectionItalicDidChange, {{markdown::busKeys::isItalic, italic}});
    markdown::postOnBus(bus, Channel::selectionHighlightDidChange, {{markdown::busKeys::isHighlight, highlight}});
}

void CaretState::selectionDidChange() {
    NativeTextView* const view = coordinator_.textView();
    if (!view || coordinator_.currentConfiguration().rawSourceMode || coordinator_.isRebuilding()) return;
    const TextRange sel = coordinator_.selectedRange();
    const QString text = coordinator_.text();
    const NativeTextView::CurrentEvent event = view->currentEvent();
    const bool keyDriven = event == NativeTextView::CurrentEvent::keyDown;
    const bool editing = coordinator_.isEditing();

    // A caret move the typing did not make ends the typing's history step.
    if (!editing) coordinator_.history().caretMoved(sel);

    if (!keyDriven && !editing && sel.location < text.size()) {
        QTextCursor c(view->document());
        // QTextCursor reports the format of the character before its position, so one step further
        // reads the character at the caret. The size test above keeps that step inside the text.
        c.setPosition(int(sel.location) + 1);
        if (c.charFormat().isAnchor() && event != NativeTextView::CurrentEvent::none) {
            coordinator_.isImageEmbedActive = false;
            coordinator_.isWikiLinkActive = false;
            if (coordinator_.onInlineSelectionChange) coordinator_.onInlineSelectionChange(std::nullopt);
            return;
        }
    }
    postSelectionStates();

    const ParsedDocument& parsed = coordinator_.parsedDocument(text, coordinator_.pendingEditDescriptor());

    // Taken before the two calls below replace the set; the restyle decision compares against it.
    const std::set<qsizetype> oldSet = active_;
    active_ = coordinator_.parseCache().activeTokens(parsed, sel, text, !coordinator_.isEditable());
    filterImageEmbedActiveTokens(parsed, text, sel.location);

    const QColor ink = caretColor(sel.location, parsed.tokenList(), active_);
    if (!caretColor_ || *caretColor_ != ink) {
        caretColor_ = ink;
        if (coordinator_.isEditable()) view->setCaretColor(ink);
    }
    // Leaving a wiki link resyncs its name: built with the inline selection.
    coordinator_.applySpellingDecision(parsed, sel.location);

    // Compares the marker range at the caret with the one at the previous caret, both looked up in
    // the current text. Moving within one marker therefore counts as no change. The old caret is
    // clamped because the text may have become shorter since.
    const auto changed = [&](auto finder) {
        const auto now = finder(sel.location, text);
        if (!previousCaret_) return now.has_value();
        const auto before = finder(std::min(*previousCaret_, text.size()), text);
        return now != before;
    };
    const bool markersChanged = changed(LinePrefixes::taskSyntaxRange) || changed(LinePrefixes::hrLineRange) ||
                                changed(LinePrefixes::bulletSyntaxRange);
    // Only a non-empty selection can touch a task line. The test looks for a bullet followed by "
    // [" anywhere in a paragraph, so it may also match lines that are not tasks, which costs just
    // a restyle.
    const auto touchesTaskLine = [&](const std::optional<TextRange>& r) {
        if (!r || r->length <= 0) return false;
        const TextRange i = lines::clampedTo(*r, text.size());
        if (i.length <= 0) return false;
        for (const TextRange& p : coordinator_.paragraphRanges(text, i)) {
            const QStringView s = QStringView(text).sliced(p.location, p.length);
            if (s.contains(u"- [") || s.contains(u"* [") || s.contains(u"+ [")) return true;
        }
        return false;
    };
    const bool tasksChanged =
        previousSelection_ != sel && (touchesTaskLine(previousSelection_) || touchesTaskLine(sel));

    bool restyle = false;
    if (editing) {
        needsRestyleAfterDrag_ = false;
    } else if (event == NativeTextView::CurrentEvent::leftMouseDragged ||
               event == NativeTextView::CurrentEvent::periodic) {
        // Restyling waits while the mouse drags; the flag makes the first later event that is
        // neither a drag nor an edit catch up, even if nothing else changed by then.
        needsRestyleAfterDrag_ = true;
    } else {
        restyle = active_ != oldSet || markersChanged || tasksChanged || needsRestyleAfterDrag_;
    }

    if (restyle) {
        needsRestyleAfterDrag_ = false;
        std::vector<TextRange> candidates{lines::paragraphAt(text, sel.location)};
        // An empty paragraph at the caret has nothing to style, so the one before it is included.
        if (candidates[0].length == 0 && sel.location >= 1)
            candidates.push_back(lines::paragraphAt(text, sel.location - 1));
        if (previousCaret_ && *previousCaret_ != sel.location)
            candidates.push_back(lines::paragraphAt(text, std::min(text.size(), *previousCaret_)));
        for (const auto& r : {previousSelection_, std::optional<TextRange>(sel)})
            if (touchesTaskLine(r))
                for (const TextRange& p : coordinator_.paragraphRanges(text, lines::clampedTo(*r, text.size())))
                    candidates.push_back(p);
        // The span from the first to the last candidate also covers what lies between them. With
        // candidates 0 to 10 and 50 to 60, a formula at 30 gets its paragraph restyled as well.
        qsizetype lo = candidates.front().location, hi = candidates.front().end();
        for (const TextRange& c : candidates) {
            lo = std::min(lo, c.location);
            hi = std::max(hi, c.end());
        }
        for (const auto* list :
             {&parsed.inlineLatexWithIndices, &parsed.blockLatexWithIndices, &parsed.imageEmbedWithIndices})
            for (const auto& [index, t] : *list)
                if (t.range.end() > lo && t.range.location < hi)
                    candidates.push_back(lines::paragraphAt(text, t.range.location));
        // Needs previousActive_ as it was before this change, so the assignment further down must
        // stay after it.
        for (const TextRange& p :
             coordinator_.tokenRestyleParagraphs(text, parsed.tokenList(), active_, previousActive_))
            candidates.push_back(p);
        coordinator_.restyler().restyle(candidates, parsed);
    }

    // A click into a formula or an embed selects its source.
    if (sel.length == 0 && !editing &&
        (event == NativeTextView::CurrentEvent::leftMouseDown || event == NativeTextView::CurrentEvent::leftMouseUp)) {
        const markdown::MarkdownTokens& tokens = parsed.tokenList();
        for (qsizetype i : active_) {
            // Only a token that this click made active is selected; a further click inside it just
            // places the caret.
            if (previousActive_.contains(i) || i >= qsizetype(tokens.size())) continue;
            const MarkdownToken& t = tokens[std::size_t(i)];
            const auto k = t.kind.kind;
            if ((k == CaretTokenKind::inlineLatex || k == CaretTokenKind::blockLatex ||
                 k == CaretTokenKind::imageEmbed) &&
                t.contentRange.length > 0) {
                // The state is stored before setSelection(), so a selection change it sets off
                // finds the token already active and does not select it again. Returning at once
                // also matters because such a call would replace the set this loop walks through.
                previousActive_ = active_;
                previousCaret_ = sel.location;
                previousSelection_ = sel;
                coordinator_.setSelection(t.contentRange);
                return;
            }
        }
    }
    previousActive_ = active_;
    previousCaret_ = sel.location;
    previousSelection_ = sel;
    coordinator_.inlineSelectionDidChange(sel, keyDriven, editing);
}

// Refreshes the active set alone. The previous set, caret and selection stay, so the next
// selection change still compares with what it last handled.
void CaretState::updateActiveTokens(const ParsedDocument& parsed, TextRange selection) {
    const QString text = coordinator_.text();
    active_ = coordinator_.parseCache().activeTokens(parsed, selection, text, !coordinator_.isEditable());
    filterImageEmbedActiveTokens(parsed, text, selection.location);
}

// Current and previous state become equal, so the next selection change is measured from the
// rebuilt text and not from the one before it.
void CaretState::rebuilt(std::set<qsizetype> active, TextRange selection) {
    active_ = std::move(active);
    previousActive_ = active_;
    previousCaret_ = selection.location;
    previousSelection_ = selection;
}

// The theme's colours resolve differently per appearance, so the ink is worked out again and set
// without comparing, although the caret has not moved.
void CaretState::followAppearance() {
    NativeTextView* const view = coordinator_.textView();
    if (!view || !coordinator_.isEditable()) return;
    const ParsedDocument& parsed = coordinator_.parsedDocument(coordinator_.text(), std::nullopt);
    caretColor_ = caretColor(coordinator_.selectedRange().location, parsed.tokenList(), active_);
    view->setCaretColor(*caretColor_);
}

}  // namespace editor
