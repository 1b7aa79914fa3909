/*
 * Derives a key with Argon2id in one blocking call and turns any result code other than success
 * into a Failure that carries the code and its text.
 */
#include "sync/NativeArgon2.h"

#include <argon2.h>
#include <sodium.h>

namespace syncing {

namespace {
QString argon2FailureSentence(std::int32_t code) {
    const char* message = argon2_error_message(code);
    return QStringLiteral("Argon2id failed: %1 (%2)")
        .arg(message ? QString::fromUtf8(message) : QStringLiteral("unknown"))
        .arg(code);
}
}  // namespace

NativeArgon2::Failure::Failure(std::int32_t code) : core::DescribedError(argon2FailureSentence(code)), code_(code) {}

QByteArray NativeArgon2::deriveKey(const QByteArray& passphrase, const QByteArray& salt, std::uint32_t timeCost,
                                   std::uint32_t memoryCostKiB, std::uint32_t parallelism, std::size_t dkLen) {
    QByteArray key(qsizetype(dkLen), '\0');
    const int code =
        argon2id_hash_raw(timeCost, memoryCostKiB, parallelism, passphrase.constData(), std::size_t(passphrase.size()),
                          salt.constData(), std::size_t(salt.size()), key.data(), dkLen);
    if (code != ARGON2_OK) {
        // Cleared before the throw, because releasing the buffer does not overwrite what was
        // written to it.
        sodium_memzero(key.data(), std::size_t(key.size()));
        throw Failure(code);
    }
    // From here the caller owns the key bytes, and wiping them after use is up to it.
    return key;
}

}  // namespace syncing
