// Styling tokens of a 1 MB note (the corpus of markdown_parse_bench): a
// keystroke through an editor's parse state with the edit's descriptor and
// without it (200 keystrokes spread over paragraphs, list items, table
// cells, headings and quotes; median and worst), the whole note cold and
// warm, the active tokens of a caret, the backtick census, and the peak
// memory of typing in one long paragraph. md4c, which has no incremental
// mode, parses the whole note on every keystroke: its full parse is
// measured beside ours.
// Targets: keystroke with a descriptor median ≤ 0.5 ms and worst ≤ 1 ms,
// without one worst ≤ 2 ms; cold ≤ 10 ms; warm ≤ 4 ms; active tokens
// ≤ 0.3 ms; census ≤ 0.5 ms; 10,000 keystrokes in a 200 KB paragraph
// ≤ 100 MB of peak memory above the start.
#include "MainThreadProbe.h"
#include "OneCore.h"
#include "markdown/BlockParser.h"
#include "markdown/DocumentParseState.h"
#include "markdown/InlineParser.h"
#include "markdown/MarkdownCorpus.h"
#include "markdown/MarkdownDetection.h"
#include "markdown/MarkdownTokenizer.h"

#include <QFile>

#include <sys/resource.h>
#include <time.h>

#include <benchmark/benchmark.h>
#include <md4c.h>

#include <algorithm>
#include <chrono>
#include <random>

using namespace markdown;

namespace {

constexpr qsizetype tokensBenchBytes = 1024 * 1024;

const ExtensionRegistry& tokensBenchRegistry() {
    static const auto registry =
        ExtensionRegistry::make({std::make_shared<HighlightExtension>(), std::make_shared<StrikethroughExtension>(),
                                 std::make_shared<ContainerExtension>(QColor(Qt::lightGray))});
    return *registry;
}

const QString& tokensBenchNotes() {
    static const QString notes = markdowncorpus::meetingNotes(tokensBenchBytes);
    return notes;
}

// Where the keystrokes go: 20 places in each of paragraphs, list items,
// table cells, headings and quotes, spread over the note, each inside a
// word; last first, so that an edit leaves the places before it where they
// were.
const std::vector<qsizetype>& keystrokePlaces() {
    static const std::vector<qsizetype> places = [] {
        const QString& text = tokensBenchNotes();
        const auto blocks = BlockParser::computeBlocks(text, tokensBenchRegistry());
        std::vector<std::vector<qsizetype>> byKind(5);
        for (const Block& b : blocks) {
            const QStringView block = QStringView(text).sliced(b.range.location, b.range.length);
            qsizetype at = -1;
            switch (b.kind.kind) {
            case BlockKind::paragraph: at = block.size() / 2; break;
            case BlockKind::list: at = block.indexOf(u' ') + 2; break;
            case BlockKind::table: at = block.indexOf(u'\n', block.indexOf(u'\n') + 1) + 4; break;  // a row's cell
            case BlockKind::heading: at = block.size() - 3; break;
            case BlockKind::blockquote: at = 4; break;
            default: continue;
            }
            while (at < block.size() && !block[at].isLetter()) ++at;
            if (at >= block.size()) continue;
            const int kind = b.kind.kind == BlockKind::paragraph ? 0
                             : b.kind.kind == BlockKind::list    ? 1
                             : b.kind.kind == BlockKind::table   ? 2
                             : b.kind.kind == BlockKind::heading ? 3
                                                                 : 4;
            byKind[std::size_t(kind)].push_back(b.range.location + at);
        }
        std::vector<qsizetype> chosen;
        for (const auto& list : byKind)
            for (std::size_t i = 0; i < 20; ++i) chosen.push_back(list[i * list.size() / 20]);
        std::sort(chosen.rbegin(), chosen.rend());
        return chosen;
    }();
    return places;
}

// The calling thread's CPU time and minor page faults, which a loaded
// machine's waits for a core leave out.
struct ThreadUse {
    double cpuMs = 0;
    long faults = 0;
    static ThreadUse now() {
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        rusage use{};
        getrusage(RUSAGE_THREAD, &use);
        return {double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6, use.ru_minflt};
    }
};

// Every keystroke's time, over all iterations.
struct KeystrokeTimes {
    std::vector<double> ms;
    double worstAfterOpening = 0;  // past each iteration's first five keystrokes
    double worstCpuMs = 0;
    long worstFaults = 0;
    long faults = 0;
    qsizetype incremental = 0;
    qsizetype retokenized = 0;

