/*
 * Holds the Markdown text view, its coordinator and an optional host header in one widget, and
 * brings them in line with the host's inputs on each update(). That pass takes over callbacks and
 * settings first, then either returns early or rebuilds or switches the text and restores the
 * scroll position. The vertical scroll bar's range is the shared ground: its negative part is the
 * header's room, its upper end includes the overscroll. Changes of height therefore go through
 * recalcOverscroll() and then clampToInsets(). When the editor fits its content, the widget's own
 * height grows instead and an enclosing scroll area does the scrolling.
 */
#include "editor/NativeTextViewWrapper.h"

#include "editor/CodeBlockButtons.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace editor {

namespace {

using HeightBehavior = markdown::MarkdownEditorConfiguration::HeightBehavior;

// Geometry that differs by no more than this counts as unchanged, which spares needless layout.
constexpr double kWrapperTolerance = 0.5;
constexpr int kRestoreAttempts = 4;
// A deferred restore ends at whichever limit comes first, the passes or the time window, so that
// it cannot hold the view against the reader for long.
constexpr int kDeferredRestorePasses = 8;
constexpr qint64 kDeferredRestoreWindowMs = 1000;
constexpr double kRevealMargin = 24;

}  // namespace

// inputs_ is set before the body runs, so the update() at the end sees no change of height
// behaviour and no change of note.
NativeTextViewWrapper::NativeTextViewWrapper(const Inputs& inputs, QWidget* parent) : QWidget(parent), inputs_(inputs) {
    // The coordinator first, keyed to the first note with a restore armed.
    coordinator_ = std::make_unique<NativeTextViewCoordinator>(inputs.text, inputs.fontName, inputs.fontSize);
    // With the id already in place, the first update() fills the text through a rebuild and not
    // through switchDocument(), which would file a scroll offset for a note never shown.
    coordinator_->documentId = inputs.documentId;
    pendingRestoreDocumentId_ = inputs.documentId;
    pendingRestoreAttempts_ = kRestoreAttempts;
    coordinator_->setConfiguration(inputs.configuration);
    // The baseline against which update() later compares the services.
    fingerprints_ = markdown::EditorServiceFingerprints::of(inputs.configuration.services);
    coordinator_->isWikiLinkActive = inputs.isWikiLinkActive;
    lastWikiLinkActive_ = inputs.isWikiLinkActive;
    coordinator_->onTextChanged = [this](const QString& storage) { Q_EMIT textEdited(storage); };
    coordinator_->onLinkClick = inputs.onLinkClick;
    coordinator_->onSpellCheckingPolicyChanged = inputs.onSpellCheckingPolicyChanged;

    view_ = new NativeTextView(this);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setAccessibleName(QStringLiteral("Notes"));
    view_->setSpellCheckingPolicy(inputs.configuration.spellChecking);
    coordinator_->setTextView(view_);
    // Wheel events arrive at the viewport, show events at the view itself, so the filter goes on
    // both.
    view_->viewport()->installEventFilter(this);
    view_->installEventFilter(this);
    // Both callbacks read the wrapper's state when called, so a later change of inputs or height
    // behaviour takes effect without a new host object.
    new CodeBlockButtonHost(
        view_, coordinator_.get(), [this] { return fitsContent() ? enclosingScrollArea() : nullptr; },
        [this](const std::vector<CodeBlockSelection>& report) {
            if (inputs_.onCodeBlockSelectionChange) inputs_.onCodeBlockSelectionChange(report);
        });

    connect(view_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { contentSizeChanged(); });
    // QTextEdit sets a range of its own after layout; this puts back the one with header room and
    // overscroll.
    connect(view_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { clampToInsets(); });
    // Once the user drags the bar, a waiting restore must not pull the view back. The two
    // connections below do the same for drag scrolling and reveals.
    connect(view_->verticalScrollBar(), &QScrollBar::sliderMoved, this, [this] { deferredRestoreY_.reset(); });
    connect(view_, &NativeTextView::dragAutoScrolled, this, [this] { deferredRestoreY_.reset(); });
    connect(view_, &NativeTextView::scrolledToReveal, this, [this] { deferredRestoreY_.reset(); });
    // The header is a sibling of the text view, so it has to be moved by hand whenever the bar
    // moves.
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (header_ && !fitsContent()) layoutChildren();
    });
    connect(view_, &QTextEdit::cursorPositionChanged, this, [this] { caretMoved(); });

    // Forced, because update() finds the height behaviour equal to inputs_ and would skip the size
    // policies.
    applyHeightBehavior(true);
    update(inputs);
}

NativeTextViewWrapper::~NativeTextViewWrapper() {
    // While a restore is still pending, the present position is not one the reader chose, so it is
    // not reported over the stored offset.
    if (coordinator_->documentId && !pendingRestoreDocumentId_ && inputs_.onPersistScrollOffset)
        inputs_.onPersistScrollOffset(*coordinator_->documentId, scrollOffset());
    // The header is the host's.
    if (header_) {
        // Unparented here, or QWidget's destructor would delete it along with the other children.
        header_->removeEventFilter(this);
        header_->hide();
        header_->setParent(nullptr);
    }
    // The view goes before the coordinator that it points at.
    delete view_;
    view_ = nullptr;
}

