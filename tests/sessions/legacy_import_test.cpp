/*
 * Tests the one-time import of the old JSON sessions into the SQLite store, and the choice of
 * store at launch that builds on it. The import adds sessions whose ids the database lacks and
 * leaves the JSON file alone. Its marker file is written only when the run got through: an
 * unreadable source, an unreadable database or a failed write leaves it out, so the next run tries
 * again. At launch the marker also decides what stands in for a database that will not open: the
 * JSON file before a migration, an empty in-memory store after one.
 */
#include "sessions/FileSessionStore.h"
#include "sessions/InMemorySessionStore.h"
#include "sessions/SQLiteSessionStore.h"
#include "sessions/SessionStoreChoice.h"

#include "sessions/StoreTestSupport.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using sessions::FileSessionStore;
using sessions::Session;
using sessions::SessionStoreChoice;
using sessions::SQLiteSessionStore;
using namespace storetest;

namespace {

class LegacyImportTest : public ::testing::Test {
protected:
    testsupport::TempDir base;
    core::VirtualClock clock;
    QString db() const { return appFile(base.path(), SQLiteSessionStore::kDatabaseName); }
    QString marker() const { return appFile(base.path(), SQLiteSessionStore::kMigrationMarkerName); }
    QString json() const { return appFile(base.path(), FileSessionStore::kFileName); }
    // Writes through the real file store, so the JSON has the form the import meets in use.
    // ASSERT_TRUE needs a void function, and a failure leaves only this helper; the calling test
    // goes on.
    void writeLegacy(const std::vector<Session>& list) {
        FileSessionStore legacy(base.path());
        for (const Session& s : list) ASSERT_TRUE(legacy.save(s));
    }
};

TEST_F(LegacyImportTest, FreshInstallationIsMarkedWithNothingImported) {
    StoreLog log;
    SQLiteSessionStore store(base.path(), clock);
    // The result is the number of sessions written. A missing JSON file is no error: the import
    // counts as done, so the marker is set even though the result is 0.
    EXPECT_EQ(store.importLegacyStore(FileSessionStore(base.path())), 0);
    EXPECT_TRUE(QFileInfo::exists(marker()));
    EXPECT_TRUE(store.hasImportedLegacyStore());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(LegacyImportTest, ImportsOnlyWhatTheDatabaseLacksAndOnlyOnce) {
    const Session a = makeSession("A", 100);
    const Session b = makeSession("B", 200);
    writeLegacy({a, b});
    SQLiteSessionStore store(base.path(), clock);
    // Same id as the legacy B but other content. The import goes by id alone, so the database's
    // copy wins and only A is added, which gives the 1 below.
    const Session storedB = makeSession("B", 200, QStringLiteral("newer content"));
    ASSERT_TRUE(store.save(storedB));

    EXPECT_EQ(store.importLegacyStore(FileSessionStore(base.path())), 1);
    EXPECT_EQ(store.loadAll(), (std::vector<Session>{storedB, a}));
    // The JSON file is never touched, and a later run imports nothing.
    EXPECT_EQ(FileSessionStore(base.path()).loadAllThrowing(), (std::vector<Session>{a, b}));
    // A is now missing from the database but still in the JSON file. Without the marker the next
    // import would bring the deleted session back.
    ASSERT_TRUE(store.deleteSession(QStringLiteral("A")));
    EXPECT_EQ(store.importLegacyStore(FileSessionStore(base.path())), 0);
    EXPECT_EQ(store.loadAll(), std::vector<Session>{storedB});
}

TEST_F(LegacyImportTest, UndecodableJsonIsLoggedAndRetriedLater) {
    ASSERT_TRUE(writeFile(json(), "[{\"id\": "));
    {
        // Created before the store here, so the single expected line also shows that opening the
        // store logs nothing.
        StoreLog log;
        SQLiteSessionStore store(base.path(), clock);
        EXPECT_EQ(store.importLegacyStore(FileSessionStore(base.path())), 0);
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, core::LogLevel::error);
        EXPECT_TRUE(lines[0].message.startsWith(
            QStringLiteral("skipping legacy import — could not read the JSON store: sessions.json is not a list")))
            << lines[0].message.toStdString();
        // No marker may be left: it would end the import for good, and the sessions would never
        // come in once the file is readable.
        EXPECT_FALSE(QFileInfo::exists(marker()));
        EXPECT_FALSE(store.hasImportedLegacyStore());
    }
    // The broken file has to go first, because the file store refuses to save over content it
    // cannot decode and writeLegacy would fail.
    QFile::remove(json());
    writeLegacy({makeSession("A", 100)});
    SQLiteSessionStore store(base.path(), clock);
    EXPECT_EQ(store.importLegacyStore(FileSessionStore(base.path())), 1);
    EXPECT_TRUE(store.hasImportedLegacyStore());
}

// One note an older version wrote without a key now required: the rest come
// in, the note is named in the log, and the file keeps it for recovery.
TEST_F(LegacyImportTest, ANoteThatDoesNotDecodeIsSkippedAndTheRestImported) {
    Session broken = makeSession("B", 200);
    sessions::Participant organizer;
    organizer.name = QStringLiteral("Ana");
    broken.participants.push_back(organizer);
    writeLegacy({makeSession("A", 100), broken, makeSession("C", 300)});
    QFile file(json());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    const qsizetype at = text.indexOf("\"organizer\"");
    ASSERT_GE(at, 0);
    // Cuts from the key through the comma after its value, so the object stays valid JSON with one
    // key fewer. With the key at offset 40 and the comma at 58, 58 - 40 + 1 = 19 bytes go. This
    // relies on a plain value with another key after it.
    text.remove(at, text.indexOf(',', at) - at + 1);
    ASSERT_TRUE(writeFile(json(), text));

    StoreLog log;
    SQLiteSessionStore store(base.path(), clock);
    // Two of three come in. The strict load would reject the whole file for one bad element; the
    // import decodes the sessions one by one. A skipped session does not hold back the marker,
    // unlike a failed write.
    EXPECT_EQ(store.importLegacyStore(FileSessionStore(base.path())), 2);
    EXPECT_EQ(ids(store.loadAll()), (QStringList{"C", "A"}));
    EXPECT_TRUE(store.hasImportedLegacyStore());
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, core::LogLevel::error);
    EXPECT_TRUE(lines[0].message.startsWith(QStringLiteral("legacy import skipped session B — it does not decode (")))
        << lines[0].message.toStdString();
    EXPECT_FALSE(lines[0].message.contains(QStringLiteral("Meeting B")));  // no title in the log
    // The file is as it was, the skipped note in it.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), text);
}

