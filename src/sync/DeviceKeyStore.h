#pragma once
// Where this device's key-agreement and signing pairs are kept. The running
// application keeps them in one keyring item (service
// "ai.quillmere.roduzu.sync", account "device-keys"): a JSON object with the
// four texts, all required. An item that does not decode reads as nothing.
#include "sync/WireRecords.h"

#include <QString>

#include <optional>

namespace account {
class QuillmereKeychain;
}

namespace syncing {

class DeviceKeyStore {
public:
    virtual ~DeviceKeyStore() = default;
    virtual std::optional<DeviceKeyMaterial> read() = 0;
    // Replaces any earlier keys; false when they could not be stored.
    virtual bool write(const DeviceKeyMaterial& keys) = 0;
};

class KeychainDeviceKeyStore final : public DeviceKeyStore {
public:
    KeychainDeviceKeyStore(QString service, QString account, account::QuillmereKeychain& keychain);
    std::optional<DeviceKeyMaterial> read() override;
    bool write(const DeviceKeyMaterial& keys) override;

private:
    QString service_;
    QString account_;
    account::QuillmereKeychain& keychain_;
};

// For tests and tools; the running application never makes one.
class InMemoryDeviceKeyStore final : public DeviceKeyStore {
public:
    std::optional<DeviceKeyMaterial> read() override { return keys_; }
    bool write(const DeviceKeyMaterial& keys) override {
        keys_ = keys;
        return true;
    }

private:
    std::optional<DeviceKeyMaterial> keys_;
};

}  // namespace syncing