void NativeTextViewWrapper::setAccessibleName(const QString& name) {
    QWidget::setAccessibleName(name);
    view_->setAccessibleName(name);
}

bool NativeTextViewWrapper::fitsContent() const {
    return inputs_.configuration.heightBehavior == HeightBehavior::fitsContent;
}

// ---- The update cycle ----

void NativeTextViewWrapper::update(const Inputs& inputs) {
    // Both comparisons must come before inputs_ is overwritten or the coordinator reconfigured,
    // since they need the old values.
    const bool rawModeChanged =
        inputs.configuration.rawSourceMode != coordinator_->currentConfiguration().rawSourceMode;
    const bool heightBehaviorChanged = inputs.configuration.heightBehavior != inputs_.configuration.heightBehavior;
    inputs_ = inputs;
    // The host's callbacks may change on any pass, also one that changes nothing else.
    copyCallbacks();
    const markdown::MarkdownEditorConfiguration& in = inputs_.configuration;

    // These two are not opposites: with no id on either side both are false. The header is then
    // treated as for a new note, while the text is not switched.
    const bool sameDocument = coordinator_->documentId && coordinator_->documentId == inputs_.documentId;
    const bool documentChanged = coordinator_->documentId != inputs_.documentId;
    reconcileHeader(!sameDocument);
    if (inputs_.retainedScrollDocumentIds) pruneRetainedState();
    applyPlaceholder();
    applyHeightBehavior(heightBehaviorChanged);

    // Starts from what the coordinator has and takes over just the settings named here. Services
    // follow only when their fingerprints ask for a restyle, and an equal result is not set again.
    markdown::MarkdownEditorConfiguration merged = coordinator_->currentConfiguration();
    merged.heightBehavior = in.heightBehavior;
    merged.scrollers = in.scrollers;
    merged.lists = in.lists;
    merged.textInsets = in.textInsets;
    const bool extensionsChanged = !(merged.extensions == in.extensions);
    merged.extensions = in.extensions;
    const markdown::EditorServiceFingerprints::Change services = fingerprints_.update(in.services);
    if (services.restyle) merged.services = in.services;
    if (!(merged == coordinator_->currentConfiguration())) coordinator_->setConfiguration(merged);

    if (rawModeChanged) {
        // A new look and an empty history; the flag is written back after the cycle.
        coordinator_->setRawSourceMode(in.rawSourceMode);
        // Keeps the early return below from skipping the rebuild when text and font are equal, and
        // passes over the two restyles in between.
        didInitialFormatting_ = false;
        QTimer::singleShot(0, this, [this] {
            lastWikiLinkActive_ = false;
            coordinator_->isWikiLinkActive = false;
            Q_EMIT wikiLinkActiveChanged(false);
        });
    }
    const bool hasText = !coordinator_->text().isEmpty();
    if (extensionsChanged) {
        // Cached parses were made with the old extensions, so they go before the restyle asks for
        // a new one.
        coordinator_->dropParseCache();
        if (hasText && didInitialFormatting_) coordinator_->restyleParagraphs({{0, coordinator_->text().size()}});
    }
    if (services.restyle && didInitialFormatting_) {
        // Marks the whole document dirty, since a service may change the sizes of things while the
        // characters stay the same.
        if (services.relayout) view_->document()->markContentsDirty(0, view_->document()->characterCount());
        if (hasText) coordinator_->restyleParagraphs({{0, coordinator_->text().size()}});
    }
    applyTextInsets();
    applyViewMargins();
    applyEditability();
    coordinator_->isWikiLinkActive = inputs_.isWikiLinkActive;
    lastWikiLinkActive_ = inputs_.isWikiLinkActive;

    // Taken before setFont() below, after which the two would be equal.
    const bool fontChanged =
        coordinator_->fontName() != inputs_.fontName || coordinator_->fontSize() != inputs_.fontSize;

    // A request is applied once, to the note it names. The id check covers updates that arrive
    // before the host has cleared it. It is reported as handled even when it was not applied, so
    // the host can clear it; the signal waits for the event loop so as not to re-enter this
    // update.
    if (inputs_.pendingInlineReplacement) {
        const InlineReplacementRequest request = *inputs_.pendingInlineReplacement;
        if (sameDocument && request.documentId == *inputs_.documentId &&
            coordinator_->lastAppliedInlineReplacementID() != request.id)
            coordinator_->applyInlineReplacement(request);
        QTimer::singleShot(0, this, [this, id = request.id] { Q_EMIT inlineReplacementHandled(id); });
        return;  // the text follows in the cycle the cleared request brings
    }

    // Another note always switches at once, even with equal text: its history
    // and scroll position must not be filed under the old one.
    if (didInitialFormatting_ && !documentChanged && inputs_.text == coordinator_->lastSyncedText() && !fontChanged)
        return;

    // Remembered now, because switchDocument() clears the flag and the end of this method sets it.
    const bool firstFormatting = !didInitialFormatting_;
    coordinator_->setFont(inputs_.fontName, inputs_.fontSize);
    {
        // Replacing the text moves the caret; while this is set, caretMoved() does not scroll to
        // it.
        rebuilding_ = true;
        if (documentChanged)
            switchDocument();
        else
            coordinator_->rebuildTextStorageAndStyle(inputs_.text, rawModeChanged);
        rebuilding_ = false;
    }
    if (fontChanged || firstFormatting) view_->setFont(view_->baseFont);
    // The order matters: insets are part of the content height, the overscroll depends on that
    // height, the range on both, and a scroll target is cut off at the range.
    applyTextInsets();
    recalcOverscroll();
    clampToInsets();
    performScrollRestore();
    // Again, because a placeholder without a font of its own uses the base font, which may have
    // changed since the first call.
    applyPlaceholder();
    didInitialFormatting_ = true;
    updateGeometry();
}

