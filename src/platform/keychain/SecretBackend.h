#pragma once
// One store of secrets, addressed by a service and an account. Deliberately
// free of Qt so the libsecret implementation can include GLib without Qt's
// keyword macros in the way.
#include <cstdint>
#include <string>

namespace platform::keychain {

// Status of a backend call. The keychain logic tells apart success, a missing
// item and a missing entitlement; every other value is a failure that is only
// logged.
using Status = std::int32_t;
inline constexpr Status kSuccess = 0;
inline constexpr Status kItemNotFound = -25300;
inline constexpr Status kMissingEntitlement = -34018;
inline constexpr Status kServiceUnavailable = -1;  // no Secret Service on the session bus
inline constexpr Status kLocked = -2;              // the keyring is locked and stayed locked
inline constexpr Status kFailed = -3;              // any other failure

// The secret of an item: arbitrary bytes.
using Bytes = std::string;

struct CopyResult {
    Status status = kItemNotFound;
    Bytes bytes;         // the item's secret when status is kSuccess
    std::string detail;  // the backend's own description of a failure, for the log
};

struct OpResult {
    Status status = kSuccess;
    std::string detail;
};

class SecretBackend {
public:
    virtual ~SecretBackend() = default;

    // The secret of the item, or kItemNotFound.
    virtual CopyResult copy(const std::string& service, const std::string& account) = 0;
    // Replaces the secret of an existing item; kItemNotFound when there is none.
    virtual OpResult update(const std::string& service, const std::string& account, const Bytes& bytes) = 0;
    // Stores a new item.
    virtual OpResult add(const std::string& service, const std::string& account, const Bytes& bytes) = 0;
    // Deletes the item; kItemNotFound when there was none.
    virtual OpResult remove(const std::string& service, const std::string& account) = 0;
};

// A keyring that holds nothing and takes nothing: the legacy keyring on Linux,
// where secrets have only ever lived in the Secret Service.
class EmptySecretBackend final : public SecretBackend {
public:
    CopyResult copy(const std::string&, const std::string&) override { return {kItemNotFound, {}, {}}; }
    OpResult update(const std::string&, const std::string&, const Bytes&) override { return {kItemNotFound, {}}; }
    OpResult add(const std::string&, const std::string&, const Bytes&) override {
        return {kFailed, "there is no legacy keyring on this system"};
    }
    OpResult remove(const std::string&, const std::string&) override { return {kItemNotFound, {}}; }
};

}  // namespace platform::keychain
