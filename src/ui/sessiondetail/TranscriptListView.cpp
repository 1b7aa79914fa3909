/*
 * Shows the transcript rows and the round button that leads back to their end. Rows may start with
 * estimated heights; a zero-interval timer measures those near the viewport in short slices, and
 * when a height changed the rows are laid out again around the reader's place. Resizes, scrolling,
 * inserted rows and model resets all ask for such a pass. The model and the delegate are borrowed
 * by reference, and the delegate holds the measured heights. Badge clicks, rename requests and
 * scrolling away leave through callbacks, which may be unset.
 */
#include "ui/sessiondetail/TranscriptListView.h"

#include "sessions/SpeakerLabels.h"
#include "ui/common/Artwork.h"
#include "ui/common/Look.h"
#include "ui/common/OverlayScrollers.h"
#include "ui/common/ScrollTailProbe.h"
#include "ui/common/Tooltip.h"
#include "ui/sessiondetail/TranscriptDelegate.h"
#include "ui/sessiondetail/TranscriptLineModel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>

namespace ui::sessiondetail {

// ---- the jump button

JumpToLatestButton::JumpToLatestButton(QWidget* parent) : QAbstractButton(parent), fade_(new QVariantAnimation(this)) {
    const QString label = QStringLiteral("Scroll to the latest");
    setAccessibleName(label);
    ui::common::setTooltip(this, label, std::nullopt, ui::common::TooltipEdge::top);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kSide + 8, kSide + 8);  // room for the shadow
    fade_->setDuration(kFadeMs);
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        opacity_ = v.toReal();
        update();
    });
    // Fades in both directions end here; only one that was meant to hide the button may hide it.
    connect(fade_, &QVariantAnimation::finished, this, [this] {
        if (!shown_) hide();
    });
    // setShown(false) returns early on a new button, because shown_ is already false, so the
    // hidden state is set by hand.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void JumpToLatestButton::setShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    // Hidden, it takes no clicks and assistive tools do not see it.
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    // Shown before the fade in, or there would be nothing to paint; on the way out the widget
    // stays until the fade has finished.
    if (shown) show();
    fade_->stop();
    // Starting from the present opacity lets a fade that is turned round at 0.4 go on from 0.4
    // without a jump.
    fade_->setStartValue(opacity_);
    fade_->setEndValue(shown ? 1.0 : 0.0);
    fade_->start();
}

void JumpToLatestButton::paintEvent(QPaintEvent*) {
    namespace palette = core::theme::palette;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    // The widget is 40 px square and the circle 32, leaving 4 px at the sides, 2 above and 6
    // below. The shadow, moved down 2 and grown by 1, covers 3 to 37 both ways and so is not cut
    // off.
    const QRectF circle(4, 2, kSide, kSide);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 31));  // black at 12 %, 2 px down
    p.drawEllipse(circle.translated(0, 2).adjusted(-1, -1, 1, 1));
    p.setBrush(ui::common::color(underMouse() ? palette::paperHover : palette::surfaceRaised));
    p.setPen(QPen(ui::common::color(palette::border), 1));
    // The half pixel inset puts the 1 px outline on whole pixels inside the circle.
    p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    ui::common::Artwork::paint(p, QRectF(circle.center() - QPointF(6.5, 6.5), QSizeF(13, 13)),
                               QStringLiteral("arrow.down"), ui::common::color(palette::text));
}

// ---- the list

