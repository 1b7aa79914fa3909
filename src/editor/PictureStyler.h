#pragma once
// Pictures in place of their source: a standalone image link «![alt](url)»
// or image embed «![[name|id|width]]» whose picture the host's provider
// supplies collapses to one character carrying the picture while the caret
// is elsewhere; with the caret inside, the source stays and the picture is
// drawn below its line. The editor never reads a file or a URL itself: the
// provider answers on the main thread without blocking.
#include "editor/EditorImage.h"
#include "editor/LivePreviewStyler.h"
#include "editor/StyledRun.h"
#include "markdown/ImageEmbedReference.h"

#include <QHash>
#include <QImage>

#include <list>

namespace editor {

// The provider's embed pictures by identifier or name, for one provider
// fingerprint: at most 64 pictures or 256 MiB of pixels, the least recently
// used out. A dropped or missing picture is asked for again.
class EmbeddedImageCache {
public:
    static constexpr qsizetype countLimit = 64;
    static constexpr qint64 byteLimit = 256LL * 1024 * 1024;

    static EmbeddedImageCache& shared();

    QImage image(const markdown::ImageEmbedReference& reference, const markdown::MarkdownEditorServices& services);
    qsizetype count() const { return qsizetype(order_.size()); }
    qint64 bytes() const { return bytes_; }
    void clear();

private:
    struct Entry {
        QString key;
        QImage image;
    };
    std::list<Entry> order_;  // most recently used first
    QHash<QString, std::list<Entry>::iterator> byKey_;
    std::optional<std::size_t> lastFingerprint_;
    const void* lastProvider_ = nullptr;
    qint64 bytes_ = 0;
};

class PictureStyler {
public:
    PictureStyler() = delete;

    static StyledRuns styleImageLinks(const StylingContext& ctx);
    static StyledRuns styleImageEmbeds(const StylingContext& ctx);

    // The widest a picture is shown: the text column, unless it is unknown,
    // 0 or less, or at least `unreasonableMaxWidth`; then `fallbackMaxWidth`.
    static double maximumWidth(const StylingContext& ctx);
};

}  // namespace editor
