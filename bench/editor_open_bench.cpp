// Opening a note in the embedded editor: from `update()` with another note's
// identifier and text to the end of the first paint, in a shown 800 × 600
// editor (offscreen). The content-fitting editor inside a page is timed to
// its final height instead (the page's range settles once the whole note is
// styled and laid out). Beside them, `QTextEdit::setPlainText` and the first paint of
// the same text.
// Targets for 1 MB: first paint ≤ 100 ms, final height ≤ 500 ms, and no
// frame that shows text not styled yet (`unstyled_frames`); 200 KB is reported.
#include "OneCore.h"
#include "QtBenchmarkMain.h"
#include "editor/EditorWarmUp.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/NativeTextViewWrapper.h"
#include "markdown/MarkdownCorpus.h"
#include "ui/common/OverlayScrollers.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

namespace {

using HeightBehavior = markdown::MarkdownEditorConfiguration::HeightBehavior;

editor::NativeTextViewWrapper::Inputs openBenchInputs(HeightBehavior behavior) {
    editor::NativeTextViewWrapper::Inputs in;
    in.fontName = QStringLiteral("DejaVu Sans");
    in.fontSize = 16;
    in.documentId = QStringLiteral("empty");
    in.configuration.heightBehavior = behavior;
    return in;
}

// What the program has done by the time a user opens a note: once its window
// has drawn its first frame, it warms the editor's fonts and tables for the
// notes editor's look at the current zoom. The bench does the same, with its
// editor's inputs, before the first open.
//
// Returns what the warm-up took (the program pays it on its main thread, idle).
double warmUpAsTheProgramHas(const editor::NativeTextViewWrapper::Inputs& in) {
    QElapsedTimer timer;
    timer.start();
    editor::warmUp(in.fontName, in.fontSize, in.configuration);
    return double(timer.nsecsElapsed()) / 1e6;
}

// The main thread's CPU time: beside the wall clock, what an open costs on a
// loaded machine.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Two notes of the size asked, different enough that each open rebuilds all.
std::pair<QString, QString> openBenchNotes(benchmark::State& state) {
    const qsizetype bytes = state.range(0) * 1024;
    return {markdowncorpus::meetingNotes(bytes), QStringLiteral("# Other\n\n") + markdowncorpus::meetingNotes(bytes)};
}

void BM_Open_Scrolls(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const auto [first, second] = openBenchNotes(state);
    auto in = openBenchInputs(HeightBehavior::scrolls);
    editor::NativeTextViewWrapper wrapper(in);
    wrapper.resize(800, 600);
    wrapper.show();
    QCoreApplication::processEvents();
    warmUpAsTheProgramHas(in);
    int i = 0;
    for (auto _ : state) {
        in.documentId = QStringLiteral("note-%1").arg(i);
        in.text = i++ % 2 ? second : first;
        QElapsedTimer timer;
        timer.start();
        wrapper.update(in);
        wrapper.textView()->viewport()->repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["units"] = double(first.size());
}

// Whether the page shows text of the note that is not styled yet: the block
// where the unstyled rest begins is laid out (so painted) above the bottom
// of what the page's viewport shows.
bool showsUnstyledText(const QScrollArea& area, const editor::NativeTextViewWrapper& wrapper) {
    const std::optional<qsizetype> from = wrapper.coordinator()->unstyledFrom();
    if (!from) return false;
    QTextDocument& document = *wrapper.textView()->document();
    const QTextBlock block = document.findBlock(int(*from));
    if (!block.isValid() || !block.layout() || block.layout()->lineCount() == 0) return false;
    const QWidget* text = wrapper.textView()->viewport();
    const int bottom = text->mapFrom(area.viewport(), QPoint(0, area.viewport()->height())).y();
    return document.documentLayout()->blockBoundingRect(block).top() < bottom;
}

void BM_Open_FitsContent_FinalHeight(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const auto [first, second] = openBenchNotes(state);
    auto in = openBenchInputs(HeightBehavior::fitsContent);
    QScrollArea area;
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* wrapper = new editor::NativeTextViewWrapper(in, page);
    layout->addWidget(wrapper);
    area.setWidget(page);
    area.setWidgetResizable(true);
    // The note page's scrollers: drawn over the page, so a long note does not
    // narrow it (a bar taking room would lay the plain note out at the new width).
    ui::common::useOverlayScrollers(&area);
    area.resize(800, 600);
    area.show();
    QCoreApplication::processEvents();
    const double warmUpMs = warmUpAsTheProgramHas(in);
    int i = 0;
    double firstPaintMs = 0;
    // The program's first open parses the whole note with no block seen
    // before (its fonts and tables warmed, as the program's are by then);
    // later opens of these two notes find their blocks parsed.
    double firstOpenPaintMs = 0;
    double firstOpenPaintCpuMs = 0;
    int unstyledFrames = 0;
    for (auto _ : state) {
        in.documentId = QStringLiteral("note-%1").arg(i);
        in.text = i++ % 2 ? second : first;
        const double cpuBefore = threadCpuMs();
        QElapsedTimer timer;
        timer.start();
        wrapper->update(in);
        area.viewport()->repaint();
        const double paintedMs = double(timer.nsecsElapsed()) / 1e6;
        if (i == 1) {
            firstOpenPaintMs = paintedMs;
            firstOpenPaintCpuMs = threadCpuMs() - cpuBefore;
        }
        firstPaintMs = std::max(firstPaintMs, paintedMs);
        // Until the whole note is styled and laid out and the page has taken
        // its height, painting after every turn as the screen would.
        QCoreApplication::processEvents();
        while ((wrapper->coordinator()->isStylingRest() || wrapper->isLayingOut() ||
                wrapper->height() != wrapper->sizeHint().height()) &&
               timer.elapsed() < 60'000) {
            QCoreApplication::processEvents();
            if (showsUnstyledText(area, *wrapper)) ++unstyledFrames;
        }
        area.viewport()->repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["height"] = wrapper->height();
    state.counters["first_paint_ms_max"] = firstPaintMs;
    state.counters["first_paint_ms_first_open"] = firstOpenPaintMs;
    state.counters["first_paint_cpu_ms_first_open"] = firstOpenPaintCpuMs;
    state.counters["unstyled_frames"] = unstyledFrames;
    state.counters["warm_up_ms"] = warmUpMs;
}

void BM_Peer_SetPlainText(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const auto [first, second] = openBenchNotes(state);
    QTextEdit view;
    view.document()->setUndoRedoEnabled(false);
    view.resize(800, 600);
    view.show();
    QCoreApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        const QString& text = i++ % 2 ? second : first;
        QElapsedTimer timer;
        timer.start();
        view.setPlainText(text);
        view.viewport()->repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_Open_Scrolls)->Arg(200)->Arg(1024)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open_FitsContent_FinalHeight)
    ->Arg(200)
    ->Arg(1024)
    ->UseManualTime()
    ->Iterations(12)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_SetPlainText)->Arg(200)->Arg(1024)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

// Widgets need an application; offscreen unless a platform is given.
int main(int argc, char** argv) { return runBenchmarksOffscreen<QApplication>(argc, argv); }
