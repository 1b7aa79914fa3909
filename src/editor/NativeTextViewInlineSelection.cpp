// The wiki link or embed under the caret, for the host's picker: which one
// it is, where it is shown and stored, and where on screen the picker
// belongs. A picker opens only while the user types; a click reports nothing.
// Leaving a link whose person was renamed writes the new name.
#include "editor/LayoutBridge.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "markdown/MarkdownAttributes.h"
#include "markdown/MarkdownDetection.h"

#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace editor {

using markdown::MarkdownToken;
using markdown::TextRange;

namespace {

// Ranges are half-open, so an embed over 10 to 20 does not overlap code that starts at 20. An
// empty embed is treated as a point and counts as inside even when it merely touches either end of
// the code.
bool inlineOverlapsCode(TextRange embed, std::span<const MarkdownToken> codeTokens) {
    for (const MarkdownToken& code : codeTokens) {
        const qsizetype d = code.range.location, e = code.range.length;
        const bool overlaps = embed.length > 0 ? (embed.location < d + e && d < embed.end())
                                               : (d <= embed.location && embed.location <= d + e);
        if (overlaps) return true;
    }
    return false;
}

// Brackets, a bar or a line break in a name would end the link early or split it when the name is
// written between its brackets, so such a name is refused whole rather than cleaned up.
bool inlineNameIsUsable(const QString& name) {
    if (name.isEmpty()) return false;
    for (QChar c : name)
        if (c == QLatin1Char('|') || c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('\n') ||
            c == QLatin1Char('\r'))
            return false;
    return true;
}

}  // namespace

std::optional<NativeTextViewCoordinator::InlineTokenContext>
NativeTextViewCoordinator::inlineTokenContext(qsizetype location, const ParsedDocument& parsed,
                                              std::span<const MarkdownToken> codeTokens, const QString& text) const {
    // Embeds are tried first. One that overlaps code is not reported, but the search still goes on
    // to the wiki links.
    if (const auto embed = caret_.imageEmbedToken(location, parsed, text);
        embed && !inlineOverlapsCode(embed->first.range, codeTokens))
        return InlineTokenContext{InlineTokenContext::Kind::imageEmbed, embed->first};
    for (const MarkdownToken& t : parsed.wikiLinkTokens) {
        // Both ends are included: the caret counts from just after the opening brackets to just
        // before the closing ones. For an 8-character link at 10, ending at 18, that is 12 to 16.
        if (t.range.location + 2 <= location && location <= t.range.end() - 2) {
            // A link in code ends the search with nothing; later tokens are not tried.
            if (markdown::MarkdownDetection::isInsideCodeBlock(t.range, codeTokens)) return std::nullopt;
            return InlineTokenContext{InlineTokenContext::Kind::wikiLink, t};
        }
    }
    return std::nullopt;
}

// Runs from the start of the first marker to the end of the last, and falls back to the token's
// whole range when it has no markers. The unnamed argument has no influence on the result.
TextRange NativeTextViewCoordinator::selectionDisplayRange(const MarkdownToken& token, qsizetype) {
    const markdown::MarkerRanges markers = token.markerRanges();
    if (markers.empty()) return token.range;
    return TextRange::fromBounds(markers[0].location, markers[markers.size() - 1].end());
}

// The key is the exact location and length, so a range that is off by one character finds nothing.
std::optional<QString> NativeTextViewCoordinator::wikiLinkID(TextRange displayRange) const {
    const auto it = wikiLinkMetadata_.constFind({displayRange.location, displayRange.length});
    if (it == wikiLinkMetadata_.cend()) return std::nullopt;
    return it->id;
}

std::optional<TextRange> NativeTextViewCoordinator::storageRange(TextRange displayRange) const {
    const auto it = wikiLinkMetadata_.constFind({displayRange.location, displayRange.length});
    if (it == wikiLinkMetadata_.cend()) return std::nullopt;
    return it->storageRange;
}

