/*
 * Provides the shared do-nothing services, the plain code font and background, and the check that
 * tells an editor what to redo after its services change. That check keeps the last seen
 * fingerprints as its state and compares them with the new ones on each update.
 */
#include "markdown/MarkdownEditorServices.h"

#include <QFontDatabase>
#include <QPalette>

#include <cmath>

namespace markdown {

// Handing out one object matters for equality: bundles compare their pointers, so a fresh resolver
// per call would make two default bundles differ.
std::shared_ptr<const WikiLinkResolver> NoOpWikiLinkResolver::shared() {
    static const auto resolver = std::make_shared<const NoOpWikiLinkResolver>();
    return resolver;
}

std::shared_ptr<const EmbeddedImageProvider> NoOpEmbeddedImageProvider::shared() {
    static const auto provider = std::make_shared<const NoOpEmbeddedImageProvider>();
    return provider;
}

std::shared_ptr<const SyntaxHighlighter> PlainTextSyntaxHighlighter::shared() {
    static const auto highlighter = std::make_shared<const PlainTextSyntaxHighlighter>();
    return highlighter;
}

std::shared_ptr<const LatexRenderer> NoOpLatexRenderer::shared() {
    static const auto renderer = std::make_shared<const NoOpLatexRenderer>();
    return renderer;
}

QFont PlainTextSyntaxHighlighter::codeFont(double size) const {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Qt needs a pixel size above zero, so 11.9 becomes 12 and 0.3, which rounds to 0, becomes 1.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(QFont::Normal);
    return font;
}

QColor PlainTextSyntaxHighlighter::backgroundColor() const {
    QColor clear = QPalette().color(QPalette::Base);
    clear.setAlpha(0);
    return clear;
}

const MarkdownEditorServices& MarkdownEditorServices::defaultServices() {
    static const MarkdownEditorServices services;
    return services;
}

// Calls through both pointers, so neither may be null; the values follow the field order, links
// before images.
EditorServiceFingerprints EditorServiceFingerprints::of(const MarkdownEditorServices& services) {
    return {services.wikiLinks->fingerprint(), services.images->fingerprint()};
}

EditorServiceFingerprints::Change EditorServiceFingerprints::update(const MarkdownEditorServices& services) {
    const EditorServiceFingerprints now = of(services);
    Change change;
    // Both comparisons must precede the assignment to *this, or nothing would ever differ. If only
    // the link fingerprint goes from 0 to 5, restyle alone is set; a new image fingerprint sets
    // both.
    change.relayout = now.lastImageFingerprint != lastImageFingerprint;
    change.restyle = change.relayout || now.lastWikiFingerprint != lastWikiFingerprint;
    *this = now;
    return change;
}

}  // namespace markdown
