// The sentence of every sync error.
#include "support/PrintQString.h"
#include "sync/SyncError.h"

#include <gtest/gtest.h>

using syncing::SyncError;

namespace {

// Pairs an error with the exact text its description() must give, character for character, so a
// reworded sentence has to be changed here too.
struct SentenceRow {
    SyncError error;
    QString sentence;
};

// Walks a table from error to sentence. The first row gives registrationFailed a response body and
// expects a sentence without it: the status may reach the user, the body may not. Negative codes
// such as -1, -3 and -404 appear with their sign.
TEST(SyncErrors, EachCaseReadsAsItsSentence) {
    // An optional message replaces the stock sentence, but an empty one is treated in two ways.
    // weakPassphrase passes QString() through, so the description is empty, and only nullopt
    // yields "That passphrase is too easy to guess.". revokeFailed treats QString() like nullopt,
    // so 403 with an empty message still reads "Couldn't remove that device (403).".
    const std::vector<SentenceRow> rows = {
        {SyncError::registrationFailed(500, QStringLiteral("{\"secret\":\"body\"}")),
         QStringLiteral("Couldn't register this device for sync (500).")},
        {SyncError::registrationFailed(-1, {}), QStringLiteral("Couldn't register this device for sync (-1).")},
        {SyncError::directoryUnavailable(200), QStringLiteral("Couldn't read your device list (200).")},
        {SyncError::directoryUnavailable(-3), QStringLiteral("Couldn't read your device list (-3).")},
        {SyncError::unknownWrapper(QStringLiteral("W1")),
         QStringLiteral("A key was offered by an unrecognised device (W1) and was refused.")},
        {SyncError::unknownDevice(QStringLiteral("A1")),
         QStringLiteral("That device (A1) isn't registered on your account.")},
        {SyncError::weakPassphrase(std::nullopt), QStringLiteral("That passphrase is too easy to guess.")},
        {SyncError::weakPassphrase(QStringLiteral("Use at least 12 characters.")),
         QStringLiteral("Use at least 12 characters.")},
        {SyncError::weakPassphrase(QString()), QString()},
        {SyncError::revokeFailed(403, std::nullopt), QStringLiteral("Couldn't remove that device (403).")},
        {SyncError::revokeFailed(403, QString()), QStringLiteral("Couldn't remove that device (403).")},
        {SyncError::revokeFailed(-404, std::nullopt), QStringLiteral("Couldn't remove that device (-404).")},
        {SyncError::revokeFailed(403, QStringLiteral("Not allowed")), QStringLiteral("Not allowed")},
        {SyncError::accessRequestFailed(500, std::nullopt),
         QStringLiteral("Couldn't ask for access to your notes (500).")},
        {SyncError::accessRequestFailed(403, QStringLiteral("Not allowed")), QStringLiteral("Not allowed")},
        {SyncError::notSignedIn(), QStringLiteral("Sign in before setting up sync.")},
        {SyncError::notReady(), QStringLiteral("Sync isn't set up on this device yet.")},
        {SyncError::revoked(), QStringLiteral("This device has been removed from your account.")},
        {SyncError::reservedDeviceId(), QStringLiteral("\"recovery\" is reserved and can't be approved as a device.")},
        {SyncError::noRecoveryEntry(), QStringLiteral("This account has no recovery passphrase set up.")},
        {SyncError::cannotRevokeSelf(), QStringLiteral("Use Sign out to remove this computer, not Remove device.")},
        {SyncError::vaultAlreadyExists(),
         QStringLiteral(
             "Sync is already set up on another device. This computer is now waiting to be approved from there.")},
        {SyncError::wouldStrandVault(),
         QStringLiteral("That's your only device with access - removing it would make your notes unreadable.")},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all the wrong sentences.
    for (const SentenceRow& row : rows) EXPECT_EQ(row.error.description(), row.sentence);
}

TEST(SyncErrors, CarriesItsStatusAndDetail) {
    // The body that description() leaves out must still be readable through detail(), unchanged,
    // for code that wants to inspect it.
    const SyncError failed = SyncError::registrationFailed(403, QStringLiteral("{\"code\":\"other\"}"));
    EXPECT_EQ(failed.kind(), SyncError::Kind::registrationFailed);
    EXPECT_EQ(failed.status(), 403);
    EXPECT_EQ(failed.detail(), QStringLiteral("{\"code\":\"other\"}"));
    // accessRequestFailed has no kind of its own: it reports revokeFailed and differs only in its
    // sentence. Code that branches on kind() therefore can't tell the two apart.
    EXPECT_EQ(SyncError::accessRequestFailed(500, std::nullopt).kind(), SyncError::Kind::revokeFailed);
    // describe() has only an exception_ptr to work from and must still find the error's own
    // sentence.
    EXPECT_EQ(core::describe(std::make_exception_ptr(SyncError::notReady())),
              QStringLiteral("Sync isn't set up on this device yet."));
}

}  // namespace