// Finds the entry that holds a position, for callers without the link's exact range. The end is
// excluded: a caret right behind the link does not match. Entries are walked in order and the
// first hit wins.
std::optional<TextRange> NativeTextViewCoordinator::storageRange(qsizetype displayLocation) const {
    for (const auto& entry : wikiLinkMetadata_.entries())
        if (entry.key.location <= displayLocation && displayLocation < entry.key.location + entry.key.length)
            return entry.metadata.storageRange;
    return std::nullopt;
}

std::optional<QRectF> NativeTextViewCoordinator::viewRect(TextRange range) const {
    if (!textView_ || !layoutBridge_ || range.location < 0) return std::nullopt;
    const QRectF inDocument = layoutBridge_->boundingRect(range);
    // isNull means that width and height are both zero, so a caret's rectangle with no width but
    // some height still passes.
    if (inDocument.isNull()) return std::nullopt;
    // Document to viewport to the text view; in a page that scrolls, the
    // text view moves with the page, so the rectangle stays valid.
    const QPointF scrolled(textView_->horizontalScrollBar()->value(), textView_->verticalScrollBar()->value());
    // Scrolled down by 300, a rectangle at document height 500 lands at 200, plus the viewport's
    // own offset inside the text view.
    return inDocument.translated(-scrolled + QPointF(textView_->viewport()->pos()));
}

// Works from the current selection and parse, not from the state last reported, so it can be asked
// again after each scroll. Without a link or embed, or when its rectangle can't be had, the
// selection's own rectangle is the answer.
std::optional<QRectF> NativeTextViewCoordinator::inlinePreviewRect() {
    if (!textView_) return std::nullopt;
    const QString text = displayText_;
    const ParsedDocument& parsed = parsedDocument(text, std::nullopt);
    const TextRange sel = selectedRange();
    std::optional<MarkdownToken> target;
    if (const auto embed = caret_.imageEmbedToken(sel.location, parsed, text)) {
        // An embed in code leaves the target empty and the wiki links untried, so the selection's
        // rectangle is used.
        if (!markdown::MarkdownDetection::isInsideCodeBlock(embed->first.range, parsed.codeTokens))
            target = embed->first;
    } else {
        for (const MarkdownToken& t : parsed.wikiLinkTokens)
            if (t.range.location + 2 <= sel.location && sel.location <= t.range.end() - 2) {
                if (!markdown::MarkdownDetection::isInsideCodeBlock(t.range, parsed.codeTokens)) target = t;
                // The first link around the caret decides, even if it lies in code and gives no
                // target.
                break;
            }
    }
    if (target)
        if (const auto rect = viewRect(selectionDisplayRange(*target, 2))) return rect;
    return viewRect(sel);
}

void NativeTextViewCoordinator::refreshActiveLinkCaretRect() {
    if (!(isWikiLinkActive || isImageEmbedActive) || !textView_) return;
    const std::optional<QRectF> rect = inlinePreviewRect();
    if (!rect) return;
    // Runs from the event loop, after the scroll or edit that led here has finished. The rectangle
    // is copied, and with `this` as context the call is dropped if the coordinator is destroyed
    // first.
    QTimer::singleShot(0, this, [this, r = *rect] {
        if (onCaretRectChange) onCaretRectChange(r);
    });
}

void NativeTextViewCoordinator::watchScrollingForPicker() {
    // updateInlineSelection calls this for each state it reports; the filled list keeps the bars
    // from being connected twice.
    if (!textView_ || !pickerScrollConnections_.empty()) return;
    pickerScrollConnections_.push_back(connect(textView_->verticalScrollBar(), &QScrollBar::valueChanged, this,
                                               [this] { refreshActiveLinkCaretRect(); }));
    // Either bar can move the link on screen: the view's own, or that of the nearest page around
    // it. Areas further out are not watched.
    for (QWidget* w = textView_->parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            pickerScrollConnections_.push_back(connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this,
                                                       [this] { refreshActiveLinkCaretRect(); }));
            break;
        }
}

