#pragma once
// An in-memory secret store for tests, with statuses that can be forced per
// operation to stand for a refusing or broken keyring.
#include "platform/keychain/SecretBackend.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::keychain {

class MemorySecretBackend final : public SecretBackend {
public:
    enum class Operation { copy, update, add, remove };

    CopyResult copy(const std::string& service, const std::string& account) override;
    OpResult update(const std::string& service, const std::string& account, const Bytes& bytes) override;
    OpResult add(const std::string& service, const std::string& account, const Bytes& bytes) override;
    OpResult remove(const std::string& service, const std::string& account) override;

    // Every later call of `op` answers `status` and changes nothing; nullopt restores normal answers.
    void forceStatus(Operation op, std::optional<Status> status);

    std::optional<Bytes> item(const std::string& service, const std::string& account) const;
    void setItem(const std::string& service, const std::string& account, const Bytes& bytes);
    std::size_t itemCount() const;
    int calls(Operation op) const;

private:
    using Key = std::pair<std::string, std::string>;
    std::optional<Status> forced(Operation op);

    mutable std::mutex mutex_;
    std::map<Key, Bytes> items_;
    std::map<Operation, Status> forced_;
    std::map<Operation, int> calls_;
};

}  // namespace platform::keychain
