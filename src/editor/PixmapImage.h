#pragma once
// A raster picture in the text: a provider's picture or a rendered formula.
#include "editor/EditorImage.h"

#include <QImage>

namespace editor {

class PixmapImage final : public EditorImage {
public:
    // `size` is the natural size in pixels of the text; the image may hold
    // more pixels (a formula rendered for a dense screen).
    explicit PixmapImage(QImage image, QSizeF size = {})
        : image_(std::move(image)),
          size_(size.isEmpty() ? QSizeF(image_.deviceIndependentSize()) : size) {}

    QSizeF size() const override { return size_; }
    void paint(QPainter& painter, const QRectF& target) const override {
        const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, image_);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    }
    const QImage& image() const { return image_; }

private:
    QImage image_;
    QSizeF size_;
};

}  // namespace editor
