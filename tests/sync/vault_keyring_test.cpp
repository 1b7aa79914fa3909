// The vault keyring item: member names as epochs, what empties it, add and
// clear, refused writes, and the real Secret Service.
#include "SyncTestSupport.h"

#include "support/PrintQString.h"

#include <gtest/gtest.h>

using platform::keychain::MemorySecretBackend;
using syncing::KeychainVaultKeyStore;
using syncing::Keyring;
using Op = platform::keychain::MemorySecretBackend::Operation;

namespace {

const std::string kRingService = "ai.quillmere.roduzu.sync";
const std::string kRingAccount = "vault-key";

// The raw pointers are only for looking in: both backends are handed to unique_ptrs in the
// keychain's initializer, so they must never be deleted here. Members are initialized in the order
// they are declared, so the backends and settings have to stay above the keychain, and the
// keychain above the store.
struct RingKeychain {
    MemorySecretBackend* primary = new MemorySecretBackend;
    MemorySecretBackend* legacy = new MemorySecretBackend;
    core::InMemorySettings settings;
    account::QuillmereKeychain keychain{std::unique_ptr<platform::keychain::SecretBackend>(primary),
                                        std::unique_ptr<platform::keychain::SecretBackend>(legacy), settings};
    KeychainVaultKeyStore store{QString::fromStdString(kRingService), QString::fromStdString(kRingAccount), keychain};
};

// Each row puts raw text into the primary backend and reads it through the store, so reading is
// checked apart from what write() would produce.
TEST(VaultKeyring, MemberNamesAreEpochs) {
    struct Row {
        std::string item;
        Keyring keyring;
    };
    // A name that is no whole number loses only its own entry: of the seven in the third row just
    // "7" is left, and one blank before or after the 4 is enough to drop it. A plus sign is
    // accepted, so "+3" is epoch 3. One past the largest 64-bit number is dropped, not clamped or
    // wrapped, while both ends of the range are kept.
    const std::vector<Row> rows = {
        {R"({"1":"k1","2":"k2"})", {{1, "k1"}, {2, "k2"}}},
        {R"({"+3":"k3","-1":"km"})", {{3, "k3"}, {-1, "km"}}},
        {R"({"epoch1":"a","1.5":"b","":"c"," 4":"d","4 ":"e","+":"f","7":"k7"})", {{7, "k7"}}},
        {R"({"9223372036854775807":"max","-9223372036854775808":"min","9223372036854775808":"over"})",
         {{INT64_MAX, "max"}, {INT64_MIN, "min"}}},
        {R"({"1":"k1","2":5})", {}},  // one value that is no text loses them all
        {R"({"1":"k1","epoch":{"2":"k2"}})", {}},
        {"not json", {}},
        {R"(["k1"])", {}},
    };
    for (const Row& row : rows) {
        RingKeychain k;
        k.primary->setItem(kRingService, kRingAccount, row.item);
        EXPECT_EQ(k.store.read(), row.keyring) << row.item;
    }
}

TEST(VaultKeyring, AddReplacesOneEpochAndKeepsTheOthers) {
    RingKeychain k;
    EXPECT_TRUE(k.store.read().empty());
    ASSERT_TRUE(k.store.write({{1, "k1"}, {2, "k2"}}));
    // value_or turns a missing item into a failed comparison instead of reading an empty optional.
    EXPECT_EQ(k.primary->item(kRingService, kRingAccount).value_or(""), R"({"1":"k1","2":"k2"})");
    ASSERT_TRUE(k.store.add(QStringLiteral("k2b"), 2));
    EXPECT_EQ(k.store.read(), (Keyring{{1, "k1"}, {2, "k2b"}}));
}

TEST(VaultKeyring, ClearDeletesFromBothKeyringsAndAFailedWriteSaysSo) {
    RingKeychain k;
    // Planted straight in the legacy backend, so clear() has something to delete on both sides.
    k.legacy->setItem(kRingService, kRingAccount, R"({"1":"old"})");
    ASSERT_TRUE(k.store.write({{1, "k1"}}));
    k.store.clear();
    EXPECT_FALSE(k.primary->item(kRingService, kRingAccount));
    EXPECT_FALSE(k.legacy->item(kRingService, kRingAccount));
    k.store.clear();  // nothing stored: nothing happens
    EXPECT_TRUE(k.store.read().empty());

    // The primary now refuses to add an item; add() has to return false, and the read after it
    // must not show the key.
    k.primary->forceStatus(Op::add, platform::keychain::kServiceUnavailable);
    EXPECT_FALSE(k.store.add(QStringLiteral("k1"), 1));
    EXPECT_TRUE(k.store.read().empty());
}

TEST(VaultKeyring, RoundTripThroughTheSecretService) {
    if (!synctest::hasSecretService()) GTEST_SKIP() << "no D-Bus session (run with scripts/with-test-services.sh)";
    core::InMemorySettings settings;
    account::QuillmereKeychain keychain(platform::keychain::makeLibsecretBackend(),
                                        std::make_unique<platform::keychain::EmptySecretBackend>(), settings);
    // A fresh service name for each run keeps the test away from items the real Secret Service
    // already holds.
    const QString service = QStringLiteral("ai.quillmere.test.") + core::text::uuidText(QUuid::createUuid());
    KeychainVaultKeyStore store(service, QStringLiteral("vault-key"), keychain);
    ASSERT_TRUE(store.add(QStringLiteral("k1"), 1));
    ASSERT_TRUE(store.add(QStringLiteral("k2"), 2));
    // Read through a second store object, so nothing the first one may remember can answer for the
    // stored item.
    EXPECT_EQ(KeychainVaultKeyStore(service, QStringLiteral("vault-key"), keychain).read(),
              (Keyring{{1, "k1"}, {2, "k2"}}));
    store.clear();
    EXPECT_TRUE(store.read().empty());
}

TEST(VaultKeyring, TheInMemoryStoreIsTheKeyringItself) {
    syncing::InMemoryVaultKeyStore store;
    EXPECT_TRUE(store.add(QStringLiteral("k1"), 1));
    EXPECT_EQ(store.read(), (Keyring{{1, "k1"}}));
    store.clear();
    EXPECT_TRUE(store.read().empty());
}

}  // namespace
