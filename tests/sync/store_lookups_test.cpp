// What the sync engine asks of the session stores: every note's version
// without its content, a few notes by id, and writes that do not overwrite an
// edit made meanwhile. On the database, the file and the memory store.
#include "sessions/FileSessionStore.h"
#include "sessions/InMemorySessionStore.h"
#include "sessions/SQLiteDatabase.h"
#include "sessions/SQLiteSessionStore.h"

#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <thread>

using sessions::Session;
using sessions::SessionStore;
using sessions::StampedWrite;
using sessions::SyncStamp;

namespace {

// Note i starts i hours after this moment, so a higher number means a newer note.
const core::Date kLookupDay = *core::Date::parseIso8601(QStringLiteral("2026-05-01T08:00:00Z"));

// Varies what a sync stamp holds: odd notes name a device and even ones have none, and only note 3
// is incognito. The eighth of a second in the edit time is exact in binary and would expose a
// store that keeps whole seconds only.
Session lookupNote(int i) {
    Session s;
    s.id = QStringLiteral("L%1").arg(i);
    s.title = QStringLiteral("Note %1").arg(i);
    s.createdAt = kLookupDay.addingSeconds(i * 3600);
    s.editedAt = kLookupDay.addingSeconds(i * 3600 + 0.125);
    s.editDeviceId = i % 2 ? QStringLiteral("dev-%1").arg(i) : QString();
    s.incognito = i == 3;
    s.tracks = {Session::Track::you};
    Session::Segment line;
    line.text = QStringLiteral("line %1").arg(i);
    s.segments = std::vector<Session::Segment>{line};
    return s;
}

// Derives the expected stamps from fully loaded notes and keeps their order, so a comparison
// covers the order as well as the values.
std::vector<SyncStamp> stampsOf(const std::vector<Session>& sessions) {
    std::vector<SyncStamp> out;
    for (const Session& s : sessions) out.push_back({s.id, s.editedAt, s.editDeviceId, s.incognito});
    return out;
}

enum class StoreKind { database, file, memory };

std::shared_ptr<SessionStore> makeStore(StoreKind kind, const QString& folder) {
    switch (kind) {
    case StoreKind::database: return std::make_shared<sessions::SQLiteSessionStore>(folder);
    case StoreKind::file: return std::make_shared<sessions::FileSessionStore>(folder);
    case StoreKind::memory: return std::make_shared<sessions::InMemorySessionStore>();
    }
    // Reached only for a value outside the enum, since each kind returns above.
    return nullptr;
}

const StoreKind kStoreKinds[] = {StoreKind::database, StoreKind::file, StoreKind::memory};

TEST(StoreLookups, StampsAndLoadsFollowLoadAll) {
    for (StoreKind kind : kStoreKinds) {
        SCOPED_TRACE(int(kind));
        // Declared before the store, so it is destroyed after it: the folder is removed only once
        // the store has let go of its files.
        QTemporaryDir dir;
        const std::shared_ptr<SessionStore> store = makeStore(kind, dir.path());
        std::map<int, Session> saved;
        // Saved out of order, so a store that simply lists notes as they were inserted does not
        // pass. The map keeps each note as saved for the comparison below.
        for (int i : {4, 1, 3, 2, 5}) ASSERT_TRUE(store->save(saved[i] = lookupNote(i)));
        const std::vector<Session> all = store->loadAll();
        EXPECT_EQ(store->syncStamps(), stampsOf(all));
        // The answer follows the start times, newest first, and not the order asked for: L2 and L5
        // come back as L5, L2. The unknown id is skipped without an error.
        const std::vector<Session> some =
            store->load(QStringList{QStringLiteral("L2"), QStringLiteral("nope"), QStringLiteral("L5")});
        ASSERT_EQ(some.size(), 2u);
        EXPECT_EQ(some[0], saved[5]);
        EXPECT_EQ(some[1], saved[2]);
    }
}

// The database answers from versions it keeps in memory: each write of its
// own, and a write by another store on the same file, shows in the next answer.
TEST(StoreLookups, TheDatabasesKeptStampsFollowEveryWrite) {
    QTemporaryDir dir;
    sessions::SQLiteSessionStore store(dir.path());
    sessions::SQLiteSessionStore other(dir.path());
    for (int i : {4, 1, 3}) ASSERT_TRUE(store.save(lookupNote(i)));
    // Makes the store build its kept stamps before the writes start. From here on each write has
    // to update them or cause a new reading.
    ASSERT_EQ(store.syncStamps(), stampsOf(store.loadAll()));

    // Changes the edit time, the device and the incognito mark together, so a kept stamp that
    // misses one of them differs from the loaded note.
    const auto edited = [](int i, double seconds) {
        Session s = lookupNote(i);
        s.editedAt = s.editedAt.addingSeconds(seconds);
        s.editDeviceId = QStringLiteral("edited-%1").arg(seconds);
        s.incognito = !s.incognito;
        return s;
    };
    // The same start under another id, to check that kept stamps order ties as a full load does.
    const auto sameStart = [](int i, const QString& id) {
        Session s = lookupNote(i);
        s.id = id;
        return s;
    };
    // The order counts, as steps build on earlier ones. The refused edit expects note 4's first
    // edit time, which the step before it moved on by 7 seconds, and the conditional deletion
    // expects the time that "an edit" gave note 1.
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"a new note, oldest", [&] { ASSERT_TRUE(store.save(lookupNote(0))); }},
        {"a new note, newest", [&] { ASSERT_TRUE(store.save(lookupNote(9))); }},
        {"a new note beside one of the same start",
         [&] { ASSERT_TRUE(store.save(sameStart(3, QStringLiteral("L3b")))); }},
        {"an edit", [&] { ASSERT_TRUE(store.save(edited(1, 5))); }},
        {"a conditional edit",
         [&] { ASSERT_EQ(store.saveIfStamp(edited(4, 7), lookupNote(4).editedAt), StampedWrite::done); }},
        {"a refused conditional edit",
         [&] { ASSERT_EQ(store.saveIfStamp(edited(4, 9), lookupNote(4).editedAt), StampedWrite::changedMeanwhile); }},
        {"a deletion", [&] { ASSERT_TRUE(store.deleteSession(QStringLiteral("L0"))); }},
        {"a conditional deletion",
         [&] { ASSERT_EQ(store.deleteIfStamp(QStringLiteral("L1"), edited(1, 5).editedAt), StampedWrite::done); }},
        {"an edit by another store", [&] { ASSERT_TRUE(other.save(edited(3, 11))); }},
        {"a new note by another store", [&] { ASSERT_TRUE(other.save(lookupNote(7))); }},
        {"a deletion by another store", [&] { ASSERT_TRUE(other.deleteSession(QStringLiteral("L9"))); }},
        {"a deletion of several",
         [&] {
             ASSERT_TRUE(store.deleteSessions(QStringList{QStringLiteral("L7"), QStringLiteral("L3b")}));
         }},
        {"a note saved again after the deletion of several", [&] { ASSERT_TRUE(store.save(lookupNote(2))); }},
    };
    for (const auto& [what, write] : writes) {
        SCOPED_TRACE(what);
        // An ASSERT that fails inside the step leaves only the lambda, so the comparisons below
        // still run.
        write();
        // Both stores are asked after each step, so every write is seen once by the store that
        // made it and once by the one that did not.
        EXPECT_EQ(store.syncStamps(), stampsOf(store.loadAll()));
        EXPECT_EQ(other.syncStamps(), stampsOf(other.loadAll()));
    }
}

