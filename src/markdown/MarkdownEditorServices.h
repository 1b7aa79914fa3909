#pragma once
// What the editor asks of its host: the names of wiki-link targets, the
// pixels of embedded images, the colouring of code and the rendering of
// formulas. Each service has a do-nothing default, so an editor works
// without a host. Services are called on the main thread; one that shares
// state with other threads guards it itself.
#include "markdown/MarkdownEditorBus.h"
#include "markdown/MarkdownEditorTheme.h"
#include "markdown/TextRange.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QTextLayout>

#include <cstddef>
#include <memory>
#include <optional>

namespace markdown {

// A resolver's answer for a typed display name.
struct WikiLinkResolution {
    QString id;
    bool exists = false;

    friend bool operator==(const WikiLinkResolution&, const WikiLinkResolution&) = default;
};

class WikiLinkResolver {
public:
    virtual ~WikiLinkResolver() = default;
    // The link a display name at `range` of the display text stands for.
    virtual std::optional<WikiLinkResolution> resolve(const QString& displayName, TextRange range) const = 0;
    // The current display name of an identifier.
    virtual std::optional<QString> name(const QString& id) const {
        Q_UNUSED(id);
        return std::nullopt;
    }
    // Changes whenever the names may have changed.
    virtual std::size_t fingerprint() const { return 0; }
};

// One image embed: its name, identifier and requested width.
struct EmbeddedImageRequest {
    QString name;
    std::optional<QString> id;
    std::optional<double> requestedWidth;

    friend bool operator==(const EmbeddedImageRequest&, const EmbeddedImageRequest&) = default;
};

class EmbeddedImageProvider {
public:
    virtual ~EmbeddedImageProvider() = default;
    // A null image when there is none.
    virtual QImage image(const EmbeddedImageRequest& request) const = 0;
    // Changes whenever the images may have changed.
    virtual std::size_t fingerprint() const = 0;
};

class SyntaxHighlighter {
public:
    virtual ~SyntaxHighlighter() = default;
    // The formats of `code` relative to its start; nothing means plain code.
    virtual std::optional<QList<QTextLayout::FormatRange>> highlight(const QString& code,
                                                                     const std::optional<QString>& language) const = 0;
    // The code font at `size` logical pixels.
    virtual QFont codeFont(double size) const = 0;
    // Painted behind code blocks.
    virtual QColor backgroundColor() const = 0;
    // Posted on EditorNotificationCenter when the colours change.
    virtual std::optional<QString> appearanceDidChangeNotification() const { return std::nullopt; }
};

struct LatexRenderResult {
    QImage image;
    QSizeF size;
    double baselineOffset = 0;
};

class LatexRenderer {
public:
    virtual ~LatexRenderer() = default;
    // Nothing leaves the source shown as text.
    virtual std::optional<LatexRenderResult> render(const QString& latex, double fontSize,
                                                    const MarkdownEditorTheme& theme) const = 0;
};

class NoOpWikiLinkResolver final : public WikiLinkResolver {
public:
    static std::shared_ptr<const WikiLinkResolver> shared();
    std::optional<WikiLinkResolution> resolve(const QString&, TextRange) const override { return std::nullopt; }
};

class NoOpEmbeddedImageProvider final : public EmbeddedImageProvider {
public:
    static std::shared_ptr<const EmbeddedImageProvider> shared();
    QImage image(const EmbeddedImageRequest&) const override { return {}; }
    std::size_t fingerprint() const override { return 0; }
};

// No colouring; the system's fixed-pitch font; a transparent background.
class PlainTextSyntaxHighlighter final : public SyntaxHighlighter {
public:
    static std::shared_ptr<const SyntaxHighlighter> shared();
    std::optional<QList<QTextLayout::FormatRange>> highlight(const QString&,
                                                             const std::optional<QString>&) const override {
        return std::nullopt;
    }
    QFont codeFont(double size) const override;
    QColor backgroundColor() const override;
};

class NoOpLatexRenderer final : public LatexRenderer {
public:
    static std::shared_ptr<const LatexRenderer> shared();
    std::optional<LatexRenderResult> render(const QString&, double, const MarkdownEditorTheme&) const override {
        return std::nullopt;
    }
};

// The four services and the bus. Services are shared, never changed through
// this value; two bundles are equal when they hold the same service objects.
// A field left out of the braces is the do-nothing service (one of each for
// the process).
struct MarkdownEditorServices {
    std::shared_ptr<const WikiLinkResolver> wikiLinks = NoOpWikiLinkResolver::shared();
    std::shared_ptr<const EmbeddedImageProvider> images = NoOpEmbeddedImageProvider::shared();
    std::shared_ptr<const SyntaxHighlighter> syntaxHighlighter = PlainTextSyntaxHighlighter::shared();
    std::shared_ptr<const LatexRenderer> latex = NoOpLatexRenderer::shared();
    MarkdownEditorBus bus = {};

    // The four do-nothing services and no names; built once.
    static const MarkdownEditorServices& defaultServices();

    friend bool operator==(const MarkdownEditorServices&, const MarkdownEditorServices&) = default;
};

// The resolver and image fingerprints an editor saw last. On each update
// from the host it compares them with the new services': a changed resolver
// asks for a full restyle, a changed image provider also for a new layout.
struct EditorServiceFingerprints {
    std::size_t lastWikiFingerprint = 0;
    std::size_t lastImageFingerprint = 0;

    struct Change {
        bool restyle = false;   // restyle the whole text
        bool relayout = false;  // and lay the whole document out again
    };

    static EditorServiceFingerprints of(const MarkdownEditorServices& services);
    // Compares with `services`, keeps the new values and tells what to redo.
    Change update(const MarkdownEditorServices& services);

    friend bool operator==(const EditorServiceFingerprints&, const EditorServiceFingerprints&) = default;
};

}  // namespace markdown
