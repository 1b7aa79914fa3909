/*
 * Reads and writes secrets across two keyrings, preferring the primary. Both directions first
 * check a shared flag that says whether the primary has refused for want of an entitlement; once
 * it is set, they go straight to the legacy keyring. A read that gets nothing from the primary
 * tries a one-time move of the legacy item, guarded by a marker in the settings, before it falls
 * back. The mutex covers the flag alone, so backend calls and settings changes run outside it.
 */
#include "account/QuillmereKeychain.h"

#include "core/Log.h"
#include "core/SettingKeys.h"
#include "core/Settings.h"
#include "platform/keychain/LibsecretBackend.h"

namespace account {

namespace kc = platform::keychain;

namespace {

std::string toStd(const QString& s) { return s.toStdString(); }

QString itemName(const QString& service, const QString& account) { return service + QLatin1Char('/') + account; }

// A missing entitlement is left out because the callers handle it by switching keyrings and
// logging one message for the process.
void logBackendDetail(kc::Status status, const std::string& detail) {
    if (status != kc::kSuccess && status != kc::kMissingEntitlement && !detail.empty())
        core::Log::keychain().error(QStringLiteral("Secret Service: ") + QString::fromStdString(detail));
}

}  // namespace

const QString QuillmereKeychain::kEntitlementMessage = QStringLiteral(
    "no keychain-access-group entitlement — falling back to the legacy login keychain (this build will prompt; see "
    "ROADMAP G9)");

QuillmereKeychain::QuillmereKeychain(std::unique_ptr<kc::SecretBackend> primary,
                                     std::unique_ptr<kc::SecretBackend> legacy, core::Settings& settings)
    : primary_(std::move(primary)),
      legacy_(std::move(legacy)),
      settings_(settings) {}

QuillmereKeychain& QuillmereKeychain::shared() {
    // A function-local static is built on the first call, and the language makes that
    // initialization safe when several threads arrive together.
    static QuillmereKeychain keychain(kc::makeLibsecretBackend(), std::make_unique<kc::EmptySecretBackend>(),
                                      core::Settings::shared());
    return keychain;
}

QString QuillmereKeychain::migrationMarkerKey(const QString& service, const QString& account) {
    return core::setting::keychainMigrated(service, account).key;
}

bool QuillmereKeychain::entitlementMissing() const {
    std::lock_guard lock(lock_);
    return entitlementMissing_;
}

kc::SecretBackend& QuillmereKeychain::backend(Keyring keyring) {
    return keyring == Keyring::primary ? *primary_ : *legacy_;
}

// Sets the flag and tells, under one lock, whether this call was the first to do so. Two threads
// refused at the same time therefore log the message once, and the logging happens after the lock
// is released.
void QuillmereKeychain::noteEntitlementMissing() {
    bool first = false;
    {
        std::lock_guard lock(lock_);
        first = !entitlementMissing_;
        entitlementMissing_ = true;
    }
    if (first) core::Log::keychain().emit(kEntitlementMessage);
}

QuillmereKeychain::Copy QuillmereKeychain::copy(Keyring keyring, const QString& service, const QString& account) {
    kc::CopyResult r = backend(keyring).copy(toStd(service), toStd(account));
    if (r.status == kc::kMissingEntitlement) return {CopyOutcome::entitlementMissing, {}};
    if (r.status == kc::kSuccess) return {CopyOutcome::found, QByteArray::fromStdString(r.bytes)};
    // Every other status, real failures as well as a missing item, becomes "nothing" here and is
    // not logged.
    return {CopyOutcome::nothing, {}};
}

// Tries to update first and adds only when the item is not found, so any other update failure is
// returned as it stands and no add follows it.
kc::Status QuillmereKeychain::upsert(const QByteArray& bytes, const QString& service, const QString& account,
                                     Keyring keyring) {
    kc::SecretBackend& b = backend(keyring);
    kc::Bytes data = bytes.toStdString();
    kc::OpResult updated = b.update(toStd(service), toStd(account), data);
    if (updated.status != kc::kItemNotFound) {
        logBackendDetail(updated.status, updated.detail);
        return updated.status;
    }
    kc::OpResult added = b.add(toStd(service), toStd(account), data);
    logBackendDetail(added.status, added.detail);
    return added.status;
}

std::optional<QByteArray> QuillmereKeychain::read(const QString& service, const QString& account) {
    if (!entitlementMissing()) {
        Copy c = copy(Keyring::primary, service, account);
        switch (c.outcome) {
        case CopyOutcome::found: return c.bytes;
        case CopyOutcome::entitlementMissing: noteEntitlementMissing(); break;
        case CopyOutcome::nothing: {
            Migration m = migrateLegacyItem(service, account);
            if (m.outcome == MigrationOutcome::migrated) return m.bytes;
            if (m.outcome == MigrationOutcome::nothingToMigrate) return std::nullopt;
            // An earlier attempt is on record, so the item may still be in the legacy keyring;
            // leave the switch and look there.
            break;
        }
        }
    }
    Copy legacy = copy(Keyring::legacy, service, account);
    if (legacy.outcome == CopyOutcome::found) return legacy.bytes;
    return std::nullopt;
}

bool QuillmereKeychain::write(const QByteArray& bytes, const QString& service, const QString& account) {
    if (!entitlementMissing()) {
        kc::Status s = upsert(bytes, service, account, Keyring::primary);
        if (s == kc::kSuccess) return true;
        // Only a missing entitlement leads on to the legacy keyring. Any other primary failure
        // ends the write, so the secret does not land in the fallback.
        if (s != kc::kMissingEntitlement) {
            core::Log::keychain().error(QStringLiteral("write failed for ") + itemName(service, account) +
                                        QStringLiteral(" (status ") + QString::number(s) + QLatin1Char(')'));
            return false;
        }
        noteEntitlementMissing();
    }
    kc::Status s = upsert(bytes, service, account, Keyring::legacy);
    if (s == kc::kSuccess) return true;
    core::Log::keychain().error(QStringLiteral("legacy write failed for ") + itemName(service, account) +
                                QStringLiteral(" (status ") + QString::number(s) + QLatin1Char(')'));
    return false;
}

// Reports "migrated" whenever a legacy item was found, even if storing it in the primary failed,
// because the caller can still use the bytes.
QuillmereKeychain::Migration QuillmereKeychain::migrateLegacyItem(const QString& service, const QString& account) {
    const core::Setting<bool> migrated = core::setting::keychainMigrated(service, account);
    if (settings_.get(migrated)) return {MigrationOutcome::alreadyAttempted, {}};
    // Set before the lookup, so an item with no legacy copy is not searched for again by this
    // path.
    settings_.set(migrated, true);

    Copy legacy = copy(Keyring::legacy, service, account);
    if (legacy.outcome != CopyOutcome::found) return {MigrationOutcome::nothingToMigrate, {}};

    core::Log::keychain().emit(QStringLiteral("migrating ") + itemName(service, account) +
                               QStringLiteral(" to the data-protection keychain"));
    kc::Status s = upsert(legacy.bytes, service, account, Keyring::primary);
    if (s == kc::kMissingEntitlement) {
        noteEntitlementMissing();
    } else if (s != kc::kSuccess) {
        // Clearing the marker lets a later read try the move again.
        settings_.set(migrated, false);
        core::Log::keychain().error(QStringLiteral("migration write failed for ") + itemName(service, account) +
                                    QStringLiteral(" (status ") + QString::number(s) +
                                    QStringLiteral(") — legacy item kept, will retry next launch"));
    } else {
        // The legacy copy goes only after the primary has accepted the bytes, so a failed move
        // never loses the secret.
        legacy_->remove(toStd(service), toStd(account));
    }
    return {MigrationOutcome::migrated, legacy.bytes};
}

// Touches only the keyring named; an item held in both needs a call for each.
void QuillmereKeychain::deleteItem(const QString& service, const QString& account, Keyring keyring) {
    backend(keyring).remove(toStd(service), toStd(account));
}

}  // namespace account
