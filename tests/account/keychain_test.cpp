// The keyring wrapper's fallback and migration logic, over in-memory keyrings.
#include "account/QuillmereKeychain.h"
#include "account/TokenStore.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "support/MemorySecretBackend.h"

#include "account/keyring_fixture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

using account::KeychainTokenStore;
using account::QuillmereKeychain;
using platform::keychain::MemorySecretBackend;
using Op = platform::keychain::MemorySecretBackend::Operation;
namespace kc = platform::keychain;

namespace {

using keyringtest::kA;
using keyringtest::kAccount;
using keyringtest::kS;
using keyringtest::kService;

// Counts log lines in the keychain area written since the fixture began.
class LogMark {
public:
    int count(const QString& text) const { return lines_.count(QStringLiteral("Keychain"), text); }
    // Matches part of a line, for messages whose remaining text doesn't matter to the test.
    int countContaining(const QString& text) const { return lines_.countContaining(QStringLiteral("Keychain"), text); }

private:
    testsupport::LogLines lines_;
};

// The keyrings with the keychain log lines written since they were made.
struct LoggedKeyrings : keyringtest::Keyrings {
    LogMark log;
};

}  // namespace

TEST(QuillmereKeychain, MarkerKeyUsesFullStops) {
    // The key is a fixed prefix, the service and the account, joined by full stops. With any other
    // form, markers that are already saved would no longer be found.
    EXPECT_EQ(QuillmereKeychain::migrationMarkerKey(QStringLiteral("ai.quillmere.roduzu.session"),
                                                    QStringLiteral("token-server")),
              QStringLiteral("keychain.migrated.ai.quillmere.roduzu.session.token-server"));
}

TEST(QuillmereKeychain, LegacyItemMovesToPrimaryOnFirstRead) {
    LoggedKeyrings k;
    // The item exists only in the legacy keyring, so the read has to miss in the primary, find it
    // here, copy it over, delete the old one and set the marker.
    k.legacy->setItem(kS, kA, "secret");

    EXPECT_EQ(k.keychain.read(kService, kAccount), QByteArray("secret"));
    EXPECT_EQ(k.log.count(QStringLiteral("migrating ai.quillmere.roduzu.test/item to the data-protection keychain")),
              1);
    EXPECT_EQ(k.primary->item(kS, kA), std::optional<std::string>("secret"));
    EXPECT_FALSE(k.legacy->item(kS, kA));
    EXPECT_EQ(k.marker(), QVariant(true));

    // Taken after the migration, so an unchanged count shows that the second read was answered by
    // the primary alone.
    int legacyCopies = k.legacy->calls(Op::copy);
    EXPECT_EQ(k.keychain.read(kService, kAccount), QByteArray("secret"));
    EXPECT_EQ(k.legacy->calls(Op::copy), legacyCopies);
}

TEST(QuillmereKeychain, MissingItemIsLookedForInLegacyOnlyAfterTheMarker) {
    LoggedKeyrings k;
    EXPECT_FALSE(k.keychain.read(kService, kAccount));
    // The marker is set even though there was nothing to move: it records that the migration was
    // settled, not that an item was found.
    EXPECT_EQ(k.marker(), QVariant(true));
    EXPECT_EQ(k.legacy->calls(Op::copy), 1);

    EXPECT_FALSE(k.keychain.read(kService, kAccount));
    // Both reads try the primary first and then legacy, so the two counts reach 2 together.
    EXPECT_EQ(k.primary->calls(Op::copy), 2);
    EXPECT_EQ(k.legacy->calls(Op::copy), 2);  // straight to legacy: the marker is set
    EXPECT_EQ(k.log.countContaining(QStringLiteral("migrating")), 0);
}

TEST(QuillmereKeychain, FailedMigrationWriteKeepsLegacyItemAndRetries) {
    LoggedKeyrings k;
    k.legacy->setItem(kS, kA, "secret");
    // The item can still be read from legacy, but the copy to the primary fails, so the old item
    // must not be deleted: it is the only one.
    k.primary->forceStatus(Op::add, kc::kLocked);

    EXPECT_EQ(k.keychain.read(kService, kAccount), QByteArray("secret"));
    EXPECT_TRUE(k.legacy->item(kS, kA));
    // Left unset so that a later read tries the migration again, as the second half of the test
    // does.
    EXPECT_EQ(k.marker(), QVariant(false));
    EXPECT_EQ(k.log.count(QStringLiteral("migration write failed for ai.quillmere.roduzu.test/item (status -2) — "
                                         "legacy item kept, will retry next launch")),
              1);

    // Lifts the forced status, and the next read completes the move.
    k.primary->forceStatus(Op::add, std::nullopt);
    EXPECT_EQ(k.keychain.read(kService, kAccount), QByteArray("secret"));
    EXPECT_FALSE(k.legacy->item(kS, kA));
    EXPECT_EQ(k.primary->item(kS, kA), std::optional<std::string>("secret"));
    // One line for the failed attempt and one for the successful one.
    EXPECT_EQ(k.log.countContaining(QStringLiteral("migrating ")), 2);
}

