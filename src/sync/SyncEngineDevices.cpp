// The engine's approval and removal of other devices.
#include "core/Http.h"
#include "core/Log.h"
#include "sync/SessionSyncMapper.h"
#include "sync/SyncEngine.h"
#include "sync/SyncError.h"

namespace syncing {

QCoro::Task<void> SyncEngine::approveDevice(QString target, std::optional<QString> fingerprint) {
    return onEngine<void>([this, target, fingerprint] { return doApproveDevice(target, fingerprint); });
}

QCoro::Task<void> SyncEngine::revokeDevice(QString target) {
    return onEngine<void>([this, target] { return doRevokeDevice(target); });
}

QCoro::Task<bool> SyncEngine::completePendingRotation() {
    return onEngine<bool>([this] { return doCompletePendingRotation(); });
}

QCoro::Task<void> SyncEngine::doApproveDevice(QString target, std::optional<QString> fingerprint) {
    if (!readyWithKey()) throw SyncError::notReady();
    if (target == kRecoveryTargetId) throw SyncError::reservedDeviceId();
    // The key and its epoch are taken together now, whatever rotates meanwhile.
    const std::int64_t epoch = state_.keyEpoch;
    const QString vaultKey = keyring_.at(epoch);
    const QString uid = *uid_;
    const DeviceKeyMaterial keys = co_await ensureDeviceKeys();
    const DeviceDirectory directory = co_await readDeviceDirectory(uid);

    // Both keys, as the server names them now: the directory's, or those of
    // the device's waiting row (a removed device asking again is no longer in
    // the directory). The user compared their fingerprint.
    std::optional<DeviceKeys> published;
    if (const auto entry = directory.find(target); entry != directory.end()) {
        published = entry->second.keys();
    } else {
        std::vector<DeviceInfo> devices;
        try {
            devices = co_await readDeviceList();
        } catch (const std::exception&) {
            throw SyncError::unknownDevice(target);
        }
        for (const DeviceInfo& d : devices)
            if (d.deviceId == target && d.pending) published = publishedKeys(d);
    }
    if (!published) throw SyncError::unknownDevice(target);
    const DeviceKeys targetKeys = *published;
    if (fingerprint && keyFingerprint(targetKeys) != *fingerprint) {
        core::Log::sync().error(
            QStringLiteral("the keys of %1 changed after the user compared them — not approved").arg(target));
        throw SyncError::keysChanged(target);
    }
    SyncCrypto::WrapArgs args{vaultKey, uid, target, targetKeys.x25519Pub, epoch, deviceId_, keys.ed25519Priv};
    const VaultWrap wrap = co_await crypto_.wrapVaultKey(std::move(args));
    co_await crypto_.uploadWrap(wrap);

    // Trusted here, and vouched for to the others with this computer's signature.
    Endorsement approval{
        target, targetKeys.x25519Pub, targetKeys.ed25519Pub, deviceId_, SessionSyncMapper::stamp(core::Date::now()),
        {}};
    approval.sig = signStatement(approval.message(uid), keys.ed25519Priv);
    trust().trust(target, targetKeys, QStringLiteral("approved"), approval.at);
    trust().keep(approval);
    saveState();
    co_await publishStatements();
}

QCoro::Task<void> SyncEngine::doRevokeDevice(QString target) {
    if (!readyWithKey()) throw SyncError::notReady();
    if (target == kRecoveryTargetId) throw SyncError::reservedDeviceId();
    if (target == deviceId_) throw SyncError::cannotRevokeSelf();
    const DeviceKeyMaterial keys = co_await ensureDeviceKeys();
    // Devices the trusted ones let in meanwhile come in with their approvals.
    co_await readDeviceDirectory(*uid_);
    QStringList leaving = state_.pendingRotation;
    leaving.append(target);
    std::vector<SyncCrypto::RotationTarget> remaining = rotationTargets(keys, leaving);
    if (remaining.empty()) throw SyncError::wouldStrandVault();

    // One path segment whatever the identifier holds ("/", "?", "%").
    server::SyncRequest request =
        syncRequest("DELETE", QStringLiteral("/me/devices/") + core::http::encodedPathSegment(target));
    const server::SyncResponse reply = co_await send(std::move(request));
    if (reply.status < 200 || reply.status > 299)
        throw SyncError::revokeFailed(reply.status, serverMessage(reply.body));

    // The server has forgotten the device; until the key is rotated it can
    // still open what is sealed under the current one. Remembered, so that a
    // failure below is retried.
    if (!state_.pendingRotation.contains(target)) state_.pendingRotation.append(target);
    trust().remove(target, SessionSyncMapper::stamp(core::Date::now()));
    saveState();
    co_await rotateAwayFromRemoved(std::move(remaining));
}

QCoro::Task<bool> SyncEngine::doCompletePendingRotation() {
    if (state_.pendingRotation.isEmpty()) co_return true;
    if (!readyWithKey()) co_return false;
    const DeviceKeyMaterial keys = co_await ensureDeviceKeys();
    co_await readDeviceDirectory(*uid_);
    std::vector<SyncCrypto::RotationTarget> remaining = rotationTargets(keys, state_.pendingRotation);
    if (remaining.empty()) throw SyncError::wouldStrandVault();
    co_await rotateAwayFromRemoved(std::move(remaining));
    co_return true;
}

QCoro::Task<void> SyncEngine::rotateAwayFromRemoved(std::vector<SyncCrypto::RotationTarget> remaining) {
    const DeviceKeyMaterial keys = co_await ensureDeviceKeys();
    const std::optional<RecoveryEntry> recovery = co_await crypto_.fetchRecovery();
    SyncCrypto::RotateArgs args;
    args.uid = *uid_;
    args.currentEpoch = state_.keyEpoch;
    args.remainingDevices = std::move(remaining);
    args.recovery = recovery;
    args.rotatedBy = deviceId_;
    args.rotatorEd25519Priv = keys.ed25519Priv;
    SyncCrypto::RotationResult rotated = co_await crypto_.rotateVaultKey(std::move(args));

    // Every wrap says, under this computer's signature, when the old key was
    // retired and whom it left out: records sealed under it later are refused.
    RotationNote note;
    note.epoch = rotated.epoch;
    note.at = SessionSyncMapper::stamp(core::Date::now());
    note.by = deviceId_;
    for (const QString& id : state_.pendingRotation) note.removed.push_back(id);
    note.sig = signStatement(note.message(*uid_), keys.ed25519Priv);
    for (VaultWrap& wrap : rotated.wraps) wrap.rotation = note;
    co_await crypto_.rotate(rotated.epoch, rotated.wraps);

    addKey(rotated.newVaultKey, rotated.epoch);
    if (rotated.epoch > state_.keyEpoch) state_.keyEpoch = rotated.epoch;
    state_.epochStarts[rotated.epoch] = note.at;
    for (const QString& id : note.removed) trust().remove(id, note.at);
    trust().keep(note);
    const QStringList removed = std::exchange(state_.pendingRotation, {});
    saveState();
    for (const QString& id : removed) core::Log::sync().emit(QStringLiteral("vault key rotated after removing ") + id);
    co_await publishStatements();
}

}  // namespace syncing
