/*
 * Checks the writer that saves captured audio chunks as one WAV file per track. The header is
 * checked field by field first, so the later tests can use wavHeader() as the expected value for
 * what is on disk. Files go to temporary folders and are read back after finish(), when the sizes
 * in the header must match the data. A failure to open a file is observed through the shared log
 * store.
 */
#include "capture/AudioDumpWriter.h"
#include "core/Log.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtEndian>

#include <gtest/gtest.h>

using capture::AudioChunk;
using capture::AudioDumpWriter;
using sessions::Session;

namespace {

// WAV fields are little-endian whatever the host is. There is no bounds check, so offset + 4 must
// lie within the array.
quint32 u32(const QByteArray& b, int offset) { return qFromLittleEndian<quint32>(b.constData() + offset); }
quint16 u16(const QByteArray& b, int offset) { return qFromLittleEndian<quint16>(b.constData() + offset); }

// Holds this one variable and nothing from the real process environment, so the machine's own
// settings can't change a result.
QProcessEnvironment env(const QString& value) {
    QProcessEnvironment e;
    e.insert(QStringLiteral("QUILLMERE_DUMP_AUDIO"), value);
    return e;
}

// The store is shared, so the count may include lines from earlier tests; compare a count taken
// before with one taken after.
int logLinesContaining(const QString& area, const QString& text) {
    int n = 0;
    for (const auto& e : core::LogStore::shared().entries())
        if (e.area == area && e.message.contains(text)) ++n;
    return n;
}

}  // namespace

TEST(AudioDumpWriter, WavHeader) {
    const QByteArray h = AudioDumpWriter::wavHeader(0);
    ASSERT_EQ(h.size(), 44);
    EXPECT_EQ(h.left(4), "RIFF");
    // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36 with no audio, 36 + 32000 = 32036
    // for the second header below.
    EXPECT_EQ(u32(h, 4), 36u);
    EXPECT_EQ(h.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(h, 16), 16u);
    EXPECT_EQ(u16(h, 20), 1u);
    EXPECT_EQ(u16(h, 22), 1u);
    EXPECT_EQ(u32(h, 24), 16000u);
    // Bytes per second: 16000 samples of one channel at 2 bytes each.
    EXPECT_EQ(u32(h, 28), 32000u);
    EXPECT_EQ(u16(h, 32), 2u);
    EXPECT_EQ(u16(h, 34), 16u);
    EXPECT_EQ(h.mid(36, 4), "data");
    EXPECT_EQ(u32(h, 40), 0u);
    const QByteArray second = AudioDumpWriter::wavHeader(32000);
    EXPECT_EQ(u32(second, 4), 32036u);
    EXPECT_EQ(u32(second, 40), 32000u);
}

TEST(AudioDumpWriter, EnvironmentChoosesTheFolder) {
    EXPECT_EQ(AudioDumpWriter::fromEnvironment(QProcessEnvironment()), nullptr);
    // A variable that is set but empty gives no writer, just like a missing one.
    EXPECT_EQ(AudioDumpWriter::fromEnvironment(env(QString())), nullptr);
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    for (const char* on : {"1", "true", "TRUE", "True"})
        EXPECT_EQ(AudioDumpWriter::fromEnvironment(env(QString::fromLatin1(on)))->directory(), desktop) << on;
    EXPECT_EQ(AudioDumpWriter::fromEnvironment(env(QStringLiteral("~/dumps")))->directory(),
              QDir::homePath() + "/dumps");
    // Neither word is a switch: each is taken as a relative path, so "0" does not turn the dump
    // off.
    for (const char* path : {"0", "yes"})
        EXPECT_EQ(AudioDumpWriter::fromEnvironment(env(QString::fromLatin1(path)))->directory(),
                  QDir::current().absoluteFilePath(QString::fromLatin1(path)));
    const auto writer = AudioDumpWriter::fromEnvironment(env(QStringLiteral("/tmp/x")));
    // The stamp is generated here, so only its shape can be checked.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}$")).match(writer->stamp()).hasMatch());
    EXPECT_EQ(writer->filePath(Session::Track::them), "/tmp/x/quillmere-" + writer->stamp() + "-them.wav");
}

