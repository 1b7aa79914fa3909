// The note body view and the share sheet, offscreen, each the median of five
// runs:
//   - a 10,000-character summary (about 150 lines) from setText to laid out
//     and painted at 680 px wide, at zoom 1 and at 1.7716 (the largest step);
//   - one streamed delta of 50 characters added to a 4,000-character chat
//     answer that is already shown, re-rendered;
//   - the share sheet from construction to its first paint.
// The note body figures stand beside a peer on the same text: a QTextBrowser
// given the text through QTextDocument::setMarkdown (Qt's md4c importer),
// laid out and painted the same way.
#include "EventWait.h"
#include "MainThreadProbe.h"
#include "QtBenchmarkMain.h"
#include "core/Clock.h"
#include "ui/common/NoteBodyView.h"
#include "ui/main/ShareLinkSheet.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTextBrowser>

#include <benchmark/benchmark.h>

namespace {

using benchsupport::msSince;
using benchsupport::SteadyClock;

constexpr int kBenchWidth = 680;
constexpr int kBenchHeight = 760;

// Note-shaped text of about `chars` characters: headings, bullets two levels
// deep, numbered steps and paragraphs, with emphasis, code and links.
QString noteShapedText(int chars) {
    static const char* const words[] = {"budget", "release", "team",   "review",   "customer", "sync",
                                        "design", "plan",    "hiring", "feedback", "numbers",  "week"};
    QString text;
    int n = 0;
    const auto sentence = [&](int length) {
        QString s;
        while (s.size() < length) {
            const int w = n++;
            if (!s.isEmpty()) s += u' ';
            const QString word = QString::fromLatin1(words[w % 12]);
            switch (w % 17) {
            case 3: s += QStringLiteral("**") + word + QStringLiteral("**"); break;
            case 7: s += u'*' + word + u'*'; break;
            case 11: s += u'`' + word + u'`'; break;
            case 13: s += u'[' + word + QStringLiteral("](https://example.com/") + word + u')'; break;
            default: s += word;
            }
        }
        return s;
    };
    for (int line = 0; text.size() < chars; ++line) {
        switch (line % 10) {
        case 0: text += QStringLiteral("# ") + sentence(24); break;
        case 1:
        case 6: text += sentence(110); break;
        case 2:
        case 3: text += QStringLiteral("- ") + sentence(60); break;
        case 4: text += QStringLiteral("  - ") + sentence(50); break;
        default: text += QString::number(line % 10 - 4) + QStringLiteral(". ") + sentence(45);
        }
        text += u'\n';
    }
    text.truncate(chars);
    return text;
}

// Lays out at the bench width and paints one window's worth of it (680 by
// 760, what the page or the chat shows), as a frame would.
void layOutAndPaint(QTextBrowser& view, int height) {
    view.resize(kBenchWidth, std::max(height, 1));
    QImage image(kBenchWidth, kBenchHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    view.render(&painter, QPoint(), QRegion(0, 0, kBenchWidth, kBenchHeight));
}

void showOurs(ui::common::NoteBodyView& view, const QString& text) {
    view.setText(text);
    layOutAndPaint(view, view.heightForWidth(kBenchWidth));
}

void showPeer(QTextBrowser& peer, const QString& text) {
    peer.setMarkdown(text);
    peer.document()->setTextWidth(kBenchWidth);
    layOutAndPaint(peer, int(peer.document()->size().height()));
}

void BM_SummaryShown(benchmark::State& state, double zoom, bool peer) {
    const QString text = noteShapedText(10'000);
    for (auto _ : state) {
        ui::common::NoteBodyView ours;
        ours.setZoom(zoom);
        QTextBrowser theirs;
        QFont font = theirs.font();
        font.setPixelSize(qRound(16 * zoom));
        theirs.setFont(font);
        const auto start = SteadyClock::now();
        if (peer)
            showPeer(theirs, text);
        else
            showOurs(ours, text);
        state.SetIterationTime(msSince(start) / 1000.0);
    }
    state.counters["lines"] = double(text.count(u'\n'));
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK_CAPTURE(BM_SummaryShown, ours_zoom_1, 1.0, false)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SummaryShown, peer_zoom_1, 1.0, true)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SummaryShown, ours_zoom_1_7716, 1.7716, false)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SummaryShown, peer_zoom_1_7716, 1.7716, true)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

// A chat answer of 4,000 characters on show; each step adds 50 more. The
// peer gets a fresh browser each step (made before the clock starts): given
// the grown text in the same browser, it takes several times longer.
void BM_StreamedDelta(benchmark::State& state, bool peer) {
    const QString whole = noteShapedText(4'000 + 50 * 200);
    qsizetype shown = 4'000;
    ui::common::NoteBodyView ours;
    showOurs(ours, whole.left(shown));
    for (auto _ : state) {
        shown = shown + 50 <= whole.size() ? shown + 50 : 4'000;
        const QString text = whole.left(shown);
        QTextBrowser theirs;
        QFont font = theirs.font();
        font.setPixelSize(16);
        theirs.setFont(font);
        const auto start = SteadyClock::now();
        if (peer)
            showPeer(theirs, text);
        else
            showOurs(ours, text);
        state.SetIterationTime(msSince(start) / 1000.0);
    }
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK_CAPTURE(BM_StreamedDelta, ours, false)
    ->UseManualTime()
    ->Iterations(40)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StreamedDelta, peer, true)
    ->UseManualTime()
    ->Iterations(40)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

void BM_ShareSheetFirstShow(benchmark::State& state) {
    QWidget window;
    window.resize(680, 760);
    window.show();
    QApplication::processEvents();
    sessions::Session::SharedNote link;
    link.url = QStringLiteral("https://share.quillmere.ai/n/7f3a9c2e-budget-and-hiring");
    link.publishedAt = core::Clock::system().now();
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        ui::main::ShareLinkSheet::Inputs inputs;
        inputs.sharedNote = link;
        inputs.isSignedIn = true;
        ui::main::ShareLinkSheet sheet(std::move(inputs), &window, core::Clock::system());
        if (!benchsupport::showAndPaint(state, sheet, sheet)) return;
        state.SetIterationTime(msSince(start) / 1000.0);
    }
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_ShareSheetFirstShow)->UseManualTime()->Iterations(5)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksOffscreen<QApplication>(argc, argv); }