void NativeTextViewWrapper::copyCallbacks() {
    view_->onPasteImage = inputs_.onPasteImage;
    view_->isCursorExcluded = inputs_.isCursorExcluded;
    view_->onBuildContextMenu = inputs_.onBuildContextMenu;
    coordinator_->onTextMutation = inputs_.onTextMutation;
    coordinator_->onLinkClick = inputs_.onLinkClick;
    coordinator_->onSpellCheckingPolicyChanged = inputs_.onSpellCheckingPolicyChanged;
    coordinator_->onInlinePreviewKey = inputs_.onInlinePreviewKey;
    coordinator_->onCaretRectChange = inputs_.onCaretRectChange;
    // The wiki link signal goes out on a change only. The flag is stored at once and the signal
    // deferred, so several reports in one turn do not repeat it; the host's own callback gets
    // every state.
    coordinator_->onInlineSelectionChange = [this](const std::optional<markdown::InlineSelectionState>& state) {
        const bool active = state && state->kind == markdown::InlineSelectionKind::wikiLink;
        if (active != lastWikiLinkActive_) {
            lastWikiLinkActive_ = active;
            QTimer::singleShot(0, this, [this, active] { Q_EMIT wikiLinkActiveChanged(active); });
        }
        if (inputs_.onInlineSelectionChange) inputs_.onInlineSelectionChange(state);
    };
}

void NativeTextViewWrapper::applyPlaceholder() {
    // The view's own label, in the host's font (the body font when none).
    if (!inputs_.placeholder) {
        view_->setPlaceholder(QString(), QFont(), QColor());
        return;
    }
    const Placeholder& p = *inputs_.placeholder;
    // A default-constructed font counts as none given.
    const bool fontGiven = !p.font.family().isEmpty() && p.font != QFont();
    view_->setPlaceholder(p.text, fontGiven ? p.font : view_->baseFont, p.color);
}

void NativeTextViewWrapper::applyEditability() {
    // Comes first because setReadOnly() sets interaction flags of its own, which the branches
    // below replace.
    view_->setReadOnly(!inputs_.isEditable);
    if (inputs_.isEditable) {
        view_->setTextInteractionFlags(Qt::TextEditorInteraction | Qt::LinksAccessibleByMouse);
        // Without a configured caret colour, the theme's body text colour serves.
        const std::optional<QColor> resolved = coordinator_->resolvedCaretColor();
        view_->setCaretColor(
            resolved ? *resolved
                     : coordinator_->currentConfiguration().theme.bodyText.resolve(coordinator_->appearance()));
    } else {
        // Text can still be selected and links clicked when editing is off; only the caret is
        // hidden, by its colour.
        view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
        view_->setCaretColor(Qt::transparent);
    }
}

void NativeTextViewWrapper::applyTextInsets() {
    QTextFrame* root = view_->document()->rootFrame();
    QTextFrameFormat f = root->frameFormat();
    const markdown::TextInsets& insets = inputs_.configuration.textInsets;
    // Setting a frame format lays the document out again, so equal margins end here.
    if (std::abs(f.leftMargin() - insets.horizontal) <= kWrapperTolerance &&
        std::abs(f.topMargin() - insets.vertical) <= kWrapperTolerance &&
        std::abs(f.rightMargin() - insets.horizontal) <= kWrapperTolerance &&
        std::abs(f.bottomMargin() - insets.vertical) <= kWrapperTolerance)
        return;
    f.setLeftMargin(insets.horizontal);
    f.setRightMargin(insets.horizontal);
    f.setTopMargin(insets.vertical);
    f.setBottomMargin(insets.vertical);
    root->setFrameFormat(f);
}

