// Parsing a note: 1 MB of generated meeting notes through the document tree
// (blocks and every block's inline spans, the block cache cold) and through
// the block parser alone, beside md4c (no-op callbacks, flags 0) and
// cmark-gfm (table, strikethrough, autolink and tasklist) on the same bytes;
// then each input that makes careless parsers slow, at 1 MB.
// Targets: the tree ≤ 10 ms, blocks alone ≤ 3 ms, each slow input ≤ 100 ms.
//
// Each parse row also gives, per parse, the thread's CPU time ("cpu_ms") and
// minor page faults ("faults"), and the load average ("load"); the time
// column is wall time. The "FreshPages" rows hand the heap's free memory back
// to the system before every parse, so that everything the parse allocates
// meets new pages: the page faults a parse costs when nothing is reused.
#include "markdown/BlockParser.h"
#include "markdown/DocumentAST.h"
#include "markdown/MarkdownCorpus.h"

#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <md4c.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>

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

// The calling thread's CPU time and minor page faults while parses run.
class ParseCost {
public:
    void start() { getrusage(RUSAGE_THREAD, &before_); }
    void stop() {
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        cpuMs_ += ms(after.ru_utime) + ms(after.ru_stime) - ms(before_.ru_utime) - ms(before_.ru_stime);
        faults_ += double(after.ru_minflt - before_.ru_minflt);
    }
    void report(benchmark::State& state) const {
        const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
        state.counters["cpu_ms"] = cpuMs_ / n;
        state.counters["faults"] = faults_ / n;
        double load[1] = {0};
        state.counters["load"] = getloadavg(load, 1) == 1 ? load[0] : -1;
    }

private:
    static double ms(const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; }
    rusage before_{};
    double cpuMs_ = 0;
    double faults_ = 0;
};

// Times `parse` once per iteration. `before` and `after` run outside the
// timing (freeing the last result is not part of parsing); for the
// fresh-pages rows the heap's free memory is handed back to the system first.
template <class Before, class Parse, class After>
void timeParses(benchmark::State& state, bool freshPages, Before before, Parse parse, After after) {
    ParseCost cost;
    for (auto _ : state) {
        state.PauseTiming();
        before();
        if (freshPages) malloc_trim(0);
        cost.start();
        state.ResumeTiming();
        parse();
        state.PauseTiming();
        cost.stop();
        after();
        state.ResumeTiming();
    }
    cost.report(state);
}

void parseTree(benchmark::State& state, const QString& text, bool freshPages = false) {
    std::vector<BlockNode> tree;
    timeParses(
        state, freshPages,
        [&] {
            tree.clear();
            tree.shrink_to_fit();
            coldBlockCache();
        },
        [&] { tree = DocumentAST::parse(text, std::nullopt, nullptr, benchRegistry()); },
        [&] { benchmark::DoNotOptimize(tree.data()); });
    state.counters["blocks"] = double(tree.size());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * text.size());
}

int md4cBlock(MD_BLOCKTYPE, void*, void*) { return 0; }
int md4cSpan(MD_SPANTYPE, void*, void*) { return 0; }
int md4cText(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; }

void parseMd4c(benchmark::State& state, const QByteArray& utf8, bool freshPages = false) {
    MD_PARSER parser{};
    parser.enter_block = md4cBlock;
    parser.leave_block = md4cBlock;
    parser.enter_span = md4cSpan;
    parser.leave_span = md4cSpan;
    parser.text = md4cText;
    timeParses(
        state, freshPages, [] {},
        [&] { benchmark::DoNotOptimize(md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, nullptr)); }, [] {});
    state.SetBytesProcessed(std::int64_t(state.iterations()) * utf8.size());
}

void parseCmarkGfm(benchmark::State& state, const QByteArray& utf8, bool freshPages = false) {
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* parser = nullptr;
    cmark_node* document = nullptr;
    timeParses(
        state, freshPages, [] {},
        [&] {
            parser = cmark_parser_new(CMARK_OPT_DEFAULT);
            for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
                cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
            cmark_parser_feed(parser, utf8.constData(), std::size_t(utf8.size()));
            document = cmark_parser_finish(parser);
            benchmark::DoNotOptimize(document);
        },
        [&] {
            cmark_node_free(document);
            cmark_parser_free(parser);
        });
    state.SetBytesProcessed(std::int64_t(state.iterations()) * utf8.size());
}

void BM_DocumentTree_Notes1MB(benchmark::State& state) { parseTree(state, benchNotes()); }
void BM_DocumentTree_Notes1MB_FreshPages(benchmark::State& state) { parseTree(state, benchNotes(), true); }

void BM_ComputeBlocks_Notes1MB(benchmark::State& state) {
    const QString& text = benchNotes();
    timeParses(
        state, false, [] {},
        [&] { benchmark::DoNotOptimize(BlockParser::computeBlocks(text, benchRegistry()).data()); }, [] {});
    state.SetBytesProcessed(std::int64_t(state.iterations()) * text.size());
}

void BM_Md4c_Notes1MB(benchmark::State& state) { parseMd4c(state, benchNotes().toUtf8()); }
void BM_Md4c_Notes1MB_FreshPages(benchmark::State& state) { parseMd4c(state, benchNotes().toUtf8(), true); }
void BM_CmarkGfm_Notes1MB(benchmark::State& state) { parseCmarkGfm(state, benchNotes().toUtf8()); }
void BM_CmarkGfm_Notes1MB_FreshPages(benchmark::State& state) { parseCmarkGfm(state, benchNotes().toUtf8(), true); }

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
BENCHMARK(BM_Md4c_Notes1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmarkGfm_Notes1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentTree_Notes1MB_FreshPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md4c_Notes1MB_FreshPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmarkGfm_Notes1MB_FreshPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeBlocks_Notes1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentTree_Slow1MB)->Apply(slowInputs);
BENCHMARK(BM_Md4c_Slow1MB)->Apply(slowInputs);
BENCHMARK(BM_CmarkGfm_Slow1MB)->Apply(slowInputs);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
