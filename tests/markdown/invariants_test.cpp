// What must hold for every note: random edits, the inputs that make careless
// parsers slow, and every input the fuzzer keeps.
#include "../../fuzz/MarkdownParseTarget.h"
#include "MarkdownCorpus.h"
#include "MarkdownTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <random>

using namespace markdowntest;

namespace {

// Small texts made of the lines and characters the block rules care about.
QString generatedNote(std::mt19937& rng) {
    static const QStringList pieces{"# h",      "para",    "- a",    "1. b",    "> q",   "```",    "$$",
                                    "$$ x $$",  ":::",     "| a |",  "|---|",   "---",   "",       "  ",
                                    "text *b*", "[[a|b]]", "x = $$", "- [x] t", "  - n", "==hi==", "`c`",
                                    "> > q",    "#x",      "***",    "12) c"};
    static const QStringList breaks{"\n", "\n", "\n", "\r\n", "\r", QString::fromUtf8("\u2028")};
    std::uniform_int_distribution<int> lines(0, 12);
    QString out;
    const int count = lines(rng);
    for (int i = 0; i < count; ++i) {
        out += pieces[std::uniform_int_distribution<qsizetype>(0, pieces.size() - 1)(rng)];
        out += breaks[std::uniform_int_distribution<qsizetype>(0, breaks.size() - 1)(rng)];
    }
    if (count && std::uniform_int_distribution<int>(0, 3)(rng) == 0) out.chop(1);
    return out;
}

QString randomEdit(const QString& text, std::mt19937& rng) {
    static const QString alphabet = QStringLiteral("ab #->*_`$|:[]()=~!\n\n\r 1.");
    const qsizetype length = std::uniform_int_distribution<qsizetype>(1, 20)(rng);
    const qsizetype position = std::uniform_int_distribution<qsizetype>(0, text.size())(rng);
    QString piece;
    for (qsizetype i = 0; i < length; ++i)
        piece += alphabet[std::uniform_int_distribution<qsizetype>(0, alphabet.size() - 1)(rng)];
    QString edited = text;
    switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
    case 0: edited.insert(position, piece); break;
    case 1: edited.remove(position, length); break;
    default: edited.replace(position, length, piece); break;
    }
    return edited;
}

TEST(MarkdownInvariants, RandomEditsOnGeneratedNotes) {
    std::mt19937 rng(44);
    int answered = 0;
    for (int i = 0; i < 10000; ++i) {
        const QString before = generatedNote(rng);
        const QString after = randomEdit(before, rng);
        const auto failure = markdownchecks::editFailure(before, after, fullRegistry());
        ASSERT_FALSE(failure) << *failure << "\nbefore: " << visibleText(before) << "\nafter: " << visibleText(after);
        const auto diff = BlockParser::scanDiff(before, after);
        if (diff && BlockParser::incrementalParse(before, BlockParser::computeBlocks(before, fullRegistry()), after,
                                                  *diff, fullRegistry()))
            ++answered;
    }
    EXPECT_GT(answered, 1000) << "the incremental parse answers often enough to be checked";
}

TEST(MarkdownInvariants, RandomEditsOnTheBenchmarkCorpus) {
    std::mt19937 rng(4444);
    QString note = markdowncorpus::meetingNotes(64 * 1024);
    std::vector<Block> blocks = BlockParser::computeBlocks(note, fullRegistry());
    int answered = 0;
    for (int i = 0; i < 10000; ++i) {
        const QString after = randomEdit(note, rng);
        const auto diff = BlockParser::scanDiff(note, after);
        std::vector<Block> full = BlockParser::computeBlocks(after, fullRegistry());
        ASSERT_FALSE(markdownchecks::blocksTileFailure(after, full));
        if (diff) {
            if (auto incremental = BlockParser::incrementalParse(note, blocks, after, *diff, fullRegistry())) {
                ++answered;
                ASSERT_TRUE(incremental->blocks == full)
                    << "edit " << i << " at " << diff->start << ": "
                    << visibleText(note.mid(diff->start - 40, diff->oldEnd - diff->start + 80)) << " became "
                    << visibleText(after.mid(diff->start - 40, diff->newEnd - diff->start + 80));
            }
        }
        // Walk on from the edited note, as an editor does.
        note = after;
        blocks = std::move(full);
    }
    EXPECT_GT(answered, 5000);
}

TEST(MarkdownInvariants, PathologicalInputsFinish) {
    for (const auto& [name, text] : markdowncorpus::pathologicalInputs(64 * 1024)) {
        QElapsedTimer timer;
        timer.start();
        const auto blocks = BlockParser::computeBlocks(text, fullRegistry());
        const auto tree = DocumentAST::parse(text, std::nullopt, &blocks, fullRegistry());
        const qint64 elapsed = timer.elapsed();
        EXPECT_LT(elapsed, 1000) << name.toStdString() << " took " << elapsed << " ms";
        EXPECT_FALSE(markdownchecks::treeFailure(tree)) << name.toStdString();
    }
}

// Every seed and every input that ever failed goes through the fuzz target's
// own entry again.
TEST(MarkdownInvariants, FuzzSeedsAndRegressionsReplay) {
    int replayed = 0;
    for (const char* folder : {"corpus", "regressions"}) {
        const QDir dir(QStringLiteral(QUILLMERE_TEST_DIR "/../../fuzz/%1/markdown_parse").arg(QLatin1String(folder)));
        for (const QString& name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            const QByteArray bytes = file.readAll();
            const auto failure = markdownchecks::markdownParseFailure(
                reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
            EXPECT_FALSE(failure) << folder << "/" << name.toStdString() << ": " << *failure;
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 10) << "the seed corpus is there";
}

}  // namespace
