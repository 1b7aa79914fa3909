// Parsing a note: 1 MB of generated meeting notes through the document tree
// (blocks and every block's inline spans, the block cache cold) and through
// the block parser alone, beside md4c (no-op callbacks, flags 0) and
// cmark-gfm (table, strikethrough, autolink and tasklist) on the same bytes;
// then each input that makes careless parsers slow, at 1 MB.
// Targets: the tree ≤ 10 ms, blocks alone ≤ 3 ms, each slow input ≤ 100 ms.
#include "markdown/BlockParser.h"
#include "markdown/DocumentAST.h"
#include "markdown/MarkdownCorpus.h"

#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <md4c.h>

using namespace markdown;

namespace {

constexpr qsizetype benchBytes = 1024 * 1024;

const ExtensionRegistry& benchRegistry() {
    static const auto registry =
        ExtensionRegistry::make({std::make_shared<HighlightExtension>(), std::make_shared<StrikethroughExtension>(),
                                 std::make_shared<ContainerExtension>(QColor(Qt::lightGray))});
    return *registry;
}

const QString& benchNotes() {
    static const QString notes = markdowncorpus::meetingNotes(benchBytes);
    return notes;
}

const std::vector<std::pair<QString, QString>>& benchPathological() {
    static const auto inputs = markdowncorpus::pathologicalInputs(benchBytes);
    return inputs;
}

// A parse that starts from nothing: the block cache holds another text.
void coldBlockCache() { BlockParser::seedCache(QString(), {}, QStringLiteral("cold")); }

void parseTree(benchmark::State& state, const QString& text) {
    std::size_t nodes = 0;
    std::vector<BlockNode> tree;
    for (auto _ : state) {
        state.PauseTiming();
        tree.clear();  // freeing the last tree is not part of parsing
        coldBlockCache();
        state.ResumeTiming();
        tree = DocumentAST::parse(text, std::nullopt, nullptr, benchRegistry());
        nodes = tree.size();
        benchmark::DoNotOptimize(tree.data());
    }
    state.counters["blocks"] = double(nodes);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * text.size());
}

int md4cBlock(MD_BLOCKTYPE, void*, void*) { return 0; }
int md4cSpan(MD_SPANTYPE, void*, void*) { return 0; }
int md4cText(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; }

void parseMd4c(benchmark::State& state, const QByteArray& utf8) {
    MD_PARSER parser{};
    parser.enter_block = md4cBlock;
    parser.leave_block = md4cBlock;
    parser.enter_span = md4cSpan;
    parser.leave_span = md4cSpan;
    parser.text = md4cText;
    for (auto _ : state) benchmark::DoNotOptimize(md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, nullptr));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * utf8.size());
}

void parseCmarkGfm(benchmark::State& state, const QByteArray& utf8) {
    cmark_gfm_core_extensions_ensure_registered();
    for (auto _ : state) {
        cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
        for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
            cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
        cmark_parser_feed(parser, utf8.constData(), std::size_t(utf8.size()));
        cmark_node* document = cmark_parser_finish(parser);
        benchmark::DoNotOptimize(document);
        state.PauseTiming();  // as for our tree, freeing is not part of parsing
        cmark_node_free(document);
        cmark_parser_free(parser);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * utf8.size());
}

void BM_DocumentTree_Notes1MB(benchmark::State& state) { parseTree(state, benchNotes()); }

void BM_ComputeBlocks_Notes1MB(benchmark::State& state) {
    const QString& text = benchNotes();
    for (auto _ : state) benchmark::DoNotOptimize(BlockParser::computeBlocks(text, benchRegistry()).data());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * text.size());
}

void BM_Md4c_Notes1MB(benchmark::State& state) { parseMd4c(state, benchNotes().toUtf8()); }
void BM_CmarkGfm_Notes1MB(benchmark::State& state) { parseCmarkGfm(state, benchNotes().toUtf8()); }

void BM_DocumentTree_Slow1MB(benchmark::State& state) {
    const auto& [name, text] = benchPathological()[std::size_t(state.range(0))];
    state.SetLabel(name.toStdString());
    parseTree(state, text);
}
void BM_Md4c_Slow1MB(benchmark::State& state) {
    const auto& [name, text] = benchPathological()[std::size_t(state.range(0))];
    state.SetLabel(name.toStdString());
    parseMd4c(state, text.toUtf8());
}
void BM_CmarkGfm_Slow1MB(benchmark::State& state) {
    const auto& [name, text] = benchPathological()[std::size_t(state.range(0))];
    state.SetLabel(name.toStdString());
    parseCmarkGfm(state, text.toUtf8());
}

void slowInputs(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < int(markdowncorpus::pathologicalInputs(16).size()); ++i) b->Arg(i);
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_DocumentTree_Notes1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeBlocks_Notes1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md4c_Notes1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmarkGfm_Notes1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentTree_Slow1MB)->Apply(slowInputs);
BENCHMARK(BM_Md4c_Slow1MB)->Apply(slowInputs);
BENCHMARK(BM_CmarkGfm_Slow1MB)->Apply(slowInputs);

BENCHMARK_MAIN();