// Asked from a mark, the database lists only the notes saved since; whatever
// it cannot follow (another store's write) gives every note again.
TEST(StoreLookups, TheDatabaseListsWhatWasSavedSinceAMark) {
    QTemporaryDir dir;
    sessions::SQLiteSessionStore store(dir.path());
    for (int i : {1, 2, 3, 4}) ASSERT_TRUE(store.save(lookupNote(i)));
    // The log copy at opening ends with a write of its own connection, which
    // makes the store read every note again: let it pass first.
    store.waitForBackgroundWork();
    // Without a mark there is nothing to compare with, so the listing is complete, and its mark is
    // the starting point for the calls below.
    const sessions::SyncStampChanges first = store.syncStampsSince(std::nullopt);
    EXPECT_TRUE(first.complete);
    EXPECT_EQ(first.stamps, stampsOf(store.loadAll()));
    ASSERT_TRUE(first.mark);

    const sessions::SyncStampChanges none = store.syncStampsSince(first.mark);
    // Not complete and empty means that nothing was saved since the mark. A caller must not read
    // it as a store without notes.
    EXPECT_FALSE(none.complete);
    EXPECT_TRUE(none.stamps.empty());
    EXPECT_EQ(none.mark, first.mark);

    Session edited = lookupNote(2);
    edited.editedAt = edited.editedAt.addingSeconds(1);
    ASSERT_TRUE(store.save(edited));
    ASSERT_TRUE(store.save(lookupNote(5)));
    ASSERT_TRUE(store.deleteSession(QStringLiteral("L3")));
    // An empty expected stamp means the note must not exist yet, so this is a conditional insert.
    // It has to show up in the listing like a plain save.
    ASSERT_EQ(store.saveIfStamp(lookupNote(6), std::nullopt), StampedWrite::done);
    const sessions::SyncStampChanges since = store.syncStampsSince(first.mark);
    EXPECT_FALSE(since.complete);
    // Newest start first. Note 2 comes last because its edit moved the edit time and not the
    // start. The deleted L3 does not appear, so a listing since a mark does not tell of deletions.
    EXPECT_EQ(since.stamps, stampsOf({lookupNote(6), lookupNote(5), edited}));
    EXPECT_TRUE(store.syncStampsSince(since.mark).stamps.empty());

    // Another store's save: every note, from a new listing.
    sessions::SQLiteSessionStore other(dir.path());
    ASSERT_TRUE(other.save(lookupNote(7)));
    // The mark was valid until the other store wrote. Now the answer is complete and replaces what
    // the caller knew, instead of adding to it.
    const sessions::SyncStampChanges after = store.syncStampsSince(since.mark);
    EXPECT_TRUE(after.complete);
    EXPECT_EQ(after.stamps, stampsOf(store.loadAll()));
    ASSERT_TRUE(after.mark);
    // The mark changes as well, so later calls count from the new listing.
    EXPECT_NE(after.mark, since.mark);
    // A mark of another store is not taken.
    EXPECT_TRUE(other.syncStampsSince(after.mark).complete);
}

