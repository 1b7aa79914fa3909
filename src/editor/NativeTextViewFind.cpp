// Find and replace for the host's find bar. The host keeps the query and the
// current index and sends them with every request; the editor searches,
// marks, reveals and replaces, and answers the number of matches.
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

// An absent key gives an invalid variant, so absent and wrongly typed values both end as nothing.
// An empty string counts as present; the replace requests test for it themselves.
std::optional<QString> findStringValue(const QVariantMap& info, QLatin1StringView key) {
    const QVariant v = info.value(key);
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

// Present and an integer; absent gives `fallback`, another type nothing.
std::optional<qint64> findIntValue(const QVariantMap& info, QLatin1StringView key, std::optional<qint64> fallback) {
    if (!info.contains(key)) return fallback;
    const QVariant v = info.value(key);
    // The type is matched exactly: a double or a numeric string is refused, although QVariant
    // could convert either one.
    if (v.typeId() != QMetaType::Int && v.typeId() != QMetaType::LongLong) return std::nullopt;
    return v.toLongLong();
}

// Walks outward from the parent, so the innermost scroll area wins when they are nested. Parents
// that scroll but are not a QScrollArea, such as another text edit, are passed over.
QScrollArea* findEnclosingScrollArea(QWidget* view) {
    for (QWidget* w = view->parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) return area;
    return nullptr;
}

}  // namespace

// The ranges are positions in `text` as it stands at the call. An edit makes them stale, which is
// why both replace methods search again after theirs.
std::vector<TextRange> NativeTextViewCoordinator::findMatches(const QString& query, const QString& text) {
    std::vector<TextRange> out;
    for (const core::text::InsensitiveQuery::Range& r : core::text::InsensitiveQuery(query).rangesIn(text))
        out.push_back({r.start, r.length});
    return out;
}

// Creates the marks on first use and gives null without a text view. Clearing reads the member
// directly instead, so that it does not create marks merely to empty them.
FindHighlights* NativeTextViewCoordinator::findHighlights() {
    if (!textView_) return nullptr;
    if (!findHighlights_) findHighlights_ = new FindHighlights(textView_);
    return findHighlights_;
}

// The result says whether the channel belongs to find and replace, not whether anything was done:
// a request with missing or wrongly typed values is dropped and still returns true.
bool NativeTextViewCoordinator::handleFindRequest(markdown::MarkdownEditorBus::Channel channel,
                                                  const QVariantMap& info) {
    using Channel = markdown::MarkdownEditorBus::Channel;
    switch (channel) {
    case Channel::findQuery: {
        const std::optional<QString> query = findStringValue(info, markdown::busKeys::query);
        const std::optional<qint64> index = findIntValue(info, markdown::busKeys::currentIndex, 0);
        // A request dropped here gets no findResults answer, while a search that finds nothing is
        // answered with 0.
        if (!textView_ || !textView_->window() || !query || !index) return true;
        const std::vector<TextRange> matches = findMatches(*query, displayText_);
        // The host's index may date from an earlier text: with 3 matches, 7 becomes 2 and -1
        // becomes 0. The empty case is split off because std::clamp must not get an upper bound
        // (-1) below its lower one (0).
        const qsizetype current = matches.empty() ? 0 : std::clamp<qint64>(*index, 0, qsizetype(matches.size()) - 1);
        renderFindMatches(matches, current);
        postFindResults(qsizetype(matches.size()));
        return true;
    }
    case Channel::findScrollToRange: {
        // Unlike the query request, this one has no default index: leaving it out drops the
        // request.
        const std::optional<qint64> index = findIntValue(info, markdown::busKeys::currentIndex, std::nullopt);
        const QVariant all = info.value(markdown::busKeys::allRanges);
        if (!textView_ || !index || all.typeId() != QMetaType::QVariantList) return true;
        std::vector<TextRange> ranges;
        for (const QVariant& v : all.toList()) {
            // One element of another type drops the whole request. The list is collected before
            // anything is drawn, so the marks on screen stay as they were.
            if (!v.canConvert<TextRange>() || v.typeId() != qMetaTypeId<TextRange>()) return true;
            ranges.push_back(v.value<TextRange>());
        }
        // The index is passed unclamped; one outside the list still shows the marks but scrolls
        // nowhere. No count is posted, since the ranges came with the request.
        renderFindMatches(ranges, *index);
        return true;
    }
    case Channel::findClearHighlights: clearFindHighlightsKeepingPosition(); return true;
    case Channel::replaceCurrent: {
        const std::optional<QString> query = findStringValue(info, markdown::busKeys::query);
        const std::optional<QString> replacement = findStringValue(info, markdown::busKeys::replacement);
        const std::optional<qint64> index = findIntValue(info, markdown::busKeys::currentIndex, 0);
        // An empty query is refused, but an empty replacement is allowed and deletes the match.
        if (!isEditable() || !query || query->isEmpty() || !replacement || !index) return true;
        replaceCurrentMatch(*query, *replacement, *index);
        return true;
    }
    case Channel::replaceAll: {
        const std::optional<QString> query = findStringValue(info, markdown::busKeys::query);
        const std::optional<QString> replacement = findStringValue(info, markdown::busKeys::replacement);
        if (!isEditable() || !query || query->isEmpty() || !replacement) return true;
        replaceAllMatches(*query, *replacement);
        return true;
    }
    default: return false;
    }
}

void NativeTextViewCoordinator::postFindResults(qsizetype count) {
    markdown::postOnBus(configuration_.services.bus, markdown::MarkdownEditorBus::Channel::findResults,
                        {{QString(markdown::busKeys::count), int(count)}});
}

