/*
 * Keeps the vault keys as one JSON object in a single keychain item, with epochs as decimal member
 * names. Adding a key reads the whole keyring, sets one entry and writes everything back, so the
 * other epochs survive only because they were read first. Whatever form write() gives a name,
 * parseEpoch() has to accept, or that key is dropped on the next read.
 */
#include "sync/VaultKeyStore.h"

#include "account/QuillmereKeychain.h"
#include "core/Json.h"

#include <limits>

namespace syncing {

bool VaultKeyStore::add(const QString& key, std::int64_t epoch) {
    Keyring keyring = read();
    keyring[epoch] = key;
    return write(keyring);
}

KeychainVaultKeyStore::KeychainVaultKeyStore(QString service, QString account, account::QuillmereKeychain& keychain)
    : service_(std::move(service)),
      account_(std::move(account)),
      keychain_(keychain) {}

std::optional<std::int64_t> KeychainVaultKeyStore::parseEpoch(const QString& name) {
    qsizetype i = 0;
    const bool negative = name.startsWith(QLatin1Char('-'));
    if (negative || name.startsWith(QLatin1Char('+'))) i = 1;
    if (i == name.size()) return std::nullopt;
    // Accumulated towards the negative side, which holds the larger magnitude.
    std::int64_t value = 0;
    for (; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        const int digit = c.unicode() - '0';
        // Tests before multiplying, since signed overflow is undefined. At -922337203685477580 a
        // digit 8 passes and gives exactly the 64-bit minimum, while a 9 moves the limit to
        // -922337203685477579 and is refused.
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so 9223372036854775808 is refused without its minus
    // sign and accepted with it.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -value;
}

Keyring KeychainVaultKeyStore::read() {
    const std::optional<QByteArray> bytes = keychain_.read(service_, account_);
    if (!bytes) return {};
    const core::Json j = core::json::parseOrDiscarded(std::string_view(bytes->constData(), std::size_t(bytes->size())));
    if (!j.is_object()) return {};
    Keyring keyring;
    for (auto it = j.begin(); it != j.end(); ++it) {
        // Tested before the name, so a non-text value empties the result even under a name that
        // would have been dropped.
        if (!it->is_string()) return {};  // one bad value loses the whole keyring
        if (const auto epoch = parseEpoch(core::toQString(it.key())))
            keyring[*epoch] = core::toQString(it->get<std::string>());
    }
    return keyring;
}

bool KeychainVaultKeyStore::write(const Keyring& keyring) {
    core::Json j = core::Json::object();
    for (const auto& [epoch, key] : keyring) j[std::to_string(epoch)] = key.toStdString();
    return keychain_.write(QByteArray::fromStdString(core::json::dumpCompact(j)), service_, account_);
}

void KeychainVaultKeyStore::clear() {
    keychain_.deleteItem(service_, account_, account::QuillmereKeychain::Keyring::primary);
    keychain_.deleteItem(service_, account_, account::QuillmereKeychain::Keyring::legacy);
}

}  // namespace syncing
