/*
 * Checks the session store against a real SQLite file in a temporary folder: schema creation,
 * saving, loading, deletion, payload padding, failed writes and the marker that records the import
 * of the older file store. Sessions go in through save(), and the tests look behind the store by
 * path, reading the columns with rows() and dump() or damaging them with rawExecute(). Time comes
 * from the fixture's virtual clock, so update times can be predicted.
 */
#include "sessions/SQLiteSessionStore.h"

#include "sessions/FileSessionStore.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "sessions/StoreTestSupport.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

#include <gtest/gtest.h>

using sessions::Session;
using sessions::SQLiteSessionStore;
using namespace storetest;

namespace {

struct Row {
    QString id;
    double createdAt;
    double updatedAt;
    QByteArray payload;
};

// Reads the table through its own connection, so it sees what the store has committed, not what it
// holds in memory. Rows come by id, which lets tests address "A" as position 0.
std::vector<Row> rows(const QString& dbPath) {
    sessions::sqlite::Connection c(dbPath);
    auto st = c.prepare("SELECT id, createdAt, updatedAt, payload FROM session ORDER BY id");
    std::vector<Row> out;
    while (st.step()) {
        auto blob = st.blob(3);
        out.push_back({st.text(0), st.real(1), st.real(2), QByteArray(blob.data(), qsizetype(blob.size()))});
    }
    return out;
}

// Every table's rows as text, to tell whether an open changed anything.
QString dump(const QString& dbPath) {
    sessions::sqlite::Connection c(dbPath);
    QString out;
    // Joining text with a NULL gives NULL in SQLite, and the schema text of automatic indexes is
    // NULL, so ifnull() is needed to keep their names in the dump. hex() makes the payload
    // comparable as text.
    for (const char* sql :
         {"SELECT type || name || ifnull(sql, '') FROM sqlite_schema ORDER BY name",
          "SELECT name FROM quillmereMigration ORDER BY rowid", "SELECT key || value FROM meta ORDER BY key",
          "SELECT id || createdAt || updatedAt || hex(payload) FROM session ORDER BY id"}) {
        auto st = c.prepare(sql);
        while (st.step()) out += st.text(0) + QLatin1Char('\n');
    }
    return out;
}

class SQLiteStoreTest : public ::testing::Test {
protected:
    testsupport::TempDir base;
    // Starts 700,000,000 seconds after the 2001 reference date and moves when a test calls
    // advance(), which counts in milliseconds.
    core::VirtualClock clock{core::Date(700000000.0)};
    QString db() const { return appFile(base.path(), SQLiteSessionStore::kDatabaseName); }
    QString marker() const { return appFile(base.path(), SQLiteSessionStore::kMigrationMarkerName); }
};

// The constructor alone creates the folder, the file and the schema. The marker stays away because
// nothing has been imported.
TEST_F(SQLiteStoreTest, FreshBaseCreatesSchemaAndNoMarker) {
    SQLiteSessionStore store(base.path(), clock);
    EXPECT_TRUE(QFileInfo(appFolder(base.path())).isDir());
    EXPECT_TRUE(QFileInfo(db()).isFile());
    EXPECT_FALSE(QFileInfo::exists(marker()));
    EXPECT_TRUE(store.loadAll().empty());
    EXPECT_FALSE(store.hasImportedLegacyStore());
    EXPECT_TRUE(store.isDurable());

    sessions::sqlite::Connection c(db());
    // The whole list is compared in order, so a new migration has to be added here at its place.
    EXPECT_EQ(
        sessions::sqlite::Migrator::appliedMigrations(c),
        (std::vector<QString>{QStringLiteral("createMeta"), QStringLiteral("createSession"),
                              QStringLiteral("createSessionSearchIndex"), QStringLiteral("createSessionHeader"),
                              QStringLiteral("addSessionHeaderListingColumns"), QStringLiteral("sessionSyncStamp")}));
    auto st = c.prepare("SELECT count(*) FROM sqlite_schema WHERE name IN ('meta', 'session') AND type = 'table'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.real(0), 2);
    // Only the owner may read the database.
    EXPECT_EQ(QFileInfo(db()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

TEST_F(SQLiteStoreTest, ReopeningChangesNothing) {
    {
        SQLiteSessionStore store(base.path(), clock);
        ASSERT_TRUE(store.save(makeSession("A", 100)));
    }
    const QString before = dump(db());
    // With the clock a minute on, a reopen that saved the row again would show up in the dump
    // through updatedAt.
    clock.advance(60000);
    SQLiteSessionStore again(base.path(), clock);
    EXPECT_EQ(dump(db()), before);
    EXPECT_EQ(ids(again.loadAll()), QStringList{"A"});
}

// A second save updates the existing row: updatedAt moves by the 2.5 seconds the clock advanced,
// while createdAt stays at 100 plus the reference offset. B at 200 therefore still comes before A,
// although A's payload now says 300; the loaded session takes its own createdAt from the payload.
TEST_F(SQLiteStoreTest, SaveUpsertsKeepingTheFirstCreatedAtColumn) {
    SQLiteSessionStore store(base.path(), clock);
    Session a = makeSession("A", 100);
    ASSERT_TRUE(store.save(a));
    ASSERT_TRUE(store.save(makeSession("B", 200)));
    const double firstUpdate = rows(db()).at(0).updatedAt;

    clock.advance(2500);
    a.createdAt = core::Date(300);  // the column keeps the first insert's value
    a.notes = QStringLiteral("changed");
    ASSERT_TRUE(store.save(a));

    auto all = rows(db());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].createdAt, 100 + core::Date::kReferenceOffset);
    EXPECT_DOUBLE_EQ(all[0].updatedAt, firstUpdate + 2.5);
    // The column, not the payload, orders the list.
    auto loaded = store.loadAll();
    EXPECT_EQ(ids(loaded), (QStringList{"B", "A"}));
    EXPECT_EQ(loaded[1], a);
}

// The column is the payload's value plus 978307200, the seconds from 1970 to 2001. The fraction
// .25 is exact in binary, so plain equality works on these doubles.
TEST_F(SQLiteStoreTest, TimeColumnsCountFrom1970WhilePayloadsCountFrom2001) {
    SQLiteSessionStore store(base.path(), clock);
    ASSERT_TRUE(store.save(makeSession("A", 700000123.25)));
    Row row = rows(db()).at(0);
    const auto payload = core::json::parse(row.payload);
    EXPECT_EQ(payload["createdAt"].get<double>(), 700000123.25);
    EXPECT_EQ(row.createdAt - payload["createdAt"].get<double>(), 978307200.0);
    EXPECT_EQ(row.updatedAt, clock.now().seconds + 978307200.0);
    // The payload is the compact form in the record's own key order.
    EXPECT_TRUE(row.payload.startsWith(R"({"id":"A","sourceType":"external-meeting","title")"));
}

TEST_F(SQLiteStoreTest, PayloadsKeepRoomAfterTheJsonSoSmallEditsKeepTheirSize) {
    // (encoded, stored) -> stored size
    struct Case {
        std::size_t encoded;
        std::optional<std::size_t> stored;
        std::size_t expected;
    };
    // A new row gets one thirty-second of its length as room: 32000 / 32 = 1000, hence 33000, and
    // 33001 / 32 rounds down to 1031, hence 34032. A stored size is kept while the JSON fits and
    // the size is at most the JSON plus a sixteenth plus 4096: 32000 + 2000 + 4096 = 38096 stays,
    // one byte more is compacted. For 100 the limit is 100 + 6 + 4096 = 4202.
    for (const Case& c : std::vector<Case>{{32000, std::nullopt, 33000},
                                           {0, std::nullopt, 0},
                                           {32000, 33000, 33000},  // fits: kept
                                           {33000, 33000, 33000},  // exactly full
                                           {33001, 33000, 34032},  // outgrew it
                                           {32000, 38096, 38096},  // shrank within the room
                                           {32000, 38097, 33000},  // shrank a lot: compacted
                                           {100, 4202, 4202},      // small rows keep a page of room
                                           {100, 4203, 103}}) {
        EXPECT_EQ(SQLiteSessionStore::paddedPayloadSize(c.encoded, c.stored), c.expected)
            << c.encoded << " " << (c.stored ? qint64(*c.stored) : -1);
    }

    SQLiteSessionStore store(base.path(), clock);
    Session a = makeSession("A", 100);
    a.notes = QString(20000, QLatin1Char('n'));
    ASSERT_TRUE(store.save(a));
    const QByteArray first = rows(db()).at(0).payload;
    const QByteArray json = QByteArray::fromStdString(a.toJsonText());
    // The JSON, then only spaces.
    EXPECT_TRUE(first.startsWith(json));
    // JSON allows trailing spaces, so the padded payload still parses as it is.
    EXPECT_EQ(first.mid(json.size()), QByteArray(first.size() - json.size(), ' '));
    EXPECT_EQ(std::size_t(first.size()), SQLiteSessionStore::paddedPayloadSize(std::size_t(json.size()), std::nullopt));

    // The JSON of 20000 letters was given at least 625 bytes of room, so 100 more fit; 1000 fewer
    // stay within the allowance of a sixteenth plus 4096. Both saves thus keep the stored size.
    for (const QString& notes : {QString(20100, QLatin1Char('n')), QString(19000, QLatin1Char('m'))}) {
        a.notes = notes;
        ASSERT_TRUE(store.save(a));
        EXPECT_EQ(rows(db()).at(0).payload.size(), first.size());
        EXPECT_EQ(store.loadAll(), std::vector<Session>{a});
    }
    a.notes = QStringLiteral("short");  // most of it gone: stored compactly again
    ASSERT_TRUE(store.save(a));
    const QByteArray compact = rows(db()).at(0).payload;
    EXPECT_LT(compact.size(), 1000);
    EXPECT_TRUE(compact.startsWith(QByteArray::fromStdString(a.toJsonText())));
    EXPECT_EQ(SQLiteSessionStore(base.path(), clock).loadAll(), std::vector<Session>{a});
}

// The order of rows with the same time is left open; the test asks for both to be there.
TEST_F(SQLiteStoreTest, EqualCreatedAtReturnsBoth) {
    SQLiteSessionStore store(base.path(), clock);
    store.save(makeSession("A", 100));
    store.save(makeSession("B", 100));
    EXPECT_EQ(store.loadAll().size(), 2u);
}

TEST_F(SQLiteStoreTest, UnreadableRowsAreSkippedWithALogLine) {
    {
        SQLiteSessionStore store(base.path(), clock);
        double createdAt = 600;  // newest first: the order below
        // The times fall from 500 to 0 in steps of 100, so the rows load in the order of this
        // list.
        for (const char* id : {"good1", "bad-json", "bad-shape", "empty", "null", "good2"})
            ASSERT_TRUE(store.save(makeSession(id, createdAt -= 100)));
    }
    // A NULL payload can be stored once NOT NULL is gone from the table, so the schema text itself
    // is edited, which SQLite permits while writable_schema is on.
    rawExecute(db(), R"(
        UPDATE session SET payload = CAST('{"id": "bad-json", ' AS BLOB) WHERE id = 'bad-json';
        UPDATE session SET payload = CAST('{"id": "bad-shape", "title": 3}' AS BLOB) WHERE id = 'bad-shape';
        UPDATE session SET payload = X'' WHERE id = 'empty';
        PRAGMA writable_schema = ON;
        UPDATE sqlite_schema SET sql = replace(sql, 'payload BLOB NOT NULL', 'payload BLOB') WHERE name = 'session';
    )");
    // The NULL goes in by a second call, since SQLite enforces the schema it has already parsed
    // until it reads the edited text again.
    rawExecute(db(), "UPDATE session SET payload = NULL WHERE id = 'null'");

    StoreLog log;
    SQLiteSessionStore store(base.path(), clock);
    EXPECT_EQ(ids(store.loadAll()), (QStringList{"good1", "good2"}));
    EXPECT_EQ(ids(store.loadAllThrowing()), (QStringList{"good1", "good2"}));
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 8u);  // four bad rows, read twice
    for (const auto& line : lines) EXPECT_EQ(line.level, core::LogLevel::error) << line.message.toStdString();
    // The fourth bad row in loading order is "null", whose time is 100.
    EXPECT_TRUE(lines[3].message.contains(QLatin1String("without a payload")));

    // Skipped rows stay until the next save of the same id replaces them.
    EXPECT_EQ(rows(db()).size(), 6u);
    ASSERT_TRUE(store.save(makeSession("null", 50)));
    EXPECT_EQ(ids(store.loadAll()), (QStringList{"good1", "null", "good2"}));  // its column keeps 100
}

// Rows are decoded on several threads; the result keeps the table's order.
TEST_F(SQLiteStoreTest, ManyRowsLoadCompleteAndInOrder) {
    SQLiteSessionStore store(base.path(), clock);
    std::vector<Session> expected;
    for (int i = 0; i < 300; ++i) {
        Session s = makeSession(QStringLiteral("S%1").arg(i), 1000 - i, QStringLiteral("line %1").arg(i));
        // Six sessions, numbers 7, 57 and so on to 257, get the newest times, so the order of
        // saving and the order of loading differ.
        if (i % 50 == 7) s.createdAt = core::Date(5000 + i);  // saved out of order
        ASSERT_TRUE(store.save(s));
        expected.push_back(s);
    }
    // An empty array is valid JSON but not a session object, so both rows must drop out with a log
    // line each and leave the order of the others intact.
    rawExecute(db(), "UPDATE session SET payload = CAST('[]' AS BLOB) WHERE id IN ('S3', 'S299')");
    std::erase_if(expected, [](const Session& s) { return s.id == "S3" || s.id == "S299"; });
    sessions::sortNewestFirst(expected);
    StoreLog log;
    EXPECT_EQ(store.loadAll(), expected);
    EXPECT_EQ(log.lines().size(), 2u);
}

// Deleting an unknown id counts as success, alone or among others, and leaves the remaining rows
// as they were.
TEST_F(SQLiteStoreTest, DeleteRemovesOnlyThatId) {
    SQLiteSessionStore store(base.path(), clock);
    store.save(makeSession("A", 100));
    store.save(makeSession("B", 200));
    EXPECT_TRUE(store.deleteSession(QStringLiteral("missing")));
    EXPECT_EQ(store.loadAll().size(), 2u);
    EXPECT_TRUE(store.deleteSession(QStringLiteral("A")));
    EXPECT_EQ(ids(store.loadAll()), QStringList{"B"});

    // Many at once, unknown ids among them; the index forgets them too.
    for (const char* id : {"C", "D", "E"}) store.save(makeSession(id, 300, QStringLiteral("zeppelin ") + id));
    // The index is filled in the background. Waiting here gets the three sessions into it before
    // the deletion; the wait after the deletion gets the removed ones out before the search.
    store.searchIndex().waitUntilIdle();
    EXPECT_TRUE(store.deleteSessions({"C", "missing", "E"}));
    EXPECT_EQ(ids(store.loadAll()), QStringList({"D", "B"}));
    store.searchIndex().waitUntilIdle();
    const std::optional<sessions::SessionSearchCandidates> found = store.searchCandidates(QStringLiteral("zeppelin"));
    ASSERT_TRUE(found);
    EXPECT_EQ(QSet<QString>(found->matching.keyBegin(), found->matching.keyEnd()), QSet<QString>{"D"});
    EXPECT_FALSE(found->indexed.contains("C"));
}

TEST_F(SQLiteStoreTest, FailedWritesAreReportedAndLeaveThePreviousContent) {
    SQLiteSessionStore store(base.path(), clock);
    Session a = makeSession("A", 100);
    ASSERT_TRUE(store.save(a));
    // The triggers make inserts, updates and deletes fail inside SQLite while reads go on working,
    // so loadAll() can show that the old row is intact.
    rawExecute(db(), R"(
        CREATE TRIGGER noUpdate BEFORE UPDATE ON session BEGIN SELECT RAISE(ABORT, 'disk full'); END;
        CREATE TRIGGER noInsert BEFORE INSERT ON session BEGIN SELECT RAISE(ABORT, 'disk full'); END;
        CREATE TRIGGER noDelete BEFORE DELETE ON session BEGIN SELECT RAISE(ABORT, 'disk full'); END;
    )");
    Session changed = a;
    // A recognisable text, looked for in the log lines below.
    changed.notes = QStringLiteral("private words");
    testsupport::LogLines log;
    EXPECT_FALSE(store.save(changed));
    EXPECT_FALSE(store.save(makeSession("B", 200)));
    EXPECT_FALSE(store.deleteSession(QStringLiteral("A")));
    auto loaded = store.loadAll();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], a);

