/*
 * Shows one shared bubble window for the control under the pointer, driven by an event filter on
 * the whole application. Label, shortcut and edge are stored as dynamic properties on the widget,
 * and the edge property marks a widget as having a tooltip. Enter leads through hoverBegan() and
 * schedule() to present(), at once or after a delay; Leave and Hide lead to hoverEnded(), and
 * clicks, keys, the wheel or deactivation to interrupted(). The pointers to the hovered, shown and
 * suppressed widgets, with the held pointer position, carry the state from one event to the next.
 */
#include "ui/common/Tooltip.h"

#include "core/Clock.h"
#include "ui/common/Look.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>

namespace ui::common {

namespace {

constexpr const char* kTooltipContentProperty = "quillmereTooltipLabel";
constexpr const char* kTooltipShortcutProperty = "quillmereTooltipShortcut";
constexpr const char* kTooltipEdgeProperty = "quillmereTooltipEdge";
constexpr int kBubblePaddingX = 12;
constexpr int kBubblePaddingY = 8;
constexpr int kBubbleSpacing = 6;
constexpr qreal kBubbleRadius = 6;
constexpr qreal kBubbleFontPixels = 12;

TooltipContent tooltipContentOf(const QWidget* widget) {
    TooltipContent content;
    const QVariant label = widget->property(kTooltipContentProperty);
    const QVariant shortcut = widget->property(kTooltipShortcutProperty);
    // An unset property reads as an invalid variant and leaves the optional empty, which keeps "no
    // label" apart from an empty label.
    if (label.isValid()) content.label = label.toString();
    if (shortcut.isValid()) content.shortcut = shortcut.toString();
    return content;
}

TooltipEdge tooltipEdgeOf(const QWidget* widget) {
    // A missing property converts to 0, which is TooltipEdge::bottom.
    return widget->property(kTooltipEdgeProperty).toInt() == int(TooltipEdge::top) ? TooltipEdge::top
                                                                                   : TooltipEdge::bottom;
}

}  // namespace

// The bubble window: drawn by itself, it never takes the pointer or the focus.
class TooltipBubble final : public QWidget {
public:
    TooltipBubble() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("tooltip"));
    }

    void setContent(const TooltipContent& content) {
        content_ = content;
        resize(fittingSize());
        update();
    }
    const TooltipContent& content() const { return content_; }

    QSize fittingSize() const {
        const QFontMetricsF metrics(uiFont(kBubbleFontPixels));
        qreal width = 0;
        if (content_.label) width += metrics.horizontalAdvance(*content_.label);
        if (content_.shortcut) width += metrics.horizontalAdvance(*content_.shortcut);
        if (content_.label && content_.shortcut) width += kBubbleSpacing;
        // A label 40 wide and a shortcut 30 wide give 40 + 30 + 6 = 76, plus 12 on either side:
        // 100. Rounding up keeps the last glyph from being cut.
        return QSize(int(std::ceil(width)) + 2 * kBubblePaddingX,
                     int(std::ceil(metrics.height())) + 2 * kBubblePaddingY);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kBubbleRadius, kBubbleRadius);
        p.fillPath(shape, color(palette::tooltip));
        const QFont font = uiFont(kBubbleFontPixels);
        const QFontMetricsF metrics(font);
        p.setFont(font);
        qreal x = kBubblePaddingX;
        const QRectF line(0, kBubblePaddingY, width(), metrics.height());
        if (content_.label) {
            p.setPen(color(palette::tooltipText));
            p.drawText(QRectF(x, line.top(), width(), line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       *content_.label);
            // Moves the shortcut past the label and the gap, matching the sum in fittingSize();
            // the two must change together.
            x += metrics.horizontalAdvance(*content_.label) + kBubbleSpacing;
        }
        if (content_.shortcut) {
            p.setPen(color(palette::tooltipShortcut));
            p.drawText(QRectF(x, line.top(), width(), line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       *content_.shortcut);
        }
    }

private:
    TooltipContent content_;
};

QString TooltipContent::accessibilityHint() const {
    QStringList parts;
    if (label) parts << *label;
    if (shortcut) parts << *shortcut;
    return parts.join(QLatin1Char(' '));
}