// The scroll bar policies are checked on each call. The rest runs only with `force`, at
// construction and when the height behaviour changes.
void NativeTextViewWrapper::applyHeightBehavior(bool force) {
    const bool fits = fitsContent();
    const markdown::ScrollersPolicy& s = inputs_.configuration.scrollers;
    const Qt::ScrollBarPolicy vertical =
        markdown::MarkdownEditorConfiguration::wantsVerticalScroller(inputs_.configuration.heightBehavior, s)
            ? (s.autohidesScrollers ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn)
            : Qt::ScrollBarAlwaysOff;
    const Qt::ScrollBarPolicy horizontal = s.hasHorizontalScroller && !fits
                                               ? (s.autohidesScrollers ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn)
                                               : Qt::ScrollBarAlwaysOff;
    if (view_->verticalScrollBarPolicy() != vertical) view_->setVerticalScrollBarPolicy(vertical);
    if (view_->horizontalScrollBarPolicy() != horizontal) view_->setHorizontalScrollBarPolicy(horizontal);
    if (!force) return;
    view_->setSizeAdjustPolicy(fits ? QAbstractScrollArea::AdjustToContents : QAbstractScrollArea::AdjustIgnored);
    // Fixed makes a parent layout take the height from sizeHint(), which follows the content.
    setSizePolicy(QSizePolicy::Preferred, fits ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    applyViewMargins();
    recalcOverscroll();
    clampToInsets();
    layoutChildren();
    updateGeometry();
}

// ---- Per-note state ----

void NativeTextViewWrapper::pruneRetainedState() {
    // Needs the host's list to be set; update() checks that before calling. The current note is
    // kept even when the list leaves it out.
    const QSet<QString>& retained = *inputs_.retainedScrollDocumentIds;
    const std::optional<QString>& current = inputs_.documentId;
    const auto keep = [&](const QString& key) { return (current && key == *current) || retained.contains(key); };
    bool anyDropped = false;
    // A read-only look first, so the usual pass that drops nothing does not touch the container.
    for (auto it = scrollOffsets_.cbegin(); it != scrollOffsets_.cend(); ++it) anyDropped |= !keep(it.key());
    if (anyDropped)
        for (auto it = scrollOffsets_.begin(); it != scrollOffsets_.end();)
            it = keep(it.key()) ? std::next(it) : scrollOffsets_.erase(it);
    coordinator_->pruneHistories(retained, current);
}

// Expects inputs_ to hold the new note already while the coordinator still has the old id.
void NativeTextViewWrapper::switchDocument() {
    if (const std::optional<QString> old = coordinator_->documentId) {
        // Read before the text is replaced, since afterwards the scroll bar describes the new
        // note. The host is told the offset even if the note is not retained here.
        const double y = scrollOffset();
        if (!inputs_.retainedScrollDocumentIds || inputs_.retainedScrollDocumentIds->contains(*old))
            scrollOffsets_.insert(*old, y);
        if (inputs_.onPersistScrollOffset) inputs_.onPersistScrollOffset(*old, y);
    }
    pendingRestoreDocumentId_ = inputs_.documentId;
    pendingRestoreAttempts_ = kRestoreAttempts;
    deferredRestoreY_.reset();
    didInitialFormatting_ = false;
    // Snapshot, divergence check and the new note's text.
    coordinator_->switchDocument(inputs_.documentId, inputs_.text);
    // The minimum is minus the header's height, so the new note starts with its header in full
    // view unless a restore moves it.
    scrollTo(view_->verticalScrollBar()->minimum());
    clampToInsets();
}

void NativeTextViewWrapper::performScrollRestore() {
    // Runs only while a restore is pending for the note now shown.
    if (!pendingRestoreDocumentId_ || pendingRestoreDocumentId_ != inputs_.documentId) return;
    --pendingRestoreAttempts_;
    const QString id = *pendingRestoreDocumentId_;
    std::optional<double> target;
    // The host's answer goes before the offset kept here. With neither, the note stays at its top.
    if (inputs_.restoreScrollOffset) target = inputs_.restoreScrollOffset(id);
    if (!target && scrollOffsets_.contains(id)) target = scrollOffsets_.value(id);
    if (!target) {
        disarmRestore();
        return;
    }
    // Not laid out yet: the target is re-applied as the layout arrives.
    if (!view_->isVisible() || view_->viewport()->height() <= 0) {
        armScrollRestore(*target);
        disarmRestore();
        return;
    }
    scrollTo(*target);
    clampToInsets();
    // Only an empty text that falls short of its target stays armed, as its content may follow in
    // a later update. The counter starts at 4, so the fourth such call gives up.
    if (std::abs(scrollOffset() - *target) < 1 || !inputs_.text.isEmpty() || pendingRestoreAttempts_ <= 0)
        disarmRestore();
}

// Zero is the top of the text; with a header the value can go down to minus the header's height.
// In fitting mode the page scrolls, and the offset is 0.
double NativeTextViewWrapper::scrollOffset() const {
    if (fitsContent()) return 0;
    return view_->verticalScrollBar()->value();
}

void NativeTextViewWrapper::scrollTo(double y) {
    if (fitsContent()) return;
    // The bar limits the value to its present range, so a target below the part laid out so far
    // lands short. The deferred restore exists to repeat the call as the range grows.
    view_->verticalScrollBar()->setValue(int(std::lround(y)));
}

void NativeTextViewWrapper::armScrollRestore(double y) {
    if (fitsContent()) return;
    deferredRestoreY_ = y;
    deferredRestorePasses_ = kDeferredRestorePasses;
    // An invalid clock starts at the first pass on screen, so time spent hidden does not use up
    // the window.
    deferredRestoreClock_.invalidate();
    applyDeferredRestore();
}

void NativeTextViewWrapper::applyDeferredRestore() {
    // Passes count once the view is on screen and laid out.
    if (!deferredRestoreY_ || !view_->isVisible()) return;
    if (!deferredRestoreClock_.isValid()) deferredRestoreClock_.start();
    // At most 8 passes within about a second; later layout changes leave the position alone.
    if (deferredRestorePasses_ <= 0 || deferredRestoreClock_.elapsed() > kDeferredRestoreWindowMs) {
        deferredRestoreY_.reset();
        return;
    }
    --deferredRestorePasses_;
    scrollTo(*deferredRestoreY_);
}

// ---- Sizes ----

double NativeTextViewWrapper::baseContentHeight() const {
    // The root frame's margins are the insets, so the document height has them.
    QTextDocument* doc = view_->document();
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    if (!isLayingOut()) return layout->documentSize().height();
    // Asking for the document size would lay the rest out at once. The laid
    // out blocks, from the top, stand for the rest: a note's height goes with
    // its lines more than with its characters (short lines are as tall as
    // long ones).
    int done = 0;  // blocks laid out
    // The last block is known to have no lines, as isLayingOut() has just checked. The search
    // keeps blocks before `done` laid out and `pending` not, and ends at the first block still
    // waiting. Hidden blocks never get lines, so they count as done.
    int pending = doc->blockCount() - 1;
    while (done < pending) {
        const int middle = (done + pending) / 2;
        const QTextBlock block = doc->findBlockByNumber(middle);
        if (block.layout()->lineCount() > 0 || !block.isVisible())
            done = middle + 1;
        else
            pending = middle;
    }
    const QTextFrameFormat root = doc->rootFrame()->frameFormat();
    if (done == 0) return root.topMargin() + root.bottomMargin();
    const double bottom = layout->blockBoundingRect(doc->findBlockByNumber(done - 1)).bottom();
    // With a top margin of 16 and 20 blocks ending at 416, a block averages 20. For 100 blocks
    // that gives 16 + 2000, plus the bottom margin.
    const double perBlock = (bottom - root.topMargin()) / done;
    return std::ceil(root.topMargin() + perBlock * doc->blockCount()) + root.bottomMargin();
}

// Layout goes from the top down, so a visible last block without lines means that it has not got
// there yet. A document with no page width is not counted as being laid out.
bool NativeTextViewWrapper::isLayingOut() const {
    const QTextBlock last = view_->document()->lastBlock();
    return last.isVisible() && last.layout() && last.layout()->lineCount() == 0 &&
           view_->document()->pageSize().width() > 0;
}

double NativeTextViewWrapper::headerHeight() const { return header_ ? headerHeight_ : 0; }

double NativeTextViewWrapper::lineHeight() const { return QFontMetricsF(view_->baseFont).lineSpacing(); }

// Room below the last line, growing as the content fills the view. Take a view of 800, start,
// range and percent all 0.5, points between 0 and 300, and a line of 20. Content of 600 gives
// progress (600 - 400) / 400 = 0.5 and a target of 300, so 0.5 * (200 + 280) = 240. From 800 on,
// progress is 1 and the result 280.
double NativeTextViewWrapper::resolvedOverscroll(double base, double visible, double header, double line,
                                                 const markdown::OverscrollPolicy& policy, bool fitsContent) {
    if (fitsContent) return 0;
    // The divisor is at least 1, so a zero range or an empty view does not divide by zero.
    double progress = (base + header - visible * policy.activationStartFraction) /
                      std::max(visible * policy.activationRangeFraction, 1.0);
    if (progress <= 0) return 0;
    progress = std::min(progress, 1.0);
    // The minimum is applied last and wins if it exceeds the maximum.
    const double target = std::max(std::min(visible * policy.percent, policy.maxPoints), policy.minPoints);
    // The unfilled part of the view is added because content shorter than the view would otherwise
    // use up the extra room before it could scroll at all.
    return std::floor(progress * (std::max(0.0, visible - (base + header)) + std::max(0.0, std::floor(target - line))));
}

void NativeTextViewWrapper::recalcOverscroll() {
    activeBottomOverscroll_ = resolvedOverscroll(baseContentHeight(), view_->viewport()->height(), headerHeight(),
                                                 lineHeight(), inputs_.configuration.overscroll, fitsContent());
}

void NativeTextViewWrapper::clampToInsets() {
    if (clamping_ || fitsContent()) return;
    // QTextEdit resets the range on every layout change; ours adds the room
    // below the last line and above the text for the header.
    clamping_ = true;
    QScrollBar* bar = view_->verticalScrollBar();
    const int minimum = -int(std::lround(headerHeight()));
    // Content of 1200 with 280 overscroll in a view of 800 gives 680; a header of 60 makes the
    // range -60 to 680.
    const int maximum =
        std::max(0, int(std::ceil(baseContentHeight() + activeBottomOverscroll_)) - view_->viewport()->height());
    // setRange() emits rangeChanged, which is connected to this method; clamping_ stops that call
    // from coming back in.
    if (bar->minimum() != minimum || bar->maximum() != maximum) bar->setRange(minimum, maximum);
    clamping_ = false;
    // The new range may now reach a target that was cut off before.
    applyDeferredRestore();
}

void NativeTextViewWrapper::contentSizeChanged() {
    if (fitsContent()) {
        updateGeometry();
        layoutChildren();
        return;
    }
    recalcOverscroll();
    clampToInsets();
}

// In fitting mode the hint is header plus content, no lower than the minimum fitting height. The
// present width is passed back, so the hint asks for no other width.
QSize NativeTextViewWrapper::sizeHint() const {
    if (!fitsContent()) return QWidget::sizeHint().expandedTo(QSize(200, 120));
    const int height =
        int(std::lround(headerHeight())) + std::max(0, int(std::ceil(baseContentHeight() + activeBottomOverscroll_)));
    return {std::max(width(), 1), std::max(height, minimumFittingHeight_)};
}

void NativeTextViewWrapper::setMinimumFittingHeight(int height) {
    if (height == minimumFittingHeight_) return;
    minimumFittingHeight_ = height;
    updateGeometry();
}

// Equal to the hint's height in fitting mode, so that a layout cannot squeeze the text; otherwise
// the editor may shrink to nothing.
QSize NativeTextViewWrapper::minimumSizeHint() const {
    return fitsContent() ? QSize(0, sizeHint().height()) : QSize(0, 0);
}

void NativeTextViewWrapper::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
    // The column's place depends on the width alone, so a change of height skips this.
    if (std::abs(width() - lastWidth_) > kWrapperTolerance) {
        lastWidth_ = width();
        centerReadingColumn();
    }
    if (!fitsContent()) {
        // Keep the top visible line where it was, clamped.
        const int top = view_->verticalScrollBar()->value();
        recalcOverscroll();
        clampToInsets();
        // Skipped while a restore waits, since clampToInsets() has just applied that target and
        // the old position would undo it.
        if (!deferredRestoreY_) view_->verticalScrollBar()->setValue(top);
    }
}

