// Far-end retention: the file and its name, offsets, windows, the cap, write
// failures, hand-over, and the sweep at launch.
#include "capture/ThemAudioStore.h"
#include "core/Log.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace capture;
using Track = sessions::Session::Track;

namespace {

// `bytes` of a recognisable ramp, so windows can be checked by content.
QByteArray ramp(qint64 bytes, qint64 from = 0) {
    QByteArray data(static_cast<qsizetype>(bytes), Qt::Uninitialized);
    // 32000 is not a multiple of 251, so each second starts at another value (0, then 123) and a
    // window that is off by a second does not match.
    for (qint64 i = 0; i < bytes; ++i) data[static_cast<qsizetype>(i)] = static_cast<char>((from + i) % 251);
    return data;
}

AudioChunk them(const QByteArray& pcm, double timestamp) { return AudioChunk{Track::them, pcm, timestamp}; }

// Appends `seconds` of ramp in one-second chunks with time stamps from `t0`.
void fill(ThemAudioStore& store, int seconds, double t0 = 0) {
    // Passing the running offset makes the file one unbroken ramp: byte n holds n % 251, so a
    // window from byte b must equal ramp(length, b).
    for (int i = 0; i < seconds; ++i) store.append(them(ramp(32000, i * 32000LL), t0 + i));
}

const QString& themAudio() { return core::Log::themAudio().tag(); }

mode_t modeOf(const QString& path) {
    // Zeroed first because the result of stat is not checked: a missing path then gives mode 0,
    // which fails the comparisons.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    // The mask drops the file-type bits, so files and folders compare by permissions alone.
    return st.st_mode & 0777;
}

}  // namespace

TEST(ThemAudioStoreFile, IsNamedAfterAUuidSessionIdOnlyAndIsPrivate) {
    testsupport::TempDir dir;
    const QString folder = dir.file(QStringLiteral("product/them-audio"));
    const QString id = QStringLiteral("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
    ThemAudioStore store(folder, id, 60);
    const QFileInfo file(store.path());
    EXPECT_EQ(file.absolutePath(), QFileInfo(folder).absoluteFilePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9-[0-9A-F]{8}\\.pcm$"))
                    .match(file.fileName())
                    .hasMatch())
        << file.fileName().toStdString();
    EXPECT_TRUE(file.exists());
    EXPECT_EQ(file.size(), 0);
    EXPECT_EQ(modeOf(store.path()), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);

    // Any other id, a synced one say, does not steer the path.
    for (const QString& odd : {QStringLiteral("../../escape"), QStringLiteral("meeting 12"), QString()}) {
        // An id that climbs folders, one with a space and an empty one. In each case the name
        // starts with 36 characters of hex digits and dashes instead of the id.
        ThemAudioStore other(folder, odd, 60);
        EXPECT_EQ(QFileInfo(other.path()).absolutePath(), QFileInfo(folder).absoluteFilePath());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F-]{36}-[0-9A-F]{8}\\.pcm$"))
                        .match(QFileInfo(other.path()).fileName())
                        .hasMatch());
    }
}

