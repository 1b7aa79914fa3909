// A keystroke in a shown editor (offscreen), from the key event to the end
// of the viewport's repaint: the edit gate, the note's incremental parse, the
// storage form, the restyle of the touched paragraphs and the paint with
// live preview's decorations. Beside it, a QTextEdit with a
// regular-expression QSyntaxHighlighter on the same note and keystroke, and a
// bare QTextEdit (Qt's own layout of the insert: the floor).
// Reported: p50 and p95 per keystroke in milliseconds. Target: p95 ≤ 8 ms at
// 200 KB; the 1 MB figure is reported.
#include "LiveEditor.h"
#include "OneCore.h"
#include "QtBenchmarkMain.h"
#include "RegexMarkdownHighlighter.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "markdown/MarkdownCorpus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// The caret in the middle of the note, inside a paragraph's text.
void placeCaretMidNote(QTextEdit& view) {
    QTextBlock b = view.document()->findBlock(view.document()->characterCount() / 2);
    while (b.isValid() && b.length() < 8) b = b.next();
    QTextCursor c = view.textCursor();
    c.setPosition(b.position() + b.length() / 2);
    view.setTextCursor(c);
    view.ensureCursorVisible();
    view.viewport()->repaint();
}

// Types one letter per iteration and repaints; reports the percentiles.
void timeKeystrokes(benchmark::State& state, QTextEdit& view) {
    std::vector<double> samples;
    samples.reserve(4096);
    const QString letters = QStringLiteral("etaoinshr ");
    int i = 0;
    for (auto _ : state) {
        const QChar letter = letters.at(i++ % letters.size());
        QElapsedTimer timer;
        timer.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(letter));
        QApplication::sendEvent(&view, &press);
        view.viewport()->repaint();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        samples.push_back(ms);
        // Deferred work (the host write) runs between keystrokes, as between key repeats.
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples.empty() ? 0.0 : samples[std::size_t(q * double(samples.size() - 1))];
    };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p95_ms"] = at(0.95);
}

void BM_Keystroke_LivePreview(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString text = markdowncorpus::meetingNotes(state.range(0) * 1024);
    benchsupport::LiveEditor e(text);
    placeCaretMidNote(e.view);
    int whole = 0;
    QObject::connect(&e.coordinator, &editor::NativeTextViewCoordinator::wholeDocumentRestyled, [&whole] { ++whole; });
    timeKeystrokes(state, e.view);
    state.counters["units"] = double(text.size());
    state.counters["whole_restyles"] = whole;
}

void BM_Keystroke_PeerRegexHighlighter(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString text = markdowncorpus::meetingNotes(state.range(0) * 1024);
    QTextEdit view;
    view.document()->setUndoRedoEnabled(false);
    view.setPlainText(text);
    benchsupport::RegexMarkdownHighlighter highlighter(view.document());
    view.resize(800, 600);
    view.show();
    placeCaretMidNote(view);
    timeKeystrokes(state, view);
}

void BM_Keystroke_FloorBareTextEdit(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString text = markdowncorpus::meetingNotes(state.range(0) * 1024);
    QTextEdit view;
    view.document()->setUndoRedoEnabled(false);
    view.setPlainText(text);
    view.resize(800, 600);
    view.show();
    placeCaretMidNote(view);
    timeKeystrokes(state, view);
}

}  // namespace

BENCHMARK(BM_Keystroke_LivePreview)
    ->Arg(200)
    ->Arg(1024)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keystroke_PeerRegexHighlighter)
    ->Arg(200)
    ->Arg(1024)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keystroke_FloorBareTextEdit)
    ->Arg(200)
    ->Arg(1024)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond);

// Widgets need an application; offscreen unless a platform is given.
int main(int argc, char** argv) { return runBenchmarksOffscreen<QApplication>(argc, argv); }
