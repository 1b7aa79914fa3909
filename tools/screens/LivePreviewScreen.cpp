// A note in live preview: the fixture note of the editor tests, styled and
// decorated as the editor shows it, without the view around it.
#include "Screens.h"

#include "core/Theme.h"
#include "editor/CodeBandHighlighter.h"
#include "editor/MarkdownDecorationPainter.h"
#include "editor/TextStylingService.h"
#include "ui/common/Look.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPalette>
#include <QTextDocument>

namespace screens {

QImage livePreviewScreen() {
    QFile file(QStringLiteral(QUILLMERE_LIVE_PREVIEW_NOTE));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(file.readAll());
    const core::theme::Appearance appearance = core::theme::currentAppearance();

    markdown::MarkdownEditorConfiguration config = markdown::MarkdownEditorConfiguration::defaultConfiguration();
    config.services.syntaxHighlighter =
        std::make_shared<editor::CodeBandHighlighter>(core::theme::palette::surface.resolve(appearance));
    const editor::BaseStyle base =
        editor::TextStylingService::makeBaseFontAndStyle(ui::common::uiFont(15).family(), 15, config, appearance);
    QTextDocument document;
    document.setDocumentMargin(40);
    document.setTextWidth(kWidth);
    editor::TextStylingService::styleDocument(document, text, -1, config, base, appearance);

    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(QApplication::palette().color(QPalette::Base));
    QPainter painter(&image);
    painter.translate(0, 8);
    const editor::MarkdownDecorationPainter::Context ctx{config, base.font, appearance};
    editor::MarkdownDecorationPainter::paintDocument(painter, document, QRectF(0, 0, kWidth, kHeight), ctx);
    return image;
}

}  // namespace screens
