// Creating and resetting the vault, and setting, changing and removing its
// recovery passphrase.
#include "SyncCoreSupport.h"

#include "support/PrintQString.h"

#include <gtest/gtest.h>

using syncing::SyncError;
using synctest::PhaseKind;
using synctest::TestDevice;
using testsupport::runTask;

namespace {

const QString kVaultUid = QStringLiteral("user-vault");
const QString kVaultPassphrase = QStringLiteral("copper kettle morning 7");

// The device takes a reference to the server, so the server is declared first and outlives it.
// GoogleTest builds a new fixture for each test, so each starts with no vault and a device that
// has not bootstrapped.
class Vault : public ::testing::Test {
protected:
    fakes::FakeSyncServer server;
    TestDevice a{server, kVaultUid};
};

TEST_F(Vault, WithoutAPassphraseNoRecoveryIsMade) {
    a.bootstrap();
    EXPECT_EQ(runTask(a.engine().createVault(std::nullopt), 30000).kind, PhaseKind::ready);
    EXPECT_EQ(a.savedState().keyEpoch, 1);
    EXPECT_EQ(a.storedKeyring().size(), 1u);
    EXPECT_TRUE(server.hasVault(kVaultUid));
    EXPECT_FALSE(server.recovery(kVaultUid));
    // A plain false means a ready vault without recovery; a device that is not ready gets nullopt
    // instead.
    EXPECT_EQ(runTask(a.engine().recoveryConfigured()), false);
}

TEST_F(Vault, AWeakPassphraseCreatesNothing) {
    a.bootstrap();
    // "short" has 5 characters against the 12 asked for. The checks below show the refusal comes
    // before any effect: no vault on the server, no key stored, and the phase still lets the user
    // try again.
    const std::optional<SyncError> e = synctest::syncErrorOf(a.engine().createVault(QStringLiteral("short")));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), SyncError::Kind::weakPassphrase);
    EXPECT_EQ(e->description(), QStringLiteral("Use at least 12 characters."));
    EXPECT_FALSE(server.hasVault(kVaultUid));
    EXPECT_TRUE(a.storedKeyring().empty());
    EXPECT_EQ(a.engine().phase().kind, PhaseKind::pendingEnrollment);
}

TEST_F(Vault, NothingIsCreatedBeforeABootstrap) {
    const std::optional<SyncError> e = synctest::syncErrorOf(a.engine().createVault(std::nullopt));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->description(), QStringLiteral("Sign in before setting up sync."));
}

TEST_F(Vault, ASecondVaultIsTheServersRefusal) {
    a.bootstrap();
    runTask(a.engine().createVault(std::nullopt), 30000);
    // Made only after the vault exists, so its bootstrap ends in awaitingApproval. createVault
    // still reaches the server, whose 409 must leave this device with no key and in the same
    // phase.
    TestDevice b(server, kVaultUid);
    b.bootstrap();
    const std::optional<synctest::CoreRefusal> refusal =
        synctest::refusalOf(b.engine().createVault(std::nullopt), 30000);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 409);
    EXPECT_TRUE(b.storedKeyring().empty());
    EXPECT_EQ(b.engine().phase().kind, PhaseKind::awaitingApproval);
}

TEST_F(Vault, TheRecoveryPassphraseIsSetChangedAndRemoved) {
    a.bootstrap();
    EXPECT_EQ(runTask(a.engine().recoveryConfigured()), std::nullopt);  // not ready: nothing asked
    runTask(a.engine().createVault(std::nullopt), 30000);
    runTask(a.engine().setRecoveryPassphrase(kVaultPassphrase), 30000);
    EXPECT_EQ(runTask(a.engine().recoveryConfigured()), true);
    // A copy, so that the comparison after the change is against the old entry and not the
    // server's current one.
    const core::Json first = *server.recovery(kVaultUid);
    EXPECT_EQ(first["wrap"]["keyEpoch"], 1);
    EXPECT_EQ(first["wrap"]["wrappedBy"], a.id().toStdString());

    // Setting again is refused by the server; changing replaces the entry.
    const std::optional<synctest::CoreRefusal> again =
        synctest::refusalOf(a.engine().setRecoveryPassphrase(kVaultPassphrase), 30000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    runTask(a.engine().changeRecoveryPassphrase(QStringLiteral("another long passphrase")), 30000);
    EXPECT_NE(*server.recovery(kVaultUid), first);

    runTask(a.engine().removeRecoveryPassphrase());
    // The vault itself is still ready, so the answer is false and not nullopt.
    EXPECT_EQ(runTask(a.engine().recoveryConfigured()), false);
}

TEST_F(Vault, NotReadyRefusesThePassphraseAndTheReset) {
    a.bootstrap();
    // The unary plus turns each lambda into a plain function pointer. Without it the four would
    // have four different types and the braced list could not be looped over. All run on the same
    // device, so a refusal that altered its phase would show in the next call.
    for (auto* run : {+[](TestDevice& d) { return d.engine().setRecoveryPassphrase(kVaultPassphrase); },
                      +[](TestDevice& d) { return d.engine().changeRecoveryPassphrase(kVaultPassphrase); },
                      +[](TestDevice& d) { return d.engine().removeRecoveryPassphrase(); },
                      +[](TestDevice& d) { return d.engine().resetVault(); }}) {
        const std::optional<SyncError> e = synctest::syncErrorOf(run(a));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), SyncError::Kind::notReady);
    }
}

