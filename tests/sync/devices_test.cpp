// Approving and removing devices: reserved and own identifiers, who keeps
// access, the device list as a source of keys, refused removals, identifiers
// in the path, and a rotation that fails after the removal.
#include "SyncCoreSupport.h"

#include "support/LogLines.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

using fakes::FakeResponse;
using syncing::SyncError;
using synctest::PhaseKind;
using synctest::TestDevice;
using testsupport::runTask;

namespace {

// Drives approval, removal and access requests through the engines of several devices that share
// one fake server and one account. Approving puts a wrap of the vault key for the target on the
// server, and the target takes it in a later bootstrap() once it trusts the approver. Removing
// deletes the device and then rotates the vault key to the next epoch, with wraps only for devices
// the remover trusts. The tests look at both ends: the requests and wraps the server holds, and
// the keyring and state each device has saved.
const QString kDevicesUid = QStringLiteral("user-devices");

// Every test starts with A holding a new vault and B registered and asking for access, but not yet
// approved. A test that needs B inside has to approve it first.
class Devices : public ::testing::Test {
protected:
    // The order matters: A registers and makes the vault before B asks to be let in to it.
    Devices() {
        a.bootstrap();
        runTask(a.engine().createVault(std::nullopt), 30000);
        b.bootstrap();
        runTask(b.engine().requestSyncAccess());
    }
    // A QCoro task can only be moved, so it is taken by value and passed on. It fits the calls
    // that return no value; others go to synctest::syncErrorOf directly.
    std::optional<SyncError> failureOf(QCoro::Task<void> task) { return synctest::syncErrorOf(std::move(task)); }
    qsizetype requestCount() { return server.http().requests().size(); }

    // Declared before the devices that are built on it, so it is made first and destroyed last.
    fakes::FakeSyncServer server;
    TestDevice a{server, kDevicesUid};
    TestDevice b{server, kDevicesUid};
};

TEST_F(Devices, ReservedOwnAndUnreadyTargetsSendNothing) {
    TestDevice waiting(server, kDevicesUid);
    waiting.bootstrap();
    struct Row {
        const char* what;
        // A function and not a task, because a QCoro task starts running as soon as it is made.
        // Tasks stored in the table would have started before the request count was taken.
        std::function<QCoro::Task<void>()> run;
        QString sentence;
    };
    const std::vector<Row> rows = {
        {"approve recovery", [&] { return a.engine().approveDevice(QStringLiteral("recovery")); },
         QStringLiteral("\"recovery\" is reserved and can't be approved as a device.")},
        {"remove recovery", [&] { return a.engine().revokeDevice(QStringLiteral("recovery")); },
         QStringLiteral("\"recovery\" is reserved and can't be approved as a device.")},
        {"remove itself", [&] { return a.engine().revokeDevice(a.id()); },
         QStringLiteral("Use Sign out to remove this computer, not Remove device.")},
        {"approve while waiting", [&] { return waiting.engine().approveDevice(b.id()); },
         QStringLiteral("Sync isn't set up on this device yet.")},
        {"remove while waiting", [&] { return waiting.engine().revokeDevice(b.id()); },
         QStringLiteral("Sync isn't set up on this device yet.")},
    };
    for (const Row& row : rows) {
        // Counted anew for each row. An equal count afterwards shows that the target was turned
        // down before even the device list was asked for.
        const qsizetype before = requestCount();
        const std::optional<SyncError> e = failureOf(row.run());
        ASSERT_TRUE(e) << row.what;
        EXPECT_EQ(e->description(), row.sentence) << row.what;
        EXPECT_EQ(requestCount(), before) << row.what;
    }
}

TEST_F(Devices, AWaitingDeviceIsLetInOnceBothFingerprintsAreCompared) {
    // Each device works out its own fingerprint, as the user would read it on that computer's
    // screen.
    const QString bPrint = runTask(b.engine().ownFingerprint());
    const QString aPrint = runTask(a.engine().ownFingerprint());
    // The list shows B's fingerprint as B shows it for itself, over both its keys.
    const std::vector<syncing::DeviceInfo> listed = runTask(a.engine().listDevices());
    ASSERT_EQ(listed.size(), 2u);
    // The caller is sorted first, so index 0 is A and index 1 is B.
    EXPECT_EQ(listed[1].fingerprint, bPrint);
    EXPECT_FALSE(listed[1].trusted);

    // Keys swapped by the server after the user compared: refused, nothing sent.
    auto swapped = *server.device(kDevicesUid, b.id());
    // Kept so that the approval further down meets B's real keys again.
    const auto original = swapped;
    // Only the signing key is exchanged. The fingerprint covers both keys, so bPrint no longer
    // fits the entry and the approval stops with keysChanged.
    swapped.ed25519Pub = a.storedKeys()->ed25519Pub;
    server.putDevice(kDevicesUid, b.id(), swapped);
    const std::optional<SyncError> changed = failureOf(a.engine().approveDevice(b.id(), bPrint));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->kind(), SyncError::Kind::keysChanged);
    EXPECT_FALSE(server.wrap(kDevicesUid, b.id(), 1));
    server.putDevice(kDevicesUid, b.id(), original);

