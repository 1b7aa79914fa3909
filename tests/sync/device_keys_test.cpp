// This device's keys in the keyring: the item's form, what reads as nothing,
// the real Secret Service, and keys the keyring refuses.
#include "SyncTestSupport.h"

#include "support/LogLines.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

using platform::keychain::MemorySecretBackend;
using syncing::DeviceKeyMaterial;
using syncing::KeychainDeviceKeyStore;
using Op = platform::keychain::MemorySecretBackend::Operation;

namespace {

// Checks how one device's four key strings are kept in a keyring, from the JSON text of the item
// up to a device that registers itself. The store tests put a KeychainDeviceKeyStore over a
// keychain and compare what read() returns with one fixed set of keys. The device tests prepare
// the in-memory keyring before they call bootstrap(), since that call reads or makes the keys and
// registers the public half with the fake server.
const QString kKeysService = QStringLiteral("ai.quillmere.roduzu.sync");
const QString kKeysAccount = QStringLiteral("device-keys");
// The values are positional: x25519 private and public, then ed25519 private and public, matching
// the JSON rows of the first test. Reordering the struct's fields would break the comparisons.
const DeviceKeyMaterial kSomeKeys{QStringLiteral("xpriv"), QStringLiteral("xpub"), QStringLiteral("epriv"),
                                  QStringLiteral("epub")};

// Members are initialised in declaration order, so primary and settings have to stand before
// keychain. The keychain's unique_ptr owns the backend; the raw pointer only lets a test plant
// items, and must not be deleted.
struct MemoryKeychain {
    MemorySecretBackend* primary = new MemorySecretBackend;
    core::InMemorySettings settings;
    account::QuillmereKeychain keychain{std::unique_ptr<platform::keychain::SecretBackend>(primary),
                                        std::make_unique<MemorySecretBackend>(), settings};
};

TEST(DeviceKeys, TheItemIsOneObjectWithAllFourKeys) {
    struct Row {
        std::string item;
        bool reads;
    };
    const std::vector<Row> rows = {
        {R"({"x25519Priv":"xpriv","x25519Pub":"xpub","ed25519Priv":"epriv","ed25519Pub":"epub"})", true},
        {R"({"ed25519Pub":"epub","x25519Priv":"xpriv","x25519Pub":"xpub","ed25519Priv":"epriv","more":1})", true},
        {R"({"x25519Priv":"xpriv","x25519Pub":"xpub","ed25519Priv":"epriv"})", false},  // no ed25519Pub
        {R"({"x25519Priv":"xpriv","x25519Pub":"xpub","ed25519Priv":"epriv","ed25519Pub":7})", false},
        {"not json", false},
        {"[]", false},
        {"", false},
    };
    for (const Row& row : rows) {
        // A new keychain for each row, so no row can read the item left by the one before.
        MemoryKeychain k;
        // Goes straight to the backend rather than through write(), which is how malformed text
        // gets into the keyring.
        k.primary->setItem(kKeysService.toStdString(), kKeysAccount.toStdString(), row.item);
        KeychainDeviceKeyStore store(kKeysService, kKeysAccount, k.keychain);
        EXPECT_EQ(store.read().has_value(), row.reads) << row.item;
        // The second row has its members in another order and one more besides, and must still
        // give the same keys.
        if (row.reads) {
            EXPECT_EQ(store.read(), kSomeKeys);
        }
    }
}

TEST(DeviceKeys, WrittenKeysReadBackAndAnEmptyStoreReadsNothing) {
    MemoryKeychain k;
    KeychainDeviceKeyStore store(kKeysService, kKeysAccount, k.keychain);
    EXPECT_EQ(store.read(), std::nullopt);
    ASSERT_TRUE(store.write(kSomeKeys));
    EXPECT_EQ(store.read(), kSomeKeys);

    syncing::InMemoryDeviceKeyStore memory;
    EXPECT_EQ(memory.read(), std::nullopt);
    EXPECT_TRUE(memory.write(kSomeKeys));
    EXPECT_EQ(memory.read(), kSomeKeys);
}

TEST(DeviceKeys, RoundTripThroughTheSecretService) {
    // GTEST_SKIP returns from the test body, so nothing below touches a keyring when there is no
    // session.
    if (!synctest::hasSecretService()) GTEST_SKIP() << "no D-Bus session (run with scripts/with-test-services.sh)";
    core::InMemorySettings settings;
    account::QuillmereKeychain keychain(platform::keychain::makeLibsecretBackend(),
                                        std::make_unique<platform::keychain::EmptySecretBackend>(), settings);
    // A random service name makes the first read find nothing, whatever earlier runs left in a
    // real keyring.
    const QString service = QStringLiteral("ai.quillmere.test.") + core::text::uuidText(QUuid::createUuid());
    KeychainDeviceKeyStore store(service, kKeysAccount, keychain);
    EXPECT_EQ(store.read(), std::nullopt);
    ASSERT_TRUE(store.write(kSomeKeys));
    // A second store object reads the item, so the value cannot come from anything the first one
    // remembers.
    EXPECT_EQ(KeychainDeviceKeyStore(service, kKeysAccount, keychain).read(), kSomeKeys);
    keychain.deleteItem(service, kKeysAccount, account::QuillmereKeychain::Keyring::primary);
}

TEST(DeviceKeys, AnUnreadableItemIsReplacedByACompleteSet) {
    fakes::FakeSyncServer server;
    synctest::TestDevice device(server, QStringLiteral("user-keys"));
    const std::string broken = R"({"x25519Priv":"a","x25519Pub":"b","ed25519Priv":"c"})";
    device.memoryKeyring()->setItem(kKeysService.toStdString(), kKeysAccount.toStdString(), broken);
    device.bootstrap();
    const std::optional<DeviceKeyMaterial> keys = device.storedKeys();
    ASSERT_TRUE(keys);
    EXPECT_FALSE(keys->ed25519Pub.isEmpty());
    const auto registered = server.device(QStringLiteral("user-keys"), device.id());
    ASSERT_TRUE(registered);
    // Other devices wrap the vault key for the registered public key, so it has to belong to the
    // private key that was stored.
    EXPECT_EQ(registered->x25519Pub, keys->x25519Pub);
}

TEST(DeviceKeys, KeysTheKeyringRefusesAreRegisteredAgainUnchanged) {
    fakes::FakeSyncServer server;
    const QString uid = QStringLiteral("user-refusing-keyring");
    synctest::TestDevice device(server, uid);
    // Both ways of writing are refused, so the write fails whether or not an item exists already.
    device.memoryKeyring()->forceStatus(Op::add, platform::keychain::kServiceUnavailable);
    device.memoryKeyring()->forceStatus(Op::update, platform::keychain::kServiceUnavailable);
    testsupport::LogLines log;

    device.bootstrap();
    const QString first = server.device(uid, device.id())->x25519Pub;
    device.bootstrap();
    testsupport::runTask(device.engine().requestAccessAgain());
    // Nothing was stored, so an unchanged key after a second registration and a repeated request
    // has to come from memory.
    EXPECT_EQ(server.device(uid, device.id())->x25519Pub, first);
    EXPECT_EQ(log.count(QStringLiteral("Sync"),
                        QStringLiteral("device keys could not be persisted — enrollment won't stick")),
              1);
    EXPECT_EQ(device.storedKeys(), std::nullopt);
}

}  // namespace