    void add(const ThreadUse& before, const ThreadUse& after) {
        worstCpuMs = std::max(worstCpuMs, after.cpuMs - before.cpuMs);
        worstFaults = std::max(worstFaults, after.faults - before.faults);
        faults += after.faults - before.faults;
    }

    void report(benchmark::State& state) {
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
        state.counters["worst_ms"] = ms.back();
        state.counters["worst_after_5_ms"] = worstAfterOpening;
        state.counters["worst_cpu_ms"] = worstCpuMs;
        state.counters["worst_faults"] = double(worstFaults);
        state.counters["faults_per_keystroke"] = double(faults) / double(ms.size());
        state.counters["keystrokes"] = double(ms.size());
        state.counters["incremental_share"] = double(incremental) / double(ms.size());
        state.counters["blocks_retokenized"] = double(retokenized) / double(ms.size());
        state.counters["load"] = benchsupport::loadAverage();
    }
};

// 200 keystrokes: at each place a character typed, then the one after it
// deleted. Each iteration types a character of its own, so no edited block
// is in the block-token cache from before.
void typeIntoTheNote(benchmark::State& state, bool withDescriptor) {
    benchsupport::pinToOneCore();
    KeystrokeTimes times;
    DocumentParseState parseState;
    char16_t typedCharacter = 0x4E00;
    for (auto _ : state) {
        QString text = tokensBenchNotes();
        parseState.invalidate();
        parseState.tokens(text, std::nullopt, tokensBenchRegistry());
        const QChar typed(typedCharacter++);
        double total = 0;
        int typedSoFar = 0;
        for (const qsizetype place : keystrokePlaces()) {
            for (const bool insert : {true, false}) {
                ParseEditDescriptor edit;
                if (insert) {
                    text.insert(place, typed);
                    edit = {{place, 1}, 1};
                } else {
                    text.remove(place + 1, 1);
                    edit = {{place + 1, 0}, -1};
                }
                const ThreadUse before = ThreadUse::now();
                const auto start = std::chrono::steady_clock::now();
                const auto tokens =
                    parseState.tokens(text, withDescriptor ? std::optional(edit) : std::nullopt, tokensBenchRegistry());
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                times.add(before, ThreadUse::now());
                benchmark::DoNotOptimize(tokens.get());
                if (++typedSoFar > 5) times.worstAfterOpening = std::max(times.worstAfterOpening, ms);
                times.ms.push_back(ms);
                total += ms;
                const auto report = parseState.lastReport();
                if (report.path == DocumentParseState::Report::incremental) ++times.incremental;
                times.retokenized += report.retokenized;
            }
        }
        state.SetIterationTime(total / 1000);
    }
    times.report(state);
}

void BM_Keystroke_WithDescriptor(benchmark::State& state) { typeIntoTheNote(state, true); }
void BM_Keystroke_ComparingTexts(benchmark::State& state) { typeIntoTheNote(state, false); }

// Fills the block-token cache with blocks of no note, so that none of the
// note's blocks is left in it.
void emptyBlockTokenCache() {
    static int round = 0;
    ++round;
    for (int i = 0; i < MarkdownTokenizer::blockTokenCacheMaxEntries; ++i)
        MarkdownTokenizer::cachedBlockTokens(BlockKind::paragraph, QStringLiteral("filler %1 %2").arg(round).arg(i),
                                             tokensBenchRegistry());
}

qsizetype cachedBlocksOf(const QString& text) {
    qsizetype cached = 0;
    for (const Block& b : BlockParser::computeBlocks(text, tokensBenchRegistry()))
        cached += MarkdownTokenizer::hasCachedBlockTokens(QStringView(text).sliced(b.range.location, b.range.length),
                                                          tokensBenchRegistry().fingerprint());
    return cached;
}

// Opening the note: its blocks and tokens, with none of its blocks in the
// block-token cache, which is full of other blocks that the note's push out.
void BM_WholeNote_Cold(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString& text = tokensBenchNotes();
    DocumentParseState parseState;
    std::size_t tokens = 0;
    for (auto _ : state) {
        state.PauseTiming();
        parseState.invalidate();
        emptyBlockTokenCache();
        state.ResumeTiming();
        tokens = parseState.tokens(text, std::nullopt, tokensBenchRegistry())->size();
    }
    const auto blocks = BlockParser::computeBlocks(text, tokensBenchRegistry());
    QSet<QString> distinct;
    for (const Block& b : blocks) distinct.insert(text.mid(b.range.location, b.range.length));
    state.counters["tokens"] = double(tokens);
    state.counters["blocks"] = double(blocks.size());
    state.counters["distinct_blocks"] = double(distinct.size());
    state.counters["load"] = benchsupport::loadAverage();
}

// The parsers' share of the cold figure: the block parse, and the inline
// parse of each distinct block.
void BM_ColdShare_Blocks(benchmark::State& state) {
    benchsupport::pinToOneCore();
    for (auto _ : state)
        benchmark::DoNotOptimize(BlockParser::computeBlocks(tokensBenchNotes(), tokensBenchRegistry()).data());
}

void BM_ColdShare_InlineParser(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString& text = tokensBenchNotes();
    QSet<QString> seen;
    std::vector<QStringView> distinct;
    for (const Block& b : BlockParser::computeBlocks(text, tokensBenchRegistry())) {
        const QStringView block = QStringView(text).sliced(b.range.location, b.range.length);
        if (b.kind.kind != BlockKind::fencedCode && !seen.contains(block.toString())) {
            seen.insert(block.toString());
            distinct.push_back(block);
        }
    }
    for (auto _ : state)
        for (const QStringView block : distinct)
            benchmark::DoNotOptimize(InlineParser::parse(block, tokensBenchRegistry(), 0).data());
    state.counters["blocks"] = double(distinct.size());
}

// The same after invalidate(), with the block-token cache as the last whole
// parse left it.
void BM_WholeNote_Warm(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString& text = tokensBenchNotes();
    DocumentParseState parseState;
    parseState.tokens(text, std::nullopt, tokensBenchRegistry());
    qsizetype cachedBefore = 0;
    for (auto _ : state) {
        state.PauseTiming();
        parseState.invalidate();
        cachedBefore = cachedBlocksOf(text);
        state.ResumeTiming();
        benchmark::DoNotOptimize(parseState.tokens(text, std::nullopt, tokensBenchRegistry()).get());
    }
    state.counters["cached_blocks"] = double(cachedBefore);
}

// The part of the warm parse with every block of the note in the cache: the
// note's first 4,096 distinct blocks (about 0.4 MB).
void BM_WholeNote_WarmEveryBlockCached(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString& whole = tokensBenchNotes();
    const auto blocks = BlockParser::computeBlocks(whole, tokensBenchRegistry());
    QSet<QString> distinct;
    qsizetype end = 0;
    for (const Block& b : blocks) {
        distinct.insert(whole.mid(b.range.location, b.range.length));
        if (distinct.size() > MarkdownTokenizer::blockTokenCacheMaxEntries) break;
        end = b.range.end();
    }
    const QString text = whole.left(end);
    DocumentParseState parseState;
    parseState.tokens(text, std::nullopt, tokensBenchRegistry());
    for (auto _ : state) {
        parseState.invalidate();
        benchmark::DoNotOptimize(parseState.tokens(text, std::nullopt, tokensBenchRegistry()).get());
    }
    state.counters["MB"] = double(text.size()) / 1e6;
    state.counters["cached_share"] =
        double(cachedBlocksOf(text)) / double(BlockParser::computeBlocks(text, tokensBenchRegistry()).size());
}

int md4cTokensBlock(MD_BLOCKTYPE, void*, void*) { return 0; }
int md4cTokensSpan(MD_SPANTYPE, void*, void*) { return 0; }
int md4cTokensText(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; }

// What a keystroke costs a parser without an incremental mode.
void BM_Md4c_WholeNote(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QByteArray utf8 = tokensBenchNotes().toUtf8();
    MD_PARSER parser{};
    parser.enter_block = md4cTokensBlock;
    parser.leave_block = md4cTokensBlock;
    parser.enter_span = md4cTokensSpan;
    parser.leave_span = md4cTokensSpan;
    parser.text = md4cTokensText;
    for (auto _ : state) benchmark::DoNotOptimize(md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, nullptr));
}

