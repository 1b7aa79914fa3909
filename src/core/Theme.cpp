/*
 * Reads the window colour anew on each call, so resolved colours follow a palette change; without
 * a QGuiApplication the answer is light.
 */
#include "core/Theme.h"

#include <QGuiApplication>
#include <QPalette>

namespace core::theme {

Appearance currentAppearance() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return Appearance::light;
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
}

QColor DynamicColor::resolve() const { return resolve(currentAppearance()); }

}  // namespace core::theme
