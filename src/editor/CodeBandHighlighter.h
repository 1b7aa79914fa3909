#pragma once
// A code highlighter that leaves code uncoloured but gives code blocks a
// visible band: the plain highlighter's background is clear. The band is one
// colour, or a pair for the light and the dark look, resolved when asked (the
// editor restyles the note when the look changes).
#include "markdown/MarkdownEditorServices.h"
#include "markdown/MarkdownEditorTheme.h"

namespace editor {

class CodeBandHighlighter final : public markdown::SyntaxHighlighter {
public:
    explicit CodeBandHighlighter(QColor background) : background_(background) {}
    explicit CodeBandHighlighter(markdown::ThemeColor background) : background_(std::move(background)) {}
    std::optional<QList<QTextLayout::FormatRange>> highlight(const QString&,
                                                             const std::optional<QString>&) const override {
        return std::nullopt;
    }
    QFont codeFont(double size) const override {
        return markdown::PlainTextSyntaxHighlighter::shared()->codeFont(size);
    }
    QColor backgroundColor() const override { return background_.resolve(); }

private:
    markdown::ThemeColor background_;
};

}  // namespace editor