TEST_F(Vault, AResetClearsTheKeyringAndTheState) {
    a.bootstrap();
    runTask(a.engine().createVault(kVaultPassphrase), 30000);
    // Taken before the reset, which empties the keyring; the digest expected below is made from
    // it.
    const QString oldKey = a.storedKeyring().at(1);
    runTask(a.engine().resetVault());
    EXPECT_EQ(a.engine().phase().kind, PhaseKind::pendingEnrollment);
    EXPECT_FALSE(server.hasVault(kVaultUid));
    // Back in pendingEnrollment the device is not ready, so this is nullopt, although the vault
    // had a recovery passphrase a moment ago.
    EXPECT_EQ(runTask(a.engine().recoveryConfigured()), std::nullopt);
    EXPECT_TRUE(a.storedKeyring().empty());
    // Only the devices it trusts and a digest of the key it let go of stay.
    syncing::SyncState reset;
    reset.retiredKeys = QStringList{syncing::vaultKeyDigest(oldKey)};
    // Comparing the whole serialized state shows that every field besides retiredKeys is back at
    // its default, the key epoch included.
    EXPECT_EQ(a.stateBytes(), reset.toJson());
    ASSERT_TRUE(a.storedKeys());  // the device keys stay

    // A new vault starts again at epoch 1.
    EXPECT_EQ(runTask(a.engine().createVault(std::nullopt), 30000).kind, PhaseKind::ready);
    EXPECT_EQ(server.currentEpoch(kVaultUid), 1);
}

TEST_F(Vault, AfterForgettingNothingIsSavedOrStored) {
    a.bootstrap();
    runTask(a.engine().createVault(std::nullopt), 30000);
    runTask(a.engine().forgetAccount());
    EXPECT_EQ(a.engine().phase().kind, PhaseKind::inactive);
    EXPECT_TRUE(a.storedKeyring().empty());
    EXPECT_EQ(a.stateBytes(), syncing::SyncState{}.toJson());
    // The bootstrap may succeed and report ready, yet the keyring and the state must stay as blank
    // as the forget left them. The phase alone therefore does not tell whether keys are stored.
    EXPECT_EQ(a.bootstrap().kind, PhaseKind::ready);  // it still holds its wrap on the server
    EXPECT_TRUE(a.storedKeyring().empty());
    EXPECT_EQ(a.stateBytes(), syncing::SyncState{}.toJson());
}

TEST_F(Vault, ABootstrapUnderWayWhenTheAccountIsForgottenWritesNothing) {
    a.bootstrap();
    runTask(a.engine().createVault(std::nullopt), 30000);
    a.makeEngine();  // a fresh run: its keyring comes from the item
    // Both are queued on the engine's thread; the forget runs while the
    // bootstrap waits for its registration.
    auto underWay = a.engine().bootstrap(kVaultUid);
    runTask(a.engine().forgetAccount());
    EXPECT_EQ(runTask(std::move(underWay), 30000).kind, PhaseKind::ready);
    // The item held the vault's key when the bootstrap began, so an empty keyring shows both that
    // the forget cleared it and that the bootstrap did not put it back.
    EXPECT_TRUE(a.storedKeyring().empty());
    EXPECT_EQ(a.stateBytes(), syncing::SyncState{}.toJson());
}

}  // namespace
