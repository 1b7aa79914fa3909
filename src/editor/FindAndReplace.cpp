// Find and replace for the host's find bar. The host keeps the query and the
// current index and sends them with every request; the editor searches,
// marks, reveals and replaces, and answers the number of matches.
#include "editor/FindAndReplace.h"
#include "core/TextSearch.h"
#include "editor/FindHighlights.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "markdown/EditorNotificationCenter.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>

namespace editor {

using markdown::TextRange;

namespace {

// The type must match exactly: a number is not turned into text, and a missing key gives nothing,
// while an empty string counts as present.
std::optional<QString> findStringValue(const QVariantMap& info, QLatin1StringView key) {
    const QVariant v = info.value(key);
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

// Present and an integer; absent gives `fallback`, another type nothing.
std::optional<qint64> findIntValue(const QVariantMap& info, QLatin1StringView key, std::optional<qint64> fallback) {
    if (!info.contains(key)) return fallback;
    const QVariant v = info.value(key);
    if (v.typeId() != QMetaType::Int && v.typeId() != QMetaType::LongLong) return std::nullopt;
    return v.toLongLong();
}

// The nearest scroll area above the view, or null; the view itself is not considered.
QScrollArea* findEnclosingScrollArea(QWidget* view) {
    for (QWidget* w = view->parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) return area;
    return nullptr;
}

}  // namespace

// Ranges hold only for the text passed in, so the replace methods search again after their edit.
std::vector<TextRange> FindAndReplace::findMatches(const QString& query, const QString& text) {
    std::vector<TextRange> out;
    for (const core::text::InsensitiveQuery::Range& r : core::text::InsensitiveQuery(query).rangesIn(text))
        out.push_back({r.start, r.length});
    return out;
}

// The marks are a child of the text view and die with it. The guarded pointer then turns null, and
// the next call makes new marks for the view in place at that time.
FindHighlights* FindAndReplace::highlights() {
    if (!coordinator_.textView()) return nullptr;
    if (!highlights_) highlights_ = new FindHighlights(coordinator_.textView());
    return highlights_;
}

// Null before the first use, and again once the view that owned the marks is gone.
FindHighlights* FindAndReplace::existingHighlights() const { return highlights_; }

// True means that the channel belongs to find, not that the request was carried out: one with a
// missing or mistyped value is dropped, with no count posted. Only `findQuery` and the two replace
// channels answer with a count.
bool FindAndReplace::handleFindRequest(markdown::MarkdownEditorBus::Channel channel, const QVariantMap& info) {
    using Channel = markdown::MarkdownEditorBus::Channel;
    switch (channel) {
    case Channel::findQuery: {
        const std::optional<QString> query = findStringValue(info, markdown::busKeys::query);
        const std::optional<qint64> index = findIntValue(info, markdown::busKeys::currentIndex, 0);
        if (!coordinator_.textView() || !coordinator_.textView()->window() || !query || !index) return true;
        const std::vector<TextRange> matches = findMatches(*query, coordinator_.text());
        // With 5 matches an index of 9 becomes 4 and one of -3 becomes 0. No matches must be
        // handled apart, because the upper bound would then be -1, below the lower one.
        const qsizetype current = matches.empty() ? 0 : std::clamp<qint64>(*index, 0, qsizetype(matches.size()) - 1);
        renderFindMatches(matches, current);
        postFindResults(qsizetype(matches.size()));
        return true;
    }
    case Channel::findScrollToRange: {
        const std::optional<qint64> index = findIntValue(info, markdown::busKeys::currentIndex, std::nullopt);
        const QVariant all = info.value(markdown::busKeys::allRanges);
        if (!coordinator_.textView() || !index || all.typeId() != QMetaType::QVariantList) return true;
        std::vector<TextRange> ranges;
        // One element of another type drops the whole request, before any mark has changed.
        for (const QVariant& v : all.toList()) {
            if (!v.canConvert<TextRange>() || v.typeId() != qMetaTypeId<TextRange>()) return true;
            ranges.push_back(v.value<TextRange>());
        }
        // The index is passed on unclamped: one outside the list leaves no match current and
        // scrolls nowhere.
        renderFindMatches(ranges, *index);
        return true;
    }
    case Channel::findClearHighlights: clearFindHighlightsKeepingPosition(); return true;
    case Channel::replaceCurrent: {
        const std::optional<QString> query = findStringValue(info, markdown::busKeys::query);
        const std::optional<QString> replacement = findStringValue(info, markdown::busKeys::replacement);
        const std::optional<qint64> index = findIntValue(info, markdown::busKeys::currentIndex, 0);
        // An empty replacement is allowed and deletes the match; only an empty query is refused.
        if (!coordinator_.isEditable() || !query || query->isEmpty() || !replacement || !index) return true;
        replaceCurrentMatch(*query, *replacement, *index);
        return true;
    }
    case Channel::replaceAll: {
        const std::optional<QString> query = findStringValue(info, markdown::busKeys::query);
        const std::optional<QString> replacement = findStringValue(info, markdown::busKeys::replacement);
        if (!coordinator_.isEditable() || !query || query->isEmpty() || !replacement) return true;
        replaceAllMatches(*query, *replacement);
        return true;
    }
    default: return false;
    }
}

// Only the count goes back, so the host does not learn of an index that was clamped here.
void FindAndReplace::postFindResults(qsizetype count) {
    markdown::postOnBus(coordinator_.currentConfiguration().services.bus,
                        markdown::MarkdownEditorBus::Channel::findResults,
                        {{QString(markdown::busKeys::count), int(count)}});
}

// Marks the matches and then scrolls to the current one. The scroll makes the marks refresh
// themselves, so those around the new position are drawn without another call here.
void FindAndReplace::renderFindMatches(const std::vector<TextRange>& matches, qsizetype current) {
    FindHighlights* marks = highlights();
    if (!marks) return;
    QColor other = coordinator_.currentConfiguration().theme.findMatchHighlight.resolve(coordinator_.appearance());
    // The two opacities multiply: a theme colour at 0.5 with a marker alpha of 0.4 gives 0.2. The
    // current match keeps its theme colour's own opacity.
    other.setAlphaF(float(other.alphaF() * coordinator_.currentConfiguration().markers.findMatchHighlightAlpha));
    marks->show(matches, current,
                coordinator_.currentConfiguration().theme.findCurrentMatchHighlight.resolve(coordinator_.appearance()),
                other);
    // The ranges may come from the host, made for a text that has since become shorter, so the
    // current one is checked against the text before its block is looked up.
    if (current >= 0 && current < qsizetype(matches.size()) && matches[std::size_t(current)].location >= 0 &&
        matches[std::size_t(current)].end() <= coordinator_.text().size())
        revealFindMatch(matches[std::size_t(current)]);
}

// Scrolls by the match's whole block, not by the match's line. Depending on the height behaviour,
// either the view's own scroll bar moves or that of the scroll area around it.
void FindAndReplace::revealFindMatch(TextRange range) {
    NativeTextView* const view = coordinator_.textView();
    QTextDocument* document = view->document();
    const QTextBlock block = document->findBlock(int(range.location));
    if (!block.isValid()) return;
    // Lays the document out up to the block.
    const QRectF rect = document->documentLayout()->blockBoundingRect(block);
    const bool fits = coordinator_.currentConfiguration().heightBehavior ==
                      markdown::MarkdownEditorConfiguration::HeightBehavior::fitsContent;
    QScrollBar* bar = nullptr;
    double top = rect.top(), visibleHeight = 0;
    if (fits) {
        QScrollArea* area = findEnclosingScrollArea(view);
        if (!area || !area->widget()) return;
        bar = area->verticalScrollBar();
        // The block's top is measured in the scroll area's content, since that area's scroll bar
        // counts in those coordinates and other widgets may stand above the view.
        top = view->viewport()->mapTo(area->widget(), QPoint(0, int(rect.top()))).y();
        visibleHeight = area->viewport()->height();
    } else {
        bar = view->verticalScrollBar();
        visibleHeight = view->viewport()->height();
    }
    const double visibleTop = bar->value(), visibleBottom = visibleTop + visibleHeight;
    // At 100 with a height of 500, the range 100 to 600 is visible. A block from 580 to 620 sticks
    // out, so the bar goes to 580 - 100 = 480, which puts the block a fifth of the way down. A
    // block taller than the visible height never fits and is scrolled to that place each time.
    if (top >= visibleTop && top + rect.height() <= visibleBottom) return;
    // A scroll restore still pending would undo the reveal.
    Q_EMIT view->scrolledToReveal();
    // Near the top of the note the result can be negative; the scroll bar limits it to its own
    // range.
    bar->setValue(int(top - 0.2 * visibleHeight));
}

void FindAndReplace::clearFindHighlightsKeepingPosition() {
    NativeTextView* const view = coordinator_.textView();
    if (!highlights_ || !view) return;
    // The marks live outside the document, so clearing lays nothing out
    // again; the first visible line stays where it is.
    QScrollBar* bar = view->verticalScrollBar();
    const int before = bar->value();
    highlights_->clear();
    // Clearing has already cut the marks' scroll connections, so putting the value back does not
    // refresh them again.
    if (bar->value() != before) bar->setValue(before);
}

// The host sends an index, not a range, so the text is searched afresh and the index is applied to
// what matches at this moment.
void FindAndReplace::replaceCurrentMatch(const QString& query, const QString& replacement, qint64 index) {
    const std::vector<TextRange> matches = findMatches(query, coordinator_.text());
    if (matches.empty()) {
        postFindResults(0);
        return;
    }
    const qsizetype used = std::clamp<qint64>(index, 0, qsizetype(matches.size()) - 1);
    const TextRange range = matches[std::size_t(used)];
    if (range.end() > coordinator_.text().size()) return;
    // Called before and after the edit, so that the replacement does not run together with typing
    // on either side of it.
    coordinator_.breakUndoCoalescing();
    if (!coordinator_.proposeEdit(range, replacement, NativeTextViewCoordinator::EditOrigin::programmatic,
                                  QStringLiteral("Replace")))
        return;
    coordinator_.breakUndoCoalescing();
    const std::vector<TextRange> after = findMatches(query, coordinator_.text());
    // The same index now names the next match: replacing index 1 of 3 leaves 2, and index 1 is the
    // former third. After the last match is replaced, the new last one becomes current. When the
    // replacement itself contains the query, the index can stay on the replaced text.
    renderFindMatches(after, after.empty() ? 0 : std::min<qsizetype>(qsizetype(after.size()) - 1, used));
    postFindResults(qsizetype(after.size()));
}

void FindAndReplace::replaceAllMatches(const QString& query, const QString& replacement) {
    const std::vector<TextRange> matches = findMatches(query, coordinator_.text());
    if (matches.empty()) {
        postFindResults(0);
        return;
    }
    // Each match replaced where it stands, as one edit and one history step.
    std::vector<RangeReplacement> edits;
    edits.reserve(matches.size());
    // Every range stays as found in the text before the edit, in text order; nothing is shifted
    // here for the replacements ahead of it.
    for (const TextRange& m : matches) edits.push_back({m, replacement, {}});
    coordinator_.breakUndoCoalescing();
    if (!coordinator_.proposeEdits(edits, QStringLiteral("Replace All"))) return;
    coordinator_.breakUndoCoalescing();
    // Matches can remain: replacing "a" by "aa" turns 4 matches into 8, and this new count is what
    // the host gets.
    const std::vector<TextRange> after = findMatches(query, coordinator_.text());
    renderFindMatches(after, 0);
    postFindResults(qsizetype(after.size()));
}

}  // namespace editor
