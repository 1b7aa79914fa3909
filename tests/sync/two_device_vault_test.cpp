// One account's story on three computers against the loopback server: a vault
// made with a recovery passphrase, a second computer approved, removed, let in
// again, a third that recovers with the passphrase, and the vault reset.
#include "SyncCoreSupport.h"

#include "support/PrintQString.h"

#include <gtest/gtest.h>

using syncing::SyncCrypto;
using synctest::PhaseKind;
using synctest::TestDevice;
using testsupport::runTask;

namespace {

const QString kStoryUid = QStringLiteral("user-story");
const QString kStoryPassphrase = QStringLiteral("lantern orbit violet 42");

TEST(TwoDeviceVault, ApproveRemoveLetInAgainRecoverAndReset) {
    fakes::FakeSyncServer server;
    // A keeps its keys in the test session's Secret Service when there is one.
    TestDevice a(server, kStoryUid, synctest::hasSecretService());
    TestDevice b(server, kStoryUid);
    TestDevice c(server, kStoryUid);

    // 1. The first computer makes the vault, with a recovery passphrase.
    EXPECT_EQ(a.bootstrap().kind, PhaseKind::pendingEnrollment);
    EXPECT_EQ(runTask(a.engine().createVault(kStoryPassphrase), 30000).kind, PhaseKind::ready);
    ASSERT_TRUE(server.recovery(kStoryUid));

    // 2. The second asks for access; the first sees it waiting, with the
    // fingerprint the second shows for itself.
    EXPECT_EQ(b.bootstrap().kind, PhaseKind::awaitingApproval);
    runTask(b.engine().requestSyncAccess());
    const std::vector<syncing::DeviceInfo> listed = runTask(a.engine().listDevices());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed[0].isCaller);
    EXPECT_EQ(listed[1].deviceId, b.id());
    EXPECT_TRUE(listed[1].pending);
    const QString bPrint = runTask(b.engine().ownFingerprint());
    EXPECT_EQ(listed[1].fingerprint, bPrint);
    EXPECT_EQ(bPrint.size(), 24);  // five groups of four and their four blanks

    // 3. Approved, and the first's fingerprint confirmed on the second, it
    // opens a record the first sealed.
    EXPECT_EQ(synctest::letIn(a, b, false).kind, PhaseKind::ready);
    ASSERT_EQ(b.storedKeyring().count(1), 1u);
    EXPECT_EQ(b.storedKeyring().at(1), a.storedKeyring().at(1));
    SyncCrypto crypto(std::make_shared<syncing::SyncRuntime>());
    const syncing::SyncEnvelope sealed = runTask(crypto.encryptRecord(
        {a.storedKeyring().at(1), kStoryUid, QStringLiteral("s1"), QStringLiteral(R"({"title":"Standup"})"), 1,
         QStringLiteral("2026-03-01T10:00:00.000Z"), a.id(), false}));
    EXPECT_EQ(runTask(crypto.decryptRecord({b.storedKeyring().at(1), kStoryUid, sealed})),
              QStringLiteral(R"({"title":"Standup"})"));

    // 4. Removed, the second loses its keyring; the key moves on to epoch 2.
    runTask(a.engine().revokeDevice(b.id()), 30000);
    EXPECT_EQ(a.storedKeyring().size(), 2u);
    EXPECT_EQ(a.engine().state().keyEpoch, 2);
    EXPECT_FALSE(server.wrap(kStoryUid, b.id(), 2));
    EXPECT_EQ(b.bootstrap().kind, PhaseKind::revoked);
    EXPECT_TRUE(b.storedKeyring().empty());

    // 5. It asks again and is let in at the new epoch.
    runTask(b.engine().requestAccessAgain());
    EXPECT_EQ(b.engine().phase().kind, PhaseKind::awaitingApproval);
    EXPECT_EQ(b.savedState().rerequestedAccess, true);
    // B still trusts A: nothing to compare this time.
    runTask(a.engine().approveDevice(b.id(), runTask(b.engine().ownFingerprint())));
    EXPECT_EQ(b.bootstrap().kind, PhaseKind::ready);
    EXPECT_EQ(b.savedState().keyEpoch, 2);
    EXPECT_EQ(b.savedState().rerequestedAccess, std::nullopt);
    EXPECT_EQ(b.storedKeyring().at(2), a.storedKeyring().at(2));

    // 6. A third computer nobody approves recovers with the passphrase; a wrong
    // one changes nothing.
    EXPECT_EQ(c.bootstrap().kind, PhaseKind::awaitingApproval);
    const std::optional<QByteArray> stateBefore = c.stateBytes();
    const std::optional<synctest::CoreRefusal> wrong =
        synctest::refusalOf(c.engine().recoverWithPassphrase(QStringLiteral("lantern orbit violet 43")), 30000);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->message, QStringLiteral("That recovery passphrase isn't right."));
    EXPECT_TRUE(c.storedKeyring().empty());
    EXPECT_EQ(c.stateBytes(), stateBefore);
    EXPECT_EQ(c.engine().phase().kind, PhaseKind::awaitingApproval);

    EXPECT_EQ(runTask(c.engine().recoverWithPassphrase(kStoryPassphrase), 30000).kind, PhaseKind::ready);
    EXPECT_EQ(c.savedState().keyEpoch, 2);  // the removal renewed the recovery wrap
    EXPECT_EQ(c.storedKeyring().at(2), a.storedKeyring().at(2));
    const std::optional<core::Json> own = server.wrap(kStoryUid, c.id(), 2);
    ASSERT_TRUE(own);
    EXPECT_EQ((*own)["wrappedBy"], c.id().toStdString());

    // 7. The vault is reset; the others find none at their next bootstrap and
    // wait for the user's "Set up again".
    runTask(a.engine().resetVault());
    EXPECT_EQ(a.engine().phase().kind, PhaseKind::pendingEnrollment);
    EXPECT_TRUE(a.storedKeyring().empty());
    EXPECT_EQ(b.bootstrap().kind, PhaseKind::awaitingApproval);
    EXPECT_EQ(b.engine().wait().reason, syncing::SyncWait::Reason::resetElsewhere);
    runTask(b.engine().setUpAgain());
    EXPECT_EQ(b.bootstrap().kind, PhaseKind::pendingEnrollment);
}

}  // namespace
