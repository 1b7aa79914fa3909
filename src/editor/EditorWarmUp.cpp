#include "editor/EditorWarmUp.h"

#include "editor/TextStylingService.h"

#include <QImage>
#include <QPainter>
#include <QTextDocument>

namespace editor {

namespace {

// One of each look the stylers give, so each face and size is loaded.
const QString& warmUpNote() {
    static const QString note =
        QStringLiteral("# One\n## Two\n### Three\n#### Four\n##### Five\n###### Six\n\n"
                       "Text with **bold**, *italic*, ***both***, `code`, ==mark==, ~~struck~~, "
                       "[a link](https://example.com), <https://example.com> and [[Someone|1]].\n\n"
                       "- item\n  - nested\n\n1. first\n2. second\n\n- [ ] open\n- [x] done\n\n"
                       "> quoted\n\n```cpp\nint main() { return 0; }\n```\n\n"
                       "| a | b |\n|---|---|\n| 1 | 2 |\n\n---\n\nEnd.\n");
    return note;
}

}  // namespace

void warmUp(const QString& fontName, double fontSize, const markdown::MarkdownEditorConfiguration& config) {
    const core::theme::Appearance appearance = core::theme::Appearance::light;  // colours load nothing
    const BaseStyle base = TextStylingService::makeBaseFontAndStyle(fontName, fontSize, config, appearance);
    QTextDocument document;
    document.setTextWidth(800);
    TextStylingService::styleDocument(document, warmUpNote(), -1, config, base, appearance);
    // Laying out shapes each run in its face; drawing fills the glyph caches.
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    document.drawContents(&painter, QRectF(image.rect()));
}

}  // namespace editor