// The stamp passed in is the version the caller believes is stored. A write goes through only if
// it still is, and the three kinds of store must agree on this.
TEST(StoreLookups, ConditionalWritesActOnlyOnTheExpectedVersion) {
    for (StoreKind kind : kStoreKinds) {
        SCOPED_TRACE(int(kind));
        QTemporaryDir dir;
        const std::shared_ptr<SessionStore> store = makeStore(kind, dir.path());
        const Session first = lookupNote(1);
        Session later = first;
        later.editedAt = first.editedAt.addingSeconds(10);
        later.notes = QStringLiteral("later");

        // Expecting a version of a note that is not there is refused too, so an edit cannot bring
        // back a note deleted meanwhile.
        EXPECT_EQ(store->saveIfStamp(first, first.editedAt), StampedWrite::changedMeanwhile);  // not stored
        EXPECT_EQ(store->saveIfStamp(first, std::nullopt), StampedWrite::done);
        EXPECT_EQ(store->saveIfStamp(first, std::nullopt), StampedWrite::changedMeanwhile);
        // Passes the new note's own time, which is not the stored one. The check is against what
        // is stored, not against what is being written.
        EXPECT_EQ(store->saveIfStamp(later, later.editedAt), StampedWrite::changedMeanwhile);
        // The refused writes must have left the stored note as it was.
        EXPECT_EQ(store->load(first.id), first);
        EXPECT_EQ(store->saveIfStamp(later, first.editedAt), StampedWrite::done);
        EXPECT_EQ(store->load(first.id), later);

        EXPECT_EQ(store->deleteIfStamp(first.id, first.editedAt), StampedWrite::changedMeanwhile);
        EXPECT_TRUE(store->load(first.id));
        EXPECT_EQ(store->deleteIfStamp(first.id, later.editedAt), StampedWrite::done);
        EXPECT_FALSE(store->load(first.id));
        // Expecting no note and finding none counts as done, so repeating a deletion is not an
        // error.
        EXPECT_EQ(store->deleteIfStamp(first.id, std::nullopt), StampedWrite::done);
    }
}

