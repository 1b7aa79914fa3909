// The clipboard conversions on 1 MB of generated meeting notes: Markdown to
// HTML (beside md4c's and cmark-gfm's HTML renderers on the same bytes), HTML
// to Markdown of md4c's rendering of the notes, and the rich copy's small
// renderer; then the inputs that make careless parsers slow through the HTML
// renderer, and HTML inputs of 1 MB that nest deep or never close.
// Targets: Markdown to HTML ≤ 20 ms, HTML to Markdown ≤ 30 ms, rich copy
// ≤ 20 ms, each slow Markdown input ≤ 200 ms, each slow HTML input ≤ 100 ms
// with its output within 32 × the input + 4 KiB ("ratio" counter).
#include "MainThreadProbe.h"
#include "markdown/BlockParser.h"
#include "markdown/HTMLToMarkdownConverter.h"
#include "markdown/MarkdownCorpus.h"
#include "markdown/MarkdownHTML.h"
#include "markdown/MarkdownHTMLRenderer.h"

#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <md4c-html.h>

#include <cstdlib>

using namespace markdown;

namespace {

constexpr qsizetype benchBytes = 1024 * 1024;
// Tables, strikethrough, task lists and autolinks match the four extensions renderCmarkGfm
// attaches, so both libraries recognise about the same syntax.
constexpr unsigned md4cFlags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS | MD_FLAG_PERMISSIVEAUTOLINKS;

const MarkdownExtensions& benchExtensions() {
    static const MarkdownExtensions extensions{std::make_shared<HighlightExtension>(),
                                               std::make_shared<StrikethroughExtension>(),
                                               std::make_shared<ContainerExtension>(QColor(Qt::lightGray))};
    return extensions;
}

// Built on first use and kept for the whole process, so a run filtered to other rows never
// generates the notes and the returned reference stays valid.
const QString& benchNotes() {
    static const QString notes = markdowncorpus::meetingNotes(benchBytes);
    return notes;
}

// A benchmark's argument is an index into this list, so argument 3 means the same text in all
// three Markdown rows.
const std::vector<std::pair<QString, QString>>& benchPathological() {
    static const auto inputs = markdowncorpus::pathologicalInputs(benchBytes);
    return inputs;
}

// md_html hands its output over in pieces; the callback appends each to `out`. Reserving twice the
// input keeps regrowth of the buffer, which would count in the timing, rare.
QByteArray md4cRendering(const QByteArray& utf8) {
    QByteArray out;
    out.reserve(utf8.size() * 2);
    md_html(
        utf8.constData(), MD_SIZE(utf8.size()),
        [](const MD_CHAR* text, MD_SIZE size, void* sink) {
            // The lambda must capture nothing to convert to md4c's plain function pointer, so the
            // buffer comes in through the user-data pointer.
            static_cast<QByteArray*>(sink)->append(text, qsizetype(size));
        },
        &out, md4cFlags, 0);
    return out;
}

// md4c's HTML of the notes, as the clipboard would hand it over.
const QString& md4cNotesHtml() {
    // md4c reads UTF-8 while the converter takes a QString, hence the conversion each way.
    static const QString html = QString::fromUtf8(md4cRendering(benchNotes().toUtf8()));
    return html;
}

// Each HTML input of about `bytes` units that nests deep, never closes or
// asks for much padding.
std::vector<std::pair<QString, QString>> pathologicalHtml(qsizetype bytes) {
    // Appends whole units until the length is reached, then cuts to exactly `bytes`, so the last
    // unit may be partial: for 16 and "<div>" it grows to 20 and leaves "<div><div><div><".
    const auto repeat = [&](const QString& unit) {
        QString s;
        // The last append overshoots by less than one unit, so this room is enough without
        // reallocating.
        s.reserve(bytes + unit.size());
        while (s.size() < bytes) s += unit;
        s.truncate(bytes);
        return s;
    };
    std::vector<std::pair<QString, QString>> out;
    out.emplace_back(QStringLiteral("nested div"), repeat(QStringLiteral("<div>")));
    out.emplace_back(QStringLiteral("nested ul li"), repeat(QStringLiteral("<ul><li>")));
    out.emplace_back(QStringLiteral("nested blockquote"), repeat(QStringLiteral("<blockquote>")));
    out.emplace_back(QStringLiteral("runs of &"), QStringLiteral("<p>") + repeat(QStringLiteral("&")));
    out.emplace_back(QStringLiteral("runs of <"), QStringLiteral("<p>") + repeat(QStringLiteral("<")));
    out.emplace_back(QStringLiteral("unterminated comment"),
                     QStringLiteral("<p>a</p><!--") + repeat(QStringLiteral("a-")));
    out.emplace_back(QStringLiteral("<a without >"), QStringLiteral("<p>a</p>") + repeat(QStringLiteral("<a ")));
    {
        // The first row is 100,000 cells of 10 units whatever `bytes` is, 1,000,016 units with its
        // tags. At 1 MB the loop then adds 2,556 one-cell rows of 19 units; padding each to the
        // first row's width would take over 255 million cells.
        QString table =
            QStringLiteral("<table><tr>") + QStringLiteral("<td>c</td>").repeated(100000) + QStringLiteral("</tr>");
        while (table.size() < bytes) table += QStringLiteral("<tr><td>x</td></tr>");
        out.emplace_back(QStringLiteral("100,000-cell first row"), table + QStringLiteral("</table>"));
    }
    return out;
}

const std::vector<std::pair<QString, QString>>& benchPathologicalHtml() {
    static const auto inputs = pathologicalHtml(benchBytes);
    return inputs;
}

// The tree is built from nothing each time: the block cache holds another text.
void coldBlockCache() { BlockParser::seedCache(QString(), {}, QStringLiteral("cold")); }

void renderHtml(benchmark::State& state, const QString& text) {
    qsizetype size = 0;
    for (auto _ : state) {
        // Emptying the cache is kept out of the measured time, but it must happen before every
        // render, or later iterations could reuse the blocks of the first.
        state.PauseTiming();
        coldBlockCache();
        state.ResumeTiming();
        const QString html = MarkdownHTMLRenderer::html(text, benchExtensions());
        // Kept outside the loop because `html` is destroyed at the end of each iteration; that
        // release is inside the timing.
        size = html.size();
        benchmark::DoNotOptimize(html.constData());
    }
    // Output units per input unit: 2,097,152 units from 1,048,576 give 2.
    state.counters["ratio"] = double(size) / double(text.size());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * text.size());
}

