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

TEST(MarkdownInvariants, RandomEditsOnGeneratedNotes) {
    // A fixed seed starts each run with the same random sequence, so an edit that failed once
    // comes up again.
    std::mt19937 rng(44);
    int answered = 0;
    for (int i = 0; i < 10000; ++i) {
        const QString before = markdowncorpus::generatedNote(rng);
        const QString after = markdowncorpus::randomEdit(before, rng);
        const auto failure = markdownchecks::editFailure(before, after, fullRegistry());
        // The message is built only when the assertion fails, so the optional is read only when it
        // holds a text.
        ASSERT_FALSE(failure) << *failure << "\nbefore: " << visibleText(before) << "\nafter: " << visibleText(after);
        // The incremental parse may decline an edit and return nothing, which is no failure. The
        // count makes sure it does not decline nearly all of them, as the comparison would then
        // check very little.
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
        const QString after = markdowncorpus::randomEdit(note, rng);
        const auto diff = BlockParser::scanDiff(note, after);
        // The full parse of the edited note is the reference that the incremental result has to
        // equal, block for block.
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
        // Note and blocks must move on together, since the next incremental parse takes them as a
        // matching pair. The move comes last because full is still compared above.
        blocks = std::move(full);
    }
    EXPECT_GT(answered, 5000);
}

TEST(MarkdownInvariants, PathologicalInputsFinish) {
    // A parser that goes over the rest of the text for each character would need about 65,536 x
    // 65,536 steps here, over four billion, far beyond the one second allowed.
    for (const auto& [name, text] : markdowncorpus::pathologicalInputs(64 * 1024)) {
        QElapsedTimer timer;
        timer.start();
        const auto blocks = BlockParser::computeBlocks(text, fullRegistry());
        const auto tree = DocumentAST::parse(text, std::nullopt, &blocks, fullRegistry());
        // Read before the tree is checked, so the limit covers the two parses and not the check.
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
        // A folder that does not exist simply lists no files, so a wrong path would go unnoticed
        // here; the count after the loop catches it.
        const QDir dir(QStringLiteral(QUILLMERE_TEST_DIR "/../../fuzz/%1/markdown_parse").arg(QLatin1String(folder)));
        for (const QString& name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            const QByteArray bytes = file.readAll();
            // The pointer reads straight from the byte array, which therefore lives until the call
            // returns.
            const auto failure = markdownchecks::markdownParseFailure(
                reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
            EXPECT_FALSE(failure) << folder << "/" << name.toStdString() << ": " << *failure;
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 10) << "the seed corpus is there";
}

}  // namespace
