#pragma once
// A code highlighter that leaves code uncoloured but gives code blocks a
// visible band: the plain highlighter's background is clear.
#include "markdown/MarkdownEditorServices.h"

namespace editor {

class CodeBandHighlighter final : public markdown::SyntaxHighlighter {
public:
    explicit CodeBandHighlighter(QColor background) : background_(background) {}
    std::optional<QList<QTextLayout::FormatRange>> highlight(const QString&,
                                                             const std::optional<QString>&) const override {
        return std::nullopt;
    }
    QFont codeFont(double size) const override {
        return markdown::PlainTextSyntaxHighlighter::shared()->codeFont(size);
    }
    QColor backgroundColor() const override { return background_; }

private:
    QColor background_;
};

}  // namespace editor
