/*
 * Builds the one configuration that the notes editors share, and warms the editor up with it. The
 * theme comes from the application's palette plus two fixed colours, and the services are created
 * along with it. Warming goes through the same accessor as the editors, so it may well be the call
 * that builds the configuration.
 */
#include "ui/sessiondetail/NotesEditorConfiguration.h"

#include "app/PersonWikiLinks.h"
#include "core/Theme.h"
#include "editor/CodeBandHighlighter.h"
#include "editor/EditorWarmUp.h"
#include "ui/common/Look.h"

namespace ui::sessiondetail {

namespace {

// The colours are matched to the theme by position alone and share one type, so a moved line
// recolours something else without a compile error.
markdown::MarkdownEditorTheme notesEditorTheme() {
    namespace pal = core::theme::palette;
    using markdown::ThemeColor;
    const QColor yellow(0xFF, 0xCC, 0x00);
    QColor orange(0xFF, 0x95, 0x00);
    orange.setAlphaF(0.4);
    return markdown::MarkdownEditorTheme{
        ThemeColor::from(pal::text),
        ThemeColor::from(pal::mutedText),
        ThemeColor::from(pal::mutedText),
        ThemeColor::from(pal::mutedText),
        ThemeColor::from(pal::accent),
        ThemeColor::from(pal::accent),
        ThemeColor(yellow),
        ThemeColor(yellow),
        ThemeColor(QColor(Qt::black)),
        ThemeColor(QColor(Qt::white)),
        ThemeColor::from(pal::text),
        ThemeColor(orange),
    };
}

}  // namespace

const markdown::MarkdownEditorConfiguration& notesEditorConfiguration() {
    // Initialised once, even when several threads arrive together; later callers share the same
    // service objects.
    static const markdown::MarkdownEditorConfiguration config = [] {
        markdown::MarkdownEditorConfiguration c;
        c.theme = notesEditorTheme();
        c.services.wikiLinks = std::make_shared<app::PersonWikiLinks>();
        c.services.images = markdown::NoOpEmbeddedImageProvider::shared();
        // Code blocks on a band of their own (the plain highlighter's is
        // clear), a step darker than the editor's own `surfaceRaised`.
        c.services.syntaxHighlighter =
            std::make_shared<editor::CodeBandHighlighter>(markdown::ThemeColor::from(core::theme::palette::surface));
        c.services.latex = markdown::NoOpLatexRenderer::shared();
        // The fresh bus has to come before the two request names, which it would otherwise wipe.
        c.services.bus = markdown::MarkdownEditorBus{};
        c.services.bus.applyBoldRequest = kNotesApplyBold;
        c.services.bus.applyItalicRequest = kNotesApplyItalic;
        c.lists = markdown::ListStyle{true, true, 24, 1, 2, 8.5, 5.5};
        c.blockquote = markdown::BlockquoteStyle{0, true};
        c.textInsets = markdown::TextInsets{kNotesHangMargin, 0};
        c.readingWidth = std::nullopt;
        c.heightBehavior = markdown::MarkdownEditorConfiguration::HeightBehavior::fitsContent;
        c.rawSourceMode = false;
        c.extensions = {std::make_shared<markdown::StrikethroughExtension>()};
        c.cursorFollowsSpanInk = false;
        return c;
    }();
    return config;
}

void warmNotesEditor(double zoomFactor) {
    // The note page's body: 16 px at the zoom.
    const double size = 16 * zoomFactor;
    // At a zoom of 1.25 the size is 20 px.
    editor::warmUp(ui::common::uiFont(size).family(), size, notesEditorConfiguration());
}

}  // namespace ui::sessiondetail
