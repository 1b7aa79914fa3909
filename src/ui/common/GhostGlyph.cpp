/*
 * Builds the ghost from points given as fractions of a rectangle, so one set of numbers serves
 * every size. paintGhost() centres a square in the caller's rectangle and fills or strokes the
 * paths made for it.
 */
#include "ui/common/GhostGlyph.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace ui::common {

namespace {

QPointF ghostPoint(const QRectF& r, qreal fx, qreal fy) {
    return {r.left() + r.width() * fx, r.top() + r.height() * fy};
}

}  // namespace

QPainterPath ghostShape(const QRectF& r, bool eyes) {
    QPainterPath path;
    path.moveTo(ghostPoint(r, 0.14, 0.86));
    path.lineTo(ghostPoint(r, 0.14, 0.46));
    // Two quarter arcs of radius 0.36 round (0.5, 0.46); the control points lie about 0.552 of the
    // radius along each tangent, where a cubic comes closest to a circle.
    path.cubicTo(ghostPoint(r, 0.14, 0.261172), ghostPoint(r, 0.301172, 0.1), ghostPoint(r, 0.5, 0.1));
    path.cubicTo(ghostPoint(r, 0.698828, 0.1), ghostPoint(r, 0.86, 0.261172), ghostPoint(r, 0.86, 0.46));
    path.lineTo(ghostPoint(r, 0.86, 0.86));
    // A quadratic curve reaches only halfway to its control point: the hem dips to 0.93, not 1.0.
    path.quadTo(ghostPoint(r, 0.74, 1.0), ghostPoint(r, 0.62, 0.86));
    path.quadTo(ghostPoint(r, 0.5, 1.0), ghostPoint(r, 0.38, 0.86));
    path.quadTo(ghostPoint(r, 0.26, 1.0), ghostPoint(r, 0.14, 0.86));
    path.closeSubpath();
    if (eyes) path.addPath(ghostEyes(r));
    return path;
}

QPainterPath ghostEyes(const QRectF& r) {
    QPainterPath path;
    const QSizeF eye(r.width() * 0.13, r.height() * 0.17);
    path.addEllipse(QRectF(ghostPoint(r, 0.315, 0.365), eye));
    path.addEllipse(QRectF(ghostPoint(r, 0.555, 0.365), eye));
    return path;
}

// A size of 10 gives 1 rather than 0.9; 16 gives 1.44.
qreal ghostLineWidth(qreal size) { return std::max(size * 0.09, 1.0); }

void paintGhost(QPainter& painter, const QRectF& rect, qreal size, bool filled, const QColor& color) {
    const QRectF box(rect.center() - QPointF(size / 2, size / 2), QSizeF(size, size));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (filled) {
        QPainterPath path = ghostShape(box, true);
        // The eyes lie inside the body, so odd-even filling leaves them as holes.
        path.setFillRule(Qt::OddEvenFill);
        painter.fillPath(path, color);
    } else {
        QPen pen(color, ghostLineWidth(size), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setMiterLimit(10);
        painter.strokePath(ghostShape(box, false), pen);
        painter.fillPath(ghostEyes(box), color);
    }
    painter.restore();
}

}  // namespace ui::common
