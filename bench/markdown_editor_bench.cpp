// The editor engine's per-note and per-keystroke work on a 1 MB note of
// meeting notes (the corpus of markdown_parse_bench) holding 5,000 wiki
// links: storage to display at load, display to storage in full, one
// keystroke far from links carried over incrementally, and a line break at
// the end of a list item through the typing rules, with the code test read
// from the tokenizer's warm cache (and, on a fence line at the note's end,
// the fence census of the whole note).
// Targets: load ≤ 10 ms; full display to storage ≤ 10 ms; keystroke
// ≤ 0.3 ms; line break ≤ 1 ms.
#include "OneCore.h"
#include "QtBenchmarkMain.h"
#include "markdown/ExtensionRegistry.h"
#include "markdown/MarkdownCorpus.h"
#include "markdown/MarkdownDetection.h"
#include "markdown/MarkdownEditorConfiguration.h"
#include "markdown/MarkdownLists.h"
#include "markdown/MarkdownTokenizer.h"
#include "markdown/WikiLinkService.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

using namespace markdown;

namespace {

constexpr qsizetype editorBenchBytes = 1024 * 1024;
constexpr std::size_t editorBenchLinks = 5000;

// The corpus, with links past the 5,000th turned into their names, or links
// to the same people in place of words until it holds 5,000.
const QString& editorBenchStorage() {
    static const QString note = [] {
        QString text = markdowncorpus::meetingNotes(editorBenchBytes);
        const auto links = WikiLinkService::storageMatches(text);
        for (std::size_t i = links.size(); i-- > editorBenchLinks;) {
            const auto& m = links[i];
            text.replace(m.range.location, m.range.length, text.mid(m.name.location, m.name.length));
        }
        // " review " and "[[Bo Chen|r1]]" are about the same length.
        qsizetype from = 0;
        for (std::size_t count = links.size(); count < editorBenchLinks; ++count) {
            from = text.indexOf(QStringLiteral(" review "), from);
            if (from < 0) break;
            const QString link = QStringLiteral(" [[Bo Chen|r%1]] ").arg(count);
            text.replace(from, 8, link);
            from += link.size();
        }
        return text;
    }();
    return note;
}

const WikiLinkService::DisplayState& editorBenchDisplay() {
    static const WikiLinkService::DisplayState state = WikiLinkService::makeDisplayState(editorBenchStorage());
    return state;
}

void BM_StorageToDisplay(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString& storage = editorBenchStorage();
    for (auto _ : state) {
        auto display = WikiLinkService::makeDisplayState(storage);
        benchmark::DoNotOptimize(display.display.size());
    }
    state.counters["links"] = double(WikiLinkService::storageMatches(storage).size());
    state.counters["units"] = double(storage.size());
}

void BM_DisplayToStorage_Full(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const auto& shown = editorBenchDisplay();
    for (auto _ : state) {
        auto stored = WikiLinkService::makeStorageState(shown.display, shown.metadata);
        benchmark::DoNotOptimize(stored.storage.size());
    }
}

void BM_Keystroke_FarFromLinks(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const auto& shown = editorBenchDisplay();
    // A letter typed in the middle of a word of the middle paragraph.
    const QString& display = shown.display;
    qsizetype at = display.size() / 2;
    const auto nearBracket = [&](qsizetype i) {
        const QStringView around = QStringView(display).sliced(i - 4, 8);
        return around.contains(u'[') || around.contains(u']');
    };
    while (at + 4 < display.size() && (!display[at].isLetter() || nearBracket(at))) ++at;
    QString edited = shown.display;
    edited.insert(at, u'x');
    for (auto _ : state) {
        auto carried = WikiLinkService::updatedStorageState(edited, {at, 1}, 1, editorBenchStorage(), shown.metadata);
        if (!carried) state.SkipWithError("the keystroke was not carried over");
        benchmark::DoNotOptimize(carried);
    }
}

// A text view that only records what the rules did, so every iteration
// sees the same note and the tokenizer's last-note cache stays warm.
class RecordingTextTarget final : public MarkdownTextTarget {
public:
    explicit RecordingTextTarget(QString text) : text_(std::move(text)) {}
    QString text() const override { return text_; }
    bool replace(TextRange, const QString& text) override {
        lastInsert_ = text;
        return true;
    }
    void insertText(const QString& text, TextRange) override { lastInsert_ = text; }
    void setSelection(TextRange) override {}
    const MarkdownEditorConfiguration* configuration() const override { return nullptr; }
    void setProgrammaticEdit(bool) override {}
    void resetPendingEditCount() override {}
    const QString& lastInsert() const { return lastInsert_; }

private:
    QString text_;
    QString lastInsert_;
};

void lineBreakAt(benchmark::State& state, const QString& text, qsizetype at, const QString& expected) {
    benchsupport::pinToOneCore();
    RecordingTextTarget target(text);
    // Warm: the editor parsed this text for styling before the keystroke.
    benchmark::DoNotOptimize(MarkdownTokenizer::parseTokensViaASTShared(text, *ExtensionRegistry::empty()));
    for (auto _ : state) {
        const bool passed = MarkdownLists::handleInsertion(target, {at, 0}, QStringLiteral("\n"));
        benchmark::DoNotOptimize(passed);
    }
    if (target.lastInsert() != expected) state.SkipWithError("the rule did not continue the line");
}

void BM_LineBreak_EndOfListItem(benchmark::State& state) {
    const QString& text = editorBenchDisplay().display;
    // The end of a bullet line in the middle of the note.
    const qsizetype item = text.indexOf(QStringLiteral("\n- "), text.size() / 2) + 1;
    lineBreakAt(state, text, text.indexOf(u'\n', item), QStringLiteral("\n- "));
}

void BM_LineBreak_FenceAtTheEnd(benchmark::State& state) {
    const QString& note = editorBenchDisplay().display;
    // An even number of fences before: the census reads the whole note.
    const bool open = MarkdownDetection::tripleBacktickCount(note) % 2 == 1;
    const QString text = note + (open ? QStringLiteral("\n```\n") : QString()) + QStringLiteral("\n```python");
    lineBreakAt(state, text, text.size(), QStringLiteral("\n\n```"));
}

}  // namespace

BENCHMARK(BM_StorageToDisplay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayToStorage_Full)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keystroke_FarFromLinks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LineBreak_EndOfListItem)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LineBreak_FenceAtTheEnd)->Unit(benchmark::kMicrosecond);

// PlainTextSyntaxHighlighter and the default configuration need a Gui application.
int main(int argc, char** argv) { return runBenchmarksOffscreen<QGuiApplication>(argc, argv); }
