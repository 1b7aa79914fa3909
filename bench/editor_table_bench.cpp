// Rendered tables: a 10-column, 50-row table rendered on a cache miss; the
// table step restyling it from the cache; the update of the wide-table
// strips of a 200 KB note with five wide tables; painting the visible part
// of a 1,000-row table. Beside them the peer: the same table as HTML
// (MarkdownHTMLRenderer) set into a QTextDocument, laid out and painted as a
// QTextTable.
// Targets: render ≤ 5 ms; restyle from the cache ≤ 0.2 ms; strip update
// ≤ 4 ms; paint ≤ 8 ms.
#include "OneCore.h"
#include "QtBenchmarkMain.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/TableCaches.h"
#include "editor/TableImage.h"
#include "editor/TableStyler.h"
#include "editor/TextStylingService.h"
#include "editor/WideTableOverlay.h"
#include "markdown/ExtensionRegistry.h"
#include "markdown/MarkdownCorpus.h"
#include "markdown/MarkdownHTMLRenderer.h"
#include "markdown/MarkdownTokenizer.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

// Every cell formatted (a strong word or a code span) unless `plain`.
QString benchTableSource(int columns, int rows, bool plain = false) {
    QString s = QStringLiteral("|");
    for (int c = 0; c < columns; ++c) s += QStringLiteral(" Column %1 |").arg(c);
    s += QStringLiteral("\n|");
    for (int c = 0; c < columns; ++c) s += c % 3 == 1 ? QStringLiteral(":---:|") : QStringLiteral("---|");
    s += u'\n';
    for (int r = 0; r < rows; ++r) {
        s += u'|';
        for (int c = 0; c < columns; ++c)
            s += plain        ? QStringLiteral(" value %1 in row %2 |").arg(r * columns + c).arg(r)
                 : c % 4 == 0 ? QStringLiteral(" **r%1** c%2 |").arg(r).arg(c)
                              : QStringLiteral(" value %1 with `code` |").arg(r * columns + c);
        s += u'\n';
    }
    return s;
}

QFont benchTableFont() {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(15);
    return f;
}

const markdown::MarkdownEditorConfiguration& benchTableConfig() {
    return markdown::MarkdownEditorConfiguration::defaultConfiguration();
}

editor::TableRenderInputs benchRenderInputs(double width) {
    const auto& c = benchTableConfig();
    return {benchTableFont(),
            c.theme,
            c.services.syntaxHighlighter->backgroundColor(),
            *c.services.latex,
            core::theme::Appearance::light,
            width,
            c.extensions};
}

// Arg 1: plain cells.
void BM_RenderTable_CacheMiss(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const auto table = markdown::MarkdownStyler::parseTableSource(benchTableSource(10, 50, state.range(0) == 1));
    std::shared_ptr<const editor::TableImage> image;
    for (auto _ : state) {
        image = editor::TableImage::render(*table, benchRenderInputs(680));
        benchmark::DoNotOptimize(image->size());
        // Dropping the picture is the cache's business, not the render's.
        state.PauseTiming();
        image.reset();
        state.ResumeTiming();
    }
}

// The table step over a note holding the table, its picture in the cache.
void BM_RestyleTable_FromCache(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString text = QStringLiteral("Intro\n\n") + benchTableSource(10, 50) + QStringLiteral("\nAfter.\n");
    const markdown::MarkdownTokens tokens =
        markdown::MarkdownTokenizer::parseTokensViaAST(text, *markdown::ExtensionRegistry::make({}));
    editor::StylingContext ctx{text, benchTableConfig(), benchTableFont(), -1, core::theme::Appearance::light};
    ctx.tokens = tokens;
    ctx.textColumnWidth = 680;
    (void)editor::TableStyler::styleTables(ctx);  // fills the cache
    for (auto _ : state) {
        const editor::StyledRuns runs = editor::TableStyler::styleTables(ctx);
        benchmark::DoNotOptimize(runs.size());
    }
}

// A 200 KB note with five wide tables in a shown 800 × 600 view.
void BM_OverlayUpdate_FiveWideTables(benchmark::State& state) {
    benchsupport::pinToOneCore();
    QString text = markdowncorpus::meetingNotes(200 * 1024);
    const QString wide = benchTableSource(14, 6);
    for (int i = 5; i >= 1; --i) {
        qsizetype at = text.indexOf(u'\n', text.size() * i / 6);
        text.insert(at + 1, QStringLiteral("\n") + wide + QStringLiteral("\n"));
    }
    editor::NativeTextView view;
    view.resize(800, 600);
    view.show();
    const auto base = editor::TextStylingService::makeBaseFontAndStyle(
        QStringLiteral("DejaVu Sans"), 15, benchTableConfig(), core::theme::Appearance::light);
    editor::TextStylingService::styleDocument(*view.document(), text, -1, benchTableConfig(), base,
                                              core::theme::Appearance::light);
    QCoreApplication::processEvents();
    editor::WideTableOverlays& strips = *view.wideTableOverlays();
    strips.performUpdate();
    for (auto _ : state) strips.performUpdate();
    state.counters["strips"] = double(strips.overlays().size());
}

void BM_PaintVisibleRows_1000RowTable(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const auto table = markdown::MarkdownStyler::parseTableSource(benchTableSource(6, 1000));
    const auto image = editor::TableImage::render(*table, benchRenderInputs(760));
    QImage target(800, 600, QImage::Format_ARGB32_Premultiplied);
    const double top = image->size().height() / 2;
    for (auto _ : state) {
        QPainter p(&target);
        p.setClipRect(QRect(0, 0, 800, 600));
        image->paint(p, QRectF(QPointF(0, -top), image->size()));
    }
    state.counters["height"] = image->size().height();
}

// The peer: the same 10 × 50 table as HTML in a QTextDocument, laid out and painted.
void BM_Peer_QTextTable_SetHtmlLayoutPaint(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString html = markdown::MarkdownHTMLRenderer::html(benchTableSource(10, 50), {});
    QImage target(800, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QTextDocument document;
        document.setDefaultFont(benchTableFont());
        document.setHtml(html);
        document.setTextWidth(680);
        benchmark::DoNotOptimize(document.documentLayout()->documentSize());
        QPainter p(&target);
        document.drawContents(&p, QRectF(0, 0, 800, 600));
    }
}

void BM_Peer_QTextTable_Paint1000Rows(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString html = markdown::MarkdownHTMLRenderer::html(benchTableSource(6, 1000), {});
    QTextDocument document;
    document.setDefaultFont(benchTableFont());
    document.setHtml(html);
    document.setTextWidth(760);
    const double top = document.documentLayout()->documentSize().height() / 2;
    QImage target(800, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&target);
        p.translate(0, -top);
        document.drawContents(&p, QRectF(0, top, 800, 600));
    }
}

}  // namespace

BENCHMARK(BM_RenderTable_CacheMiss)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_QTextTable_SetHtmlLayoutPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestyleTable_FromCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayUpdate_FiveWideTables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintVisibleRows_1000RowTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_QTextTable_Paint1000Rows)->Unit(benchmark::kMillisecond);

// The strips are widgets: a widget application, offscreen.
int main(int argc, char** argv) { return runBenchmarksOffscreen<QApplication>(argc, argv); }