    runTask(a.engine().approveDevice(b.id(), bPrint));
    EXPECT_TRUE(server.wrap(kDevicesUid, b.id(), 1));
    // Approving also records B as trusted in A's own state, which later decides who gets a wrap
    // when the key is rotated.
    EXPECT_TRUE(a.savedState().trust->find(b.id()));
    // B shows A's fingerprint and waits for the user before it takes the key.
    EXPECT_EQ(b.bootstrap().kind, PhaseKind::awaitingApproval);
    const syncing::SyncWait wait = b.engine().wait();
    EXPECT_EQ(wait.reason, syncing::SyncWait::Reason::confirmApprover);
    EXPECT_EQ(wait.deviceId, a.id());
    EXPECT_EQ(wait.fingerprint, aPrint);
    EXPECT_TRUE(b.storedKeyring().empty());
    // The confirmation names the device together with the fingerprint that was shown for it. Only
    // after it does B become ready, with A trusted as "confirmed".
    runTask(b.engine().confirmApprover(a.id(), aPrint));
    EXPECT_EQ(b.bootstrap().kind, PhaseKind::ready);
    EXPECT_EQ(b.savedState().trust->find(a.id())->how, QStringLiteral("confirmed"));
}

TEST_F(Devices, ADeviceNeitherPublishedNorWaitingIsUnknown) {
    // Registered, but it never asked: not pending in the list.
    TestDevice quiet(server, kDevicesUid);
    quiet.bootstrap();
    auto d = *server.device(kDevicesUid, quiet.id());
    d.removed = true;  // out of the directory, still listed
    server.putDevice(kDevicesUid, quiet.id(), d);
    // The device is missing from the directory and its list row is not pending, so there is
    // nothing to approve and no wrap is made.
    const std::optional<SyncError> e = failureOf(a.engine().approveDevice(quiet.id()));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->description(),
              QStringLiteral("That device (") + quiet.id() + QStringLiteral(") isn't registered on your account."));
    EXPECT_FALSE(server.wrap(kDevicesUid, quiet.id(), 1));

    // An unreadable list reads the same way.
    server.answer("GET", QStringLiteral("/sync/devices"), FakeResponse::json(500, "{}"));
    const std::optional<SyncError> unreadable = failureOf(a.engine().approveDevice(QStringLiteral("nobody")));
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->kind(), SyncError::Kind::unknownDevice);
}

