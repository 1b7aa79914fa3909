/*
 * Draws a ring of ticks whose fading tail moves round as an endless animation steps through the
 * phases. The animation runs between the show and hide events only, so a hidden indicator causes
 * no timer work or repaints.
 */
#include "ui/common/BusyIndicator.h"

#include "ui/common/Look.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace ui::common {
namespace {
constexpr int kBusyTicks = 8;
}

BusyIndicator::BusyIndicator(int diameter, QWidget* parent)
    : QWidget(parent),
      diameter_(diameter),
      spin_(new QVariantAnimation(this)) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    spin_->setStartValue(0);
    spin_->setEndValue(kBusyTicks);
    spin_->setDuration(800);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The range 0 to 8 in 800 ms gives each phase 100 ms. The end value 8 is the same position
        // as 0, hence the remainder; the animation ticks more often than the phase changes, and
        // the check below skips those repaints.
        const int phase = value.toInt() % kBusyTicks;
        if (phase == phase_) return;
        phase_ = phase;
        update();
    });
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    spin_->start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    spin_->stop();
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const qreal outer = diameter_ / 2.0;
    const qreal inner = outer * 0.45;
    const qreal width = std::max(1.5, diameter_ / 9.0);
    for (int i = 0; i < kBusyTicks; ++i) {
        // The leading tick is the darkest; the ones behind it fade.
        const int age = (phase_ - i + kBusyTicks) % kBusyTicks;
        QColor c = tickColor_.value_or(color(palette::mutedText));
        // Opacity falls from 1.0 at age 0 to 0.3 at age 7, so the oldest tick stays visible.
        c.setAlphaF(float(1.0 - age * 0.8 / kBusyTicks));
        p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
        // The quarter turn taken off puts tick 0 at the top; with y pointing down, rising angles
        // run clockwise.
        const qreal angle = 2 * M_PI * i / kBusyTicks - M_PI / 2;
        const QPointF dir(std::cos(angle), std::sin(angle));
        // Half the pen's width is held back for the round cap, which would otherwise reach past
        // the widget's edge.
        p.drawLine(centre + dir * inner, centre + dir * (outer - width / 2));
    }
}

}  // namespace ui::common

#include "moc_BusyIndicator.cpp"  // meta-object code, compiled with this file