void NativeTextViewWrapper::layoutChildren() {
    const int header = int(std::lround(headerHeight()));
    if (fitsContent()) {
        if (header_) header_->setGeometry(0, 0, width(), header);
        view_->setGeometry(0, header, width(), std::max(0, height() - header));
    } else {
        // The header lives in the text view's room above the text and moves
        // with the scroll bar, so its height never relays out the text.
        view_->setGeometry(rect());
        if (header_) {
            const QPoint at = view_->viewport()->mapTo(this, QPoint(0, 0));
            // With a header of 60, a value of -60 puts it at the viewport's top edge, and a value
            // of 0 just above it, out of sight.
            header_->setGeometry(at.x(), at.y() - header - view_->verticalScrollBar()->value(),
                                 view_->viewport()->width(), header);
        }
    }
    // In scrolling mode the text view covers the whole widget, so the header must lie on top of
    // it.
    if (header_) header_->raise();
}

void NativeTextViewWrapper::centerReadingColumn() {
    if (fitsContent() || !inputs_.configuration.readingWidth) return;
    // The insets lie inside the viewport, so they belong to the column. At width 1000, a reading
    // width of 700 and insets of 20 make 740, leaving 130 on each side.
    const double column = *inputs_.configuration.readingWidth + 2 * inputs_.configuration.textInsets.horizontal;
    const int x = int(std::floor(std::max(0.0, (width() - column) * 0.5)));
    if (std::abs(x - readingColumnX_) <= kWrapperTolerance) return;
    readingColumnX_ = x;
    applyViewMargins();
}