void renderMd4c(benchmark::State& state, const QByteArray& utf8) {
    // The temporary result lives until the end of the full expression, so the pointer is valid
    // here, and freeing it is timed too.
    for (auto _ : state) benchmark::DoNotOptimize(md4cRendering(utf8).constData());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * utf8.size());
}

void renderCmarkGfm(benchmark::State& state, const QByteArray& utf8) {
    // Must come before the lookups by name below, which find only registered extensions. Repeated
    // calls do nothing more.
    cmark_gfm_core_extensions_ensure_registered();
    for (auto _ : state) {
        cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
        for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
            cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
        cmark_parser_feed(parser, utf8.constData(), std::size_t(utf8.size()));
        cmark_node* document = cmark_parser_finish(parser);
        // The extension list belongs to the parser, so rendering has to finish before
        // cmark_parser_free.
        char* html = cmark_render_html(document, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
        benchmark::DoNotOptimize(html);
        // The caller owns the rendered string, which cmark's default allocator took from the C
        // heap.
        std::free(html);
        cmark_node_free(document);
        cmark_parser_free(parser);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * utf8.size());
}

void convertHtml(benchmark::State& state, const QString& html) {
    qsizetype size = 0;
    for (auto _ : state) {
        const auto markdown = HTMLToMarkdownConverter::markdown(html);
        // A conversion without a result counts as size 0, so it shows as a ratio of 0.
        size = markdown ? markdown->size() : 0;
        benchmark::DoNotOptimize(markdown);
    }
    // For a 1 MB input the allowed 4 KiB adds only about 0.004, so the limit is a ratio of roughly
    // 32.004.
    state.counters["ratio"] = double(size) / double(html.size());
    state.counters["load"] = benchsupport::loadAverage();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * html.size());
}

