#include "sessions/SQLiteDatabase.h"
#include "sessions/SQLiteSessionStore.h"

#include "sessions/StoreTestSupport.h"
#include "support/TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using sessions::sqlite::Connection;
using namespace storetest;

namespace {

std::vector<qint64> column(Connection& c, const char* sql) {
    std::vector<qint64> out;
    auto st = c.prepare(sql);
    while (st.step()) out.push_back(st.int64(0));
    return out;
}

}  // namespace

TEST(SQLiteLayer, KeptStatementsStartOverAtEachUse) {
    testsupport::TempDir dir;
    Connection c(dir.file(QStringLiteral("kept.sqlite")));
    c.execute("CREATE TABLE t (v INTEGER, b BLOB)");
    for (int v : {3, 1, 2}) {
        const std::string blob(100, char('a' + v));  // gone before the next use
        c.cached("INSERT INTO t (v, b) VALUES (?, ?)").bindInt64(1, v).bindBlob(2, blob).run();
    }
    EXPECT_EQ(column(c, "SELECT v FROM t WHERE b = CAST(printf('%.100c', char(97 + v)) AS BLOB) ORDER BY v"),
              (std::vector<qint64>{1, 2, 3}));
    for (int round = 0; round < 2; ++round) {
        // Read one row of three: the next use starts from the first again.
        auto st = c.cached("SELECT v FROM t ORDER BY v");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.int64(0), 1);
    }
    // A kept statement holds no read open: the table can go, and one of the same
    // name is read through the same text.
    c.execute("DROP TABLE t; CREATE TABLE t (w INTEGER, v INTEGER); INSERT INTO t VALUES (9, 7)");
    auto st = c.cached("SELECT v FROM t ORDER BY v");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), 7);
    EXPECT_THROW(c.cached("SELECT nothing FROM nowhere"), sessions::sqlite::Error);
    EXPECT_THROW(c.cached("  "), sessions::sqlite::Error);
}

TEST(SQLiteLayer, ACommitHookTakesTheLogCopyingFromSQLite) {
    testsupport::TempDir dir;
    const QString path = dir.file(QStringLiteral("log.sqlite"));
    Connection c(path);
    c.execute("PRAGMA synchronous = OFF; CREATE TABLE t (b BLOB)");  // durability plays no part here
    std::vector<int> pages;
    c.setCommitHook([&](int logPages) { pages.push_back(logPages); });
    const std::string blob(40000, 'x');  // ten pages
    for (int i = 0; i < 120; ++i)
        c.inTransaction([&](Connection& t) { t.cached("INSERT INTO t (b) VALUES (?)").bindBlob(1, blob).run(); });
    ASSERT_EQ(pages.size(), 120u);
    // Nothing copied the log back, so it only grew.
    EXPECT_TRUE(std::is_sorted(pages.begin(), pages.end()));
    EXPECT_GE(pages.back(), 1200);
    const qint64 grown = QFileInfo(path + QStringLiteral("-wal")).size();
    EXPECT_GE(grown, 1200 * 4096);

    // Without the hook SQLite copies it again: the log starts over and stops growing.
    c.setCommitHook({});
    for (int i = 0; i < 120; ++i)
        c.inTransaction([&](Connection& t) { t.cached("INSERT INTO t (b) VALUES (?)").bindBlob(1, blob).run(); });
    EXPECT_LT(QFileInfo(path + QStringLiteral("-wal")).size(), grown + 20 * 4120);
    EXPECT_EQ(column(c, "SELECT count(*) FROM t"), std::vector<qint64>{240});
}

TEST(SQLiteLayer, TheStoreCopiesItsLogIntoTheDatabase) {
    testsupport::TempDir base;
    sessions::SQLiteSessionStore store(base.path());
    const QString path = store.databasePath();
    const qint64 empty = QFileInfo(path).size();
    // About 30 pages per save: more than the 1,000 after which the log is copied.
    QString text;
    for (int i = 0; text.size() < 120000; ++i)
        text += QStringLiteral("line %1 of the meeting\n").arg(i * 7919 % 100003);
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(store.save(makeSession(QStringLiteral("s%1").arg(i), i, text + QString::number(i))));
        store.waitForBackgroundWork();
    }
    // The saves' connection no longer copies it itself (see above): the copier did.
    EXPECT_GT(QFileInfo(path).size(), empty + 2 * 1024 * 1024);
    EXPECT_EQ(store.loadAll().size(), 40u);
    Connection c(path);
    EXPECT_EQ(column(c, "PRAGMA user_version"), std::vector<qint64>{0});  // written back unchanged
}