void NativeTextViewWrapper::applyViewMargins() {
    // Nothing draws under a title bar here: the safe area is plain room
    // around the viewport, as are the reading column's sides.
    QMargins margins;
    if (!fitsContent()) {
        const markdown::SafeAreaInsets& safe = inputs_.configuration.safeAreaInsets;
        const int x = inputs_.configuration.readingWidth ? readingColumnX_ : 0;
        margins = QMargins(int(std::lround(safe.leading)) + x, int(std::lround(safe.top)),
                           int(std::lround(safe.trailing)) + x, int(std::lround(safe.bottom)));
    }
    // New margins resize the viewport and may lay the text out again, so equal ones are not set.
    if (view_->viewMargins() != margins) view_->setViewMargins(margins);
}

// ---- Header ----

void NativeTextViewWrapper::reconcileHeader(bool documentChanged) {
    if (inputs_.header) {
        // A note switch takes the new note's header height over at once.
        if (documentChanged) headerSnapUntil_ = QDeadlineTimer(kHeaderSnapMs);
        if (header_ != inputs_.header) {
            if (header_) {
                header_->removeEventFilter(this);
                header_->hide();
                header_->setParent(nullptr);
            }
            // Only a header that comes where there was none gets its height at once. One header
            // replacing another keeps the current height, and the calls below adjust it.
            const bool fresh = !header_;
            header_ = inputs_.header;
            header_->setParent(this);
            header_->installEventFilter(this);
            header_->show();
            if (fresh) {
                // Recorded here so that applyHeaderExpansion() sees no change and does not animate
                // the header's first appearance.
                headerLastExpanded_ = inputs_.headerExpanded;
                setHeaderHeightNow(inputs_.headerExpanded ? naturalHeaderHeight()
                                                          : std::max(0.0, inputs_.headerCollapsedHeight));
            }
        }
        adoptSwitchedHeaderHeight();
        applyHeaderExpansion();
    } else if (header_) {
        header_->removeEventFilter(this);
        header_->hide();
        header_->setParent(nullptr);
        header_ = nullptr;
        // Callbacks of a running animation compare their token with the current one, so moving it
        // on makes them do nothing. Settling the new token in the same step leaves no movement
        // open.
        headerSettledToken_ = ++headerAnimationToken_;
        headerAnimationTarget_.reset();
        if (headerAnimation_) headerAnimation_->stop();
        headerLastExpanded_.reset();
        setHeaderHeightNow(0);
    }
    headerHeightChanged();
}