    // Each failure is logged with SQLite's reason, never with the session's content.
    const QString area = core::Log::store().tag();
    const auto lines = log.entries(area);
    ASSERT_EQ(lines.size(), 3u) << log.messages(area).join('\n').toStdString();
    // SQLITE_CONSTRAINT_TRIGGER, raised by the triggers above.
    EXPECT_EQ(lines[0].message, QStringLiteral("could not save session A: SQLite error 1811: disk full"));
    EXPECT_EQ(lines[1].message, QStringLiteral("could not save session B: SQLite error 1811: disk full"));
    EXPECT_EQ(lines[2].message, QStringLiteral("could not delete session A: SQLite error 1811: disk full"));
    for (const auto& line : lines) {
        EXPECT_EQ(line.level, core::LogLevel::error);
        EXPECT_FALSE(line.message.contains(QStringLiteral("private words")));
    }
}

// The warning needs the marker and a zero-byte file together. A size of -1 means that no file is
// made, and neither a missing file nor an empty one without the marker is reported. SQLite treats
// an empty file as a new database, so the store opens in all three cases.
TEST_F(SQLiteStoreTest, AnEmptyDatabaseFileAfterTheMoveIsLoggedBeforeUse) {
    struct Case {
        bool markerFile;
        qsizetype databaseBytes;
        int warnings;
    };
    const Case cases[] = {{true, 0, 1}, {false, 0, 0}, {true, -1, 0}};
    for (const Case& c : cases) {
        testsupport::TempDir folder;
        const QString database = appFile(folder.path(), SQLiteSessionStore::kDatabaseName);
        if (c.markerFile) {
            ASSERT_TRUE(writeFile(appFile(folder.path(), SQLiteSessionStore::kMigrationMarkerName), {}));
        }
        if (c.databaseBytes == 0) {
            ASSERT_TRUE(writeFile(database, {}));
        }
        // Capturing starts before the store is built, as the warning comes from the constructor.
        testsupport::LogLines log;
        SQLiteSessionStore store(folder.path(), clock);
        EXPECT_EQ(log.countContaining(core::Log::store().tag(),
                                      QStringLiteral("sessions.sqlite is empty (0 bytes) although the sessions were "
                                                     "moved into it")),
                  c.warnings)
            << c.markerFile << c.databaseBytes;
        EXPECT_TRUE(store.loadAll().empty());
    }
}

