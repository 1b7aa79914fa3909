/*
 * Finds a picture in clipboard or drop data and hands it on as the URL of an image file or as PNG
 * bytes. canPasteImage looks only at formats and names, while imageData tries the flavours in a
 * fixed order and moves on when one is empty, too large or undecodable. Other encodings go through
 * pngData: header check, decode, then encodedAsPNG, which counts the pixels again.
 */
#include "editor/PasteboardImageReader.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QMimeDatabase>

namespace editor {

namespace {

const QString& pastedPNGType() {
    static const QString type = QStringLiteral("image/png");
    return type;
}

const QString& pastedTIFFType() {
    static const QString type = QStringLiteral("image/tiff");
    return type;
}

// A type also counts when it merely inherits from an image type, so the ancestors are searched
// after its own name.
bool isImageMimeType(const QMimeType& type) {
    if (!type.isValid()) return false;
    if (type.name().startsWith(QLatin1String("image/"))) return true;
    const QStringList ancestors = type.allAncestors();
    return std::any_of(ancestors.begin(), ancestors.end(),
                       [](const QString& a) { return a.startsWith(QLatin1String("image/")); });
}

// Qt's decoder allocation cap, once for the process.
void applyImageAllocationLimit() {
    static const bool applied = [] {
        QImageReader::setAllocationLimit(PasteboardImageReader::allocationLimitMiB);
        return true;
    }();
    (void)applied;
}

// A failed decode ends here too, since QImageReader::read reports it as a null image.
std::optional<QByteArray> encodedAsPNG(const QImage& image) {
    if (image.isNull() || qint64(image.width()) * image.height() > PasteboardImageReader::maxPixels)
        return std::nullopt;
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image) || out.isEmpty()) return std::nullopt;
    return out;
}

}  // namespace

// A format that cannot tell its size without decoding gives an invalid size and is refused. The
// product is taken in 64 bits because 50000 x 50000 overflows an int; 10000 x 5000 is exactly
// maxPixels and passes.
bool PasteboardImageReader::sizeWithinBounds(const QByteArray& encoded) {
    QByteArray copy = encoded;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    return size.isValid() && !size.isEmpty() && qint64(size.width()) * size.height() <= maxPixels;
}

// Passing the header check is not enough: 8000 x 6000 is 48 million pixels, but at 4 bytes each
// that needs about 183 MiB, more than the allocation limit, so the read gives a null image and the
// result is empty.
std::optional<QByteArray> PasteboardImageReader::pngData(const QByteArray& encoded) {
    if (encoded.isEmpty() || !sizeWithinBounds(encoded)) return std::nullopt;
    applyImageAllocationLimit();
    QByteArray copy = encoded;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return encodedAsPNG(reader.read());
}

// Size and content are not looked at, so a true result does not promise that imageData returns
// something.
bool PasteboardImageReader::canPasteImage(const QMimeData& data) {
    if (imageFileURL(data)) return true;
    if (data.hasImage()) return true;
    const QStringList formats = data.formats();
    return std::any_of(formats.begin(), formats.end(), [](const QString& f) {
        return f.startsWith(QLatin1String("image/")) && QImageReader::supportedMimeTypes().contains(f.toLatin1());
    });
}

std::optional<QUrl> PasteboardImageReader::imageFileURL(const QMimeData& data) {
    if (!data.hasUrls()) return std::nullopt;
    const QMimeDatabase types;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) continue;
        if (isImageMimeType(types.mimeTypeForFile(url.fileName(), QMimeDatabase::MatchExtension))) return url;
    }
    return std::nullopt;
}

std::optional<QByteArray> PasteboardImageReader::imageData(const QMimeData& data) {
    const QStringList formats = data.formats();
    if (formats.contains(pastedPNGType())) {
        // PNG bytes are passed on undecoded; when they are empty or too large, the other flavours
        // still get their turn.
        const QByteArray png = data.data(pastedPNGType());
        if (!png.isEmpty() && sizeWithinBounds(png)) return png;
    }
    if (formats.contains(pastedTIFFType()))
        if (std::optional<QByteArray> png = pngData(data.data(pastedTIFFType()))) return png;
    // An image handed over in this process is already decoded.
    if (formats.contains(QStringLiteral("application/x-qt-image")))
        if (std::optional<QByteArray> png = encodedAsPNG(qvariant_cast<QImage>(data.imageData()))) return png;
    // PNG and TIFF were tried above, so a second attempt would only repeat the refusal.
    for (const QString& format : formats) {
        if (format == pastedPNGType() || format == pastedTIFFType() || !format.startsWith(QLatin1String("image/")))
            continue;
        if (std::optional<QByteArray> png = pngData(data.data(format))) return png;
    }
    return std::nullopt;
}

}  // namespace editor
