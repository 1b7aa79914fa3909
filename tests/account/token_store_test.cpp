// Token stores over in-memory keyrings and over the session's real Secret Service.
#include "account/QuillmereKeychain.h"
#include "account/TokenStore.h"
#include "core/Settings.h"
#include "core/Text.h"

#include "account/keyring_fixture.h"
#include "platform/keychain/LibsecretBackend.h"
#include "support/MemorySecretBackend.h"
#include <QUuid>

#include <gtest/gtest.h>

using account::KeychainTokenStore;
using account::QuillmereKeychain;
using platform::keychain::MemorySecretBackend;
using Op = platform::keychain::MemorySecretBackend::Operation;
namespace kc = platform::keychain;

namespace {

using namespace keyringtest;

}  // namespace

TEST(KeychainTokenStore, ReadsWritesAndClearsBothKeyrings) {
    Keyrings k;
    KeychainTokenStore store(kService, kAccount, k.keychain);
    EXPECT_FALSE(store.read());
    EXPECT_TRUE(store.write(QStringLiteral("tøken")));
    // The keyring holds UTF-8: ø is U+00F8, stored as the two bytes C3 B8.
    EXPECT_EQ(k.primary->item(kS, kA), std::optional<std::string>("t\xc3\xb8ken"));
    EXPECT_EQ(store.read(), QStringLiteral("tøken"));

    // A legacy copy left behind does not come back after clear().
    k.legacy->setItem(kS, kA, "old");
    store.clear();
    EXPECT_FALSE(store.read());
    // Counted after the read, so this also shows that read() did not copy the legacy item back.
    // The counts are unsigned, so a sum of zero means both keyrings are empty.
    EXPECT_EQ(k.primary->itemCount() + k.legacy->itemCount(), 0u);
    EXPECT_EQ(k.settings.value(QuillmereKeychain::migrationMarkerKey(kService, kAccount)), QVariant(true));
}

TEST(KeychainTokenStore, BytesThatAreNotUtf8ReadAsNone) {
    Keyrings k;
    KeychainTokenStore store(kService, kAccount, k.keychain);
    // A byte pair that UTF-8 never uses, a lead byte cut off from its continuation, and an encoded
    // surrogate (U+D800). Each must read as no token, not as text with replacement characters.
    for (std::string bad : {std::string("\xff\xfe"), std::string("abc\xc3"), std::string("\xed\xa0\x80")}) {
        k.primary->setItem(kS, kA, bad);
        EXPECT_FALSE(store.read()) << bad;
    }
}

TEST(KeychainTokenStore, WriteFailureIsFalse) {
    Keyrings k;
    KeychainTokenStore store(kService, kAccount, k.keychain);
    // The keyring is still empty, yet a forced status on update is enough to fail the write:
    // write() attempts an update even when there is no item to replace.
    k.primary->forceStatus(Op::update, kc::kServiceUnavailable);
    EXPECT_FALSE(store.write(QStringLiteral("t")));
}

TEST(InMemoryTokenStore, HoldsOneToken) {
    account::InMemoryTokenStore store;
    EXPECT_FALSE(store.read());
    EXPECT_TRUE(store.write(QStringLiteral("a")));
    // A second write replaces the first token and still reports success.
    EXPECT_TRUE(store.write(QStringLiteral("b")));
    EXPECT_EQ(store.read(), QStringLiteral("b"));
    store.clear();
    EXPECT_FALSE(store.read());
}

// Against the Secret Service of the test session (gnome-keyring).
TEST(KeychainTokenStore, RoundTripThroughTheSecretService) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no D-Bus session (run with scripts/with-test-services.sh)";
    core::InMemorySettings settings;
    // The legacy side is an empty backend, so only the real keyring can supply a token.
    QuillmereKeychain keychain(kc::makeLibsecretBackend(), std::make_unique<kc::EmptySecretBackend>(), settings);
    // A real keyring outlives the test run, so a fresh name keeps the first read empty whatever
    // earlier runs left.
    const QString service = QStringLiteral("ai.quillmere.test.") + core::text::uuidText(QUuid::createUuid());
    KeychainTokenStore store(service, kAccount, keychain);

    EXPECT_FALSE(store.read());
    ASSERT_TRUE(store.write(QStringLiteral("first")));
    ASSERT_TRUE(store.write(QStringLiteral("second ✓")));
    EXPECT_EQ(store.read(), QStringLiteral("second ✓"));

    // A second store on the same item (another launch) sees it.
    KeychainTokenStore again(service, kAccount, keychain);
    EXPECT_EQ(again.read(), QStringLiteral("second ✓"));

    // Also removes the test's item from the real keyring. The second store has already read the
    // token once, so its empty read below shows that it keeps no copy.
    store.clear();
    EXPECT_FALSE(store.read());
    EXPECT_FALSE(again.read());
}
