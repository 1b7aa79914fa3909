// Live preview's styling on meeting notes (the corpus of markdown_parse_bench):
// the restyle of the three paragraphs around a keystroke in a 200 KB note
// with its parse kept, beside QSyntaxHighlighter::rehighlightBlock with a
// regular-expression Markdown highlighter on the same three blocks; and the
// full styling of a note (parse, runs, flatten, the formatted document built
// piece by piece) at 200 KB and 1 MB.
// Targets: restyle ≤ 2 ms; full styling of 200 KB ≤ 50 ms.
#include "OneCore.h"
#include "QtBenchmarkMain.h"
#include "RegexMarkdownHighlighter.h"
#include "editor/LivePreviewStyler.h"
#include "editor/TextStylingService.h"
#include "markdown/MarkdownCorpus.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>

#include <benchmark/benchmark.h>

namespace {

using markdown::TextRange;

const markdown::MarkdownEditorConfiguration& benchConfig() {
    return markdown::MarkdownEditorConfiguration::defaultConfiguration();
}

const editor::BaseStyle& benchBase() {
    static const editor::BaseStyle base = editor::TextStylingService::makeBaseFontAndStyle(
        QStringLiteral("DejaVu Sans"), 14, benchConfig(), core::theme::Appearance::light);
    return base;
}

// The block in the middle of the note and its neighbours.
std::vector<TextRange> threeAround(const QTextDocument& document) {
    const QTextBlock middle = document.findBlock(document.characterCount() / 2);
    std::vector<TextRange> out;
    for (const QTextBlock& b : {middle.previous(), middle, middle.next()})
        if (b.isValid()) out.push_back({b.position(), b.length() - 1});
    return out;
}

void BM_Restyle_ThreeParagraphs(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString text = markdowncorpus::meetingNotes(state.range(0) * 1024);
    QTextDocument document;
    document.setTextWidth(680);
    editor::TextStylingService::styleDocument(document, text, -1, benchConfig(), benchBase(),
                                              core::theme::Appearance::light);
    const editor::ParsedNote note = editor::ParsedNote::parse(text, benchConfig());
    const std::vector<TextRange> candidates = threeAround(document);
    const qsizetype caret = candidates[1].location + 1;
    for (auto _ : state) {
        editor::TextStylingService::restyle(document, note, candidates, caret, benchConfig(), benchBase(),
                                            core::theme::Appearance::light);
    }
    state.counters["units"] = double(text.size());
}

void BM_Peer_RehighlightThreeBlocks(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString text = markdowncorpus::meetingNotes(state.range(0) * 1024);
    QTextDocument document;
    document.setTextWidth(680);
    document.setPlainText(text);
    benchsupport::RegexMarkdownHighlighter highlighter(&document);
    const QTextBlock middle = document.findBlock(document.characterCount() / 2);
    for (auto _ : state) {
        for (const QTextBlock& b : {middle.previous(), middle, middle.next()}) highlighter.rehighlightBlock(b);
    }
}

void BM_FullStyling(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString text = markdowncorpus::meetingNotes(state.range(0) * 1024);
    for (auto _ : state) {
        auto document = std::make_unique<QTextDocument>();
        editor::TextStylingService::styleDocument(*document, text, -1, benchConfig(), benchBase(),
                                                  core::theme::Appearance::light);
        benchmark::DoNotOptimize(document->blockCount());
        // Freeing the document is the old note's cost, not this one's.
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    state.counters["units"] = double(text.size());
}

// The share of the full styling before the document: parse, runs, flatten.
void BM_FullStyling_RunsOnly(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString text = markdowncorpus::meetingNotes(state.range(0) * 1024);
    std::size_t pieces = 0;
    for (auto _ : state) {
        const editor::ParsedNote note = editor::ParsedNote::parse(text, benchConfig());
        editor::StylingContext ctx{
            note.text, benchConfig(), benchBase().font, -1, core::theme::Appearance::light, note.orderedDisplayNumbers};
        const editor::StyledRuns flat = editor::flattenedRuns(editor::LivePreviewStyler::style(note.blocks, ctx));
        pieces = flat.size();
        benchmark::DoNotOptimize(pieces);
    }
    state.counters["pieces"] = double(pieces);
}

// The parse alone: the document tree and list numbers.
void BM_FullStyling_ParseOnly(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString text = markdowncorpus::meetingNotes(state.range(0) * 1024);
    for (auto _ : state) {
        const editor::ParsedNote note = editor::ParsedNote::parse(text, benchConfig());
        benchmark::DoNotOptimize(note.blocks.size());
    }
}

}  // namespace

BENCHMARK(BM_Restyle_ThreeParagraphs)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Peer_RehighlightThreeBlocks)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullStyling)->Arg(200)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullStyling_RunsOnly)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullStyling_ParseOnly)->Arg(200)->Unit(benchmark::kMillisecond);

// Fonts, layout and the default configuration need a Gui application.
int main(int argc, char** argv) { return runBenchmarksOffscreen<QGuiApplication>(argc, argv); }