double NativeTextViewWrapper::naturalHeaderHeight() const {
    if (!header_) return 0;
    // A widget without a layout may report a hint of -1, hence the floor of 0.
    return std::max({header_->sizeHint().height(), header_->minimumHeight(), 0});
}

void NativeTextViewWrapper::setHeaderHeightNow(double height) {
    if (std::abs(height - headerHeight_) <= 0.01) return;
    headerHeight_ = height;
    headerHeightChanged();
}

void NativeTextViewWrapper::headerHeightChanged() {
    // The header's room is the scroll bar's range above 0, so a height
    // change lays nothing of the text out again. At the top, the text
    // follows the header.
    QScrollBar* bar = view_->verticalScrollBar();
    // Read before the range changes. If the header grows from 60 to 100 at the top, the minimum
    // becomes -100; a value left at -60 would hide the header's first 40 pixels.
    const bool atTop = bar->value() <= bar->minimum();
    recalcOverscroll();
    clampToInsets();
    if (atTop && !fitsContent()) bar->setValue(bar->minimum());
    layoutChildren();
    updateGeometry();
}

void NativeTextViewWrapper::applyHeaderExpansion() {
    const double collapsed = std::max(0.0, inputs_.headerCollapsedHeight);
    const bool expanded = inputs_.headerExpanded;
    // An unset state also differs, so the first call without a record animates.
    if (headerLastExpanded_ != expanded) {
        headerLastExpanded_ = expanded;
        animateHeader(expanded ? std::max(collapsed, naturalHeaderHeight()) : collapsed);
        return;
    }
    // An expanded header takes its size from its content, through headerContentChanged(); only a
    // collapsed one follows the host's number from here on.
    if (expanded) return;
    if (!isHeaderAnimating()) {
        if (std::abs(headerHeight_ - collapsed) > 0.5) setHeaderHeightNow(collapsed);
    } else if (headerAnimationTarget_ && std::abs(*headerAnimationTarget_ - collapsed) > 0.5) {
        // A collapse already under way is redirected only if the host's collapsed height has
        // changed, so repeated updates do not restart it.
        animateHeader(collapsed);
    }
}

void NativeTextViewWrapper::adoptSwitchedHeaderHeight() {
    // Applies only shortly after a note switch and to an expanded header, so that the new note's
    // header does not slide into place.
    if (headerSnapUntil_.hasExpired() || headerLastExpanded_ != true) return;
    const double natural = naturalHeaderHeight();
    if (natural <= 0 || std::abs(natural - headerHeight_) <= 0.5) return;
    headerSettledToken_ = ++headerAnimationToken_;
    headerAnimationTarget_.reset();
    if (headerAnimation_) headerAnimation_->stop();
    setHeaderHeightNow(natural);
}

void NativeTextViewWrapper::headerContentChanged() {
    // A collapsed header keeps its height whatever its content does.
    if (headerLastExpanded_ != true) return;
    const double natural = naturalHeaderHeight();
    // During an animation the comparison is with its target. Measured against the passing height,
    // each layout request on the way would restart it.
    const double reference = isHeaderAnimating() && headerAnimationTarget_ ? *headerAnimationTarget_ : headerHeight_;
    if (natural <= 0 || std::abs(natural - reference) <= 0.5) return;
    // Nobody sees a movement in a hidden window, and just after a note switch the height is taken
    // over at once.
    if (!window()->isVisible() || !headerSnapUntil_.hasExpired()) {
        headerSettledToken_ = ++headerAnimationToken_;
        headerAnimationTarget_.reset();
        if (headerAnimation_) headerAnimation_->stop();
        setHeaderHeightNow(natural);
    } else {
        animateHeader(natural);
    }
}

