// build: own translation unit (GLib may not meet Qt headers)
// GLib and libsecret only: no Qt header may be included in this file.
#include "platform/keychain/LibsecretBackend.h"

#include <libsecret/secret.h>

namespace platform::keychain {
namespace {

// Items match by service and account alone, whatever schema wrote them.
const SecretSchema* schema() {
    static const SecretSchema s = [] {
        // The braces zero every field, so the attribute after "account" has a null name, which
        // ends the list for libsecret.
        SecretSchema made{};
        made.name = "ai.quillmere.GenericPassword";
        made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &s;
}

// Owns the GError that a libsecret call writes through its address and frees it on every return
// path. Each call gets a new holder because GLib expects the pointer to be null on entry.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    Status status() const {
        if (!error) return kSuccess;
        // Splits libsecret's own errors into a locked keyring and everything else; errors of other
        // domains fall through.
        if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED ? kLocked : kFailed;
        // D-Bus and I/O errors: the Secret Service is not there or did not answer.
        return kServiceUnavailable;
    }
    std::string detail() const { return error && error->message ? std::string(error->message) : std::string(); }
};

// Keeps no state between calls. Each operation is synchronous and passes no cancellable, so the
// calling thread blocks until the service has answered.
class LibsecretBackend final : public SecretBackend {
public:
    CopyResult copy(const std::string& service, const std::string& account) override {
        ErrorHolder err;
        // The null at the end closes the variadic list of attribute names and values.
        SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &err.error, "service",
                                                                service.c_str(), "account", account.c_str(), nullptr);
        // A null value can mean a failure or a missing item, so the error has to be looked at
        // first.
        if (err.error) return {err.status(), {}, err.detail()};
        if (!value) return {kItemNotFound, {}, {}};
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        // Copies by length, so zero bytes inside a secret survive: 'a', 0, 'b' gives three bytes.
        // The copy must come before the unref, because the data belongs to the value.
        CopyResult result{kSuccess, Bytes(data ? data : "", data ? length : 0), {}};
        secret_value_unref(value);
        return result;
    }

    OpResult update(const std::string& service, const std::string& account, const Bytes& bytes) override {
        // Storing would create a missing item, so the lookup comes first; any status but success,
        // kLocked for example, is returned and nothing is written.
        CopyResult existing = copy(service, account);
        if (existing.status != kSuccess) return {existing.status, existing.detail};
        return store(service, account, bytes);
    }

    OpResult add(const std::string& service, const std::string& account, const Bytes& bytes) override {
        return store(service, account, bytes);
    }

    OpResult remove(const std::string& service, const std::string& account) override {
        ErrorHolder err;
        gboolean removed = secret_password_clear_sync(schema(), nullptr, &err.error, "service", service.c_str(),
                                                      "account", account.c_str(), nullptr);
        // The clear call returns false on an error as well as when nothing matched, so only a
        // false without an error means kItemNotFound.
        if (err.error) return {err.status(), err.detail()};
        return {removed ? kSuccess : kItemNotFound, {}};
    }

private:
    // Storing replaces an item with the same attributes, so it never duplicates.
    OpResult store(const std::string& service, const std::string& account, const Bytes& bytes) {
        SecretValue* value = secret_value_new(bytes.data(), gssize(bytes.size()), "application/octet-stream");
        std::string label = "Quillmere (" + service + ")";
        ErrorHolder err;
        gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                        nullptr, &err.error, "service", service.c_str(), "account",
                                                        account.c_str(), nullptr);
        // Releases our reference once the store call is done with it, ahead of both returns.
        secret_value_unref(value);
        if (err.error) return {err.status(), err.detail()};
        return {ok ? kSuccess : kFailed, {}};
    }
};

}  // namespace

std::unique_ptr<SecretBackend> makeLibsecretBackend() { return std::make_unique<LibsecretBackend>(); }

}  // namespace platform::keychain