TEST_F(Devices, RemovalRotatesOnlyToTrustedDevices) {
    EXPECT_EQ(synctest::letIn(a, b, false).kind, PhaseKind::ready);
    TestDevice c(server, kDevicesUid);
    EXPECT_EQ(synctest::letIn(a, c).kind, PhaseKind::ready);
    // A waiting device, and one the server lists of its own: neither is trusted.
    TestDevice waiting(server, kDevicesUid);
    waiting.bootstrap();
    runTask(waiting.engine().requestSyncAccess());
    // Registered, but it neither asks for access nor is approved by anyone.
    TestDevice planted(server, kDevicesUid);
    planted.bootstrap();

    runTask(a.engine().revokeDevice(b.id()), 30000);
    // The key of epoch 1 stays in the keyring beside the new one of epoch 2.
    EXPECT_EQ(a.storedKeyring().size(), 2u);
    EXPECT_EQ(a.engine().state().keyEpoch, 2);
    EXPECT_TRUE(server.wrap(kDevicesUid, a.id(), 2));
    EXPECT_TRUE(server.wrap(kDevicesUid, c.id(), 2));
    // Being listed by the server is not enough for a wrap: B was removed, and A never approved the
    // other two.
    for (const TestDevice* left : {&b, &waiting, &planted}) EXPECT_FALSE(server.wrap(kDevicesUid, left->id(), 2));
    EXPECT_FALSE(a.savedState().trust->find(b.id()));
    // C takes the new key from A, which it trusts, with the rotation's time and removal.
    EXPECT_EQ(c.bootstrap().kind, PhaseKind::ready);
    EXPECT_EQ(c.savedState().keyEpoch, 2);
    EXPECT_EQ(c.savedState().epochStarts, a.savedState().epochStarts);
    // C learns of the removal along with the new key, although it took no part in removing B.
    EXPECT_TRUE(c.savedState().trust->removed.contains(b.id()));
}

TEST_F(Devices, ARefusedRemovalShowsTheServersTextAndChangesNothing) {
    // B is let in first, so that there is trust in A's state that a wrongly handled refusal could
    // lose.
    runTask(a.engine().approveDevice(b.id(), runTask(b.engine().ownFingerprint())));
    server.answer("DELETE", QStringLiteral("/me/devices/*"),
                  FakeResponse::json(404, R"({"error":"That device is already gone."})"));
    const syncing::Keyring keyring = a.storedKeyring();
    // The raw bytes are kept, so any change to the saved state shows, not only one in the fields a
    // test would think of.
    const std::optional<QByteArray> state = a.stateBytes();
    std::optional<SyncError> e = failureOf(a.engine().revokeDevice(b.id()));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status(), 404);
    EXPECT_EQ(e->description(), QStringLiteral("That device is already gone."));
    EXPECT_EQ(a.storedKeyring(), keyring);
    EXPECT_EQ(a.stateBytes(), state);

    // With an empty body there is no server text to show, so the engine's own sentence is used
    // with the status in it: "(404)".
    server.answer("DELETE", QStringLiteral("/me/devices/*"), FakeResponse::empty(404));
    e = failureOf(a.engine().revokeDevice(b.id()));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->description(), QStringLiteral("Couldn't remove that device (404)."));
}

TEST_F(Devices, ARefusedAccessRequestSpeaksOfAskingNotRemoving) {
    TestDevice asking(server, kDevicesUid);
    asking.bootstrap();
    server.answer("POST", QStringLiteral("/sync/devices/request-access"), FakeResponse::empty(500));
    std::optional<SyncError> e = failureOf(asking.engine().requestSyncAccess());
    ASSERT_TRUE(e);
    // Failed requests for access share this kind with failed removals, so only the sentence tells
    // the user which of the two went wrong.
    EXPECT_EQ(e->kind(), SyncError::Kind::revokeFailed);
    EXPECT_EQ(e->description(), QStringLiteral("Couldn't ask for access to your notes (500)."));

    // Asking again uses another route than asking first. Here the server gives a text, and it is
    // shown in place of the engine's sentence.
    server.answer("POST", QStringLiteral("/sync/devices/rerequest"),
                  FakeResponse::json(403, R"({"error":"Ask the account owner."})"));
    e = failureOf(asking.engine().requestAccessAgain());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->description(), QStringLiteral("Ask the account owner."));
}