TranscriptListView::TranscriptListView(TranscriptLineModel& model, TranscriptDelegate& delegate, QWidget* parent)
    : QListView(parent),
      model_(model),
      delegate_(delegate),
      jump_(new JumpToLatestButton(this)),
      measureTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("transcriptList"));
    setAccessibleName(QStringLiteral("Transcript lines"));
    setModel(&model_);
    setItemDelegate(&delegate_);
    // The tail threshold, the kept offsets and keepsHeightsFrom all treat scroll bar values as
    // pixels, so this mode is required.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setUniformItemSizes(false);
    setMouseTracking(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(20);
    ui::common::useOverlayScrollers(this);
    probe_ = new ui::common::ScrollTailProbe(
        verticalScrollBar(), kTailThreshold,
        [this](bool away) {
            jump_->setShown(away);
            if (onScrolledAway) onScrolledAway(away);
        },
        this);
    connect(jump_, &QAbstractButton::clicked, this, &TranscriptListView::scrollToLatest);
    // Single shot at interval 0: one pass on a coming turn of the event loop, and a further one
    // only when something schedules it.
    measureTimer_->setSingleShot(true);
    measureTimer_->setInterval(0);
    connect(measureTimer_, &QTimer::timeout, this, &TranscriptListView::measureSome);
    // A reset keeps the end when it was at the end.
    auto wasAtEnd = std::make_shared<bool>(true);
    // The position has to be read before the reset, while the scroll range still belongs to the
    // old rows. The shared flag carries it to the second handler.
    connect(&model_, &QAbstractItemModel::modelAboutToBeReset, this, [this, wasAtEnd] { *wasAtEnd = isAtEnd(); });
    connect(&model_, &QAbstractItemModel::modelReset, this, [this, wasAtEnd] {
        // The maximum is right only after the new rows are laid out, so the layout comes before
        // the scroll.
        doItemsLayout();
        if (*wasAtEnd) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        scheduleMeasure();
    });
}

bool TranscriptListView::isAtEnd() const {
    // With a maximum of 1000, a value of 976 still counts as the end and 975 does not. A list too
    // short to scroll is at its end.
    return verticalScrollBar()->maximum() - verticalScrollBar()->value() <= kTailThreshold;
}

void TranscriptListView::scrollToLatest() {
    // Laid out first so that the maximum takes in rows that are still waiting for a layout.
    doItemsLayout();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    // Probe, button and owner are set to "not away" directly, without waiting for the probe to
    // notice the new position.
    probe_->adopt(false);
    jump_->setShown(false);
    if (onScrolledAway) onScrolledAway(false);
    scheduleMeasure();
    // Once more on the next turn, after rows measured on this one.
    QTimer::singleShot(0, this, [this] { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); });
}

void TranscriptListView::centreRow(int row) {
    if (row < 0 || row >= model_.rowCount()) return;
    // Centring uses the row's height, so an estimate is replaced before the scroll, and a new
    // layout is made only if the height changed.
    if (delegate_.measure(row)) relayoutKeepingPlace();
    scrollTo(model_.index(row), QAbstractItemView::PositionAtCenter);
    scheduleMeasure();
}

void TranscriptListView::relayoutKeepingPlace() {
    // A layout can change the scroll bar or the viewport and lead back here through resizeEvent;
    // the nested call is dropped.
    if (relayingOut_) return;
    relayingOut_ = true;
    const bool atEnd = isAtEnd();
    const QModelIndex top = indexAt(QPoint(0, 0));
    // Negative when the top row is partly scrolled off. Say it is -12 and the rows above grow by
    // 40: after the layout the row's top is at 28, and the value rises by 28 + 12 = 40, which puts
    // it back at -12.
    const int offset = top.isValid() ? visualRect(top).top() : 0;
    doItemsLayout();
    if (atEnd)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    else if (top.isValid())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + visualRect(top).top() - offset);
    relayingOut_ = false;
}

bool TranscriptListView::hasPendingMeasurements() const {
    const int rows = model_.rowCount();
    const QModelIndex first = indexAt(QPoint(0, 0));
    const QModelIndex last = indexAt(QPoint(0, viewport()->height() - 1));
    // The same reach as measureSome. An invalid last index means the rows end above the viewport's
    // bottom, so the last row is taken; with no rows the range is empty and the answer is false.
    const int from = std::max(0, (first.isValid() ? first.row() : 0) - kMeasureReach);
    const int to = std::min(rows - 1, (last.isValid() ? last.row() : rows - 1) + kMeasureReach);
    for (int row = from; row <= to; ++row)
        if (!delegate_.isMeasured(row)) return true;
    return false;
}

