#pragma once
// A copied selection on the clipboard: its Markdown as plain text and as
// "text/markdown" (the flavour the editor's own paste reads first), and an
// HTML document of it for other programs. The Markdown is taken at copy
// time; the HTML is rendered the first time a reader asks for it, since Qt
// also offers every selection change to the X11 primary selection.
#include "markdown/MarkdownExtension.h"

#include <QMimeData>

#include <optional>

namespace editor {

class MarkdownMimeData : public QMimeData {
public:
    MarkdownMimeData(const QString& markdown, markdown::MarkdownExtensions extensions);

    // "<html><head><meta charset="utf-8"></head><body>", the rendered
    // Markdown (task boxes as disabled checkbox inputs), "</body></html>".
    static QString htmlDocument(const QString& markdown, const markdown::MarkdownExtensions& extensions);

    bool hasFormat(const QString& mimeType) const override;
    QStringList formats() const override;
    const QString& markdown() const { return markdown_; }
    // Whether the HTML has been rendered yet.
    bool htmlRendered() const { return html_.has_value(); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType preferredType) const override;

private:
    QString markdown_;
    markdown::MarkdownExtensions extensions_;
    mutable std::optional<QString> html_;
};

}  // namespace editor
