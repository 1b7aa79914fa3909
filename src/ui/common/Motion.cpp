/*
 * Computes the panels' spring in closed form and wraps it as a Qt easing curve, mapping progress 0
 * to 1 onto 450 ms.
 */
#include "ui/common/Motion.h"

#include <cmath>
#include <numbers>

namespace ui::common {

namespace {

constexpr qreal kSpringResponseSeconds = 0.28;
constexpr qreal kSpringDamping = 0.8;

qreal panelSpringProgress(qreal progress) {
    if (progress >= 1) return 1;
    // Scaled so the curve ends exactly at 1.
    const qreal end = panelSpringAt(kPanelSpringMs / 1000.0);
    return panelSpringAt(progress * kPanelSpringMs / 1000.0) / end;
}

}  // namespace

qreal panelSpringAt(qreal seconds) {
    const qreal omega = 2 * std::numbers::pi / kSpringResponseSeconds;
    const qreal zeta = kSpringDamping;
    const qreal damped = omega * std::sqrt(1 - zeta * zeta);
    const qreal decay = std::exp(-zeta * omega * seconds);
    // Holds only for damping below 1. The peak is about 1.015, near 0.23 s.
    return 1 - decay * (std::cos(damped * seconds) + zeta * omega / damped * std::sin(damped * seconds));
}

QEasingCurve panelSpring() {
    QEasingCurve curve;
    curve.setCustomType(&panelSpringProgress);
    return curve;
}

}  // namespace ui::common
