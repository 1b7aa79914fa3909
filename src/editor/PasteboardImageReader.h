#pragma once
// The picture on the clipboard or in a drop, for a host that takes pasted
// images: the first copied image file (by its name, never opened), or the
// image itself as PNG. Decoding is bounded: a picture whose header gives
// more than `maxPixels`, or that needs more than `allocationLimitMiB` to
// decode, is no picture. Main thread only; nothing is reported.
#include <QByteArray>
#include <QUrl>

#include <optional>

class QMimeData;

namespace editor {

class PasteboardImageReader {
public:
    PasteboardImageReader() = delete;

    static constexpr qint64 maxPixels = 50'000'000;
    static constexpr int allocationLimitMiB = 128;

    // A copied image file, or image data of a known picture type. Decodes
    // nothing.
    static bool canPasteImage(const QMimeData& data);
    // The first local file whose name's type is an image.
    static std::optional<QUrl> imageFileURL(const QMimeData& data);
    // In order: PNG bytes unchanged, TIFF as PNG, Qt's own image, any other
    // image type Qt decodes as PNG.
    static std::optional<QByteArray> imageData(const QMimeData& data);
    // `encoded` decoded within the bounds and written as PNG.
    static std::optional<QByteArray> pngData(const QByteArray& encoded);
    // Whether `encoded`'s header gives a size within the bounds.
    static bool sizeWithinBounds(const QByteArray& encoded);
};

}  // namespace editor