TEST_F(Devices, AnIdentifierWithASlashStaysOneSegment) {
    // The slash, the question mark and the percent sign would each change how a path is read if
    // they were sent as they are.
    const QString odd = QStringLiteral("dev/x?y=1%");
    fakes::FakeSyncServer::Device d;
    d.x25519Pub = b.storedKeys()->x25519Pub;
    d.ed25519Pub = b.storedKeys()->ed25519Pub;
    server.putDevice(kDevicesUid, odd, d);
    runTask(a.engine().revokeDevice(odd), 30000);
    // Both iterators below come from this one copy; iterators taken from two separate calls need
    // not belong to the same container.
    const auto sent = server.http().requests();
    const auto deleted = std::find_if(sent.begin(), sent.end(), [](const auto& r) { return r.method == "DELETE"; });
    ASSERT_NE(deleted, sent.end());
    // The raw target is compared because decoding would hide the difference: "/" becomes %2F, "?"
    // %3F, "=" %3D and "%" %25.
    EXPECT_EQ(deleted->rawTarget, "/me/devices/dev%2Fx%3Fy%3D1%25");
    // The server decodes the segment back to the same identifier, so the intended device is the
    // one removed.
    EXPECT_TRUE(server.device(kDevicesUid, odd)->removed);
}

TEST_F(Devices, TheDirectorysUserIsOneSegmentToo) {
    const std::optional<SyncError> e = synctest::syncErrorOf(a.engine().fetchDeviceDirectory(QStringLiteral("u/1?x")));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), SyncError::Kind::directoryUnavailable);
    EXPECT_EQ(e->status(), 403);  // another account's directory, not a different route
    // Unescaped, the slash would add a segment and the question mark would start a query, and the
    // request would reach another route.
    EXPECT_EQ(server.http().requests().last().rawTarget, "/users/u%2F1%3Fx/devices");
}

TEST_F(Devices, ARotationThatFailsAfterTheRemovalIsRetried) {
    // B holds a wrap of epoch 1, so its removal calls for a new key.
    runTask(a.engine().approveDevice(b.id(), runTask(b.engine().ownFingerprint())));
    // Only the next rotation is refused; the one made by the later bootstrap goes through without
    // resetting the server.
    server.refuseNext("POST", QStringLiteral("/sync/vault/rotate"), FakeResponse::json(503, R"({"error":"Busy."})"));
    const std::exception_ptr failure = synctest::failureOf(a.engine().revokeDevice(b.id()), 30000);
    EXPECT_TRUE(failure);
    // The removal itself went through, so the state notes whose removal still needs a new key,
    // while the server and A both stay at epoch 1.
    EXPECT_EQ(a.savedState().pendingRotation, QStringList{b.id()});
    EXPECT_EQ(server.currentEpoch(kDevicesUid), 1);
    EXPECT_EQ(a.engine().state().keyEpoch, 1);

    // The server works again: the next bootstrap rotates, and only to A.
    testsupport::LogLines log;
    // A new engine has nothing in memory, so the rotation it makes up for has to come from the
    // saved pendingRotation.
    a.makeEngine();
    EXPECT_EQ(a.bootstrap().kind, PhaseKind::ready);
    EXPECT_EQ(server.currentEpoch(kDevicesUid), 2);
    EXPECT_TRUE(server.wrap(kDevicesUid, a.id(), 2));
    EXPECT_FALSE(server.wrap(kDevicesUid, b.id(), 2));
    EXPECT_TRUE(a.savedState().pendingRotation.isEmpty());
    EXPECT_EQ(a.savedState().keyEpoch, 2);
    EXPECT_EQ(log.count(QStringLiteral("Sync"), QStringLiteral("vault key rotated after removing ") + b.id()), 1);
}

}  // namespace
