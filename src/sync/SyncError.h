#pragma once
// The failures the sync engine decides on itself, each with one sentence for
// the user. Failures of the transport, the sync core and the stores are not
// among them: they pass through the engine unchanged.
#include "core/DescribedError.h"

#include <QString>

#include <optional>

namespace syncing {

class SyncError : public core::DescribedError {
public:
    enum class Kind {
        registrationFailed,
        directoryUnavailable,
        unknownWrapper,
        unknownDevice,
        weakPassphrase,
        revokeFailed,
        notSignedIn,
        notReady,
        revoked,
        reservedDeviceId,
        noRecoveryEntry,
        cannotRevokeSelf,
        vaultAlreadyExists,
        wouldStrandVault,
        keysChanged,
        nothingToConfirm,
    };

    // The body is kept for diagnosis; the sentence shows only the status.
    static SyncError registrationFailed(int status, QString body);
    static SyncError directoryUnavailable(int status);
    static SyncError unknownWrapper(QString deviceId);
    static SyncError unknownDevice(QString deviceId);
    static SyncError weakPassphrase(std::optional<QString> reason);
    static SyncError revokeFailed(int status, std::optional<QString> serverMessage);
    // A refused access request: the same kind as a refused removal, with a
    // sentence that speaks of asking, not of removing.
    static SyncError accessRequestFailed(int status, std::optional<QString> serverMessage);
    static SyncError notSignedIn();
    static SyncError notReady();
    static SyncError revoked();
    static SyncError reservedDeviceId();
    static SyncError noRecoveryEntry();
    static SyncError cannotRevokeSelf();
    static SyncError vaultAlreadyExists();
    static SyncError wouldStrandVault();
    // The keys the user compared are no longer the ones the server names.
    static SyncError keysChanged(QString deviceId);
    // No key from that device is waiting for the user's comparison.
    static SyncError nothingToConfirm(QString deviceId);

    Kind kind() const { return kind_; }
    // registrationFailed, directoryUnavailable, revokeFailed; 0 otherwise.
    int status() const { return status_; }
    // The body, device identifier, reason or server message the case carries.
    const std::optional<QString>& detail() const { return detail_; }

private:
    SyncError(Kind kind, QString sentence, int status = 0, std::optional<QString> detail = std::nullopt);
    Kind kind_;
    int status_;
    std::optional<QString> detail_;
};

}  // namespace syncing
