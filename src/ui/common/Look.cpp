/*
 * Turns theme tokens, pixel sizes and outside text into values Qt can use.
 */
#include "ui/common/Look.h"

#include <QGuiApplication>

namespace ui::common {

QColor color(const core::theme::DynamicColor& token, qreal opacity) {
    QColor c = token.resolve();
    // Replaces the token's own alpha rather than multiplying it.
    c.setAlphaF(float(opacity));
    return c;
}

QFont uiFont(qreal pixelSize, QFont::Weight weight) {
    QFont f = QGuiApplication::font();
    // Qt needs a pixel size above 0.
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(weight);
    return f;
}

QString actionText(const QString& plain) {
    QString text = plain;
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}

}  // namespace ui::common
