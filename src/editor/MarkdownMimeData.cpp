/*
 * Answers requests for one copied piece of Markdown in the flavour asked for. The list from
 * formats() also decides what hasFormat() admits, and retrieveData() makes each flavour from the
 * stored Markdown, so a flavour added to the list needs a branch there too.
 */
#include "editor/MarkdownMimeData.h"

#include "editor/PastedText.h"
#include "markdown/MarkdownHTMLRenderer.h"

namespace editor {

namespace {

const QString& copiedPlainType() {
    static const QString type = QStringLiteral("text/plain");
    return type;
}

const QString& copiedHTMLType() {
    static const QString type = QStringLiteral("text/html");
    return type;
}

}  // namespace

MarkdownMimeData::MarkdownMimeData(const QString& markdown, markdown::MarkdownExtensions extensions)
    : markdown_(markdown),
      extensions_(std::move(extensions)) {}

QString MarkdownMimeData::htmlDocument(const QString& markdown, const markdown::MarkdownExtensions& extensions) {
    return QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body>") +
           markdown::MarkdownHTMLRenderer::html(markdown, extensions) + QStringLiteral("</body></html>");
}

bool MarkdownMimeData::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

QStringList MarkdownMimeData::formats() const {
    return {copiedPlainType(), QLatin1String(PastedText::markdownMimeType), copiedHTMLType()};
}

QVariant MarkdownMimeData::retrieveData(const QString& mimeType, QMetaType preferredType) const {
    // Plain text and HTML come as a QString when the caller prefers one and as UTF-8 bytes
    // otherwise; the Markdown flavour is bytes either way.
    const bool wantsString = preferredType.id() == QMetaType::QString;
    if (mimeType == copiedPlainType()) return wantsString ? QVariant(markdown_) : QVariant(markdown_.toUtf8());
    if (mimeType == QLatin1String(PastedText::markdownMimeType)) return markdown_.toUtf8();
    if (mimeType == copiedHTMLType()) {
        // Kept in a mutable member, so a second request reuses the rendering.
        if (!html_) html_ = htmlDocument(markdown_, extensions_);
        return wantsString ? QVariant(*html_) : QVariant(html_->toUtf8());
    }
    return {};
}

}  // namespace editor