// Finds the link or embed at `location` and queues what the host hears. An empty state is sent as
// well, which is how the host learns that the caret has left or that a click reports nothing.
void NativeTextViewCoordinator::updateInlineSelection(qsizetype location, const ParsedDocument& parsed,
                                                      bool keyDriven) {
    const QString& text = displayText_;
    const std::optional<InlineTokenContext> context = inlineTokenContext(location, parsed, parsed.codeTokens, text);
    std::optional<markdown::InlineSelectionState> reported;
    std::optional<QRectF> rect;
    if (context) {
        const MarkdownToken& t = context->token;
        markdown::InlineSelectionState state;
        const bool embed = context->kind == InlineTokenContext::Kind::imageEmbed;
        state.selection.displayRange = selectionDisplayRange(t, embed ? 3 : 2);
        bool insideBrackets = true;
        if (embed) {
            // The caret must stand between the brackets: three characters in and two before the
            // end. For ![[cat.png]] at 0, with 12 characters, that is 3 to 10.
            insideBrackets = t.range.location + 3 <= location && location <= t.range.end() - 2;
            state.kind = markdown::InlineSelectionKind::imageEmbed;
            QString placeholder = QStringLiteral("![[") + text.mid(t.contentRange.location, t.contentRange.length);
            // The id is looked up in the link table and joined on behind a bar: content cat.png
            // with id 42 gives ![[cat.png|42]]. Without an id there is no bar either.
            if (const auto id = wikiLinkID(t.range); id && !id->isEmpty()) placeholder += QLatin1Char('|') + *id;
            state.selection.placeholder = placeholder + QStringLiteral("]]");
        } else {
            state.kind = markdown::InlineSelectionKind::wikiLink;
            const TextRange d = state.selection.displayRange;
            state.selection.placeholder = text.mid(d.location, d.length);
            // Looked up by the caret's position first; the exact range is the second try, for a
            // caret at the link's excluded end.
            state.selection.storageRange = storageRange(location);
            if (!state.selection.storageRange) state.selection.storageRange = storageRange(d);
        }
        rect = viewRect(state.selection.displayRange);
        if (!rect) rect = viewRect(selectedRange());
        // The state goes out when the user typed, a rectangle exists and the caret is between the
        // brackets. If one fails, `reported` stays empty.
        if (keyDriven && rect && insideBrackets) reported = state;
    }
    const bool wikiActive = reported && reported->kind == markdown::InlineSelectionKind::wikiLink;
    // The embed flag follows the caret even after a click, while the link flag needs a reported
    // state. refreshActiveLinkCaretRect therefore also runs for an embed that was merely clicked,
    // once the bars are watched.
    const bool embedActive = context && context->kind == InlineTokenContext::Kind::imageEmbed;
    if (reported) watchScrollingForPicker();
    // The host hears the rectangle first, then the flags and the state.
    const QPointer<NativeTextViewCoordinator> self(this);
    // `reported` is set only together with a rectangle, so reading it here is valid.
    if (reported)
        QTimer::singleShot(0, this, [this, r = *rect] {
            if (onCaretRectChange) onCaretRectChange(r);
        });
    // The flags change in this queued call, not at once: code that runs before the event loop
    // turns still sees the previous values.
    QTimer::singleShot(0, this, [this, wikiActive, embedActive, reported] {
        isWikiLinkActive = wikiActive;
        isImageEmbedActive = embedActive;
        if (onInlineSelectionChange) onInlineSelectionChange(reported);
    });
}

void NativeTextViewCoordinator::inlineSelectionDidChange(TextRange selection, bool keyDriven, bool editing) {
    // Leaving a link: its name follows its person's. The rename's own
    // selection change reports the state afterwards.
    if (!editing && caretLinkToken_) {
        const MarkdownToken left = *caretLinkToken_;
        // Cleared before the rename, whose edit moves the selection and comes back here; with the
        // token still set, the same link would be handled again.
        caretLinkToken_.reset();
        const ParsedDocument& before = parsedDocument(displayText_, std::nullopt);
        // The token was remembered from an earlier parse. If the text has shifted since, no
        // present token equals it and its ranges no longer point at the link, so the rename is
        // skipped.
        const bool current = std::any_of(before.wikiLinkTokens.begin(), before.wikiLinkTokens.end(),
                                         [&](const MarkdownToken& t) { return t == left; });
        // Tests whether a caret position came back at all; position 0 also counts as renamed.
        if (current && resyncWikiLinkNameOnLeave(left, selection.location)) return;
    }
    const ParsedDocument& parsed = parsedDocument(displayText_, std::nullopt);
    const std::optional<InlineTokenContext> context =
        inlineTokenContext(selection.location, parsed, parsed.codeTokens, displayText_);
    // Wiki links are remembered, embeds are not. Nothing is cleared here when the caret stands
    // elsewhere.
    if (context && context->kind == InlineTokenContext::Kind::wikiLink) caretLinkToken_ = context->token;
    updateInlineSelection(selection.location, parsed, keyDriven);
}

