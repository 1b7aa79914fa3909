#pragma once
// An I-beam pointer in a span's own colours: the body in the span's ink, the
// outline in its background, for text on a coloured block. X11 gives no
// access to the system cursor's image, so the shape is drawn here. Built once
// per colour pair and screen density, kept for the process. Main thread only.
#include <QColor>
#include <QCursor>

namespace editor {

class InvertedIBeamCursor {
public:
    InvertedIBeamCursor() = delete;

    // Logical size of the shape; the hot spot is its centre.
    static constexpr int width = 9;
    static constexpr int height = 18;

    // `scale` is the screen's device pixel ratio (2 for a high-density screen).
    static QCursor cursor(const QColor& ink, const QColor& halo, qreal scale = 0);
    // The shape itself, at `scale` device pixels per logical pixel.
    static QPixmap pixmap(const QColor& ink, const QColor& halo, qreal scale);
};

}  // namespace editor
