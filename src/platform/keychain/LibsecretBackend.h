#pragma once
// Secrets in the desktop's Secret Service (gnome-keyring, KWallet, KeePassXC …)
// through libsecret. Each item is keyed by the attributes "service" and
// "account" and stored in the default collection. There is no plaintext
// fallback: without a Secret Service every call fails.
#include "platform/keychain/SecretBackend.h"

#include <memory>

namespace platform::keychain {

std::unique_ptr<SecretBackend> makeLibsecretBackend();

}  // namespace platform::keychain