// Two writers that both read the same version: exactly one gets to write.
TEST(StoreLookups, OneOfTwoConcurrentWritersWins) {
    for (StoreKind kind : kStoreKinds) {
        SCOPED_TRACE(int(kind));
        QTemporaryDir dir;
        const std::shared_ptr<SessionStore> store = makeStore(kind, dir.path());
        Session base = lookupNote(1);
        ASSERT_TRUE(store->save(base));
        // A single round could run one writer after the other by chance. Repeating makes an actual
        // overlap more likely.
        for (int round = 0; round < 30; ++round) {
            const core::Date read = store->load(base.id)->editedAt;
            Session one = base;
            // Both new times differ from the one read. If a winner kept the old time, the loser's
            // check would still match and both would write.
            one.editedAt = read.addingSeconds(1);
            one.notes = QStringLiteral("one");
            Session two = base;
            two.editedAt = read.addingSeconds(2);
            two.notes = QStringLiteral("two");
            // Starting from failed keeps an outcome that was never set from counting as a win or
            // as a refusal.
            StampedWrite a = StampedWrite::failed;
            StampedWrite b = StampedWrite::failed;
            std::thread other([&] { b = store->saveIfStamp(two, read); });
            a = store->saveIfStamp(one, read);
            // Must come before b is read, since the other thread writes it.
            other.join();
            EXPECT_EQ(int(a == StampedWrite::done) + int(b == StampedWrite::done), 1) << "round " << round;
            // The loser has to be told that the note changed. A storage error in its place would
            // fail this check.
            EXPECT_EQ(int(a == StampedWrite::changedMeanwhile) + int(b == StampedWrite::changedMeanwhile), 1);
            // The next round starts from whichever version won.
            base = *store->load(base.id);
        }
    }
}

// Builds a current database, takes the stamp columns away, and opens it again. The stamps must
// then equal those taken before.
TEST(StoreLookups, ADatabaseFromBeforeTheStampsIsBackfilled) {
    QTemporaryDir dir;
    std::vector<Session> all;
    QString path;
    {
        // The block closes the store before the tables are altered through a separate connection.
        sessions::SQLiteSessionStore store(dir.path());
        for (int i = 1; i <= 6; ++i) ASSERT_TRUE(store.save(lookupNote(i)));
        all = store.loadAll();
        path = store.databasePath();
    }
    {
        // What the previous release leaves: no stamp columns, no migration row.
        sessions::sqlite::Connection c(path);
        // The index goes first, because SQLite does not drop a column that an index still uses.
        // With the migration's row deleted as well, the next opening finds neither the columns nor
        // a record of having added them.
        c.execute("DROP INDEX sessionSyncStamps; ALTER TABLE session DROP COLUMN syncEditedAt; ALTER TABLE session "
                  "DROP COLUMN syncEditDeviceId;"
                  "ALTER TABLE session DROP COLUMN syncIncognito;"
                  "DELETE FROM quillmereMigration WHERE name = 'sessionSyncStamp'");
    }
    {
        sessions::SQLiteSessionStore store(dir.path());
        EXPECT_EQ(store.syncStamps(), stampsOf(all));
    }
    // Looks at the columns directly, as the right answer from syncStamps() alone would not show
    // that they were filled.
    sessions::sqlite::Connection c(path);
    auto st = c.prepare("SELECT count(*) FROM session WHERE syncEditedAt IS NULL OR syncEditDeviceId IS NULL "
                        "OR syncIncognito IS NULL");
    ASSERT_TRUE(st.step());
    // Notes 2, 4 and 6 have no edit device, and even they must not be left with NULL in that
    // column.
    EXPECT_EQ(st.int64(0), 0);
}

}  // namespace