void NativeTextViewCoordinator::renderFindMatches(const std::vector<TextRange>& matches, qsizetype current) {
    FindHighlights* marks = findHighlights();
    if (!marks) return;
    QColor other = configuration_.theme.findMatchHighlight.resolve(appearance_);
    // The factor scales the theme colour's own alpha instead of replacing it: an alpha of 0.5 and
    // a factor of 0.4 give 0.2. The current match keeps its theme colour unscaled.
    other.setAlphaF(float(other.alphaF() * configuration_.markers.findMatchHighlightAlpha));
    marks->show(matches, current, configuration_.theme.findCurrentMatchHighlight.resolve(appearance_), other);
    // Ranges sent by the host may describe an older text, so the current one is checked against
    // the present length before the view scrolls to it.
    if (current >= 0 && current < qsizetype(matches.size()) && matches[std::size_t(current)].location >= 0 &&
        matches[std::size_t(current)].end() <= displayText_.size())
        revealFindMatch(matches[std::size_t(current)]);
}

// Needs a live textView_; renderFindMatches has established that by getting the marks. Works by
// whole block, so in a long paragraph it is the paragraph's top that is brought into view, not the
// match's own line.
void NativeTextViewCoordinator::revealFindMatch(TextRange range) {
    QTextDocument* document = textView_->document();
    const QTextBlock block = document->findBlock(int(range.location));
    if (!block.isValid()) return;
    // Lays the document out up to the block.
    const QRectF rect = document->documentLayout()->blockBoundingRect(block);
    // When the view is as tall as its content, the enclosing page does the scrolling, and both the
    // bar and the block's top must be taken in the page's coordinates.
    const bool fits =
        configuration_.heightBehavior == markdown::MarkdownEditorConfiguration::HeightBehavior::fitsContent;
    QScrollBar* bar = nullptr;
    double top = rect.top(), visibleHeight = 0;
    if (fits) {
        QScrollArea* area = findEnclosingScrollArea(textView_);
        if (!area || !area->widget()) return;
        bar = area->verticalScrollBar();
        // Takes the block's document height as a viewport height, which holds as long as the text
        // view's own bar stands at 0.
        top = textView_->viewport()->mapTo(area->widget(), QPoint(0, int(rect.top()))).y();
        visibleHeight = area->viewport()->height();
    } else {
        bar = textView_->verticalScrollBar();
        visibleHeight = textView_->viewport()->height();
    }
    const double visibleTop = bar->value(), visibleBottom = visibleTop + visibleHeight;
    // Both edges must be visible. With 100 to 500 in view, a block at 450 that is 80 tall ends at
    // 530 and is scrolled to. A block taller than the view fails this test every time.
    if (top >= visibleTop && top + rect.height() <= visibleBottom) return;
    // A scroll restore still pending would undo the reveal.
    Q_EMIT textView_->scrolledToReveal();
    // Puts the block's top a fifth of the way down, leaving some context above it: top 450 in a
    // view 400 high scrolls to 370. The bar itself limits the value to its range.
    bar->setValue(int(top - 0.2 * visibleHeight));
}

void NativeTextViewCoordinator::clearFindHighlightsKeepingPosition() {
    if (!findHighlights_ || !textView_) return;
    // The marks live outside the document, so clearing lays nothing out
    // again; the first visible line stays where it is.
    QScrollBar* bar = textView_->verticalScrollBar();
    const int before = bar->value();
    findHighlights_->clear();
    if (bar->value() != before) bar->setValue(before);
}

void NativeTextViewCoordinator::replaceCurrentMatch(const QString& query, const QString& replacement, qint64 index) {
    const std::vector<TextRange> matches = findMatches(query, displayText_);
    if (matches.empty()) {
        postFindResults(0);
        return;
    }
    // The index is fitted to the matches just found, not to those the host last counted, since the
    // text may have changed in between.
    const qsizetype used = std::clamp<qint64>(index, 0, qsizetype(matches.size()) - 1);
    const TextRange range = matches[std::size_t(used)];
    if (range.end() > displayText_.size()) return;
    // Broken off before and after, so that the replacement joins neither the typing before it nor
    // the typing after it in the undo history.
    breakUndoCoalescing();
    // When the edit is refused, the marks and the host's count stay as they were.
    if (!proposeEdit(range, replacement, EditOrigin::programmatic, QStringLiteral("Replace"))) return;
    breakUndoCoalescing();
    const std::vector<TextRange> after = findMatches(query, displayText_);
    // Keeping the same index moves on to the next match, because the replaced one has dropped out
    // of the list: after index 0 of 3, the old second match is at 0. Replacing the last, index 2
    // of 3, leaves 2 matches and falls back to 1.
    renderFindMatches(after, after.empty() ? 0 : std::min<qsizetype>(qsizetype(after.size()) - 1, used));
    postFindResults(qsizetype(after.size()));
}

void NativeTextViewCoordinator::replaceAllMatches(const QString& query, const QString& replacement) {
    const std::vector<TextRange> matches = findMatches(query, displayText_);
    if (matches.empty()) {
        postFindResults(0);
        return;
    }
    // Each match replaced where it stands, as one edit and one history step.
    std::vector<RangeReplacement> edits;
    edits.reserve(matches.size());
    // Every range is a position in the text before the edit; none is shifted for the replacements
    // ahead of it.
    for (const TextRange& m : matches) edits.push_back({m, replacement, {}});
    breakUndoCoalescing();
    if (!proposeEdits(edits, QStringLiteral("Replace All"))) return;
    breakUndoCoalescing();
    // The count need not be 0 afterwards: replacing "cat" with "cats" leaves as many matches as
    // before.
    const std::vector<TextRange> after = findMatches(query, displayText_);
    renderFindMatches(after, 0);
    postFindResults(qsizetype(after.size()));
}

}  // namespace editor