TEST(AudioDumpWriter, WritesEachTrackAndPatchesTheHeaderAtFinish) {
    testsupport::TempDir dir;
    // Neither level exists yet, so the writer has to create both.
    const QString folder = dir.file(QStringLiteral("nested/dumps"));
    {
        AudioDumpWriter writer(folder, QStringLiteral("20250101-120000"));
        EXPECT_FALSE(QFileInfo::exists(folder));  // nothing before the first chunk
        // The tracks are interleaved and each chunk has its own fill byte, so mixed tracks or a
        // wrong order would show. The first track gets 3200 + 6400 = 9600 bytes.
        writer.append(AudioChunk{Session::Track::you, QByteArray(3200, '\x01'), 0.1});
        writer.append(AudioChunk{Session::Track::them, QByteArray(640, '\x02'), 0.1});
        writer.append(AudioChunk{Session::Track::you, QByteArray(6400, '\x03'), 0.3});
        writer.finish();
        writer.append(AudioChunk{Session::Track::you, QByteArray(64, '\x04'), 0.5});  // too late
        // A second finish() must leave the file as it was, still with 9600 bytes of audio.
        writer.finish();
    }
    QFile you(folder + "/quillmere-20250101-120000-you.wav");
    ASSERT_TRUE(you.open(QIODevice::ReadOnly));
    const QByteArray y = you.readAll();
    EXPECT_EQ(y.size(), 44 + 9600);
    EXPECT_EQ(y.left(44), AudioDumpWriter::wavHeader(9600));
    EXPECT_EQ(y.mid(44, 3200), QByteArray(3200, '\x01'));
    EXPECT_EQ(y.mid(44 + 3200), QByteArray(6400, '\x03'));
    QFile them(folder + "/quillmere-20250101-120000-them.wav");
    ASSERT_TRUE(them.open(QIODevice::ReadOnly));
    EXPECT_EQ(them.readAll().left(44), AudioDumpWriter::wavHeader(640));
}

TEST(AudioDumpWriter, OnlyTracksThatHadChunksGetFiles) {
    testsupport::TempDir dir;
    AudioDumpWriter writer(dir.path(), QStringLiteral("s"));
    writer.append(AudioChunk{Session::Track::you, QByteArray(32, '\0'), 0});
    writer.finish();
    EXPECT_TRUE(QFileInfo::exists(writer.filePath(Session::Track::you)));
    EXPECT_FALSE(QFileInfo::exists(writer.filePath(Session::Track::them)));
}

TEST(AudioDumpWriter, UnwritableFolderLogsEveryChunkAndCreatesNothing) {
    testsupport::TempDir dir;
    // A regular file stands where a parent folder is needed, so creating the folder fails even for
    // a user whom permissions would not stop.
    QFile blocker(dir.file(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString folder = dir.file(QStringLiteral("file/dumps"));  // a folder inside a file
    const int before = logLinesContaining(QStringLiteral("dump"), QStringLiteral("could not open ") + folder);
    AudioDumpWriter writer(folder, QStringLiteral("s"));
    writer.append(AudioChunk{Session::Track::you, QByteArray(32, '\0'), 0});
    writer.append(AudioChunk{Session::Track::you, QByteArray(32, '\0'), 0});
    writer.append(AudioChunk{Session::Track::them, QByteArray(32, '\0'), 0});
    writer.finish();
    // Three chunks give three lines: the second chunk of the same track is logged again, and
    // finish() adds none.
    EXPECT_EQ(logLinesContaining(QStringLiteral("dump"), QStringLiteral("could not open ") + folder) - before, 3);
    EXPECT_FALSE(QFileInfo::exists(folder));
}