TEST_F(LegacyImportTest, UnreadableDatabaseSkipsTheImport) {
    writeLegacy({makeSession("A", 100)});
    SQLiteSessionStore store(base.path(), clock);
    // Without the wait, the background check could run into the dropped table and add its own line
    // to the log counted below.
    store.searchIndex().waitUntilIdle();  // its launch check reads the table too
    rawExecute(db(), "DROP TABLE session");
    StoreLog log;
    // If the table cannot be read, the import cannot tell which ids are missing, so it writes
    // nothing and sets no marker.
    EXPECT_EQ(store.importLegacyStore(FileSessionStore(base.path())), 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message, QStringLiteral("skipping legacy import — could not read the SQLite store"));
    EXPECT_EQ(log.lines()[0].level, core::LogLevel::normal);
    EXPECT_FALSE(store.hasImportedLegacyStore());
    EXPECT_FALSE(QFileInfo::exists(marker()));
}

// A write that fails leaves the import unmarked; the next run imports the rest.
TEST_F(LegacyImportTest, PartialImportCountsWrittenRowsAndRetries) {
    writeLegacy({makeSession("A", 100), makeSession("B", 200), makeSession("C", 300)});
    SQLiteSessionStore store(base.path(), clock);
    // Only B is refused, so A and C show that the import carries on past a failed row.
    rawExecute(db(), "CREATE TRIGGER failB BEFORE INSERT ON session WHEN NEW.id = 'B' "
                     "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    StoreLog log;
    EXPECT_EQ(store.importLegacyStore(FileSessionStore(base.path())), 2);
    EXPECT_FALSE(store.hasImportedLegacyStore());
    EXPECT_FALSE(QFileInfo::exists(marker()));
    // The store's own line for the failed save, then the import's.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(log.lines()[0].message.startsWith(QStringLiteral("could not save session B: ")));
    EXPECT_TRUE(log.lines()[1].message.startsWith(QStringLiteral("legacy import incomplete")));
    EXPECT_EQ(log.lines()[1].level, core::LogLevel::error);

    rawExecute(db(), "DROP TRIGGER failB");
    // A and C are in the database by now, so the second run writes just B, and the marker follows.
    EXPECT_EQ(store.importLegacyStore(FileSessionStore(base.path())), 1);
    EXPECT_EQ(ids(store.loadAll()), (QStringList{"C", "B", "A"}));
    EXPECT_TRUE(store.hasImportedLegacyStore());
    EXPECT_TRUE(QFileInfo::exists(marker()));
}

TEST_F(LegacyImportTest, DuplicateLegacyIdsAreBothWritten) {
    const Session first = makeSession("A", 100, QStringLiteral("first"));
    const Session second = makeSession("A", 100, QStringLiteral("second"));
    const std::string list = "[" + first.toJsonText() + "," + second.toJsonText() + "]";
    ASSERT_TRUE(writeFile(json(), QByteArray::fromStdString(list)));
    SQLiteSessionStore store(base.path(), clock);
    // The result counts writes, not rows. The first A does not make the second one a known id
    // within the same run; it is written over the first, so 2 is returned while one session
    // remains.
    EXPECT_EQ(store.importLegacyStore(FileSessionStore(base.path())), 2);
    EXPECT_EQ(store.loadAll(), std::vector<Session>{second});
}

// ---- the launch choice -------------------------------------------------------

TEST_F(LegacyImportTest, LaunchChoice) {
    struct Case {
        const char* name;
        bool folderAtDatabase;  // the database cannot be opened
        bool garbageDatabase;   // the database file is not a database
        bool migrated;          // the marker file exists
        SessionStoreChoice::Kind kind;
        bool durable;
        QStringList sessions;  // what the chosen store serves
        // Compared as a prefix. The folder case stops right after "SQLite error ", so the exact
        // code for that failure is not pinned down.
        QString logStart;      // "" for no log line
        core::LogLevel level;
    };
    // The last two rows differ only in the marker. Without it the JSON file is still the current
    // data and is served; with it the JSON may be out of date, so the launch gets an empty
    // volatile store instead.
    const Case cases[] = {
        {"database opens and imports",
         false,
         false,
         false,
         SessionStoreChoice::Kind::sqlite,
         true,
         {"B", "A"},
         QStringLiteral("imported 2 session(s) from JSON"),
         core::LogLevel::normal},
        {"no database before any migration",
         true,
         false,
         false,
         SessionStoreChoice::Kind::json,
         true,
         {"B", "A"},
         QStringLiteral("SQLite unavailable (SQLite error "),
         core::LogLevel::error},
        {"garbage database before any migration",
         false,
         true,
         false,
         SessionStoreChoice::Kind::json,
         true,
         {"B", "A"},
         QStringLiteral("SQLite unavailable (SQLite error 26: file is not a database) — no migration has run, "
                        "falling back to JSON"),
         core::LogLevel::error},
        {"migrated database will not open",
         false,
         true,
         true,
         SessionStoreChoice::Kind::memory,
         false,
         {},
         QStringLiteral("migrated store wouldn't open (SQLite error 26: file is not a database) — running with an "
                        "empty in-memory store this launch rather than serving the stale pre-migration JSON snapshot"),
         core::LogLevel::error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        {
            FileSessionStore legacy(dir.path());
            legacy.save(makeSession("A", 100));
            legacy.save(makeSession("B", 200));
        }
        const QString dbPath = appFile(dir.path(), SQLiteSessionStore::kDatabaseName);
        if (c.folderAtDatabase) {
            ASSERT_TRUE(QDir().mkpath(dbPath));
        }
        if (c.garbageDatabase) {
            // The content must not be empty, since SQLite takes an empty file for a new database.
            // These bytes lack its header signature, which gives error 26.
            ASSERT_TRUE(writeFile(dbPath, QByteArray(8192, 'q')));
        }
        if (c.migrated) {
            // Left empty, since the file's existence alone is what counts.
            ASSERT_TRUE(writeFile(appFile(dir.path(), SQLiteSessionStore::kMigrationMarkerName), {}));
        }

        StoreLog log;
        SessionStoreChoice choice = sessions::makeSessionStore(dir.path(), clock);
        ASSERT_TRUE(choice.store);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.isDurable(), c.durable);
        // In the memory case this is empty although the JSON file still holds A and B.
        EXPECT_EQ(ids(choice.store->loadAll()), c.sessions);
        auto lines = log.lines();
        if (c.logStart.isEmpty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].message.startsWith(c.logStart)) << lines[0].message.toStdString();
            EXPECT_EQ(lines[0].level, c.level);
        }
    }
}

TEST_F(LegacyImportTest, LaterLaunchesImportNothing) {
    writeLegacy({makeSession("A", 100)});
    // The returned choice is a temporary, so its store is gone at the end of this statement,
    // before the second launch opens the same database.
    EXPECT_EQ(sessions::makeSessionStore(base.path(), clock).importedCount, 1);
    // Added to the JSON after the migration. It must not appear in the next launch, which serves
    // only A.
    ASSERT_TRUE(FileSessionStore(base.path()).save(makeSession("late", 300)));
    StoreLog log;
    SessionStoreChoice again = sessions::makeSessionStore(base.path(), clock);
    EXPECT_EQ(again.kind, SessionStoreChoice::Kind::sqlite);
    EXPECT_EQ(again.importedCount, 0);
    EXPECT_EQ(ids(again.store->loadAll()), QStringList{"A"});
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
