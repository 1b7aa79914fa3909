// Where notes go to disk: a save's part for the journal's queue is queued by
// the save itself, so waiting for the queues covers it and a delete that
// follows a save comes after it on both queues.
#include "app/NoteStorage.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/InMemorySessionStore.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace {

std::shared_ptr<const sessions::Session> finishedNote() {
    auto note = std::make_shared<sessions::Session>();
    note->id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    note->title = QStringLiteral("Planning");
    return note;
}

struct NoteStorageTest : ::testing::Test {
    testsupport::TempDir dir;
    // A volatile store: a note's durable copy is its recovery file, written on the journal's queue.
    std::shared_ptr<sessions::InMemorySessionStore> store = std::make_shared<sessions::InMemorySessionStore>();
    std::unique_ptr<app::NoteStorage> storage = std::make_unique<app::NoteStorage>(
        store, std::make_shared<sessions::ActiveSessionJournal>(dir.path()), dir.path());
};

TEST_F(NoteStorageTest, WaitingForTheQueuesCoversWhatASaveLeftForTheJournal) {
    const auto note = finishedNote();
    bool reported = false;
    storage->save(note, false, [&] { reported = true; });
    EXPECT_TRUE(storage->isBeingStored(note->id));
    storage->flush();  // no event loop runs meanwhile
    EXPECT_TRUE(QFileInfo::exists(storage->recoveryFiles().pathFor(note->id)));
    EXPECT_FALSE(reported);  // the report comes through the event loop
    ASSERT_TRUE(testsupport::waitUntil([&] { return reported; }));
    EXPECT_FALSE(storage->isBeingStored(note->id));
    EXPECT_TRUE(storage->retainedRecoveryIDs().contains(note->id));
}

TEST_F(NoteStorageTest, ADeleteRightAfterASaveLeavesNoCopy) {
    const auto note = finishedNote();
    storage->save(note, false);
    storage->remove(note->id);
    storage->flush();
    testsupport::waitUntil([] { return false; }, 50);  // and whatever the event loop still had for it
    EXPECT_FALSE(QFileInfo::exists(storage->recoveryFiles().pathFor(note->id)));
    EXPECT_TRUE(store->loadAll().empty());
}

TEST_F(NoteStorageTest, AStorageGoneBeforeItsReportStillWritesAndReportsNothing) {
    const auto note = finishedNote();
    const QString path = storage->recoveryFiles().pathFor(note->id);
    bool reported = false;
    storage->save(note, false, [&] { reported = true; });
    storage.reset();  // runs what is queued
    EXPECT_TRUE(QFileInfo::exists(path));
    testsupport::waitUntil([] { return false; }, 50);
    EXPECT_FALSE(reported);
}

}  // namespace
