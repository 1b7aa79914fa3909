/*
 * Keeps two process-wide stores, each behind its own mutex: parsed tables by their source, and
 * rendered images by a text key. The parse store drops its oldest entry once over its limit, while
 * the image store evicts by cost and recent use. An image key is built in steps, `themeKey`
 * feeding `imageKey`, whose result goes to `cachedImage` and `storeImage`. The hashes are salted
 * with a random seed, so they can be compared only within one process.
 */
#include "editor/TableCaches.h"

#include <QCache>
#include <QHash>
#include <QHashSeed>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <cmath>
#include <deque>
#include <typeinfo>

namespace editor {

namespace {

// Per process, so identities are never mistaken for stable values.
std::size_t tableHashSeed() {
    static const std::size_t seed = std::size_t(QRandomGenerator::system()->generate64());
    return seed;
}

// `entries` and `order` hold the same sources, each once; both change together under `mutex`.
struct TableMetaStore {
    QMutex mutex;
    QHash<QString, TableMeta> entries;
    std::deque<QString> order;  // oldest first
};

TableMetaStore& tableMetaStore() {
    static TableMetaStore store;
    return store;
}

struct TableImageStore {
    QMutex mutex;
    QCache<QString, EditorImageHandle> cache{TableCaches::imageCostLimit};
};

TableImageStore& tableImageStore() {
    static TableImageStore store;
    return store;
}

}  // namespace

TableMeta TableCaches::tableMeta(const QString& source) {
    TableMetaStore& store = tableMetaStore();
    {
        // The lock ends with this block, so a long parse does not hold up other threads.
        const QMutexLocker lock(&store.mutex);
        const auto it = store.entries.constFind(source);
        if (it != store.entries.cend()) return *it;
    }
    TableMeta meta{markdown::MarkdownStyler::parseTableSource(source),
                   qHashMulti(tableHashSeed(), QStringLiteral("table-overlay-v1"), source)};
    const QMutexLocker lock(&store.mutex);
    // Another thread may have stored the same source during the parse. Listing it twice in `order`
    // would let the first eviction remove an entry that is still listed.
    if (store.entries.contains(source)) return meta;
    store.entries.insert(source, meta);
    store.order.push_back(source);
    // A call adds at most one source, so dropping one is enough: the 8193rd pushes out the first.
    if (qsizetype(store.order.size()) > metaLimit) {
        store.entries.remove(store.order.front());
        store.order.pop_front();
    }
    return meta;
}

bool TableCaches::holdsTableMeta(const QString& source) {
    TableMetaStore& store = tableMetaStore();
    const QMutexLocker lock(&store.mutex);
    return store.entries.contains(source);
}

// Equal sources with occurrences 0 and 1 hash differently, which tells two identical tables in a
// note apart.
std::size_t TableCaches::sourceIdentity(const QString& source, qsizetype occurrence) {
    return qHashMulti(tableHashSeed(), QStringLiteral("table-overlay-v2"), source, occurrence);
}

QString TableCaches::colorKey(const QColor& color) {
    if (!color.isValid()) return QStringLiteral("invalid");
    // Converting first gives one key to the same colour whether it was specified as RGB or HSV.
    const QColor rgb = color.toRgb();
    return QString::asprintf("%.4f,%.4f,%.4f,%.4f", rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF());
}

QString TableCaches::themeKey(const QFont& baseFont, core::theme::Appearance appearance,
                              const markdown::MarkdownEditorTheme& theme, const QColor& codeBackground,
                              const markdown::LatexRenderer& latex) {
    // `pixelSize` is -1 for a font whose size was set in points.
    const double size = baseFont.pixelSize() > 0 ? double(baseFont.pixelSize()) : baseFont.pointSizeF();
    const QStringList parts{baseFont.family(),
                            QString::number(size),
                            appearance == core::theme::Appearance::dark ? QStringLiteral("dark")
                                                                        : QStringLiteral("light"),
                            colorKey(theme.bodyText.resolve(appearance)),
                            colorKey(theme.mutedText.resolve(appearance)),
                            colorKey(theme.highlightColor.resolve(appearance)),
                            colorKey(codeBackground),
                            colorKey(theme.latexLightModeText.resolve(appearance)),
                            colorKey(theme.latexDarkModeText.resolve(appearance)),
                            QString::fromLatin1(typeid(latex).name())};
    return parts.join(u'|');
}

QString TableCaches::imageKey(const QString& themeKey, const QString& extensionFingerprint, double width,
                              const QString& source) {
    // Widths 399.6 and 400.2 both become 400 and share an image. The source is free text with '|'
    // of its own, so it goes last, where no later field has to be told apart from it.
    return themeKey + QStringLiteral("|x") + extensionFingerprint + QStringLiteral("|w") +
           QString::number(qint64(std::round(width))) + u'|' + source;
}

EditorImageHandle TableCaches::cachedImage(const QString& key) {
    TableImageStore& store = tableImageStore();
    const QMutexLocker lock(&store.mutex);
    // The cache owns the object, and an insert on another thread may delete it, so the handle is
    // copied out while the lock is held.
    const EditorImageHandle* found = store.cache.object(key);
    return found ? *found : nullptr;
}

void TableCaches::storeImage(const QString& key, EditorImageHandle image, qint64 cost) {
    TableImageStore& store = tableImageStore();
    // 64 MiB / 2048 is 32,768 bytes, so a layout of 1,000 bytes is charged 32,768.
    const qint64 least = imageCostLimit / imageCountLimit;
    const QMutexLocker lock(&store.mutex);
    // QCache deletes an object at once when its cost exceeds the whole limit. Capping the cost
    // keeps an oversized image, at the price of evicting all others.
    store.cache.insert(key, new EditorImageHandle(std::move(image)), std::min(std::max(cost, least), imageCostLimit));
}

qsizetype TableCaches::cachedImageCount() {
    TableImageStore& store = tableImageStore();
    const QMutexLocker lock(&store.mutex);
    return store.cache.count();
}

double TableCaches::effectiveContainerWidth(double textWidth, double viewWidth, double horizontalInset) {
    // A view 640 wide with an inset of 20 gives 600; one 30 wide would give -10 and falls through
    // to 500.
    if (std::isfinite(textWidth) && textWidth > 0 && textWidth < 100000) return textWidth;
    if (viewWidth >= 0) {
        const double w = viewWidth - 2 * horizontalInset;
        if (std::isfinite(w) && w > 0) return w;
    }
    return 500;
}

}  // namespace editor
