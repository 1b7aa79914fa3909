#pragma once
// The colours and type every view draws with: palette tokens resolved against
// the application's appearance, and the system font at a size in logical
// pixels (views that honour the text zoom multiply their sizes by it).
#include "core/Theme.h"

#include <QColor>
#include <QFont>

namespace ui::common {

namespace palette = core::theme::palette;

// The token in the application's current appearance.
inline QColor color(const core::theme::DynamicColor& token) { return token.resolve(); }
QColor color(const core::theme::DynamicColor& token, qreal opacity);

// The system font at `pixelSize` logical pixels.
QFont uiFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);

// Outside text (note and calendar titles, application names) in an action's
// text: "&" doubled, so it shows as itself and makes no mnemonic.
QString actionText(const QString& plain);

}  // namespace ui::common
