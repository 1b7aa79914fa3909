#pragma once
// In-memory keyrings (the current one and the legacy one) behind one keychain,
// and the item the keychain and token-store tests use.
#include "account/QuillmereKeychain.h"
#include "core/Settings.h"
#include "support/MemorySecretBackend.h"

#include <memory>
#include <string>

namespace keyringtest {

using platform::keychain::MemorySecretBackend;

inline const QString kService = QStringLiteral("ai.quillmere.roduzu.test");
inline const QString kAccount = QStringLiteral("item");
inline const std::string kS = kService.toStdString();
inline const std::string kA = kAccount.toStdString();

struct Keyrings {
    MemorySecretBackend* primary = new MemorySecretBackend;
    MemorySecretBackend* legacy = new MemorySecretBackend;
    core::InMemorySettings settings;
    account::QuillmereKeychain keychain{std::unique_ptr<platform::keychain::SecretBackend>(primary),
                                        std::unique_ptr<platform::keychain::SecretBackend>(legacy), settings};

    QVariant marker() const {
        return settings.value(account::QuillmereKeychain::migrationMarkerKey(kService, kAccount));
    }
};

}  // namespace keyringtest
