// The engine's approval and removal of other devices.
#include "core/Http.h"
#include "core/Log.h"
#include "sync/SyncEngine.h"
#include "sync/SyncError.h"

#include <QSet>

namespace syncing {

QCoro::Task<void> SyncEngine::approveDevice(QString target) {
    return onEngine<void>([this, target] { return doApproveDevice(target); });
}

QCoro::Task<void> SyncEngine::revokeDevice(QString target) {
    return onEngine<void>([this, target] { return doRevokeDevice(target); });
}

QCoro::Task<bool> SyncEngine::completePendingRotation() {
    return onEngine<bool>([this] { return doCompletePendingRotation(); });
}

QCoro::Task<void> SyncEngine::doApproveDevice(QString target) {
    if (!readyWithKey()) throw SyncError::notReady();
    if (target == kRecoveryTargetId) throw SyncError::reservedDeviceId();
    // The key and its epoch are taken together now, whatever rotates meanwhile.
    const std::int64_t epoch = state_.keyEpoch;
    const QString vaultKey = keyring_.at(epoch);
    const QString uid = *uid_;
    const DeviceKeyMaterial keys = co_await ensureDeviceKeys();
    const DeviceDirectory directory = co_await readDeviceDirectory(uid);

    std::optional<QString> targetKey;
    if (const auto entry = directory.find(target); entry != directory.end()) {
        targetKey = entry->second.x25519Pub;
    } else {
        std::vector<DeviceInfo> devices;
        try {
            devices = co_await readDeviceList();
        } catch (const std::exception&) {
            throw SyncError::unknownDevice(target);
        }
        for (const DeviceInfo& d : devices) {
            if (d.deviceId != target || !d.pending) continue;
            targetKey = d.x25519Pub;
            break;
        }
        if (!targetKey) throw SyncError::unknownDevice(target);
    }
    SyncCrypto::WrapArgs args{vaultKey, uid, target, *targetKey, epoch, deviceId_, keys.ed25519Priv};
    const VaultWrap wrap = co_await crypto_.wrapVaultKey(std::move(args));
    co_await crypto_.uploadWrap(wrap);
}

QCoro::Task<void> SyncEngine::doRevokeDevice(QString target) {
    if (!readyWithKey()) throw SyncError::notReady();
    if (target == kRecoveryTargetId) throw SyncError::reservedDeviceId();
    if (target == deviceId_) throw SyncError::cannotRevokeSelf();
    const QString uid = *uid_;
    const DeviceDirectory directory = co_await readDeviceDirectory(uid);
    const std::optional<SyncCrypto::VaultStatus> status = co_await crypto_.vaultStatus();
    QSet<QString> waiting;
    if (status)
        for (const QString& id : status->pendingDevices) waiting.insert(id);

    std::vector<SyncCrypto::RotationTarget> remaining;
    for (const auto& [id, entry] : directory)
        if (id != target && !waiting.contains(id)) remaining.push_back({id, entry.x25519Pub});
    if (remaining.empty()) throw SyncError::wouldStrandVault();

    // One path segment whatever the identifier holds ("/", "?", "%").
    account::SyncRequest request =
        syncRequest("DELETE", QStringLiteral("/me/devices/") + core::http::encodedPathSegment(target));
    const account::SyncResponse reply = co_await send(std::move(request));
    if (reply.status < 200 || reply.status > 299)
        throw SyncError::revokeFailed(reply.status, serverMessage(reply.body));

    // The server has forgotten the device; until the key is rotated it can
    // still open what is sealed under the current one. Remembered, so that a
    // failure below is retried.
    if (!state_.pendingRotation.contains(target)) state_.pendingRotation.append(target);
    saveState();
    co_await rotateAwayFromRemoved(std::move(remaining));
}

QCoro::Task<bool> SyncEngine::doCompletePendingRotation() {
    if (state_.pendingRotation.isEmpty()) co_return true;
    if (!readyWithKey()) co_return false;
    const DeviceDirectory directory = co_await readDeviceDirectory(*uid_);
    const std::optional<SyncCrypto::VaultStatus> status = co_await crypto_.vaultStatus();
    QSet<QString> left;
    if (status)
        for (const QString& id : status->pendingDevices) left.insert(id);
    for (const QString& id : state_.pendingRotation) left.insert(id);
    std::vector<SyncCrypto::RotationTarget> remaining;
    for (const auto& [id, entry] : directory)
        if (!left.contains(id)) remaining.push_back({id, entry.x25519Pub});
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
    const SyncCrypto::RotationResult rotated = co_await crypto_.rotateVaultKey(std::move(args));
    co_await crypto_.rotate(rotated.epoch, rotated.wraps);

    addKey(rotated.newVaultKey, rotated.epoch);
    if (rotated.epoch > state_.keyEpoch) state_.keyEpoch = rotated.epoch;
    const QStringList removed = std::exchange(state_.pendingRotation, {});
    saveState();
    for (const QString& id : removed) core::Log::sync().emit(QStringLiteral("vault key rotated after removing ") + id);
}

}  // namespace syncing
