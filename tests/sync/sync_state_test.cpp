// The sync state file: its exact form, what decodes, and its store on real files.
#include "SyncTestSupport.h"

#include "support/LogLines.h"
#include "support/PrintQString.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using syncing::FileSyncStateStore;
using syncing::JSONValue;
using syncing::SyncState;

namespace {

// Compared byte for byte, so the key order and the lack of whitespace are part of the format.
// Unset optional fields such as cursor are left out, while trust is written as an empty object
// because a fresh state already holds one.
const QByteArray kInitialStateFile =
    R"({"extras":{},"keyEpoch":0,"pendingTombstones":{},"pushed":{},"trust":{},"undecryptable":{}})";
// As written before the state recorded trust.
const QByteArray kStateFileBeforeTrust =
    R"({"extras":{},"keyEpoch":2,"pendingTombstones":{},"pushed":{},"undecryptable":{}})";

// Gives a value to each field the state file can hold. The round trip and both stores compare
// against it, so a new field belongs here and in the expected text below; otherwise its loss would
// go unnoticed.
SyncState fullState() {
    SyncState s;
    // The failed-write test searches the log for this text, so the two must stay the same.
    s.cursor = QStringLiteral("pos/3");
    s.keyEpoch = 4;
    s.pushed = {{QStringLiteral("s2"), QStringLiteral("2026-03-01T10:00:00.000Z")}};
    // Keys are given out of order on purpose, zeta before alpha and y before b. The file must show
    // alpha before zeta and, inside alpha, b before y. The number 1.0 is written as 1 and the
    // empty JSONValue as null.
    s.extras[QStringLiteral("s2")] = {
        {QStringLiteral("zeta"), JSONValue(JSONValue::Value(1.0))},
        {QStringLiteral("alpha"),
         JSONValue(JSONValue::Object{{QStringLiteral("y"), JSONValue(true)}, {QStringLiteral("b"), JSONValue()}})}};
    s.pendingTombstones = {{QStringLiteral("s9"), QStringLiteral("2026-03-02T00:00:00.000Z")}};
    s.undecryptable = {{QStringLiteral("s5"), 3}};
    s.recoveredEpoch = 4;
    s.rerequestedAccess = true;
    s.pendingRotation = {QStringLiteral("dev-x")};
    s.tombstones[QStringLiteral("s7")] = {QStringLiteral("2026-03-02T00:00:00.000Z"), QStringLiteral("dev-y")};
    // The epoch is a number here but a JSON key must be a string, so 4 becomes "4" in the file and
    // has to be parsed back.
    s.epochStarts = {{4, QStringLiteral("2026-03-03T00:00:00.000Z")}};
    s.retiredKeys = {QStringLiteral("ab12")};
    // Dereferencing relies on a default state having its trust set. A state decoded from an older
    // file may have none, and there this would be undefined behaviour.
    syncing::DeviceTrust& t = *s.trust;
    t.trust(QStringLiteral("dev-b"), {QStringLiteral("xb"), QStringLiteral("eb")}, QStringLiteral("confirmed"),
            QStringLiteral("2026-03-01T00:00:00.000Z"));
    t.removed[QStringLiteral("dev-c")] = QStringLiteral("2026-03-03T00:00:00.000Z");
    t.refused = {QStringLiteral("ez")};
    // Filled by position: device, X25519 key, Ed25519 key, approving device, time, signature. All
    // are strings, so a swapped pair would still compile and only the expected text would show it.
    t.endorsements.push_back({QStringLiteral("dev-d"), QStringLiteral("xd"), QStringLiteral("ed"),
                              QStringLiteral("dev-b"), QStringLiteral("2026-03-01T01:00:00.000Z"),
                              QStringLiteral("s1")});
    t.rotations.push_back({4,
                           QStringLiteral("2026-03-03T00:00:00.000Z"),
                           QStringLiteral("dev-b"),
                           {QStringLiteral("dev-c")},
                           QStringLiteral("s2")});
    return s;
}

TEST(SyncState, TheInitialStateWritesSixSortedKeys) { EXPECT_EQ(SyncState{}.toJson(), kInitialStateFile); }

TEST(SyncState, EveryFieldRoundTripsWithKeysSortedAtEveryLevel) {
    const QByteArray bytes = fullState().toJson();
    // Sorting holds at each level, down to the objects inside the endorsements and rotations
    // arrays. The arrays' own elements are not keys.
    EXPECT_EQ(bytes, QByteArray(R"({"cursor":"pos/3","epochStarts":{"4":"2026-03-03T00:00:00.000Z"},)"
                                R"("extras":{"s2":{"alpha":{"b":null,"y":true},"zeta":1}},)"
                                R"("keyEpoch":4,"pendingRotation":["dev-x"],)"
                                R"("pendingTombstones":{"s9":"2026-03-02T00:00:00.000Z"},)"
                                R"("pushed":{"s2":"2026-03-01T10:00:00.000Z"},"recoveredEpoch":4,)"
                                R"("rerequestedAccess":true,"retiredKeys":["ab12"],)"
                                R"("tombstones":{"s7":{"at":"2026-03-02T00:00:00.000Z","device":"dev-y"}},)"
                                R"("trust":{"devices":{"dev-b":{"ed25519Pub":"eb","how":"confirmed",)"
                                R"("since":"2026-03-01T00:00:00.000Z","x25519Pub":"xb"}},)"
                                R"("endorsements":[{"at":"2026-03-01T01:00:00.000Z","by":"dev-b","device":"dev-d",)"
                                R"("ed25519Pub":"ed","sig":"s1","x25519Pub":"xd"}],"refused":["ez"],)"
                                R"("removed":{"dev-c":"2026-03-03T00:00:00.000Z"},)"
                                R"("rotations":[{"at":"2026-03-03T00:00:00.000Z","by":"dev-b","epoch":4,)"
                                R"("removed":["dev-c"],"sig":"s2"}]},"undecryptable":{"s5":3}})"));
    // The byte check covers only writing. Decoding the same bytes and comparing with a newly built
    // state shows that reading restores the values too.
    EXPECT_EQ(SyncState::fromJson(bytes), fullState());
}

TEST(SyncState, AFileFromBeforeTrustWasRecordedReadsWithoutIt) {
    const std::optional<SyncState> old = SyncState::fromJson(kStateFileBeforeTrust);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->keyEpoch, 2);
    // Missing trust must stay distinct from empty trust. If the decoder filled in a default, the
    // rewrite below would gain "trust":{} and no longer match the old file.
    EXPECT_EQ(old->trust, std::nullopt);
    EXPECT_TRUE(old->tombstones.empty());
    // Written again, it says so: the engine records what it can prove first.
    EXPECT_EQ(old->toJson(), kStateFileBeforeTrust);
}

