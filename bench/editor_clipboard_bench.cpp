// Copy, paste and spelling in a shown editor (offscreen) on meeting notes:
// - a paste of about 125 KB of formatted HTML (100 KB of the corpus rendered
//   to HTML) at the end of a short note, converted to Markdown, put in
//   through the edit gate, styled and laid out; with it the conversion's and
//   the layout's shares, and the conversion alone; beside it QTextEdit's own
//   rich-text import of the same HTML;
// - a copy of a 200 KB selection at copy time, and its HTML when a reader
//   asks; beside it QTextEdit's copy and the HTML it gives;
// - the spelling pass over one screen of 50 visible lines.
// Targets: paste ≤ 50 ms; copy ≤ 5 ms at copy time, HTML ≤ 30 ms; spelling
// ≤ 4 ms.
#include "LiveEditor.h"
#include "MainThreadProbe.h"
#include "OneCore.h"
#include "QtBenchmarkMain.h"
#include "editor/MarkdownMimeData.h"
#include "editor/PastedText.h"
#include "editor/SpellingMarks.h"
#include "markdown/MarkdownCorpus.h"
#include "markdown/MarkdownHTMLRenderer.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <benchmark/benchmark.h>

namespace {

// The corpus of about `bytes` as HTML.
QString clipboardBenchHTML(qsizetype bytes) {
    const QString html = markdown::MarkdownHTMLRenderer::html(markdowncorpus::meetingNotes(bytes), {});
    return html;
}

void BM_Paste_FormattedHTML(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString html = clipboardBenchHTML(state.range(0) * 1024);
    benchsupport::LiveEditor e(QStringLiteral("Notes\n\n"));
    double conversionSeconds = 0;
    double layoutSeconds = 0;
    for (auto _ : state) {
        auto* data = new QMimeData;
        data->setHtml(html);
        data->setText(QStringLiteral("plain"));
        QGuiApplication::clipboard()->setMimeData(data);
        QTextCursor c = e.view.textCursor();
        c.setPosition(int(e.coordinator.text().size()));
        e.view.setTextCursor(c);
        QElapsedTimer timer;
        timer.start();
        e.view.paste();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // Its shares: the conversion alone, and the layout as a second
        // layout of the whole note, which costs what the paste's own did.
        timer.restart();
        benchmark::DoNotOptimize(editor::PastedText::fromMimeData(*data));
        conversionSeconds += double(timer.nsecsElapsed()) / 1e9;
        QTextDocument* document = e.view.document();
        timer.restart();
        document->markContentsDirty(0, document->characterCount());
        document->documentLayout()->blockBoundingRect(document->lastBlock());
        layoutSeconds += double(timer.nsecsElapsed()) / 1e9;
        e.coordinator.undo();
    }
    state.counters["html_bytes"] = double(html.size());
    state.counters["load"] = benchsupport::loadAverage();
    state.counters["conversion_ms"] = benchmark::Counter(conversionSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["layout_ms"] = benchmark::Counter(layoutSeconds * 1000, benchmark::Counter::kAvgIterations);
}

// The conversion's share of the paste.
void BM_Paste_ConversionOnly(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString html = clipboardBenchHTML(state.range(0) * 1024);
    QMimeData data;
    data.setHtml(html);
    for (auto _ : state) benchmark::DoNotOptimize(editor::PastedText::fromMimeData(data));
}

void BM_Peer_QTextEditRichPaste(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString html = clipboardBenchHTML(state.range(0) * 1024);
    QTextEdit view;
    view.setAcceptRichText(true);
    view.document()->setUndoRedoEnabled(false);
    view.resize(800, 600);
    view.show();
    for (auto _ : state) {
        view.setPlainText(QStringLiteral("Notes\n\n"));
        view.moveCursor(QTextCursor::End);
        auto* data = new QMimeData;
        data->setHtml(html);
        data->setText(QStringLiteral("plain"));
        QGuiApplication::clipboard()->setMimeData(data);
        QElapsedTimer timer;
        timer.start();
        view.paste();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}

void BM_Copy_AtCopyTime(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString text = markdowncorpus::meetingNotes(state.range(0) * 1024);
    benchsupport::LiveEditor e(text);
    e.view.selectAll();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        e.view.copy();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}

void BM_Copy_HTMLOnRequest(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString text = markdowncorpus::meetingNotes(state.range(0) * 1024);
    for (auto _ : state) {
        editor::MarkdownMimeData data(text, {});
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(data.html());
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}

void BM_Peer_QTextEditCopy(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString text = markdowncorpus::meetingNotes(state.range(0) * 1024);
    QTextEdit view;
    view.document()->setUndoRedoEnabled(false);
    view.setPlainText(text);
    view.resize(800, 600);
    view.show();
    view.selectAll();
    double htmlSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        view.copy();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        timer.restart();
        benchmark::DoNotOptimize(QGuiApplication::clipboard()->mimeData()->html());
        htmlSeconds += double(timer.nsecsElapsed()) / 1e9;
    }
    state.counters["html_ms"] = benchmark::Counter(htmlSeconds * 1000, benchmark::Counter::kAvgIterations);
}

void BM_SpellingPass_OneScreen(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString text = markdowncorpus::meetingNotes(200 * 1024);
    benchsupport::LiveEditor e(text);
    // 50 lines on screen.
    const int line = QFontMetrics(e.view.baseFont).lineSpacing();
    e.view.resize(800, 50 * line);
    e.view.verticalScrollBar()->setValue(e.view.verticalScrollBar()->maximum() / 2);
    editor::SpellingMarks* marks = e.view.ensureSpellingMarks();
    if (!marks) {
        state.SkipWithError("no Hunspell dictionary");
        return;
    }
    std::size_t found = 0;
    double first = -1;
    for (auto _ : state) {
        marks->invalidate();
        QElapsedTimer timer;
        timer.start();
        marks->checkVisibleBlocks();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        // The first pass meets every word for the first time.
        if (first < 0) first = seconds * 1000;
        found = marks->marks().size();
    }
    state.counters["marks"] = double(found);
    state.counters["first_pass_ms"] = first;
}

}  // namespace

BENCHMARK(BM_Paste_FormattedHTML)->Arg(100)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paste_ConversionOnly)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_QTextEditRichPaste)->Arg(100)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy_AtCopyTime)->Arg(200)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy_HTMLOnRequest)->Arg(200)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_QTextEditCopy)->Arg(200)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpellingPass_OneScreen)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

// Widgets need an application; offscreen unless a platform is given.
int main(int argc, char** argv) { return runBenchmarksOffscreen<QApplication>(argc, argv); }