void BM_MarkdownToHtml_Notes1MB(benchmark::State& state) { renderHtml(state, benchNotes()); }
// The UTF-8 copy is made before the timed loop starts and lives until the call returns.
void BM_Md4cHtml_Notes1MB(benchmark::State& state) { renderMd4c(state, benchNotes().toUtf8()); }
void BM_CmarkGfmHtml_Notes1MB(benchmark::State& state) { renderCmarkGfm(state, benchNotes().toUtf8()); }

void BM_HtmlToMarkdown_Md4cNotes(benchmark::State& state) {
    // The label gives UTF-8 bytes, whereas the rate in convertHtml counts UTF-16 units.
    state.SetLabel(std::to_string(md4cNotesHtml().toUtf8().size()) + " bytes of HTML");
    convertHtml(state, md4cNotesHtml());
}

void BM_RichCopy_Notes1MB(benchmark::State& state) {
    const QString& notes = benchNotes();
    for (auto _ : state) benchmark::DoNotOptimize(MarkdownHTML::render(notes).constData());
    state.counters["load"] = benchsupport::loadAverage();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * notes.size());
}

void BM_MarkdownToHtml_Slow1MB(benchmark::State& state) {
    const auto& [name, text] = benchPathological()[std::size_t(state.range(0))];
    state.SetLabel(name.toStdString());
    renderHtml(state, text);
}
void BM_Md4cHtml_Slow1MB(benchmark::State& state) {
    const auto& [name, text] = benchPathological()[std::size_t(state.range(0))];
    state.SetLabel(name.toStdString());
    renderMd4c(state, text.toUtf8());
}
void BM_CmarkGfmHtml_Slow1MB(benchmark::State& state) {
    const auto& [name, text] = benchPathological()[std::size_t(state.range(0))];
    state.SetLabel(name.toStdString());
    renderCmarkGfm(state, text.toUtf8());
}

void BM_HtmlToMarkdown_Slow1MB(benchmark::State& state) {
    const auto& [name, html] = benchPathologicalHtml()[std::size_t(state.range(0))];
    state.SetLabel(name.toStdString());
    convertHtml(state, html);
}

void slowInputs(benchmark::internal::Benchmark* b) {
    // Runs during static initialisation, before main, so tiny inputs are generated just to count
    // them. The number of inputs must not depend on the size asked for, or the indices would not
    // fit benchPathological.
    for (int i = 0; i < int(markdowncorpus::pathologicalInputs(16).size()); ++i) b->Arg(i);
    b->Unit(benchmark::kMillisecond);
}

void slowHtmlInputs(benchmark::internal::Benchmark* b) {
    // Gives arguments 0 to 7. Even at 16 units this builds the million-unit table row.
    for (int i = 0; i < int(pathologicalHtml(16).size()); ++i) b->Arg(i);
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_MarkdownToHtml_Notes1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md4cHtml_Notes1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmarkGfmHtml_Notes1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlToMarkdown_Md4cNotes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RichCopy_Notes1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkdownToHtml_Slow1MB)->Apply(slowInputs);
BENCHMARK(BM_Md4cHtml_Slow1MB)->Apply(slowInputs);
BENCHMARK(BM_CmarkGfmHtml_Slow1MB)->Apply(slowInputs);
// Needs its own argument list, because the index goes into benchPathologicalHtml and not into the
// Markdown inputs.
BENCHMARK(BM_HtmlToMarkdown_Slow1MB)->Apply(slowHtmlInputs);

BENCHMARK_MAIN();
