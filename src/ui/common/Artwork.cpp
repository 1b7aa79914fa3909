/*
 * Turns SVG files into pixmaps of one colour in steps: a parsed renderer is looked up by name,
 * drawn into an image as a bare shape, and the shape is then filled with the colour asked for. The
 * renderers, the lockup's shapes, the source folder and the flags for what was logged share one
 * process-wide cache. The brand mark and the lockup have drawn fallbacks, while other names give a
 * null pixmap or paint nothing. Sizes are in logical pixels and are multiplied by the ratio just
 * before drawing.
 */
#include "ui/common/Artwork.h"

#include "core/Log.h"
#include "ui/common/Look.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <memory>

namespace ui::common {

namespace {

constexpr qreal kBrandMarkSide = 18;
constexpr qreal kLockupHeight = 16;
constexpr qreal kLockupGap = 12;

struct ArtworkCache {
    QString directory;  // empty: the built-in resources
    // A null entry records a file that could not be loaded, so a name is tried on disk once and
    // its result stands until the cache is replaced.
    QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    // The lockup's shape by its size in pixels (width << 32 | height).
    QHash<quint64, QImage> lockupShapes;
    bool brandMarkMissingLogged = false;
    bool lockupMissingLogged = false;
};

// Built on first use and shared by every function here. It has no lock, so calls belong on the GUI
// thread, where QPixmap has to be used anyway.
ArtworkCache& artworkCache() {
    static ArtworkCache cache;
    return cache;
}

QString artworkPath(const QString& name) {
    const ArtworkCache& cache = artworkCache();
    const QString file = name + QStringLiteral(".svg");
    return cache.directory.isEmpty() ? QStringLiteral(":/artwork/") + file : QDir(cache.directory).filePath(file);
}

// The renderer of a readable file; none (and the log line, once per name)
// otherwise. Kept, so a file is parsed once and a view that paints often
// does not fill the log.
std::shared_ptr<QSvgRenderer> artworkRenderer(const QString& name) {
    ArtworkCache& cache = artworkCache();
    if (auto it = cache.renderers.constFind(name); it != cache.renderers.cend()) return *it;
    auto renderer = std::make_shared<QSvgRenderer>();
    if (!QFile::exists(artworkPath(name)) || !renderer->load(artworkPath(name)) || !renderer->isValid()) {
        core::Log::artwork().error(name + QStringLiteral(".svg missing from the resource bundle"));
        // The null goes in as well: the next lookup finds it and returns before the file check and
        // the log line.
        cache.renderers.insert(name, nullptr);
        return nullptr;
    }
    cache.renderers.insert(name, renderer);
    return renderer;
}

// The artwork in black on transparent, `pixels` large; null without a renderer.
QImage shapeOf(const QString& name, QSize pixels) {
    const auto renderer = artworkRenderer(name);
    if (!renderer) return {};
    QImage shape(pixels, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    QPainter p(&shape);
    p.setRenderHint(QPainter::Antialiasing);
    // The view box is stretched to fill the whole image, so keeping the proportions is up to the
    // caller that picks the size.
    renderer->render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
    p.end();
    return shape;
}

// SourceIn keeps the alpha already in the image and takes the colour from the fill, so soft edges
// stay soft. Painting detaches the copy from the shape passed in, which leaves a cached shape
// black and ready for the next colour.
QPixmap tinted(const QImage& shape, const QColor& color, qreal ratio) {
    QImage image = shape;
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
    p.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    // Set last, so that the fill above works in device pixels; from here on a 36 pixel wide pixmap
    // at ratio 2 draws 18 wide.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace

bool Artwork::exists(const QString& name) { return artworkRenderer(name) != nullptr; }

// Empty for missing artwork, which paint() takes as the sign to draw nothing.
QSizeF Artwork::naturalSize(const QString& name) {
    const auto renderer = artworkRenderer(name);
    return renderer ? renderer->viewBoxF().size() : QSizeF();
}

QPixmap Artwork::render(const QString& name, QSizeF size, const QColor& color, qreal ratio) {
    if (size.isEmpty()) return {};
    // 18 by 18 at ratio 1.5 gives 27 by 27 pixels. The lower bound of one pixel keeps a tiny size
    // from rounding to an empty image, which could not be painted on.
    const QImage shape = shapeOf(name, (size * ratio).toSize().expandedTo(QSize(1, 1)));
    return shape.isNull() ? QPixmap() : tinted(shape, color, ratio);
}

void Artwork::paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color) {
    const QSizeF natural = naturalSize(name);
    if (natural.isEmpty()) return;
    // The largest size of the same proportions that fits: a 24 by 12 drawing in a 13 by 13 rect
    // becomes 13 by 6.5, and centring leaves 3.25 free above and below.
    const QSizeF fitted = natural.scaled(rect.size(), Qt::KeepAspectRatio);
    const QRectF target(rect.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    // Rendering at the density of the device painted on keeps the artwork sharp there.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = render(name, fitted, color, ratio);
    if (!pixmap.isNull()) painter.drawPixmap(target.topLeft(), pixmap);
}

void paintWaveformBars(QPainter& painter, const QRectF& rect, const QColor& color) {
    static constexpr qreal kHeights[] = {0.35, 0.7, 1.0, 0.6, 0.3};
    const qreal step = rect.width() / 5;
    const qreal bar = step * 0.55;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (int i = 0; i < 5; ++i) {
        const qreal h = rect.height() * kHeights[i];
        // Each bar takes 55% of its fifth of the width and sits in the middle of it, centred on
        // the rect's middle line. A rect 16 wide and 14 high gives steps of 3.2, bars 1.76 wide,
        // and heights from 4.2 to 14.
        const QRectF r(rect.left() + step * i + (step - bar) / 2, rect.center().y() - h / 2, bar, h);
        painter.drawRoundedRect(r, bar / 2, bar / 2);
    }
    painter.restore();
}

QPixmap Artwork::brandMark(const QColor& color, qreal ratio) {
    const QSizeF side(kBrandMarkSide, kBrandMarkSide);
    if (artworkRenderer(QStringLiteral("BrandMark"))) return render(QStringLiteral("BrandMark"), side, color, ratio);
    ArtworkCache& cache = artworkCache();
    // The flag is separate from the loader's own log line, which goes to another log area; both
    // are written once until the cache is replaced.
    if (!cache.brandMarkMissingLogged) {
        cache.brandMarkMissingLogged = true;
        core::Log::brand().error(QStringLiteral("BrandMark.svg missing — falling back to the waveform symbol"));
    }
    QPixmap pixmap((side * ratio).toSize());
    pixmap.fill(Qt::transparent);
    // Has to precede the painter, so that the bars below can be placed in logical units on the 18
    // by 18 square.
    pixmap.setDevicePixelRatio(ratio);
    QPainter p(&pixmap);
    paintWaveformBars(p, QRectF(QPointF(1, 2), side - QSizeF(2, 4)), color);
    return pixmap;
}

QIcon Artwork::brandIcon(const QColor& color) {
    QIcon icon;
    // One pixmap of 18 pixels and one of 36, so that the icon has a sharp version for screens of
    // either density.
    for (qreal ratio : {1.0, 2.0}) icon.addPixmap(brandMark(color, ratio));
    return icon;
}

QPixmap Artwork::brandLockup(const QColor& color, qreal ratio) {
    const QString name = QStringLiteral("BrandLockup");
    const QSizeF natural = artworkRenderer(name) ? naturalSize(name) : QSizeF();
    ArtworkCache& cache = artworkCache();
    if (natural.height() > 0) {
        // Its word is set in a font, whose glyphs a later draw may take from
        // caches the font system has dropped and made again meanwhile: drawn
        // once per size, the lockup looks the same every time.
        const QSize pixels = (QSizeF(natural.width() / natural.height() * kLockupHeight, kLockupHeight) * ratio)
                                 .toSize()
                                 .expandedTo(QSize(1, 1));
        // The colour is not part of the key: shapes are stored untinted, so a change of colour
        // reuses them. A 120 by 24 view box at ratio 2 scales to 80 by 16 logical and is stored
        // under 160 by 32 pixels.
        const quint64 key = quint64(pixels.width()) << 32 | quint64(pixels.height());
        auto shape = cache.lockupShapes.constFind(key);
        if (shape == cache.lockupShapes.cend()) shape = cache.lockupShapes.insert(key, shapeOf(name, pixels));
        return tinted(*shape, color, ratio);
    }
    if (!cache.lockupMissingLogged) {
        cache.lockupMissingLogged = true;
        core::Log::brand().error(QStringLiteral("BrandLockup.svg missing — falling back to mark + text wordmark"));
    }
    const QFont font = uiFont(16, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const QString word = QStringLiteral("Quillmere");
    // The mark, the gap and the word's advance make the width. The height is the taller of mark
    // and font, so neither is cut off, and the mark is centred in it below.
    const QSizeF size(kBrandMarkSide + kLockupGap + metrics.horizontalAdvance(word),
                      std::max(kBrandMarkSide, metrics.height()));
    QPixmap pixmap((size * ratio).toSize());
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(ratio);
    QPainter p(&pixmap);
    p.drawPixmap(QPointF(0, (size.height() - kBrandMarkSide) / 2), brandMark(color, ratio));
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRectF(kBrandMarkSide + kLockupGap, 0, size.width(), size.height()), Qt::AlignVCenter | Qt::AlignLeft,
               word);
    return pixmap;
}

void Artwork::setDirectoryForTests(const QString& directory) {
    ArtworkCache& cache = artworkCache();
    // Replacing the whole cache drops renderers, shapes and null entries of the former folder
    // along with the log flags. The folder is set afterwards because this assignment clears it
    // too.
    cache = ArtworkCache{};
    cache.directory = directory;
}

}  // namespace ui::common