void setTooltip(QWidget* widget, std::optional<QString> label, std::optional<QString> shortcut, TooltipEdge edge) {
    TooltipController::shared().attach(widget, TooltipContent{std::move(label), std::move(shortcut)}, edge);
}

TooltipController::TooltipController() : clock_(&core::Clock::system()) {}

TooltipController& TooltipController::shared() {
    static auto* controller = new TooltipController;  // lives as long as the process
    return *controller;
}

void TooltipController::setClock(core::Clock& clock) {
    // The pending id belongs to the old clock, so it is cancelled before the switch. The hide time
    // goes too, since readings of two clocks cannot be compared.
    cancelPending();
    clock_ = &clock;
    lastHiddenAtMs_.reset();
    heldAt_.reset();
}

QWidget* TooltipController::bubbleWindow() const { return bubble_; }

void TooltipController::attach(QWidget* widget, const TooltipContent& content, TooltipEdge edge) {
    // The edge is set on each attach, while label and shortcut may be absent, so the edge alone
    // can tell a first call from a later one.
    const bool known = widget->property(kTooltipEdgeProperty).isValid();
    const TooltipContent before = known ? tooltipContentOf(widget) : TooltipContent{};
    widget->setProperty(kTooltipContentProperty, content.label ? QVariant(*content.label) : QVariant());
    widget->setProperty(kTooltipShortcutProperty, content.shortcut ? QVariant(*content.shortcut) : QVariant());
    widget->setProperty(kTooltipEdgeProperty, int(edge));
    widget->setAccessibleDescription(content.accessibilityHint());
    if (!known) {
        // Makes Qt send hover events for the widget, so pointer moves without a pressed button
        // reach the filter even when mouse tracking is off.
        widget->setAttribute(Qt::WA_Hover);
        prepareIfNeeded();
    } else if (before != content) {
        contentChanged(widget);
    }
}

bool TooltipController::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter:
        if (auto* w = qobject_cast<QWidget*>(watched); w && w->property(kTooltipEdgeProperty).isValid()) {
            // Must run before hoverBegan(): a pointer that really moved lifts the hold first, so
            // the new hover can schedule. An Enter at the very point of the last interruption
            // leaves the hold in place.
            pointerAt(static_cast<QEnterEvent*>(event)->globalPosition().toPoint());
            hoverBegan(w);
        }
        break;
    case QEvent::MouseMove:
    case QEvent::HoverMove:
        // Moves matter only while a hold waits to be lifted.
        if (heldAt_) pointerAt(static_cast<QSinglePointEvent*>(event)->globalPosition().toPoint());
        break;
    case QEvent::Leave:
    case QEvent::Hide:
        // A control that is hidden under the pointer counts as left, so its bubble does not
        // outlive it on screen.
        if (auto* w = qobject_cast<QWidget*>(watched); w && w->property(kTooltipEdgeProperty).isValid()) hoverEnded(w);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: interrupted(static_cast<QMouseEvent*>(event)->globalPosition().toPoint()); break;
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::ApplicationDeactivate: interrupted(QCursor::pos()); break;
    default: break;
    }
    // The filter only watches; returning false lets the event go on to its receiver.
    return false;
}

void TooltipController::pointerAt(const QPoint& pointer) {
    if (!heldAt_ || *heldAt_ == pointer) return;
    heldAt_.reset();
    // It moved over a control that slid under it: that one is pointed at now.
    if (hovered_ && suppressed_ != hovered_ && !pending_ && !showing_) schedule();
}

void TooltipController::prepareIfNeeded() {
    if (prepared_) return;
    prepared_ = true;
    bubble_ = new TooltipBubble;
    // Laid out once now, so the first real bubble does not wait for the fonts.
    bubble_->setContent(TooltipContent{QStringLiteral("Search"), QStringLiteral("Ctrl+F")});
    qApp->installEventFilter(this);
}

void TooltipController::hoverBegan(QWidget* widget) {
    prepareIfNeeded();
    hovered_ = widget;
    hoveredContent_ = tooltipContentOf(widget);
    hoveredEdge_ = tooltipEdgeOf(widget);
    // The hover is recorded before this return, so pointerAt() can still schedule the control once
    // the pointer moves.
    if (suppressed_ == widget || heldAt_) return;
    schedule();
}

