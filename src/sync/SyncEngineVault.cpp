// The engine's vault: creating and resetting it, its recovery passphrase, and
// recovering it with that passphrase. The engine keeps neither the passphrase
// nor the recovery private key: both go as soon as the call that needs them ends.
#include "core/Log.h"
#include "sync/SyncEngine.h"
#include "sync/SyncError.h"

namespace syncing {

// The lambda is not a coroutine itself: it calls a member coroutine that takes the passphrase by
// value, so the text lives on in that coroutine's frame once the lambda is gone.
QCoro::Task<SyncEngine::Phase> SyncEngine::createVault(std::optional<QString> passphrase) {
    return onEngine<Phase>([this, passphrase] { return doCreateVault(passphrase); });
}

QCoro::Task<std::optional<bool>> SyncEngine::recoveryConfigured() {
    return onEngine<std::optional<bool>>([this] { return doRecoveryConfigured(); });
}

QCoro::Task<void> SyncEngine::setRecoveryPassphrase(QString passphrase) {
    return onEngine<void>([this, passphrase] { return writeRecoveryPassphrase(passphrase, false); });
}

QCoro::Task<void> SyncEngine::changeRecoveryPassphrase(QString passphrase) {
    return onEngine<void>([this, passphrase] { return writeRecoveryPassphrase(passphrase, true); });
}

QCoro::Task<void> SyncEngine::removeRecoveryPassphrase() {
    return onEngine<void>([this] { return doRemoveRecoveryPassphrase(); });
}

QCoro::Task<void> SyncEngine::resetVault() {
    return onEngine<void>([this] { return doResetVault(); });
}

QCoro::Task<SyncEngine::Phase> SyncEngine::recoverWithPassphrase(QString passphrase) {
    return onEngine<Phase>([this, passphrase] { return doRecoverWithPassphrase(passphrase); });
}

QCoro::Task<SyncEngine::Phase> SyncEngine::doCreateVault(std::optional<QString> passphrase) {
    if (!uid_) throw SyncError::notSignedIn();
    const QString uid = *uid_;
    const DeviceKeyMaterial keys = co_await ensureDeviceKeys();
    if (passphrase) {
        const SyncCrypto::PassphraseVerdict verdict = co_await crypto_.checkPassphrase(*passphrase);
        // A refused passphrase ends the call before a vault key exists or anything is handed to
        // initVault.
        if (!verdict.ok) throw SyncError::weakPassphrase(verdict.reason);
    }
    const QString vaultKey = co_await crypto_.generateVaultKey();
    SyncCrypto::InitVaultArgs init;
    init.epoch = 1;
    // This device is both ends of its own wrap: the vault key is wrapped to its X25519 public key,
    // and its Ed25519 private key marks it as the maker, hence deviceId_ twice.
    SyncCrypto::WrapArgs own{vaultKey, uid, deviceId_, keys.x25519Pub, 1, deviceId_, keys.ed25519Priv};
    init.deviceWrap = co_await crypto_.wrapVaultKey(std::move(own));
    if (passphrase) {
        SyncCrypto::CreatedRecovery created = co_await crypto_.createRecoveryEntry(*passphrase);
        RecoveryEntry entry = std::move(created.entry);  // the private half goes with `created`
        SyncCrypto::WrapToRecoveryArgs toRecovery{vaultKey, uid, entry.recoveryPub, 1, deviceId_, keys.ed25519Priv};
        entry.wrap = co_await crypto_.wrapToRecovery(std::move(toRecovery));
        init.recovery = std::move(entry);
    }
    // Device wrap and recovery entry go in one call, and keyring, state and phase follow it. If it
    // throws, the engine has taken on nothing of the new vault.
    co_await crypto_.initVault(std::move(init));

    // A new vault starts its epochs afresh.
    addKey(vaultKey, 1);
    state_.keyEpoch = 1;
    saveState();
    setPhase(Phase::Kind::ready);
    co_return Phase(phase_);
}

QCoro::Task<std::optional<bool>> SyncEngine::doRecoveryConfigured() {
    // Nothing means the question can't be answered, because the phase isn't ready or no vault is
    // reported; false means that a vault exists without a recovery passphrase.
    if (phase_.kind != Phase::Kind::ready) co_return std::nullopt;
    const std::optional<SyncCrypto::VaultStatus> status = co_await crypto_.vaultStatus();
    if (!status || !status->exists) co_return std::nullopt;
    co_return status->recoveryConfigured;
}

QCoro::Task<void> SyncEngine::writeRecoveryPassphrase(QString passphrase, bool replace) {
    if (!readyWithKey()) throw SyncError::notReady();
    // Epoch and key are read together before the first co_await, so that the wrap still pairs the
    // right key and number if the engine's epoch moves on meanwhile.
    const std::int64_t epoch = state_.keyEpoch;
    const QString vaultKey = keyring_.at(epoch);
    const QString uid = *uid_;
    const DeviceKeyMaterial keys = co_await ensureDeviceKeys();
    const SyncCrypto::PassphraseVerdict verdict = co_await crypto_.checkPassphrase(passphrase);
    if (!verdict.ok) throw SyncError::weakPassphrase(verdict.reason);
    // A new passphrase gets a new recovery entry around the same vault key. Key and epoch stay as
    // they are, so device wraps need no renewal.
    SyncCrypto::CreatedRecovery created = co_await crypto_.createRecoveryEntry(passphrase);
    RecoveryEntry entry = std::move(created.entry);
    SyncCrypto::WrapToRecoveryArgs toRecovery{vaultKey, uid, entry.recoveryPub, epoch, deviceId_, keys.ed25519Priv};
    entry.wrap = co_await crypto_.wrapToRecovery(std::move(toRecovery));
    co_await crypto_.setRecovery(std::move(entry), replace);
}

QCoro::Task<void> SyncEngine::doRemoveRecoveryPassphrase() {
    if (phase_.kind != Phase::Kind::ready) throw SyncError::notReady();
    co_await crypto_.deleteRecovery();
}

QCoro::Task<void> SyncEngine::doResetVault() {
    if (phase_.kind != Phase::Kind::ready) throw SyncError::notReady();
    // Deleted before the engine lets go of its own hold: if this throws, key and phase are as they
    // were and the reset can be tried again.
    co_await crypto_.deleteVault();
    letGoOfVault();
    setPhase(Phase::Kind::pendingEnrollment);
}

QCoro::Task<SyncEngine::Phase> SyncEngine::doRecoverWithPassphrase(QString passphrase) {
    if (!uid_) throw SyncError::notSignedIn();
    const QString uid = *uid_;
    crypto_.attach(transport_);
    const std::optional<RecoveryEntry> entry = co_await crypto_.fetchRecovery();
    // Before the passphrase is tried: without a wrap the entry opens nothing.
    if (!entry || !entry->wrap) throw SyncError::noRecoveryEntry();
    const VaultWrap wrap = *entry->wrap;
    const QString recoveryPriv = co_await crypto_.unlockRecoveryPriv(*entry, passphrase);
    const DeviceDirectory directory = co_await readDeviceDirectory(uid);
    // The key to check the wrap with comes from the account's device directory, not from the
    // recovery entry. A wrap naming a device the directory lacks is refused here, before any
    // unwrapping.
    const auto maker = directory.find(wrap.wrappedBy);
    if (maker == directory.end()) throw SyncError::unknownWrapper(wrap.wrappedBy);
    SyncCrypto::UnwrapArgs unwrap{wrap, uid, kRecoveryTargetId, recoveryPriv, maker->second.ed25519Pub};
    const QString vaultKey = co_await crypto_.unwrapVaultKey(std::move(unwrap));

    // From here the recovery has succeeded; nothing changed before.
    const std::int64_t epoch = wrap.keyEpoch;
    addKey(vaultKey, epoch);
    // The recovered epoch can be older than the engine's. Say the wrap is of epoch 3 and keyEpoch
    // is 5: the key joins the keyring and recoveredEpoch becomes 3, but keyEpoch stays 5 when
    // epochMovesBack answers true.
    if (!epochMovesBack(epoch, "the recovered epoch")) state_.keyEpoch = epoch;
    state_.recoveredEpoch = epoch;
    armReplayForReadableSkips();
    saveState();
    setPhase(Phase::Kind::ready);

    // Enrol properly with a wrap of our own; recovery stands without it.
    try {
        const DeviceKeyMaterial keys = co_await ensureDeviceKeys();
        // The epoch is the recovered one, not state_.keyEpoch, because it is the one this vaultKey
        // belongs to; the two can differ.
        SyncCrypto::WrapArgs toSelf{vaultKey, uid, deviceId_, keys.x25519Pub, epoch, deviceId_, keys.ed25519Priv};
        const VaultWrap own = co_await crypto_.wrapVaultKey(std::move(toSelf));
        co_await crypto_.uploadWrap(own);
    } catch (...) {
        // The failure stops here: the recovered key and the phase set above stay, and the caller
        // sees a normal return.
        core::Log::sync().error(QStringLiteral("recovered, but this device could not enrol itself: ") +
                                core::describe(std::current_exception()));
    }
    co_return Phase(phase_);
}

}  // namespace syncing
