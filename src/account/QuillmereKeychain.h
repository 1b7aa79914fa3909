#pragma once
// The one wrapper behind every token and key the program keeps: each secret is
// an item keyed by a service and an account. Items live in the primary keyring
// (the Secret Service). A legacy keyring stands behind it: when the primary one
// refuses for want of an entitlement the wrapper falls back to the legacy one
// for the rest of the process, and an item found only in the legacy keyring is
// moved into the primary one on its first read. On Linux the legacy keyring is
// empty, so that path only ever answers "not found". Nothing is ever kept in
// the clear: without a Secret Service, writes fail.
#include "platform/keychain/SecretBackend.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace core {
class Settings;
}

namespace account {

class QuillmereKeychain {
public:
    enum class Keyring { primary, legacy };

    // `settings` holds the per-item migration markers.
    QuillmereKeychain(std::unique_ptr<platform::keychain::SecretBackend> primary,
                      std::unique_ptr<platform::keychain::SecretBackend> legacy, core::Settings& settings);

    // The process-wide wrapper: the Secret Service, no legacy keyring, the shared settings.
    static QuillmereKeychain& shared();

    // The item's bytes; any problem gives nothing. Never throws.
    std::optional<QByteArray> read(const QString& service, const QString& account);
    // Creates or replaces the item; false (and a log line) on failure.
    bool write(const QByteArray& bytes, const QString& service, const QString& account);
    // Deletes the item from one keyring; the outcome is ignored by callers.
    void deleteItem(const QString& service, const QString& account, Keyring keyring);

    bool entitlementMissing() const;

    // The settings key remembering that the item's migration was attempted.
    static QString migrationMarkerKey(const QString& service, const QString& account);
    static const QString kEntitlementMessage;

private:
    enum class CopyOutcome { found, entitlementMissing, nothing };
    struct Copy {
        CopyOutcome outcome;
        QByteArray bytes;
    };
    enum class MigrationOutcome { migrated, nothingToMigrate, alreadyAttempted };
    struct Migration {
        MigrationOutcome outcome;
        QByteArray bytes;
    };

    platform::keychain::SecretBackend& backend(Keyring keyring);
    Copy copy(Keyring keyring, const QString& service, const QString& account);
    platform::keychain::Status upsert(const QByteArray& bytes, const QString& service, const QString& account,
                                      Keyring keyring);
    Migration migrateLegacyItem(const QString& service, const QString& account);
    void noteEntitlementMissing();

    std::unique_ptr<platform::keychain::SecretBackend> primary_;
    std::unique_ptr<platform::keychain::SecretBackend> legacy_;
    core::Settings& settings_;
    mutable std::mutex lock_;  // guards entitlementMissing_ only
    bool entitlementMissing_ = false;
};

}  // namespace account