TEST(ThemAudioStoreFile, CannotBeMadeWhereNoFolderCanBe) {
    testsupport::TempDir dir;
    // A plain file stands where the parent folder would have to be, so the folder cannot be
    // created and the constructor has to throw.
    QFile blocker(dir.file(QStringLiteral("occupied")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(ThemAudioStore(dir.file(QStringLiteral("occupied/them-audio")), QString(), 60), ThemAudioStoreError);
}

TEST(ThemAudioStoreOffsets, SecondsBecomeWholeSampleByteOffsets) {
    // Seconds are multiplied by 32000 and cut to an even byte. Converting a double that does not
    // fit a qint64 is undefined, so such values need handling before the cast: NaN and infinity
    // give 0, while the finite 1e300 gives the largest qint64.
    const std::vector<std::pair<double, qint64>> cases = {
        {0.5, 16000},
        {1.00003, 32000},  // 32000.96 truncated
        {3.0 / 32000, 2},  // an odd byte rounds down to the sample
        {0, 0},
        {-1, 0},
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {1e300, std::numeric_limits<qint64>::max()},
    };
    for (const auto& [seconds, bytes] : cases) EXPECT_EQ(ThemAudioStore::byteOffset(seconds), bytes) << seconds;
}

TEST(ThemAudioStoreWindows, ReadWhatWasWrittenWithinBounds) {
    testsupport::TempDir dir;
    ThemAudioStore store(dir.path(), QString(), 600);
    // If these two seconds were kept, the length would be 32 and all the offsets below would shift
    // by 64000 bytes.
    store.append(AudioChunk{Track::you, ramp(64000), 0});  // never retained
    fill(store, 30);
    EXPECT_DOUBLE_EQ(store.seconds(), 30);

    // The second argument is a length, not an end. The start is raised to 0 first and the full two
    // seconds are counted from there.
    auto w = store.window(-5, 2);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->startSeconds, 0);
    EXPECT_EQ(w->pcm, ramp(64000));
    w = store.window(3.0 / 32000, 10);  // an odd start rounds down to the even byte
    ASSERT_TRUE(w);
    // The window reports the position it was really read from, not the one asked for, so the
    // caller's times match the samples.
    EXPECT_EQ(w->startSeconds, 2.0 / 32000);
    EXPECT_EQ(w->pcm, ramp(320000, 2));
    w = store.window(28, 100);  // cut at the end
    ASSERT_TRUE(w);
    EXPECT_EQ(w->pcm.size(), 64000);
    // A window must hold more than one second: these three leave 0, 16000 and exactly 32000 bytes,
    // and all are refused.
    EXPECT_FALSE(store.window(30, 10));    // starts at the end
    EXPECT_FALSE(store.window(29.5, 10));  // only half a second left
    EXPECT_FALSE(store.window(0, 1));      // a second or less to read

    w = store.trailingWindow(20);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->startSeconds, 10);
    // The last 20 of 30 seconds start at 10 s, which is byte 320000.
    EXPECT_EQ(w->pcm, ramp(640000, 320000));
    w = store.trailingWindow(1200);  // longer than the file: all of it
    ASSERT_TRUE(w);
    EXPECT_EQ(w->startSeconds, 0);
    EXPECT_EQ(w->pcm.size(), 960000);
}

TEST(ThemAudioStoreWindows, OneSecondIsTooLittleToKeep) {
    testsupport::TempDir dir;
    ThemAudioStore exact(dir.path(), QString(), 60);
    // Exactly one second, 32000 bytes, is still too little; the limit is strict.
    exact.append(them(ramp(32000), 0));
    EXPECT_FALSE(exact.window(0, 10));
    EXPECT_FALSE(exact.trailingWindow(1200));
    const QString exactPath = exact.path();
    // With nothing worth handing over, finish() removes the file itself, while the store is still
    // alive.
    EXPECT_EQ(exact.finish(), std::nullopt);
    EXPECT_FALSE(QFile::exists(exactPath));

    ThemAudioStore longer(dir.path(), QString(), 60);
    // One sample more than a second is enough to be handed over.
    longer.append(them(ramp(32002), 0));
    const auto handed = longer.finish();
    ASSERT_TRUE(handed);
    EXPECT_EQ(*handed, longer.path());
    EXPECT_EQ(QFileInfo(*handed).size(), 32002);
    EXPECT_EQ(ThemAudioStore::seconds(*handed), 32002.0 / 32000);
    // Appends after the hand-over change nothing.
    longer.append(them(ramp(32000), 2));
    EXPECT_EQ(QFileInfo(*handed).size(), 32002);
}