void NativeTextViewWrapper::animateHeader(double target) {
    // The token moves on before the old animation is stopped, so whatever that one still emits is
    // ignored.
    const int token = ++headerAnimationToken_;
    headerAnimationTarget_ = target;
    if (headerAnimation_) headerAnimation_->stop();
    if (std::abs(target - headerHeight_) <= 0.5) {
        headerSettledToken_ = token;
        headerAnimationTarget_.reset();
        setHeaderHeightNow(target);
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(kHeaderAnimationMs);
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    easeInOut.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    animation->setEasingCurve(easeInOut);
    // Starting from the height now shown lets an interrupted movement go on without a jump.
    animation->setStartValue(headerHeight_);
    animation->setEndValue(target);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, token](const QVariant& value) {
        if (token == headerAnimationToken_) setHeaderHeightNow(value.toDouble());
    });
    connect(animation, &QVariantAnimation::finished, this, [this, token, target] {
        // An animation overtaken by a newer one changes nothing.
        if (token != headerAnimationToken_) return;
        headerSettledToken_ = token;
        headerAnimationTarget_.reset();
        headerHeight_ = target;  // the curve ends a hair short of it
        // Called directly, because setHeaderHeightNow() would skip a last step of 0.01 or less.
        headerHeightChanged();
    });
    headerAnimation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- Reveal and wheel ----

QScrollArea* NativeTextViewWrapper::enclosingScrollArea() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) return area;
    return nullptr;
}

void NativeTextViewWrapper::caretMoved() {
    // Reported during a rebuild as well; only the reveal below is held back then.
    if (inputs_.onCaretRectChange) inputs_.onCaretRectChange(QRectF(view_->cursorRect()));
    if (rebuilding_) return;
    // After the page has taken the new height.
    QTimer::singleShot(0, this, [this] { revealRange({view_->textCursor().position(), 0}); });
}

void NativeTextViewWrapper::revealRange(markdown::TextRange range) {
    // The flag is good for one reveal and is used up here, before anything else is touched.
    if (view_->suppressAutoRevealOnce) {
        view_->suppressAutoRevealOnce = false;
        return;
    }
    deferredRestoreY_.reset();
    QTextCursor c(view_->document());
    // characterCount() includes the final paragraph separator, so the last valid position is one
    // less. Only the start of the range is revealed.
    c.setPosition(int(std::clamp<qsizetype>(range.location, 0, view_->document()->characterCount() - 1)));
    const QRect caret = view_->cursorRect(c);
    if (fitsContent()) {
        QScrollArea* area = enclosingScrollArea();
        if (!area || !area->widget()) return;
        const QRect inPage(view_->viewport()->mapTo(area->widget(), caret.topLeft()), caret.size());
        // The margin is taken from the caret's centre: a caret 20 high gets 10 + 24 = 34 pixels
        // above and below.
        area->ensureVisible(inPage.center().x(), inPage.center().y(), 0, inPage.height() / 2 + int(kRevealMargin));
        return;
    }
    // Scroll only when the caret leaves the view, then with a margin.
    QScrollBar* bar = view_->verticalScrollBar();
    const int visible = view_->viewport()->height();
    // At value 500 with the caret 10 above the edge, the bar goes to 466 and the caret ends 24
    // below the edge.
    if (caret.top() < 0)
        bar->setValue(bar->value() + caret.top() - int(kRevealMargin));
    else if (caret.bottom() > visible)
        bar->setValue(bar->value() + caret.bottom() - visible + int(kRevealMargin));
}

bool NativeTextViewWrapper::event(QEvent* event) {
    // A header's updateGeometry() lands here, its parent.
    if (event->type() == QEvent::LayoutRequest && header_) headerContentChanged();
    return QWidget::event(event);
}

bool NativeTextViewWrapper::eventFilter(QObject* watched, QEvent* event) {
    // The header also gets a request of its own when its inner layout changes.
    if (watched == header_ && event->type() == QEvent::LayoutRequest) headerContentChanged();
    if (watched == view_ && event->type() == QEvent::Show && deferredRestoreY_) {
        // QTextEdit shows its caret on first show; a restore still waiting wins.
        QTimer::singleShot(0, this, [this] {
            if (deferredRestoreY_) scrollTo(*deferredRestoreY_);
        });
    }
    if (event->type() == QEvent::Wheel) {
        // The user's wheel ends a waiting restore, also when the page does the scrolling.
        deferredRestoreY_.reset();
        if (fitsContent() && watched == view_->viewport()) {
            // The page scrolls, not the editor.
            if (QScrollArea* area = enclosingScrollArea()) {
                // Handing the event to the page's bar and returning true keeps the editor from
                // using it as well. Without an enclosing scroll area it takes the normal way.
                QCoreApplication::sendEvent(area->verticalScrollBar(), event);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace editor

#include "moc_NativeTextViewWrapper.cpp"
