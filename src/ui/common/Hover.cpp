/*
 * Turns a widget's enter and leave events into a progress between 0 and 1, which blend() uses to
 * mix two colours. The animation writes progress_ and asks for a repaint at each step; the
 * widget's own painting is expected to call blend().
 */
#include "ui/common/Hover.h"

#include "ui/common/Motion.h"

#include <QEvent>
#include <QVariantAnimation>
#include <QWidget>

namespace ui::common {

HoverFade::HoverFade(QWidget* widget) : QObject(widget), widget_(widget), fade_(new QVariantAnimation(this)) {
    widget->setAttribute(Qt::WA_Hover);
    widget->installEventFilter(this);
    fade_->setDuration(kHoverFadeMs);
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toReal();
        widget_->update();
    });
}

QColor HoverFade::blend(const QColor& base, const QColor& fill, bool enabled) const {
    if (!enabled || progress_ <= 0) return base;
    if (progress_ >= 1) return fill;
    // Alpha is mixed like the other channels: halfway from alpha 0 to 0.2 gives 0.1.
    const auto mix = [this](float a, float b) { return a + (b - a) * float(progress_); };
    QColor out;
    out.setRgbF(mix(base.redF(), fill.redF()), mix(base.greenF(), fill.greenF()), mix(base.blueF(), fill.blueF()),
                mix(base.alphaF(), fill.alphaF()));
    return out;
}

void HoverFade::setHoveringNow(bool hovering) {
    // Stopped first, or a running fade would overwrite the progress set here.
    fade_->stop();
    hovering_ = hovering;
    progress_ = hovering ? 1 : 0;
    widget_->update();
}

bool HoverFade::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_) {
        if (event->type() == QEvent::Enter) follow(true);
        if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) follow(false);
    }
    return false;
}

void HoverFade::follow(bool hovering) {
    // A Hide after a Leave changes nothing and must not restart the fade.
    if (hovering == hovering_) return;
    hovering_ = hovering;
    fade_->stop();
    // Starting from the present progress keeps a fade reversed midway, say at 0.4, from jumping.
    fade_->setStartValue(progress_);
    fade_->setEndValue(hovering ? 1.0 : 0.0);
    fade_->start();
}

}  // namespace ui::common

#include "moc_Hover.cpp"  // meta-object code, compiled with this file
