/*
 * Chooses the store for the calendar refresh token, and ends a connection by counting it as
 * forgotten before dropping both tokens.
 */
#include "account/GoogleCalendarTokenStore.h"

namespace account {

std::shared_ptr<TokenStore> GoogleCalendarTokenStore::defaultKeychain(bool inMemory) {
    if (inMemory) return std::make_shared<InMemoryTokenStore>();
    return std::make_shared<KeychainTokenStore>(QString::fromLatin1(kService), QString::fromLatin1(kAccount));
}

void GoogleCalendarTokenStore::forget() {
    ++forgotten;
    access.reset();
    accessExpiry.reset();
    keychain->clear();
}

}  // namespace account
