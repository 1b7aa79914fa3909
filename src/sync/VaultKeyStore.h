#pragma once
// The keyring: every vault key this device holds, by key epoch. The running
// application keeps it in one keyring item (service "ai.quillmere.roduzu.sync",
// account "vault-key") as a JSON object whose member names are the epochs in
// decimal and whose values are the keys.
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace account {
class QuillmereKeychain;
}

namespace syncing {

using Keyring = std::map<std::int64_t, QString>;

class VaultKeyStore {
public:
    virtual ~VaultKeyStore() = default;
    // Empty when nothing usable is stored.
    virtual Keyring read() = 0;
    // Replaces the whole stored keyring; false when it could not be stored.
    virtual bool write(const Keyring& keyring) = 0;
    virtual void clear() = 0;
    // Reads, sets the key of `epoch` (replacing one there) and writes back.
    bool add(const QString& key, std::int64_t epoch);
};

class KeychainVaultKeyStore final : public VaultKeyStore {
public:
    KeychainVaultKeyStore(QString service, QString account, account::QuillmereKeychain& keychain);
    // A member whose name is no decimal integer in the 64-bit range is
    // dropped; any value that is not text empties the whole keyring.
    Keyring read() override;
    bool write(const Keyring& keyring) override;
    // Deletes the item from both keyrings.
    void clear() override;

    // The epoch a member name stands for: an optional sign and digits only.
    static std::optional<std::int64_t> parseEpoch(const QString& name);

private:
    QString service_;
    QString account_;
    account::QuillmereKeychain& keychain_;
};

// For tests and tools.
class InMemoryVaultKeyStore final : public VaultKeyStore {
public:
    Keyring read() override { return keys_; }
    bool write(const Keyring& keyring) override {
        keys_ = keyring;
        return true;
    }
    void clear() override { keys_.clear(); }

private:
    Keyring keys_;
};

}  // namespace syncing