void activeTokens(benchmark::State& state, MarkdownTokenKind::Case caretIn) {
    benchsupport::pinToOneCore();
    const QString& text = tokensBenchNotes();
    const auto tokens = MarkdownTokenizer::parseTokensViaASTShared(text, tokensBenchRegistry());
    // A caret inside the first token of the kind past the note's middle.
    qsizetype caret = text.size() / 2;
    for (const MarkdownToken& t : *tokens)
        if (t.kind.kind == caretIn && t.range.location > caret) {
            caret = t.contentRange.location + 1;
            break;
        }
    std::size_t active = 0;
    for (auto _ : state) {
        const auto indices = MarkdownDetection::computeActiveTokenIndices({caret, 0}, *tokens, text, false);
        active = indices.size();
        benchmark::DoNotOptimize(indices.data());
    }
    state.counters["tokens"] = double(tokens->size());
    state.counters["active"] = double(active);
}

void BM_ActiveTokens_CaretInText(benchmark::State& state) { activeTokens(state, MarkdownTokenKind::bold); }
void BM_ActiveTokens_CaretInTable(benchmark::State& state) { activeTokens(state, MarkdownTokenKind::table); }

void BM_TripleBacktickCount(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString& text = tokensBenchNotes();
    qsizetype count = 0;
    for (auto _ : state) benchmark::DoNotOptimize(count = MarkdownDetection::tripleBacktickCount(text));
    state.counters["runs"] = double(count);
}

