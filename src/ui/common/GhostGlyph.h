#pragma once
// The small ghost that marks incognito notes: a dome, straight sides and a hem
// of three scallops, with two oval eyes. It has no colour of its own.
#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace ui::common {

// The outline for `rect`; with `eyes`, the eyes are part of the path.
QPainterPath ghostShape(const QRectF& rect, bool eyes);
QPainterPath ghostEyes(const QRectF& rect);

// Draws the glyph in a `size` by `size` square centred in `rect`: filled (the
// eyes cut out) or outlined (line width the larger of size × 0.09 and 1) with
// solid eyes.
void paintGhost(QPainter& painter, const QRectF& rect, qreal size, bool filled, const QColor& color);
qreal ghostLineWidth(qreal size);

}  // namespace ui::common