void TranscriptListView::scheduleMeasure() {
    // Requests made while a pass is waiting join it, so a burst of scroll steps costs one pass.
    if (!measureTimer_->isActive()) measureTimer_->start();
}

void TranscriptListView::measureSome() {
    if (!isVisible()) return;
    QElapsedTimer spent;
    spent.start();
    const int rows = model_.rowCount();
    const QModelIndex first = indexAt(QPoint(0, 0));
    const QModelIndex last = indexAt(QPoint(0, viewport()->height() - 1));
    const int top = first.isValid() ? first.row() : 0;
    const int bottom = last.isValid() ? last.row() : rows - 1;
    // The rows on screen first, then outwards from them.
    std::vector<int> order;
    for (int row = top; row <= bottom; ++row) order.push_back(row);
    // With rows 10 to 20 on screen the order goes on 21, 9, 22, 8 and so forth; indexes outside
    // the model are skipped.
    for (int d = 1; d <= kMeasureReach; ++d) {
        if (bottom + d < rows) order.push_back(bottom + d);
        if (top - d >= 0) order.push_back(top - d);
    }
    bool changed = false;
    bool more = false;
    for (int row : order) {
        if (delegate_.isMeasured(row)) continue;
        // Checked before each unmeasured row, so one slow row can overrun the budget but no other
        // follows it. The next pass skips what is already measured and goes on from there.
        if (spent.elapsed() >= kMeasureBudgetMs) {
            more = true;
            break;
        }
        changed |= delegate_.measure(row);
    }
    // One layout for the whole batch, not one for each row.
    if (changed) relayoutKeepingPlace();
    if (more) scheduleMeasure();
}

void TranscriptListView::resizeEvent(QResizeEvent* event) {
    // The delegate must know the new width before the base class and the layout ask it for
    // heights.
    delegate_.setRowWidth(viewport()->width());
    QListView::resizeEvent(event);
    relayoutKeepingPlace();
    placeJump();
    scheduleMeasure();
}

void TranscriptListView::placeJump() {
    // Centred, with the widget's bottom edge 10 px above the list's. The circle ends 6 px higher
    // within the widget, so it appears 16 px up.
    jump_->move((width() - jump_->width()) / 2, height() - jump_->height() - 14 + 4);
    jump_->raise();
}

void TranscriptListView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    // Scrolling brings rows into reach that may still carry an estimate.
    scheduleMeasure();
}

void TranscriptListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    // Read before the base class takes in the rows, since a longer range would make a list at its
    // end look scrolled away.
    const bool atEnd = isAtEnd();
    QListView::rowsInserted(parent, start, end);
    // A few new rows (a new line) are measured now, so that one layout places them.
    if (end - start < kMeasureReach)
        for (int row = start; row <= end; ++row) delegate_.measure(row);
    if (atEnd) {
        doItemsLayout();
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
    scheduleMeasure();
}

void TranscriptListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                     const QList<int>& roles) {
    const bool atEnd = isAtEnd();  // before anything lays the rows out again
    const int first = topLeft.row();
    const int last = bottomRight.row();
    // Qt's list lays out every row again on any change of data. When the rows
    // from the first changed one on keep their heights (new words of a live
    // line on the lines it had), only the changed rows are painted again.
    if (last - first < kMeasureReach) {
        // Measured before the comparison, because keepsHeightsFrom sets the delegate's heights
        // against those laid out.
        for (int row = first; row <= last; ++row) delegate_.measure(row);
        if (keepsHeightsFrom(first)) {
            QAbstractItemView::dataChanged(topLeft, bottomRight, roles);  // past QListView's, which posts the layout
            // Nothing moved, so no row came near the viewport to be measured.
            if (atEnd) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
            return;
        }
    }
    // A grown row (measured above when few rows changed): Qt's list posts a
    // layout of every row. It runs now, so that the end it moves to is known
    // and the list stays there.
    QListView::dataChanged(topLeft, bottomRight, roles);
    executeDelayedItemsLayout();
    if (atEnd) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    scheduleMeasure();
}

