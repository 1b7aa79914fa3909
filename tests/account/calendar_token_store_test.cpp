/*
 * Checks that the calendar token store reads its refresh token through a keychain object, keeps
 * the access token and its expiry only in the instance, and picks an in-memory or a system
 * keychain by a flag.
 */
#include "account/GoogleCalendarTokenStore.h"

#include <gtest/gtest.h>

using account::GoogleCalendarTokenStore;
using account::InMemoryTokenStore;

TEST(GoogleCalendarTokenStore, RestartWithStoredRefreshTokenHasNoAccessToken) {
    auto keychain = std::make_shared<InMemoryTokenStore>(QStringLiteral("refresh"));
    GoogleCalendarTokenStore store(keychain);
    EXPECT_TRUE(store.hasRefreshToken());
    EXPECT_FALSE(store.access);
    EXPECT_FALSE(store.accessExpiry);
}

TEST(GoogleCalendarTokenStore, ForgetThenGrantAgainInTheSameInstance) {
    GoogleCalendarTokenStore store(std::make_shared<InMemoryTokenStore>(QStringLiteral("refresh")));
    store.access = QStringLiteral("access");
    store.accessExpiry = core::Date(100);
    store.forget();
    EXPECT_FALSE(store.hasRefreshToken());
    EXPECT_FALSE(store.access);
    EXPECT_FALSE(store.accessExpiry);

    // Writes through the keychain the store already holds: forget() empties the entry but leaves
    // the same instance usable for a new grant.
    EXPECT_TRUE(store.keychain->write(QStringLiteral("refresh2")));
    EXPECT_TRUE(store.hasRefreshToken());
}

TEST(GoogleCalendarTokenStore, DefaultKeychainIsTheCalendarItemOrMemory) {
    EXPECT_TRUE(std::dynamic_pointer_cast<InMemoryTokenStore>(GoogleCalendarTokenStore::defaultKeychain(true)));
    auto real =
        std::dynamic_pointer_cast<account::KeychainTokenStore>(GoogleCalendarTokenStore::defaultKeychain(false));
    // The cast gives null for a store of another type, so the test must stop here before real is
    // dereferenced.
    ASSERT_TRUE(real);
    EXPECT_EQ(real->service(), QStringLiteral("ai.quillmere.roduzu.googlecalendar"));
    EXPECT_EQ(real->account(), QStringLiteral("refresh-token"));
}
