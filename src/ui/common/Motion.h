#pragma once
// Shared motion: the spring of the card stack and the panels (0.28 s
// response, damping 0.8), and the 0.12 s ease of hover fills.
#include <QEasingCurve>

namespace ui::common {

inline constexpr int kHoverFadeMs = 120;

// A critically-nearly damped spring as an easing curve over kPanelSpringMs:
// it overshoots slightly and settles at 1.
inline constexpr int kPanelSpringMs = 450;
QEasingCurve panelSpring();
// The spring's position at time `seconds` from 0 (start) towards 1.
qreal panelSpringAt(qreal seconds);

}  // namespace ui::common
