// Recovering the vault with the passphrase: entries that cannot recover, a
// wrong passphrase, a wrap maker that vanished, a hostile entry, and a device
// that recovers but cannot enrol itself.
#include "SyncCoreSupport.h"

#include "support/LogLines.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

using fakes::FakeResponse;
using syncing::SyncError;
using synctest::PhaseKind;
using synctest::TestDevice;
using testsupport::runTask;

namespace {

const QString kRecoveryUid = QStringLiteral("user-recovery");
const QString kRecoveryPassphrase = QStringLiteral("harbour lights at seven");

// Two devices of one user share one fake server. Device a creates the vault under the passphrase,
// which leaves a recovery entry on the server, and c is the device each test tries to recover.
class Recovery : public ::testing::Test {
protected:
    Recovery() {
        // The order matters: a must be bootstrapped before it can create the vault, and c comes
        // after it so that it meets a vault that already exists.
        a.bootstrap();
        runTask(a.engine().createVault(kRecoveryPassphrase), 30000);
        c.bootstrap();
    }
    // The recovery route answers `entry` from now on.
    void serveEntry(const core::Json& entry) {
        server.answer("GET", QStringLiteral("/sync/vault/recovery"),
                      FakeResponse::json(200, QByteArray::fromStdString(core::json::dumpCompact(entry))));
    }
    // What a refused recovery has to leave alone. The saved state is compared as bytes, so even a
    // rewrite that means the same but serialises differently counts as a change.
    struct Unchanged {
        syncing::Keyring keyring;
        std::optional<QByteArray> state;
        PhaseKind phase;
        friend bool operator==(const Unchanged&, const Unchanged&) = default;
    };
    Unchanged look(TestDevice& d) { return {d.storedKeyring(), d.stateBytes(), d.engine().phase().kind}; }

    // Declared before the devices because both hold on to it from construction; members are
    // destroyed in reverse, so the server goes last.
    fakes::FakeSyncServer server;
    TestDevice a{server, kRecoveryUid};
    TestDevice c{server, kRecoveryUid};
};

TEST_F(Recovery, AnEntryWithoutAWrapIsNoEntryBeforeThePassphraseIsTried) {
    core::Json entry = *server.recovery(kRecoveryUid);
    entry.erase("wrap");
    entry["encPriv"]["argonParams"]["m"] = 8;  // would fail loudly if it were tried
    serveEntry(entry);
    const Unchanged before = look(c);
    // Opened only after the fixture's createVault has run, so lines from that work cannot be
    // counted below.
    testsupport::LogLines log;
    const std::optional<SyncError> e = synctest::syncErrorOf(c.engine().recoverWithPassphrase(kRecoveryPassphrase));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), SyncError::Kind::noRecoveryEntry);
    // No Argon2id line stands for no key derivation, which shows the entry was turned down before
    // the passphrase was used.
    EXPECT_EQ(log.countContaining(QStringLiteral("Sync"), QStringLiteral("Argon2id")), 0);
    EXPECT_EQ(look(c), before);

    // A plain 404 ends in the same kind as an entry without a wrap, so callers have one case to
    // handle.
    server.answer("GET", QStringLiteral("/sync/vault/recovery"), FakeResponse::json(404, R"({"error":"none"})"));
    EXPECT_EQ(synctest::syncErrorOf(c.engine().recoverWithPassphrase(kRecoveryPassphrase))->kind(),
              SyncError::Kind::noRecoveryEntry);
}