TEST_F(SQLiteStoreTest, MarkerFileFollowsTheImportRow) {
    { SQLiteSessionStore store(base.path(), clock); }
    EXPECT_FALSE(QFileInfo::exists(marker()));  // no import row: never written

    {
        SQLiteSessionStore store(base.path(), clock);
        // An import that finds no sessions returns 0 and still counts as done, so the row and the
        // marker are written.
        EXPECT_EQ(store.importLegacyStore(sessions::FileSessionStore(base.path())), 0);
        EXPECT_TRUE(store.hasImportedLegacyStore());
    }
    sessions::sqlite::Connection c(db());
    auto st = c.prepare("SELECT value FROM meta WHERE key = 'legacyJSONImportCompletedAt'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), clock.now().iso8601());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(st.text(0))
                    .hasMatch());

    // A database that records the import gets a lost marker back; the row's
    // value does not matter, only its presence.
    ASSERT_TRUE(QFile::remove(marker()));
    rawExecute(db(), "UPDATE meta SET value = 'not a date'");
    // Opening the store is what puts the marker back, going by the row alone.
    SQLiteSessionStore store(base.path(), clock);
    EXPECT_TRUE(QFileInfo::exists(marker()));
    EXPECT_TRUE(store.hasImportedLegacyStore());
}

// hasCompletedMigration() goes by the marker file, whatever the database holds: it says yes beside
// 4096 bytes that SQLite cannot read. The constructor does have to read them, and must throw
// databaseFailed with SQLite's reason instead of starting over with an empty store.
TEST_F(SQLiteStoreTest, CompletedMigrationNeedsOnlyTheMarkerFile) {
    EXPECT_FALSE(SQLiteSessionStore::hasCompletedMigration(base.path()));
    ASSERT_TRUE(writeFile(db(), QByteArray(4096, 'x')));
    ASSERT_TRUE(writeFile(marker(), QByteArray()));
    EXPECT_TRUE(SQLiteSessionStore::hasCompletedMigration(base.path()));
    try {
        SQLiteSessionStore store(base.path(), clock);
        FAIL() << "a database file full of garbage opened";
    } catch (const sessions::SessionStoreError& e) {
        EXPECT_EQ(e.code(), sessions::SessionStoreError::Code::databaseFailed);
        EXPECT_TRUE(e.description().contains(QLatin1String("not a database"))) << e.description().toStdString();
    }
}

}  // namespace
