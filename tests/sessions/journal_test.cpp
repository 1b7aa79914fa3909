/*
 * Checks the crash journal of a running recording: the throttle that decides at which counts to
 * write, the one-session file, and the recovery that moves a left-over journal into a store and
 * the caller's list. The journal is removed once a durable store holds the session or a later
 * copy, and also when its session is blank. It stays when it does not decode, when the save fails
 * or when the store is volatile. saveClearingJournal applies the same durability rule when a
 * session is saved in the normal way.
 */
#include "sessions/ActiveSessionJournal.h"
#include "sessions/InMemorySessionStore.h"
#include "sessions/JournalRecovery.h"
#include "sessions/SQLiteSessionStore.h"

#include "sessions/StoreTestSupport.h"
#include "support/SessionJsonReference.h"
#include "support/TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using sessions::ActiveSessionJournal;
using sessions::JournalThrottle;
using sessions::Session;
using namespace storetest;

// The first positive count is written whatever its value, like 3 in the fresh case. After that a
// count must be a multiple of the interval and differ from the last one written. With interval 3
// and last count 1, 3 is written though only 2 further on, 200 is not, and 201 = 3 * 67 is. The
// growing case fits intervals of 5 at 100, 6 at 120 and 126, and 25 at 500 and 525.
TEST(JournalThrottle, Table) {
    struct Step {
        int count;
        bool writes;
    };
    struct Case {
        const char* name;
        // Braced as the fixed interval, or nullopt for the growing one, then the last written
        // count, or nullopt before a first write.
        JournalThrottle throttle;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"fresh", {}, {{0, false}, {-2, false}, {3, true}, {4, false}, {5, true}, {5, false}}},
        {"growing intervals",
         {std::nullopt, 95},
         {{96, false},
          {97, false},
          {98, false},
          {99, false},
          {100, true},
          {119, false},
          {120, true},
          {126, true},
          {500, true},
          {510, false},
          {525, true}}},
        {"falling count", {std::nullopt, 12}, {{11, false}, {10, true}, {10, false}, {5, true}}},
        {"fixed interval 1", {1, std::nullopt}, {{7, true}, {8, true}, {8, false}, {3, true}}},
        {"fixed interval 3", {3, 1}, {{2, false}, {3, true}, {200, false}, {201, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because shouldWrite updates the throttle. The steps of a case share it, so their
        // order matters: a repeated count gives false only because the step before it wrote.
        JournalThrottle t = c.throttle;
        for (const Step& s : c.steps) EXPECT_EQ(t.shouldWrite(s.count), s.writes) << "count " << s.count;
    }
    JournalThrottle fresh;
    // A count of zero must not pass for a first write, or the first real count could be held back
    // until a multiple.
    fresh.shouldWrite(0);
    EXPECT_FALSE(fresh.lastWrittenCount.has_value());
}

namespace {

class JournalTest : public ::testing::Test {
protected:
    testsupport::TempDir base;
    ActiveSessionJournal journal{base.path()};
    core::VirtualClock clock;

    // Creation time is fixed at 100, and the default text is not blank because recovery drops
    // blank sessions.
    Session live(const QString& id, const QString& text = QStringLiteral("we agreed on Friday")) {
        return makeSession(id, 100, text);
    }
};

TEST_F(JournalTest, RecordReplacesAndClearRemoves) {
    EXPECT_FALSE(journal.load().has_value());
    ASSERT_TRUE(journal.record(live("A")));
    const Session second = live("B");
    ASSERT_TRUE(journal.record(second));
    EXPECT_EQ(journal.fileURL(), appFile(base.path(), "active-session.json"));
    EXPECT_EQ(journal.load(), second);
    // One pretty-printed object with sorted keys.
    EXPECT_TRUE(readFile(journal.fileURL()).startsWith("{\n  \"attendees\": []"));
    EXPECT_EQ(readFile(journal.fileURL()).toStdString(),
              core::json::dumpPretty(core::json::sorted(testsupport::reference::toJson(second))));

    journal.clear();
    EXPECT_FALSE(QFileInfo::exists(journal.fileURL()));
    // Clearing without a file must do no harm.
    journal.clear();
    EXPECT_FALSE(journal.load().has_value());
}

TEST_F(JournalTest, FailedRecordIsReported) {
    ASSERT_TRUE(QDir().mkpath(journal.fileURL()));  // a folder where the file should be
    EXPECT_FALSE(journal.record(live("A")));
    EXPECT_FALSE(journal.load().has_value());
}

TEST_F(JournalTest, UndecodableJournalStaysAndIsNotRecovered) {
    // The JSON breaks off in the middle, as after an interrupted write. Recovery leaves the file
    // in place, since it may be the only trace of the recording.
    ASSERT_TRUE(writeFile(journal.fileURL(), "{\"id\": \"A\", \"title\": "));
    sessions::InMemorySessionStore store;
    std::vector<Session> list;
    auto result = sessions::recoverInterruptedSession(journal, store, list);
    EXPECT_FALSE(result.recoveredId);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(QFileInfo::exists(journal.fileURL()));
}

TEST_F(JournalTest, BlankJournalIsDropped) {
    // Decodes well but holds only whitespace, so unlike the broken journal it is removed.
    Session blank = live("A", QStringLiteral(" \n"));
    ASSERT_TRUE(journal.record(blank));
    sessions::SQLiteSessionStore store(base.path(), clock);
    std::vector<Session> list;
    StoreLog log;
    auto result = sessions::recoverInterruptedSession(journal, store, list);
    EXPECT_FALSE(result.recoveredId);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(store.loadAll().empty());
    EXPECT_FALSE(QFileInfo::exists(journal.fileURL()));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message, QStringLiteral("dropped a blank interrupted note A instead of recovering it"));
}

TEST_F(JournalTest, RecoveryIntoDurableStoreReplacesTheOlderCopyInPlace) {
    sessions::SQLiteSessionStore store(base.path(), clock);
    // A lies between N and O by creation time, so replacing it in place can be told apart from
    // moving it to the front or the end.
    for (const Session& s : {makeSession("N", 300), makeSession("A", 100, QStringLiteral("old")), makeSession("O", 50)})
        ASSERT_TRUE(store.save(s));
    Session interrupted = live("A", QStringLiteral("the latest words"));
    // The edit time makes the journal's copy the later one; the creation time stays 100, so the
    // order does not change.
    interrupted.editedAt = core::Date(150);
    ASSERT_TRUE(journal.record(interrupted));
    const Session brandNew = live("Z");

    std::vector<Session> list = store.loadAll();
    StoreLog log;
    auto result = sessions::recoverInterruptedSession(journal, store, list);
    EXPECT_EQ(result.recoveredId, QStringLiteral("A"));
    EXPECT_FALSE(result.keptJournalId);
    EXPECT_EQ(ids(list), (QStringList{"N", "A", "O"}));
    EXPECT_EQ(list[1], interrupted);
    EXPECT_EQ(store.loadAll()[1], interrupted);
    EXPECT_FALSE(QFileInfo::exists(journal.fileURL()));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message, QStringLiteral("recovered note A from an interrupted recording"));

    // A session the store never held goes first.
    ASSERT_TRUE(journal.record(brandNew));
    // Z shares creation time 100 with A yet lands before N at 300: a new session is put at the
    // front of the list, not sorted in.
    sessions::recoverInterruptedSession(journal, store, list);
    EXPECT_EQ(ids(list), (QStringList{"Z", "N", "A", "O"}));
    EXPECT_EQ(store.loadAll().size(), 4u);
}

// The crash came after the finished session was saved but before the journal
// was removed: the stored copy is the later state and stays.
TEST_F(JournalTest, NewerStoredCopyIsNeverReplaced) {
    sessions::SQLiteSessionStore store(base.path(), clock);
    const Session journalled = live("A", QStringLiteral("live words"));
    // Two ways for a stored copy to be later: an end time the journal's copy lacks, and an edit
    // time of 500 against 400.
    Session finished = journalled;
    finished.endedAt = core::Date(200);
    Session edited = live("B", QStringLiteral("edited later"));
    edited.editedAt = core::Date(500);
    Session journalledB = live("B", QStringLiteral("stale"));
    journalledB.editedAt = core::Date(400);

    for (auto [stored, old] : {std::pair{finished, journalled}, std::pair{edited, journalledB}}) {
        ASSERT_TRUE(store.save(stored));
        ASSERT_TRUE(journal.record(old));
        std::vector<Session> list = store.loadAll();
        auto result = sessions::recoverInterruptedSession(journal, store, list);
        EXPECT_FALSE(result.recoveredId);
        EXPECT_EQ(list.front(), stored);
        EXPECT_EQ(store.loadAll().front(), stored);
        EXPECT_FALSE(QFileInfo::exists(journal.fileURL()));
        // Emptied between rounds, because both sessions have the same creation time and front()
        // must be the one from the current round.
        store.deleteSession(stored.id);
    }
}

TEST_F(JournalTest, VolatileStoreKeepsTheJournal) {
    sessions::InMemorySessionStore store;
    const Session interrupted = live("A");
    ASSERT_TRUE(journal.record(interrupted));
    std::vector<Session> list;
    StoreLog log;
    auto result = sessions::recoverInterruptedSession(journal, store, list);
    EXPECT_EQ(result.recoveredId, QStringLiteral("A"));
    // Both ids are set: the session is usable in this run, but the store loses it on exit, so the
    // journal must survive for the next launch.
    EXPECT_EQ(result.keptJournalId, QStringLiteral("A"));
    EXPECT_EQ(list, std::vector<Session>{interrupted});
    EXPECT_EQ(store.loadAll(), std::vector<Session>{interrupted});
    EXPECT_EQ(journal.load(), interrupted);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].message, QStringLiteral("recovered note A from an interrupted recording"));
    EXPECT_EQ(log.lines()[1].message, QStringLiteral("keeping the crash journal — the fallback store is volatile"));

    // Finishing into a volatile store does not remove it either.
    EXPECT_TRUE(sessions::saveClearingJournal(store, journal, interrupted));
    EXPECT_TRUE(QFileInfo::exists(journal.fileURL()));
}

TEST_F(JournalTest, FailedSaveKeepsTheJournal) {
    sessions::SQLiteSessionStore store(base.path(), clock);
    // The trigger aborts inserts while the database still opens and reads, which isolates a
    // failing save.
    rawExecute(store.databasePath(),
               "CREATE TRIGGER full BEFORE INSERT ON session BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    const Session interrupted = live("A");
    ASSERT_TRUE(journal.record(interrupted));
    std::vector<Session> list;
    auto result = sessions::recoverInterruptedSession(journal, store, list);
    EXPECT_EQ(result.keptJournalId, QStringLiteral("A"));
    EXPECT_EQ(journal.load(), interrupted);

    EXPECT_FALSE(sessions::saveClearingJournal(store, journal, interrupted));
    EXPECT_EQ(journal.load(), interrupted);

    rawExecute(store.databasePath(), "DROP TRIGGER full");
    // The same call that just failed now succeeds, and only then does the journal go.
    EXPECT_TRUE(sessions::saveClearingJournal(store, journal, interrupted));
    EXPECT_FALSE(QFileInfo::exists(journal.fileURL()));
    EXPECT_EQ(store.loadAll(), std::vector<Session>{interrupted});
}

}  // namespace
