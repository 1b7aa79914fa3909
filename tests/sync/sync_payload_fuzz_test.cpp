// Every seed of the sync payload fuzz target, and every input that ever made
// it fail, goes through the target's own entry again.
#include "../../fuzz/SyncPayloadTarget.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

TEST(SyncPayloadFuzz, SeedsAndRegressionsReplay) {
    int replayed = 0;
    for (const char* folder : {"corpus", "regressions"}) {
        const QDir dir(QStringLiteral(QUILLMERE_TEST_DIR "/../../fuzz/%1/sync_payload").arg(QLatin1String(folder)));
        for (const QString& name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            const QByteArray bytes = file.readAll();
            const auto failure = syncpayloadchecks::syncPayloadFailure(
                reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
            EXPECT_FALSE(failure) << folder << "/" << name.toStdString() << ": " << *failure;
            ++replayed;
        }
    }
    EXPECT_GE(replayed, 6) << "the seed corpus is there";
}

}  // namespace