bool TranscriptListView::keepsHeightsFrom(int first) const {
    const int rows = model_.rowCount();
    // False only means that a full layout follows. Giving up beyond 30 rows keeps this check
    // short, so a change far from the end takes the layout path.
    if (first < 0 || rows - first > kMeasureReach) return false;
    // A row's rectangle takes its height from the delegate as asked, its top
    // from the last layout: the height laid out is where the next row starts.
    int top = visualRect(model_.index(first)).top();
    for (int row = first; row < rows; ++row) {
        // The last row has no next one, so its lower edge is the end of the contents in viewport
        // coordinates: 900 px of contents scrolled by 600 end at 300.
        const int next =
            row + 1 < rows ? visualRect(model_.index(row + 1)).top() : contentsSize().height() - verticalOffset();
        if (next - top != delegate_.height(row)) return false;
        top = next;
    }
    return true;
}

int TranscriptListView::badgeRowAt(const QPoint& pos) const {
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || !model_.lineAt(index.row())) return -1;
    // The badge's rectangle is relative to its row, while pos is in viewport coordinates.
    const QRectF badge = delegate_.geometry(index.row()).badge.translated(visualRect(index).topLeft());
    return !badge.isEmpty() && badge.contains(pos) ? index.row() : -1;
}

void TranscriptListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        if (const int row = badgeRowAt(event->position().toPoint()); row >= 0) {
            event->accept();
            if (onBadgeClicked) onBadgeClicked(row);
            return;
        }
    QListView::mousePressEvent(event);
}

bool TranscriptListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int row = badgeRowAt(help->pos());
        if (row >= 0) {
            // The dereferences rely on a non-empty badge meaning that the line has a segment with
            // a speakerId.
            const sessions::Session::Segment* s = model_.lineAt(row)->segment();
            QToolTip::showText(help->globalPos(), badgeTooltip(delegate_.attributionFor(*s->speakerId)), viewport());
        } else {
            QToolTip::hideText();
        }
        // Handled with or without a badge, so the base class shows no tooltip of its own.
        return true;
    }
    return QListView::viewportEvent(event);
}

std::unique_ptr<QMenu> TranscriptListView::menuForRow(int row) {
    const TranscriptLineModel::Line* line = model_.lineAt(row);
    if (!line) return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    // Copied for the action, because the model may replace its lines while the menu is open and
    // leave the line pointer dangling.
    const QString text = line->text();
    menu->addAction(QStringLiteral("Copy"), this, [text] { QGuiApplication::clipboard()->setText(text); });
    if (model_.hasBadge(*line))
        menu->addAction(QStringLiteral("Rename speaker\u2026"), this, [this, row] {
            if (onRenameRequested) onRenameRequested(row);
        });
    return menu;
}

void TranscriptListView::contextMenuEvent(QContextMenuEvent* event) {
    // A menu opened from the keyboard has no useful pointer position, so it takes the current row
    // and opens at that row's centre.
    const QModelIndex index = event->reason() == QContextMenuEvent::Keyboard ? currentIndex() : indexAt(event->pos());
    if (!index.isValid()) return;
    if (std::unique_ptr<QMenu> menu = menuForRow(index.row())) {
        const QPoint at = event->reason() == QContextMenuEvent::Keyboard
                              ? viewport()->mapToGlobal(visualRect(index).center())
                              : event->globalPos();
        // exec returns once the menu has closed, and only then does the unique_ptr delete it.
        menu->exec(at);
    }
}

}  // namespace ui::sessiondetail

#include "moc_TranscriptListView.cpp"  // meta-object code, compiled with this file