TEST(ThemAudioStoreWindows, FinishedFilesAreReadWithoutTheStore) {
    testsupport::TempDir dir;
    QString path;
    {
        // The inner scope destroys the store, so the reads below depend on the file alone and use
        // the static functions.
        ThemAudioStore store(dir.path(), QString(), 60);
        fill(store, 3);
        // This makes the file 96001 bytes long, half a sample more than three seconds.
        store.append(them(QByteArray("\x01", 1), 3));  // an odd trailing byte
        path = *store.finish();
    }
    EXPECT_TRUE(QFile::exists(path));  // handed over: the store leaves it
    auto data = ThemAudioStore::readWindow(path, 1, 5);
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, ramp(64000, 32000));                              // the odd byte is dropped
    // From 2 s there are 32001 bytes. The length is tested before the odd byte is dropped, so this
    // passes and returns exactly one second.
    EXPECT_EQ(ThemAudioStore::readWindow(path, 2, 5)->size(), 32000);  // a second and a byte: the byte goes
    EXPECT_FALSE(ThemAudioStore::readWindow(path, 2.5, 5));            // half a second
    EXPECT_FALSE(ThemAudioStore::readWindow(path, 0, 0));
    // A missing file gives no value, just like a window that is too short.
    EXPECT_FALSE(ThemAudioStore::readWindow(dir.file(QStringLiteral("missing.pcm")), 0, 5));
    EXPECT_FALSE(ThemAudioStore::seconds(dir.file(QStringLiteral("missing.pcm"))));
    ThemAudioStore::consume(path);
    EXPECT_FALSE(QFile::exists(path));
    // Consuming a file that is already gone must do no harm.
    ThemAudioStore::consume(path);
}

TEST(ThemAudioStoreLifecycle, DroppedOrDiscardedStoresLeaveNothing) {
    testsupport::TempDir dir;
    QString dropped;
    {
        // The store goes out of scope without finish(), so its destructor deletes the file. The
        // path is copied out first for the check.
        ThemAudioStore store(dir.path(), QString(), 60);
        fill(store, 3);
        dropped = store.path();
    }
    EXPECT_FALSE(QFile::exists(dropped));
    ThemAudioStore store(dir.path(), QString(), 60);
    fill(store, 3);
    store.discard();
    // discard() deletes at once, not at destruction, and path() still answers afterwards.
    EXPECT_FALSE(QFile::exists(store.path()));
    EXPECT_FALSE(store.window(0, 2));
    EXPECT_EQ(store.finish(), std::nullopt);
}

TEST(ThemAudioStoreTimeline, MapsFilePositionsToSessionTime) {
    testsupport::TempDir dir;
    ThemAudioStore store(dir.path(), QString(), 60);
    store.append(them(ramp(32000), 10.0));
    // This chunk is due at 11.0, so it is 0.4 s late and adds no anchor. The next is due at 12 and
    // comes at 100, which starts one at file position 2.
    store.append(them(ramp(32000), 11.4));   // within a second of where it should be
    store.append(them(ramp(16000), 100.0));  // after a pause
    const TrackTimeline timeline = store.timeline();
    ASSERT_EQ(timeline.anchors.size(), 2u);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(timeline.anchors[0], (TrackTimeline::Anchor{0, 10}));
    EXPECT_EQ(timeline.anchors[1], (TrackTimeline::Anchor{2, 100}));
    EXPECT_DOUBLE_EQ(timeline.fedSeconds, 2.5);
}