void TooltipController::hoverEnded(QWidget* widget) {
    // Leaving the control ends its suppression, so the next entry may show the bubble again.
    if (suppressed_ == widget) suppressed_.clear();
    if (hovered_ != widget) return;
    hovered_.clear();
    cancelPending();
    if (shownFor_ != widget) return;
    hide();
    // hide() clears shownFor_ but leaves showing_ alone, so showing_ still tells here that a
    // bubble was up; it is reset only after the time is noted.
    if (showing_) lastHiddenAtMs_ = clock_->monotonicMs();
    showing_ = false;
}

void TooltipController::contentChanged(QWidget* widget) {
    if (hovered_ != widget) return;
    hoveredContent_ = tooltipContentOf(widget);
    // Presenting again resizes and moves the bubble to suit the new text; a bubble still waiting
    // picks the text up from hoveredContent_.
    if (shownFor_ == widget) present();
}

void TooltipController::schedule() {
    cancelPending();
    // After a bubble went away at 1000 ms, a control entered at 1300 gets its own at once; one
    // entered at 1400 is no longer under the 400 ms limit and waits the normal delay.
    if (showing_ || (lastHiddenAtMs_ && clock_->monotonicMs() - *lastHiddenAtMs_ < kQuickFollowMs)) {
        present();
        return;
    }
    pending_ = clock_->schedule(kShowDelayMs, this, [this] {
        // The id is spent once the callback runs, so it is dropped and not cancelled later.
        pending_.reset();
        present();
    });
}

void TooltipController::cancelPending() {
    if (pending_) clock_->cancel(*pending_);
    pending_.reset();
}

// For a control at (100, 100) sized 40 x 20 and a bubble of 100 x 31, belowY is 124, aboveY is 65
// and the centred x is 70.
QRect TooltipController::placement(const QRect& anchor, const QSize& size, const QRect& screen, TooltipEdge edge) {
    const int w = size.width(), h = size.height();
    const int belowY = anchor.bottom() + 1 + kGap;
    const bool fitsBelow = belowY + h <= screen.bottom() + 1 - kScreenMargin;
    const int aboveY = anchor.top() - kGap - h;
    const bool fitsAbove = aboveY >= screen.top() + kScreenMargin;
    int y = 0;
    // The bubble changes sides only if the preferred side is too small and the other has room; if
    // neither fits, it keeps the preferred side.
    if (edge == TooltipEdge::bottom)
        y = (!fitsBelow && fitsAbove) ? aboveY : belowY;
    else
        y = (!fitsAbove && fitsBelow) ? belowY : aboveY;
    const int left = screen.left() + kScreenMargin;
    const int centred = anchor.left() + (anchor.width() - w) / 2;
    // On a screen 1920 wide a bubble of 100 stops at x 1816. If it is wider than the screen, the
    // inner max raises the right limit to the left margin, so its start stays visible.
    const int x = std::min(std::max(left, screen.right() + 1 - kScreenMargin - w), std::max(left, centred));
    return QRect(x, y, w, h);
}

void TooltipController::present() {
    pending_.reset();
    QWidget* widget = hovered_.data();
    // The control may have been deleted or hidden during the delay; a deleted one reads as null
    // through the QPointer.
    if (!widget || !widget->isVisible() || !widget->window()->isVisible()) return;
    QScreen* screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    if (!screen || !bubble_) return;
    bubble_->setContent(hoveredContent_);
    const QRect anchor(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    bubble_->setGeometry(placement(anchor, bubble_->fittingSize(), screen->availableGeometry(), hoveredEdge_));
    bubble_->show();
    shownFor_ = widget;
    showing_ = true;
}

// Leaves showing_ to the callers, since hoverEnded() still needs it afterwards.
void TooltipController::hide() {
    cancelPending();
    if (shownFor_ || (bubble_ && bubble_->isVisible())) {
        if (bubble_) bubble_->hide();
        shownFor_.clear();
    }
}

void TooltipController::interrupted(const QPoint& pointer) {
    if (!prepared_) return;
    heldAt_ = pointer;
    // With no control hovered this becomes null, and then only the held position blocks a bubble.
    suppressed_ = hovered_;
    cancelPending();
    hide();
    showing_ = false;
    // Without a hide time the next control waits the full delay instead of following quickly.
    lastHiddenAtMs_.reset();
}

}  // namespace ui::common

#include "moc_Tooltip.cpp"  // meta-object code, compiled with this file
