/*
 * Stores the device's keys as JSON text in one keyring item and parses them back, giving nothing
 * both when the item is absent and when it does not decode.
 */
#include "sync/DeviceKeyStore.h"

#include "account/QuillmereKeychain.h"
#include "core/Json.h"
#include "core/JsonReader.h"
#include "core/JsonWriter.h"

namespace syncing {

KeychainDeviceKeyStore::KeychainDeviceKeyStore(QString service, QString account, account::QuillmereKeychain& keychain)
    : service_(std::move(service)),
      account_(std::move(account)),
      keychain_(keychain) {}

std::optional<DeviceKeyMaterial> KeychainDeviceKeyStore::read() {
    const std::optional<QByteArray> bytes = keychain_.read(service_, account_);
    if (!bytes) return std::nullopt;
    try {
        // The view carries an explicit length and points into `bytes`, which must therefore stay
        // alive until parsing ends.
        core::json::Reader r(std::string_view(bytes->constData(), std::size_t(bytes->size())));
        DeviceKeyMaterial keys = DeviceKeyMaterial::read(r);
        r.finish();
        return keys;
    } catch (const core::JsonDecodeError&) {
        return std::nullopt;  // unreadable counts as missing: new keys replace it
    }
}

bool KeychainDeviceKeyStore::write(const DeviceKeyMaterial& keys) {
    core::json::Writer w;
    keys.write(w);
    return keychain_.write(QByteArray::fromStdString(w.take()), service_, account_);
}

}  // namespace syncing