// Kilobytes of the process, from /proc/self/status ("VmRSS", "VmHWM").
double processKB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qsizetype(qstrlen(field)) + 1).trimmed().split(' ')[0].toDouble();
    return 0;
}

// One paragraph of about `units` UTF-16 units: a pasted transcript.
QString oneParagraph(qsizetype units) {
    std::mt19937 rng(200);
    const QStringList& words = markdowncorpus::corpusWords();
    QString out;
    while (out.size() < units) {
        const QString& w = words[std::uniform_int_distribution<qsizetype>(0, words.size() - 1)(rng)];
        const int roll = std::uniform_int_distribution<int>(0, 99)(rng);
        out += roll < 3 ? QStringLiteral("**%1** ").arg(w) : roll < 5 ? QStringLiteral("`%1` ").arg(w) : w + u' ';
    }
    return out;
}

// The peak memory of typing in one long paragraph: every keystroke makes a
// new block text. The block-token cache keeps none over 64 KiB and at most
// 32 MiB in all.
void typeIntoOneParagraph(benchmark::State& state, qsizetype units, int keystrokes) {
    const QString paragraph = oneParagraph(units);
    for (auto _ : state) {
        QString text = paragraph;
        DocumentParseState parseState;
        parseState.tokens(text, std::nullopt, tokensBenchRegistry());
        const double startKB = processKB("VmRSS:");
        QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));  // "5" resets the peak to now
        if (clearRefs.open(QIODevice::WriteOnly)) clearRefs.write("5");
        clearRefs.close();
        std::mt19937 rng(7);
        for (int i = 0; i < keystrokes; ++i) {
            const qsizetype at = std::uniform_int_distribution<qsizetype>(0, text.size() - 1)(rng);
            text.insert(at, QChar(u'a' + i % 26));
            benchmark::DoNotOptimize(parseState.tokens(text, ParseEditDescriptor{{at, 1}, 1}, tokensBenchRegistry()));
        }
        state.counters["peak_above_start_MB"] = (processKB("VmHWM:") - startKB) / 1024;
        state.counters["cache_MB"] = double(MarkdownTokenizer::blockTokenCacheUse().bytes) / (1024 * 1024);
        state.counters["cache_entries"] = double(MarkdownTokenizer::blockTokenCacheUse().entries);
    }
}

void BM_Memory_200KBParagraph(benchmark::State& state) { typeIntoOneParagraph(state, 200 * 1024, 10000); }
void BM_Memory_30KParagraph(benchmark::State& state) { typeIntoOneParagraph(state, 30 * 1024, 10000); }

}  // namespace

BENCHMARK(BM_Keystroke_WithDescriptor)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keystroke_ComparingTexts)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeNote_Cold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdShare_Blocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdShare_InlineParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeNote_Warm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeNote_WarmEveryBlockCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md4c_WholeNote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActiveTokens_CaretInText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActiveTokens_CaretInTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TripleBacktickCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memory_200KBParagraph)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Memory_30KParagraph)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