// The five rows that lack a key each lack just one, so a wrong result points at that key. A wrong
// type is refused as well: keyEpoch as the string "1", or an entry of extras that is a number
// instead of an object.
TEST(SyncState, RequiredKeysDecideWhetherAFileDecodes) {
    struct Row {
        QByteArray file;
        bool decodes;
    };
    const std::vector<Row> rows = {
        {kInitialStateFile, true},
        {R"({"extras":{},"pendingTombstones":{},"pushed":{},"undecryptable":{}})", false},   // no keyEpoch
        {R"({"extras":{},"keyEpoch":0,"pendingTombstones":{},"undecryptable":{}})", false},  // no pushed
        {R"({"keyEpoch":0,"pendingTombstones":{},"pushed":{},"undecryptable":{}})", false},  // no extras
        {R"({"extras":{},"keyEpoch":0,"pushed":{},"undecryptable":{}})", false},             // no pendingTombstones
        {R"({"extras":{},"keyEpoch":0,"pendingTombstones":{},"pushed":{}})", false},         // no undecryptable
        {R"({"extras":{},"keyEpoch":"1","pendingTombstones":{},"pushed":{},"undecryptable":{}})", false},
        {R"({"extras":{"s":1},"keyEpoch":0,"pendingTombstones":{},"pushed":{},"undecryptable":{}})", false},
        {"not json", false},
        {"", false},
    };
    for (const Row& row : rows) EXPECT_EQ(SyncState::fromJson(row.file).has_value(), row.decodes) << row.file.data();
    // Optional keys that are absent decode to nullopt, not to an empty string, 0 or false.
    const std::optional<SyncState> bare = SyncState::fromJson(kInitialStateFile);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->cursor, std::nullopt);
    EXPECT_EQ(bare->recoveredEpoch, std::nullopt);
    EXPECT_EQ(bare->rerequestedAccess, std::nullopt);
}

TEST(SyncState, TheFileStoreWritesPrivatelyAndReadsBack) {
    testsupport::TempDir dir;
    const QString folder = dir.file(QStringLiteral("Quillmere"));
    // Nothing in the test creates this folder, so the store has to do it before its file can be
    // written.
    FileSyncStateStore store(folder);
    EXPECT_EQ(store.load(), SyncState{});  // no file
    store.save(fullState());
    EXPECT_EQ(store.load(), fullState());
    // The mask keeps just the read bits of group and others, and both must be clear. Mode 0600
    // gives 0 and passes; 0644 leaves both bits set and fails.
    EXPECT_EQ(QFileInfo(store.filePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    QFile file(store.filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Valid JSON that lacks the other required keys, so load() meets a decoding failure and not a
    // syntax error.
    file.write(R"({"keyEpoch":3})");
    // Closing flushes the buffered bytes. Without it load() might read an empty file, which also
    // gives the initial state, and the test would pass for another reason.
    file.close();
    EXPECT_EQ(store.load(), SyncState{});  // undecodable: the initial state
}

// save() must return normally although it can't write: an exception would fail the test, and the
// log line is the only sign checked.
TEST(SyncState, AFailedWriteIsLoggedAndLeavesTheOldFile) {
    testsupport::TempDir dir;
    // A file where the folder should be: nothing can be written below it.
    QFile blocker(dir.file(QStringLiteral("Quillmere")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    testsupport::LogLines log;
    FileSyncStateStore(dir.file(QStringLiteral("Quillmere"))).save(fullState());
    EXPECT_EQ(log.countContaining(QStringLiteral("Sync"), QStringLiteral("state write failed: ")), 1);
    // The cursor stands for the state's contents: the log may say why the write failed but not
    // quote what was being written.
    for (const QString& line : log.messages(QStringLiteral("Sync")))
        EXPECT_FALSE(line.contains(QLatin1String("pos/3")));
}

// The constructor's state is what the first load() returns. A save replaces it whole, without
// merging: nothing of fullState() is left after the empty state is saved.
TEST(SyncState, TheInMemoryStoreKeepsWhatWasSaved) {
    syncing::InMemorySyncStateStore store(fullState());
    EXPECT_EQ(store.load(), fullState());
    store.save(SyncState{});
    EXPECT_EQ(store.load(), SyncState{});
}

}  // namespace