// Returns the caret's place after the rename, or nothing when the text was left alone. The checks
// run before any state is touched, so leaving early needs no cleanup.
std::optional<qsizetype> NativeTextViewCoordinator::resyncWikiLinkNameOnLeave(const MarkdownToken& token,
                                                                              qsizetype caret) {
    if (gate_.isProgrammaticEdit() || !textView_ || textView_->isComposing()) return std::nullopt;
    const auto kind = token.kind.kind;
    if (kind != markdown::MarkdownTokenKind::wikiLink && kind != markdown::MarkdownTokenKind::imageEmbed)
        return std::nullopt;
    const TextRange content = token.contentRange;
    if (content.location < 0 || content.length < 1 || content.end() > displayText_.size()) return std::nullopt;
    // A caret still within the name has not left the link. The name's end, right before the
    // closing brackets, already counts as outside.
    if (caret >= content.location && caret < content.end()) return std::nullopt;
    // The link's id: the link table's, else the one on its name.
    QString linkID = wikiLinkID(token.range).value_or(QString());
    if (linkID.isEmpty()) {
        QTextCursor at(textView_->document());
        // A cursor's charFormat describes the character before it, so one step in reads the name's
        // first character and not the bracket.
        at.setPosition(int(content.location) + 1);
        linkID = at.charFormat().property(markdown::attributes::wikiLinkID).toString();
    }
    if (linkID.isEmpty()) return std::nullopt;
    // The lookup takes the first part that isn't empty: "|abc|def" asks for abc. An id with
    // nothing but bars is asked for as it stands.
    QString key = linkID;
    for (const QString& part : linkID.split(QLatin1Char('|')))
        if (!part.isEmpty()) {
            key = part;
            break;
        }
    const std::optional<QString> name = configuration_.services.wikiLinks->name(key);
    if (!name || !inlineNameIsUsable(*name)) return std::nullopt;
    const QString current = displayText_.mid(content.location, content.length);
    // An equal name makes no edit, and so no undo step.
    if (current == *name) return std::nullopt;

    // The whole link is rewritten so its identifier goes back over the new name.
    const TextRange whole = TextRange::fromBounds(content.location - 2, content.end() + 2);
    if (whole.location < 0 || whole.end() > displayText_.size()) return std::nullopt;
    // The two characters on either side are copied from the text, so only the name between them
    // changes.
    const QString replacement = displayText_.mid(whole.location, 2) + *name + displayText_.mid(content.end(), 2);
    const qsizetype delta = name->size() - content.length;
    // A caret behind the link moves with the text: when "Ann" becomes "Anna", 20 becomes 21. One
    // ahead of the link stays.
    const qsizetype caretAfter = caret >= content.end() ? caret + delta : caret;
    breakUndoCoalescing();
    // While this is set, a nested call returns at its first test. It must be reset on both
    // outcomes, so nothing may return before the reset below.
    gate_.setProgrammaticEdit(true);
    bool changed = false;
    if (gate_.shouldChangeText(whole, replacement)) {
        // Set only once the change is accepted; after a refusal it would stay on for some later,
        // unrelated selection change.
        textView_->suppressAutoRevealOnce = true;
        // The id covers the whole replacement, brackets included. It is the full linkID and not
        // the key used for the lookup, so its other parts are kept.
        gate_.applyEdit(whole, replacement, EditOrigin::programmatic, {{0, replacement.size(), linkID}},
                        TextRange{caretAfter, 0}, QStringLiteral("Update Link Name"));
        changed = true;
    }
    gate_.setProgrammaticEdit(false);
    breakUndoCoalescing();
    if (!changed) return std::nullopt;
    return caretAfter;
}

}  // namespace editor