TEST(ThemAudioStoreCap, StopsRetainingOnceWithTheFileKept) {
    testsupport::TempDir dir;
    testsupport::LogLines lines;
    ThemAudioStore store(dir.path(), QString(), 120);
    // The last five chunks all meet the cap, yet the message below is logged once.
    fill(store, 125);
    EXPECT_TRUE(store.reachedCap());
    EXPECT_DOUBLE_EQ(store.seconds(), 120);
    EXPECT_EQ(lines.messages(themAudio()),
              QStringList{QStringLiteral("cap reached (2 min) — no longer retaining; lines after this point will be "
                                         "unlabelled")});
    EXPECT_TRUE(store.window(100, 20));

    // The cap is tested before each write: the last chunk may pass it.
    ThemAudioStore small(dir.path(), QString(), 1.5);
    // With 1 s stored the cap of 1.5 s is not reached, so the second chunk is written whole; at 2
    // s the third is refused.
    fill(small, 3);
    EXPECT_DOUBLE_EQ(small.seconds(), 2);
    EXPECT_TRUE(small.reachedCap());
    const auto kept = small.finish();
    ASSERT_TRUE(kept);
    EXPECT_EQ(QFileInfo(*kept).size(), 64000);
    // After the hand-over the store no longer deletes the file, so the test does.
    ThemAudioStore::consume(*kept);
}

TEST(ThemAudioStoreFailure, AFailedWriteDropsRetentionForTheRestOfTheRecording) {
    testsupport::TempDir dir;
    testsupport::LogLines lines;
    ThemAudioStore store(dir.path(), QString(), 600);
    fill(store, 2);
    // The limit below is worked out from these 64000 bytes, so they must be on disk first.
    ASSERT_DOUBLE_EQ(store.seconds(), 2);

    // A file-size limit makes the next write fail part-way.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ ends the process by default. When it is ignored, the write returns an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = old;
    // This leaves room for 1000 of the next 32000 bytes. Only the soft limit is lowered, because a
    // process without privileges could not raise the hard one again.
    tight.rlim_cur = 64000 + 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    store.append(them(ramp(32000), 2));
    // This must come before the limit is restored, or the pending write could still succeed.
    store.seconds();  // waits for the write
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    const auto logged = lines.entries(themAudio());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].message.startsWith(QStringLiteral("write failed: ")));
    EXPECT_TRUE(logged[0].message.endsWith(QStringLiteral(" — dropping retention")));
    EXPECT_EQ(logged[0].level, core::LogLevel::error);
    store.append(them(ramp(32000), 3));
    // The first two seconds were written without error, but a failure gives up the whole
    // recording, not just the part after it.
    EXPECT_FALSE(store.window(0, 2));
    const QString path = store.path();
    EXPECT_EQ(store.finish(), std::nullopt);
    EXPECT_FALSE(QFile::exists(path));
    // The later append and finish() add no further log lines.
    EXPECT_EQ(lines.entries(themAudio()).size(), 1u);
}

TEST(ThemAudioStoreSweep, RemovesLeftoverRecordingsOnly) {
    testsupport::TempDir dir;
    const QString folder = dir.file(QStringLiteral("them-audio"));
    // A folder with a matching name, which the sweep must leave alone. Making it also creates the
    // them-audio folder.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/nested.pcm")));
    auto touch = [&](const QString& name) {
        QFile f(folder + QLatin1Char('/') + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    };
    for (const QString& name : {QStringLiteral("a.pcm"), QStringLiteral("b-1234.pcm"), QStringLiteral("notes.txt"),
                                QStringLiteral("c.pcm.bak"), QStringLiteral("d.PCM")})
        touch(name);
    testsupport::LogLines lines;
    // The sweep takes the parent and looks in its them-audio folder itself.
    ThemAudioStore::sweepAll(dir.path());
    QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("c.pcm.bak"), QStringLiteral("d.PCM"), QStringLiteral("nested.pcm"),
                                 QStringLiteral("notes.txt")}));
    // One line for each file removed, here a.pcm and b-1234.pcm; the match on the ending is
    // case-sensitive.
    EXPECT_EQ(lines.count(themAudio(), QStringLiteral("swept a leftover recording from a previous run")), 2);
    // Nothing to sweep, or no folder at all: nothing happens.
    ThemAudioStore::sweepAll(dir.path());
    ThemAudioStore::sweepAll(dir.file(QStringLiteral("nowhere")));
}
