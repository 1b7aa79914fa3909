/*
 * Draws a two-colour I-beam and wraps it in a cursor with its hot spot in the middle. The shape is
 * painted twice on a transparent pixmap, first grown in the halo colour, then at its own size in
 * the ink. Finished cursors are kept in a static table.
 */
#include "editor/InvertedIBeamCursor.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace editor {

namespace {

// The I-beam: a stem with a serif at each end, as rectangles in logical pixels.
void drawIBeamShape(QPainter& painter, const QColor& color, qreal grow) {
    const qreal cx = InvertedIBeamCursor::width / 2.0;
    const qreal h = InvertedIBeamCursor::height;
    // At a width of 9 the stem covers x from 4 to 5 and y from 1 to 17. Grown by 1 it reaches 0 to
    // 18, exactly the pixmap's height.
    const QRectF stem(cx - 0.5 - grow, 1 - grow, 1 + 2 * grow, h - 2 + 2 * grow);
    const QRectF top(cx - 3 - grow, 1 - grow, 6 + 2 * grow, 1 + 2 * grow);
    const QRectF bottom(cx - 3 - grow, h - 2 - grow, 6 + 2 * grow, 1 + 2 * grow);
    painter.fillRect(stem, color);
    painter.fillRect(top, color);
    painter.fillRect(bottom, color);
}

}  // namespace

QPixmap InvertedIBeamCursor::pixmap(const QColor& ink, const QColor& halo, qreal scale) {
    const qreal s = scale > 0 ? scale : 1;
    QPixmap out(QSize(int(std::ceil(width * s)), int(std::ceil(height * s))));
    out.setDevicePixelRatio(s);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    // The halo one pixel wider all round, the body over it.
    drawIBeamShape(painter, halo, 1);
    drawIBeamShape(painter, ink, 0);
    return out;
}

QCursor InvertedIBeamCursor::cursor(const QColor& ink, const QColor& halo, qreal scale) {
    const qreal s = scale > 0 ? scale : (qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
    // Ratios are reduced to two densities, so 1.25 shares the cursor made for 1. The key uses the
    // density, which keeps fractional ratios from adding entries.
    const qreal density = s > 1.5 ? 2 : 1;
    static QHash<QString, QCursor> cache;
    const QString key =
        QStringLiteral("%1|%2|%3").arg(ink.name(QColor::HexArgb), halo.name(QColor::HexArgb)).arg(density);
    if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    const QCursor made(pixmap(ink, halo, density), width / 2, height / 2);
    cache.insert(key, made);
    return made;
}

}  // namespace editor
