/*
 * Builds the sync engine's own failures. Each factory pairs a kind, which code can branch on, with
 * a finished sentence for the user, and adds an HTTP-style status or a detail where the case has
 * one. The sentence goes to the base class, while kind, status and detail stay here for callers to
 * read. Since the constructor is private, new failures need a factory of their own.
 */
#include "sync/SyncError.h"

namespace syncing {

// Not explicit, which is what lets the factories return a plain braced list. A factory that leaves
// out the last two arguments gets status 0 and no detail.
SyncError::SyncError(Kind kind, QString sentence, int status, std::optional<QString> detail)
    : core::DescribedError(std::move(sentence)),
      kind_(kind),
      status_(status),
      detail_(std::move(detail)) {}

SyncError SyncError::registrationFailed(int status, QString body) {
    return {Kind::registrationFailed, QStringLiteral("Couldn't register this device for sync (%1).").arg(status),
            status, std::move(body)};
}

SyncError SyncError::directoryUnavailable(int status) {
    return {Kind::directoryUnavailable, QStringLiteral("Couldn't read your device list (%1).").arg(status), status};
}

SyncError SyncError::unknownWrapper(QString deviceId) {
    // The identifier is read for the sentence and then moved into the detail. That is sound
    // because the items of a braced list are evaluated from left to right; in ordinary call
    // parentheses the order would be open.
    return {Kind::unknownWrapper,
            QStringLiteral("A key was offered by an unrecognised device (") + deviceId +
                QStringLiteral(") and was refused."),
            0, std::move(deviceId)};
}

SyncError SyncError::unknownDevice(QString deviceId) {
    return {Kind::unknownDevice,
            QStringLiteral("That device (") + deviceId + QStringLiteral(") isn't registered on your account."), 0,
            std::move(deviceId)};
}

SyncError SyncError::weakPassphrase(std::optional<QString> reason) {
    // An empty reason from the core is still its reason.
    QString sentence = reason ? *reason : QStringLiteral("That passphrase is too easy to guess.");
    // The sentence has its own copy by now, so the reason can be moved. Without a reason the
    // detail stays empty, though the user sees the stock sentence.
    return {Kind::weakPassphrase, std::move(sentence), 0, std::move(reason)};
}

SyncError SyncError::revokeFailed(int status, std::optional<QString> serverMessage) {
    // Unlike a passphrase reason, an empty server message doesn't count as a sentence: status 409
    // with an empty message reads "Couldn't remove that device (409).", and the detail still holds
    // the empty text.
    QString sentence = serverMessage && !serverMessage->isEmpty()
                           ? *serverMessage
                           : QStringLiteral("Couldn't remove that device (%1).").arg(status);
    return {Kind::revokeFailed, std::move(sentence), status, std::move(serverMessage)};
}

SyncError SyncError::accessRequestFailed(int status, std::optional<QString> serverMessage) {
    QString sentence = serverMessage && !serverMessage->isEmpty()
                           ? *serverMessage
                           : QStringLiteral("Couldn't ask for access to your notes (%1).").arg(status);
    // Code that has to tell this from a refused removal can't do so by kind().
    return {Kind::revokeFailed, std::move(sentence), status, std::move(serverMessage)};
}

SyncError SyncError::notSignedIn() { return {Kind::notSignedIn, QStringLiteral("Sign in before setting up sync.")}; }

SyncError SyncError::notReady() { return {Kind::notReady, QStringLiteral("Sync isn't set up on this device yet.")}; }

SyncError SyncError::revoked() {
    return {Kind::revoked, QStringLiteral("This device has been removed from your account.")};
}

SyncError SyncError::reservedDeviceId() {
    return {Kind::reservedDeviceId, QStringLiteral("\"recovery\" is reserved and can't be approved as a device.")};
}

SyncError SyncError::noRecoveryEntry() {
    return {Kind::noRecoveryEntry, QStringLiteral("This account has no recovery passphrase set up.")};
}

// The two sentences below speak of "this computer" (docs/linux-platform.md).
SyncError SyncError::cannotRevokeSelf() {
    return {Kind::cannotRevokeSelf, QStringLiteral("Use Sign out to remove this computer, not Remove device.")};
}

SyncError SyncError::vaultAlreadyExists() {
    return {Kind::vaultAlreadyExists,
            QStringLiteral(
                "Sync is already set up on another device. This computer is now waiting to be approved from there.")};
}

SyncError SyncError::wouldStrandVault() {
    return {Kind::wouldStrandVault,
            QStringLiteral("That's your only device with access - removing it would make your notes unreadable.")};
}

SyncError SyncError::keysChanged(QString deviceId) {
    // The sentence doesn't name the device; its identifier travels in the detail alone.
    return {Kind::keysChanged,
            QStringLiteral("That device's keys changed after you compared them. Compare the fingerprints again."), 0,
            std::move(deviceId)};
}

SyncError SyncError::nothingToConfirm(QString deviceId) {
    return {Kind::nothingToConfirm, QStringLiteral("No key from that device is waiting to be checked."), 0,
            std::move(deviceId)};
}

}  // namespace syncing
