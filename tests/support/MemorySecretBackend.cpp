/*
 * Keeps secrets in a map keyed by service and account, and lets a test dictate the status an
 * operation returns. Copy, update, add and remove each lock the mutex and consult forced() first;
 * a forced status ends the call before the map is touched. The test's own item() and setItem() go
 * straight to the map, neither counted nor forced.
 */
#include "support/MemorySecretBackend.h"

namespace platform::keychain {

// The caller must hold mutex_. Counting comes first, so forced calls are counted too.
std::optional<Status> MemorySecretBackend::forced(Operation op) {
    ++calls_[op];
    auto it = forced_.find(op);
    if (it == forced_.end()) return std::nullopt;
    return it->second;
}

CopyResult MemorySecretBackend::copy(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (auto s = forced(Operation::copy)) return {*s, {}, "forced"};
    auto it = items_.find({service, account});
    if (it == items_.end()) return {kItemNotFound, {}, {}};
    return {kSuccess, it->second, {}};
}

// Never creates an item: a missing key gives kItemNotFound.
OpResult MemorySecretBackend::update(const std::string& service, const std::string& account, const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    if (auto s = forced(Operation::update)) return {*s, "forced"};
    auto it = items_.find({service, account});
    if (it == items_.end()) return {kItemNotFound, {}};
    it->second = bytes;
    return {kSuccess, {}};
}

// Overwrites an existing item and still reports success.
OpResult MemorySecretBackend::add(const std::string& service, const std::string& account, const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    if (auto s = forced(Operation::add)) return {*s, "forced"};
    items_[{service, account}] = bytes;
    return {kSuccess, {}};
}

OpResult MemorySecretBackend::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (auto s = forced(Operation::remove)) return {*s, "forced"};
    return {items_.erase({service, account}) ? kSuccess : kItemNotFound, {}};
}

// The status applies to each later call of the operation until nullopt clears it. Forcing kSuccess
// on update reports success but stores nothing.
void MemorySecretBackend::forceStatus(Operation op, std::optional<Status> status) {
    std::lock_guard lock(mutex_);
    if (status)
        forced_[op] = *status;
    else
        forced_.erase(op);
}

std::optional<Bytes> MemorySecretBackend::item(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

void MemorySecretBackend::setItem(const std::string& service, const std::string& account, const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    items_[{service, account}] = bytes;
}

std::size_t MemorySecretBackend::itemCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

int MemorySecretBackend::calls(Operation op) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
}

}  // namespace platform::keychain