TEST(QuillmereKeychain, MigrationWithoutEntitlementKeepsLegacyItemAndFallsBack) {
    LoggedKeyrings k;
    k.legacy->setItem(kS, kA, "secret");
    k.primary->forceStatus(Op::add, kc::kMissingEntitlement);

    EXPECT_EQ(k.keychain.read(kService, kAccount), QByteArray("secret"));
    EXPECT_TRUE(k.keychain.entitlementMissing());
    EXPECT_TRUE(k.legacy->item(kS, kA));
    // Unlike after a locked keyring, the marker is set here. The item stays readable, because
    // without the entitlement reads go to legacy.
    EXPECT_EQ(k.marker(), QVariant(true));
    EXPECT_EQ(k.log.count(QuillmereKeychain::kEntitlementMessage), 1);
}

// Without the entitlement, the first refusal is logged once and every later
// call goes straight to the legacy keyring, where writes succeed.
TEST(QuillmereKeychain, MissingEntitlementFallsBackForTheRestOfTheProcess) {
    // The refusal may be met first by a read or by a write, and either must switch the wrapper
    // over to legacy.
    for (Op first : {Op::copy, Op::update}) {
        LoggedKeyrings k;
        // All three operations are refused, so a call that still reached the primary could not
        // succeed there by chance.
        k.primary->forceStatus(Op::copy, kc::kMissingEntitlement);
        k.primary->forceStatus(Op::update, kc::kMissingEntitlement);
        k.primary->forceStatus(Op::add, kc::kMissingEntitlement);

        if (first == Op::copy)
            EXPECT_FALSE(k.keychain.read(kService, kAccount));
        else
            EXPECT_TRUE(k.keychain.write("one", kService, kAccount));
        EXPECT_TRUE(k.keychain.entitlementMissing());
        // A baseline taken after the first refusal. The write and read that follow must leave it
        // unchanged, which shows that the primary is no longer asked.
        int primaryCalls = k.primary->calls(Op::copy) + k.primary->calls(Op::update) + k.primary->calls(Op::add);

        EXPECT_TRUE(k.keychain.write("two", kService, kAccount));
        EXPECT_EQ(k.keychain.read(kService, kAccount), QByteArray("two"));
        EXPECT_EQ(k.legacy->item(kS, kA), std::optional<std::string>("two"));
        EXPECT_EQ(k.primary->calls(Op::copy) + k.primary->calls(Op::update) + k.primary->calls(Op::add), primaryCalls);
        EXPECT_EQ(k.log.count(QuillmereKeychain::kEntitlementMessage), 1);
    }
}

TEST(QuillmereKeychain, WriteUpdatesInPlaceOrAdds) {
    LoggedKeyrings k;
    EXPECT_TRUE(k.keychain.write("one", kService, kAccount));
    EXPECT_TRUE(k.keychain.write("two", kService, kAccount));
    EXPECT_EQ(k.primary->itemCount(), 1u);
    EXPECT_EQ(k.primary->item(kS, kA), std::optional<std::string>("two"));
    // A write tries to update first and adds only if the item is missing. The first write makes
    // one update and one add, the second a single update, which gives 2 updates and 1 add.
    EXPECT_EQ(k.primary->calls(Op::add), 1);
    EXPECT_EQ(k.primary->calls(Op::update), 2);
}

// No plaintext or legacy fallback when the Secret Service refuses: the write fails.
TEST(QuillmereKeychain, PrimaryWriteFailureIsReportedAndNotRetriedElsewhere) {
    LoggedKeyrings k;
    // Only a missing entitlement switches to the legacy keyring. An unavailable service is a plain
    // failure, so the caller gets false and legacy stays untouched.
    k.primary->forceStatus(Op::update, kc::kServiceUnavailable);
    EXPECT_FALSE(k.keychain.write("secret", kService, kAccount));
    EXPECT_EQ(k.log.count(QStringLiteral("write failed for ai.quillmere.roduzu.test/item (status -1)")), 1);
    EXPECT_EQ(k.legacy->calls(Op::update) + k.legacy->calls(Op::add), 0);
    EXPECT_EQ(k.legacy->itemCount(), 0u);
    EXPECT_FALSE(k.keychain.entitlementMissing());
}

TEST(QuillmereKeychain, LegacyWriteFailureIsReported) {
    LoggedKeyrings k;
    // The primary's refusal sends the write to legacy, where the update finds no item and the add
    // then fails. The log names the legacy write, which tells this failure from one in the
    // primary.
    k.primary->forceStatus(Op::update, kc::kMissingEntitlement);
    k.legacy->forceStatus(Op::add, kc::kFailed);
    EXPECT_FALSE(k.keychain.write("secret", kService, kAccount));
    EXPECT_EQ(k.log.count(QStringLiteral("legacy write failed for ai.quillmere.roduzu.test/item (status -3)")), 1);
}
