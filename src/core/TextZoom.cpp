/*
 * Keeps the zoom step in the settings and not in the object, so each read clamps the stored value,
 * and a change made elsewhere still reaches levelChanged through the settings' signal.
 */
#include "core/TextZoom.h"

#include "core/SettingKeys.h"

#include <algorithm>
#include <cmath>

namespace core {

TextZoom::TextZoom(Settings& settings, QObject* parent) : QObject(parent), settings_(settings) {
    connect(&settings_, &Settings::changed, this, [this](const QString& key) {
        if (key == setting::textZoomLevel.key) Q_EMIT levelChanged(level());
    });
}

int TextZoom::level() const { return clamped(settings_.get(setting::textZoomLevel)); }

void TextZoom::bump(int step) {
    // Adds to the stored value before clamping: a stored 9 with step -1 gives 8, saved as 6.
    settings_.set(setting::textZoomLevel, clamped(settings_.get(setting::textZoomLevel) + step));
}

void TextZoom::reset() { settings_.set(setting::textZoomLevel, 0); }

int TextZoom::clamped(int level) { return std::clamp(level, kMinimum, kMaximum); }

double TextZoom::factorFor(int level) { return std::pow(kStepFactor, clamped(level)); }

}  // namespace core

#include "moc_TextZoom.cpp"  // meta-object code, compiled with this file