TEST_F(Recovery, AnEntryAskingForFourGibibytesIsRefusedWithNothingDerived) {
    core::Json entry = *server.recovery(kRecoveryUid);
    // 4 * 1024 * 1024 is 4194304 KiB, that is 4 GiB.
    entry["encPriv"]["argonParams"]["m"] = std::int64_t(4) * 1024 * 1024;  // KiB
    serveEntry(entry);
    const Unchanged before = look(c);
    testsupport::LogLines log;
    // This refusal arrives as a CoreRefusal carrying a sentence, not as a SyncError with a kind,
    // hence the other helper.
    const std::optional<synctest::CoreRefusal> refusal =
        synctest::refusalOf(c.engine().recoverWithPassphrase(kRecoveryPassphrase), 30000);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->message, QStringLiteral("This recovery entry asks for more work than Quillmere allows."));
    EXPECT_EQ(log.countContaining(QStringLiteral("Sync"), QStringLiteral("Argon2id")), 0);
    EXPECT_EQ(look(c), before);
}

TEST_F(Recovery, AWrapMakerMissingFromTheDirectoryIsRefused) {
    // The recovery entry stays genuine; only the device list is emptied, so a, who made the wrap,
    // can no longer be looked up.
    server.answer("GET", QStringLiteral("/users/") + kRecoveryUid + QStringLiteral("/devices"),
                  FakeResponse::json(200, R"({"devices":[]})"));
    const Unchanged before = look(c);
    const std::optional<SyncError> e = synctest::syncErrorOf(c.engine().recoverWithPassphrase(kRecoveryPassphrase));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), SyncError::Kind::unknownWrapper);
    // The detail names the device that could not be found.
    EXPECT_EQ(e->detail(), a.id());
    EXPECT_EQ(look(c), before);
}

TEST_F(Recovery, RecoveredButUnableToEnrolIsStillReady) {
    // Only the next POST of a wrap fails, which is the one c sends to enrol itself once it has
    // recovered the key.
    server.refuseNext("POST", QStringLiteral("/sync/vault/wraps"), FakeResponse::json(500, R"({"error":"Down."})"));
    syncing::SyncState skipped = c.savedState();
    // A cursor past a record that could not be decrypted: recovery has to clear both, or that
    // record would stay skipped.
    skipped.cursor = QStringLiteral("pos/4");
    skipped.undecryptable = {{QStringLiteral("s1"), 1}};
    c.writeState(skipped);
    // The state was written behind the engine's back, so c bootstraps again before it recovers.
    c.bootstrap();
    testsupport::LogLines log;
    EXPECT_EQ(runTask(c.engine().recoverWithPassphrase(kRecoveryPassphrase), 30000).kind, PhaseKind::ready);
    EXPECT_EQ(
        log.count(QStringLiteral("Sync"), QStringLiteral("recovered, but this device could not enrol itself: Down.")),
        1);
    const syncing::SyncState state = c.savedState();
    EXPECT_EQ(state.keyEpoch, 1);
    EXPECT_EQ(state.recoveredEpoch, 1);
    EXPECT_TRUE(state.undecryptable.empty());
    EXPECT_EQ(state.cursor, std::nullopt);  // the skipped record is read again
    EXPECT_EQ(c.storedKeyring().count(1), 1u);
    // The refused POST left no wrap for c, so the key it holds came from recovery alone.
    EXPECT_FALSE(server.wrap(kRecoveryUid, c.id(), 1));
    for (const QString& line : log.messages()) EXPECT_FALSE(line.contains(kRecoveryPassphrase)) << line.toStdString();

    // Its next bootstrap holds the recovered key and stays ready.
    EXPECT_EQ(c.bootstrap().kind, PhaseKind::ready);
    EXPECT_EQ(c.savedState().recoveredEpoch, 1);
}

TEST_F(Recovery, WithoutABootstrapThereIsNoUser) {
    // A third device is needed because the fixture has already bootstrapped a and c. The user does
    // have a recovery entry, so the lack of a bootstrap is the sole cause of the failure.
    TestDevice fresh(server, kRecoveryUid);
    const std::optional<SyncError> e = synctest::syncErrorOf(fresh.engine().recoverWithPassphrase(kRecoveryPassphrase));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), SyncError::Kind::notSignedIn);
}

}  // namespace
