#pragma once
// Our own vector artwork, drawn in one colour (the text colour where it
// stands for the brand): the brand mark, the lockup of mark and name, the
// transcript wave, and one icon per symbol name ("magnifyingglass",
// "doc.text", …). A missing file is logged and never fatal.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace ui::common {

struct Artwork {
    Artwork() = delete;

    // Whether the artwork exists; logs "<name>.svg missing from the resource
    // bundle" in the Artwork area when it does not.
    static bool exists(const QString& name);
    // The artwork at `size` logical pixels in `color`, for a screen of `ratio`
    // device pixels per logical one; a null pixmap when it is missing.
    static QPixmap render(const QString& name, QSizeF size, const QColor& color, qreal ratio = 1.0);
    // Draws it into `rect`, keeping its proportions.
    static void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);
    // The natural size of the artwork's drawing (its view box).
    static QSizeF naturalSize(const QString& name);

    // The brand mark at 18 by 18: the tray icon and the window's icon. When
    // its file is missing, drawn bars stand in ("BrandMark.svg missing —
    // falling back to the waveform symbol", once).
    static QPixmap brandMark(const QColor& color, qreal ratio = 1.0);
    static QIcon brandIcon(const QColor& color);
    // The lockup 16 high, as wide as its proportions make it; when its file is
    // missing, the mark and the name "Quillmere" side by side ("BrandLockup.svg
    // missing — falling back to mark + text wordmark", once).
    static QPixmap brandLockup(const QColor& color, qreal ratio = 1.0);

    // Tests point the loader at another folder (empty: the built-in artwork)
    // and forget what was logged.
    static void setDirectoryForTests(const QString& directory);
};

// Bars of a sound wave in `rect`: what stands in for a missing brand mark.
void paintWaveformBars(QPainter& painter, const QRectF& rect, const QColor& color);

}  // namespace ui::common
