/*
 * Replaces a scroll area's own bars with one thin vertical bar drawn over the right edge of its
 * viewport. The hidden bar keeps the true state: its range, steps and value are copied into the
 * overlay, and a value changed on the overlay is written back to it. Scrolling or pointer entry
 * fades the overlay in and restarts a pause, and the end of that pause fades it out again.
 */
#include "ui/common/OverlayScrollers.h"

#include "ui/common/Look.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QPauseAnimation>
#include <QScrollBar>
#include <QVariantAnimation>

namespace ui::common {

namespace {

constexpr int kOverlayBarWidth = 10;
constexpr int kOverlayKnobWidth = 6;
constexpr int kOverlayKnobHoverWidth = 8;
constexpr int kOverlayHideAfterMs = 900;
constexpr int kOverlayFadeMs = 250;

// Mirrors the area's hidden vertical bar and floats over the right edge of its view.
class OverlayBar final : public QScrollBar {
public:
    OverlayBar(QAbstractScrollArea* area)
        : QScrollBar(Qt::Vertical, area),
          area_(area),
          source_(area->verticalScrollBar()),
          hold_(new QPauseAnimation(kOverlayHideAfterMs, this)),
          fade_(new QVariantAnimation(this)) {
        setObjectName(QStringLiteral("overlayScrollBar"));
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::ArrowCursor);
        fade_->setDuration(kOverlayFadeMs);
        connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            opacity_ = v.toReal();
            update();
        });
        // The hold runs on the animations' clock, as the fades do: a picture
        // taken once every animation has ended sees the bar at rest.
        connect(hold_, &QAbstractAnimation::finished, this, [this] {
            // While the pointer is on the bar or the knob is held, it stays visible; leaveEvent
            // starts a new hold, which gets to fade it later.
            if (!underMouse() && !isSliderDown()) fadeTo(0);
        });
        connect(source_, &QScrollBar::rangeChanged, this, &OverlayBar::syncFromSource);
        connect(source_, &QScrollBar::valueChanged, this, [this](int value) {
            if (value != this->value()) setValue(value);
            wake();
        });
        // Writing back closes a loop between the two bars, which ends at once because setValue
        // emits nothing for an unchanged value.
        connect(this, &QScrollBar::valueChanged, source_, &QScrollBar::setValue);
        area->viewport()->installEventFilter(this);
        area->installEventFilter(this);
        // The signals above report later changes only, so the present state is copied here.
        syncFromSource();
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) place();
        return false;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (opacity_ <= 0 || maximum() <= minimum()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(opacity_);
        const qreal span = height();
        const qreal total = qreal(maximum() - minimum() + pageStep());
        // With a height of 400, a range of 0 to 1600 and a page of 400, the knob is 400 * 400 /
        // 2000 = 80 high and travels 320; value 800 puts it at 160. The floor of 24 keeps it large
        // enough to grab in long content.
        const qreal knobHeight = std::max(24.0, span * pageStep() / total);
        const qreal travel = span - knobHeight;
        const qreal top = maximum() > minimum() ? travel * (value() - minimum()) / (maximum() - minimum()) : 0;
        const qreal w = underMouse() || isSliderDown() ? kOverlayKnobHoverWidth : kOverlayKnobWidth;
        const QRectF knob(width() - w - 2, top + 2, w, knobHeight - 4);
        p.setPen(Qt::NoPen);
        p.setBrush(color(palette::mutedText, 0.55));
        p.drawRoundedRect(knob, w / 2, w / 2);
    }
    void enterEvent(QEnterEvent* event) override {
        wake();
        QScrollBar::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        hold();
        QScrollBar::leaveEvent(event);
    }

private:
    void syncFromSource() {
        setRange(source_->minimum(), source_->maximum());
        setPageStep(source_->pageStep());
        setSingleStep(source_->singleStep());
        setValue(source_->value());
        setVisible(source_->maximum() > source_->minimum());
        place();
    }
    void place() {
        const QRect view = area_->viewport()->geometry();
        // QRect::right() is the last column inside, hence the + 1: a view 300 wide at 0 puts the
        // bar at 290.
        setGeometry(view.right() + 1 - kOverlayBarWidth, view.top(), kOverlayBarWidth, view.height());
        raise();
    }
    void wake() {
        fadeTo(1);
        hold();
    }
    void hold() {
        hold_->stop();
        hold_->start();
    }
    void fadeTo(qreal target) {
        // A fade already on its way to the target runs on; restarting it with each scroll step
        // would keep it from finishing.
        if (fade_->endValue().isValid() && fade_->endValue().toReal() == target &&
            fade_->state() == QAbstractAnimation::Running)
            return;
        fade_->stop();
        // Starting at the current opacity lets a fade turn round midway without a jump.
        fade_->setStartValue(opacity_);
        fade_->setEndValue(target);
        fade_->start();
    }

    QAbstractScrollArea* area_;
    QScrollBar* source_;
    QPauseAnimation* hold_;  // the wait before the fade-out
    QVariantAnimation* fade_;
    qreal opacity_ = 0;
};

}  // namespace

void useOverlayScrollers(QAbstractScrollArea* area) {
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area becomes the bar's parent and deletes it.
    new OverlayBar(area);
}

}  // namespace ui::common
