// What a hostile server gets from computers of one account: its own device in
// the directory, a wrap and an epoch of its own making, a vault it says is
// gone, replayed records, and records a removed device sealed under its
// retired key. Real engines over the loopback server, which the tests spoil
// by hand; each computer trusts only keys its user confirmed or a trusted
// device approved.
#include "SyncCoreSupport.h"

#include "core/JsonFields.h"
#include "sessions/SessionStore.h"
#include "support/LogLines.h"
#include "support/PrintQString.h"
#include "sync/SessionSyncMapper.h"

#include <gtest/gtest.h>

using sessions::Session;
using syncing::SyncCrypto;
using syncing::SyncEngine;
using syncing::SyncState;
using syncing::SyncWait;
using synctest::PhaseKind;
using synctest::TestDevice;
using testsupport::runTask;

namespace {

const QString kTrustUid = QStringLiteral("user-trust");
const core::Date kTrustDay = *core::Date::parseIso8601(QStringLiteral("2026-03-04T09:00:00Z"));

// The server's own device: keys it made, registered in the account's directory.
struct ServerDevice {
    fakes::FakeSyncServer& server;
    QString id = QStringLiteral("server-device");
    SyncCrypto crypto{std::make_shared<syncing::SyncRuntime>()};
    syncing::DeviceKeyMaterial keys = runTask(crypto.generateDeviceKeys());
    QString vaultKey = runTask(crypto.generateVaultKey());

    explicit ServerDevice(fakes::FakeSyncServer& s) : server(s) {
        fakes::FakeSyncServer::Device d;
        d.x25519Pub = keys.x25519Pub;
        d.ed25519Pub = keys.ed25519Pub;
        d.platform = QStringLiteral("linux");
        server.putDevice(kTrustUid, id, d);
    }
    // A wrap of the server's vault key to `target`, signed by the server's device.
    core::Json wrapFor(TestDevice& target, std::int64_t epoch) {
        SyncCrypto::WrapArgs args{vaultKey, kTrustUid, target.id(),     target.storedKeys()->x25519Pub,
                                  epoch,    id,        keys.ed25519Priv};
        const syncing::VaultWrap wrap = runTask(crypto.wrapVaultKey(std::move(args)));
        return core::json::parse(core::json::toText(wrap));
    }
};

std::int64_t push(TestDevice& d) { return runTask(d.engine().push(), 30000); }
SyncEngine::PullResult pull(TestDevice& d) { return runTask(d.engine().pull(), 30000); }
int recordUploads(fakes::FakeSyncServer& server, const TestDevice& from) {
    int n = 0;
    for (const fakes::RecordedRequest& r : server.http().requests("POST", QStringLiteral("/sync/records")))
        if (QString::fromUtf8(r.header("x-device-id")) == from.id()) ++n;
    return n;
}

Session note(const QString& id, const QString& notes, double minutesAfter, const QString& device) {
    Session s;
    s.id = id;
    s.title = QStringLiteral("Standup");
    s.createdAt = kTrustDay;
    s.editedAt = kTrustDay.addingSeconds(minutesAfter * 60);
    s.editDeviceId = device;
    s.tracks = {Session::Track::you, Session::Track::them};
    s.notes = notes;
    return s;
}

class Trust : public ::testing::Test {
protected:
    Trust() {
        a.bootstrap();
        runTask(a.engine().createVault(std::nullopt), 30000);
    }
    fakes::FakeSyncServer server;
    TestDevice a{server, kTrustUid};
    TestDevice b{server, kTrustUid};
};

// 1. A computer waiting to be let in never takes a key the server made, and
// shows the sender's fingerprint, which is not the one the user's device shows.
TEST_F(Trust, AWaitingComputerNeverTakesTheServersKey) {
    b.bootstrap();
    runTask(b.engine().requestSyncAccess());
    ServerDevice intruder(server);
    // It even claims, under its own signature, that A approved it.
    fakes::FakeSyncServer::Device planted = *server.device(kTrustUid, intruder.id);
    syncing::Endorsement forged{intruder.id,
                                intruder.keys.x25519Pub,
                                intruder.keys.ed25519Pub,
                                a.id(),
                                QStringLiteral("2026-03-04T09:00:00.000Z"),
                                {}};
    forged.sig = syncing::signStatement(forged.message(kTrustUid), intruder.keys.ed25519Priv);
    planted.endorsements = core::Json::array({core::json::parse(core::json::toText(forged))});
    server.putDevice(kTrustUid, intruder.id, planted);
    server.putWrap(kTrustUid, intruder.wrapFor(b, 1));

    testsupport::LogLines log;
    EXPECT_EQ(b.bootstrap().kind, PhaseKind::awaitingApproval);
    const SyncWait wait = b.engine().wait();
    EXPECT_EQ(wait.reason, SyncWait::Reason::confirmApprover);
    EXPECT_EQ(wait.deviceId, intruder.id);
    EXPECT_NE(wait.fingerprint, runTask(a.engine().ownFingerprint()));  // what the user sees on A
    EXPECT_TRUE(b.storedKeyring().empty());
    EXPECT_GE(log.countContaining(QStringLiteral("Sync"), QStringLiteral("a device this computer does not trust yet")),
              1);

    // The user compares and refuses: it stays waiting, and says why.
    runTask(b.engine().refuseApprover(intruder.id));
    EXPECT_EQ(b.engine().wait().reason, SyncWait::Reason::untrustedKey);
    EXPECT_FALSE(b.engine().wait().sentence.isEmpty());
    EXPECT_EQ(b.bootstrap().kind, PhaseKind::awaitingApproval);
    EXPECT_EQ(b.engine().wait().reason, SyncWait::Reason::untrustedKey);
    ASSERT_TRUE(b.store().save(note(QStringLiteral("secret"), QStringLiteral("for B's eyes"), 1, b.id())));
    EXPECT_EQ(push(b), 0);
    EXPECT_EQ(server.recordCount(kTrustUid), 0u);
    EXPECT_TRUE(b.storedKeyring().empty());
}

// 2. An enrolled computer keeps its key at launch whatever epoch and wrap the
// server makes up, and a vault the server says is gone waits for the user.
TEST_F(Trust, AnEnrolledComputerKeepsItsKeyAgainstAForgedEpochAndAFakeReset) {
    ASSERT_EQ(synctest::letIn(a, b).kind, PhaseKind::ready);
    const syncing::Keyring keyring = b.storedKeyring();
    ServerDevice intruder(server);
    server.setCurrentEpoch(kTrustUid, 2);
    server.putWrap(kTrustUid, intruder.wrapFor(b, 2));

    b.makeEngine();  // the next launch
    EXPECT_EQ(b.bootstrap().kind, PhaseKind::awaitingApproval);
    EXPECT_EQ(b.engine().wait().reason, SyncWait::Reason::confirmApprover);
    EXPECT_EQ(b.storedKeyring(), keyring);
    EXPECT_EQ(b.savedState().keyEpoch, 1);
    ASSERT_TRUE(b.store().save(note(QStringLiteral("n1"), QStringLiteral("private"), 1, b.id())));
    EXPECT_EQ(push(b), 0);

    // The server says the vault is gone: the epoch in force stays until the user says otherwise.
    const core::Json oldWrap = *server.wrap(kTrustUid, b.id(), 1);
    server.dropVault(kTrustUid);
    testsupport::LogLines log;
    EXPECT_EQ(b.bootstrap().kind, PhaseKind::awaitingApproval);
    EXPECT_EQ(b.engine().wait().reason, SyncWait::Reason::resetElsewhere);
    EXPECT_EQ(b.engine().wait().sentence, QStringLiteral("Sync was reset on another device"));
    EXPECT_EQ(b.savedState().keyEpoch, 1);
    EXPECT_EQ(b.storedKeyring(), keyring);
    EXPECT_EQ(
        log.countContaining(QStringLiteral("Sync"), QStringLiteral("the server says the vault of epoch 1 is gone")), 1);

    // "Set up again" lets the old vault go; the server bringing it back gets nothing.
    runTask(b.engine().setUpAgain());
    EXPECT_EQ(b.engine().phase().kind, PhaseKind::pendingEnrollment);
    EXPECT_TRUE(b.storedKeyring().empty());
    EXPECT_EQ(b.savedState().keyEpoch, 0);
    EXPECT_TRUE(b.savedState().trust->find(a.id()));  // the devices it trusts stay
    server.setCurrentEpoch(kTrustUid, 1);
    server.putWrap(kTrustUid, oldWrap);
    EXPECT_EQ(b.bootstrap().kind, PhaseKind::awaitingApproval);
    EXPECT_EQ(b.engine().wait().reason, SyncWait::Reason::olderKey);
    EXPECT_TRUE(b.storedKeyring().empty());
}

// 3. Deletions keep their tombstones: a replayed older record never brings a
// note back, on the device that deleted it or on the others, and never makes
// anyone upload again.
TEST_F(Trust, ReplayedRecordsNeitherReviveDeletedNotesNorCauseUploads) {
    ASSERT_EQ(synctest::letIn(a, b).kind, PhaseKind::ready);
    TestDevice c(server, kTrustUid);
    ASSERT_EQ(synctest::letIn(a, c).kind, PhaseKind::ready);
    ASSERT_TRUE(a.store().save(note(QStringLiteral("gone"), QStringLiteral("first"), 1, a.id())));
    ASSERT_TRUE(a.store().save(note(QStringLiteral("kept"), QStringLiteral("first"), 1, a.id())));
    EXPECT_EQ(push(a), 2);
    EXPECT_EQ(pull(b).applied, 2);
    EXPECT_EQ(pull(c).applied, 2);

    // A deletes one note; B edits the other.
    ASSERT_TRUE(a.store().deleteSession(QStringLiteral("gone")));
    runTask(a.engine().markDeleted(QStringLiteral("gone"), kTrustDay.addingSeconds(10 * 60)));
    EXPECT_EQ(push(a), 1);
    ASSERT_TRUE(b.store().save(note(QStringLiteral("kept"), QStringLiteral("edited on B"), 20, b.id())));
    EXPECT_EQ(push(b), 1);
    EXPECT_EQ(pull(b).deleted, 1);
    EXPECT_EQ(pull(c).deleted, 1);
    EXPECT_EQ(b.savedState().tombstones.at(QStringLiteral("gone")).device, a.id());
    pull(a);
    pull(c);

    const int uploadsA = recordUploads(server, a), uploadsB = recordUploads(server, b);
    for (int replay = 0; replay < 3; ++replay) {
        server.replay(kTrustUid, QStringLiteral("gone"));
        server.replay(kTrustUid, QStringLiteral("kept"));
        for (TestDevice* d : {&a, &b, &c}) {
            const SyncEngine::PullResult r = pull(*d);
            EXPECT_EQ(r.applied, 0);
            EXPECT_EQ(r.keptLocal, 2);
            EXPECT_FALSE(d->store().load(QStringLiteral("gone")));
            EXPECT_EQ(d->store().load(QStringLiteral("kept"))->notes, QStringLiteral("edited on B"));
            push(*d);
        }
    }
    EXPECT_EQ(recordUploads(server, a), uploadsA);
    EXPECT_EQ(recordUploads(server, b), uploadsB);

    // A newer edit still brings a deleted note back, and its tombstone goes.
    ASSERT_TRUE(c.store().save(note(QStringLiteral("gone"), QStringLiteral("made again"), 30, c.id())));
    EXPECT_EQ(push(c), 1);
    EXPECT_EQ(pull(a).applied, 1);
    EXPECT_EQ(a.store().load(QStringLiteral("gone"))->notes, QStringLiteral("made again"));
    EXPECT_FALSE(a.savedState().tombstones.contains(QStringLiteral("gone")));
}

// 4. A removed device keeps its old key, but what it seals under it after the
// rotation is refused; older records under that key still read.
TEST_F(Trust, RecordsSealedUnderARetiredKeyAfterTheRotationAreRefused) {
    ASSERT_EQ(synctest::letIn(a, b).kind, PhaseKind::ready);
    TestDevice removed(server, kTrustUid);
    ASSERT_EQ(synctest::letIn(a, removed).kind, PhaseKind::ready);
    const QString oldKey = removed.storedKeyring().at(1);
    runTask(a.engine().revokeDevice(removed.id()), 30000);
    EXPECT_EQ(b.bootstrap().kind, PhaseKind::ready);
    ASSERT_EQ(b.savedState().keyEpoch, 2);
    ASSERT_TRUE(b.savedState().epochStarts.contains(2));
    const QString rotatedAt = b.savedState().epochStarts.at(2);

    SyncCrypto crypto(std::make_shared<syncing::SyncRuntime>());
    const auto sealed = [&](const QString& id, const QString& editedAt) {
        SyncCrypto::EncryptArgs args{
            oldKey, kTrustUid, id,           QStringLiteral(R"({"title":"From the removed device"})"),
            1,      editedAt,  removed.id(), false};
        return core::json::parse(core::json::toText(runTask(crypto.encryptRecord(std::move(args)))));
    };
    const core::Date rotation = *syncing::SessionSyncMapper::date(rotatedAt);
    server.storeRaw(kTrustUid,
                    sealed(QStringLiteral("late"), syncing::SessionSyncMapper::stamp(rotation.addingSeconds(60))));
    server.storeRaw(kTrustUid,
                    sealed(QStringLiteral("early"), syncing::SessionSyncMapper::stamp(rotation.addingSeconds(-3600))));
    testsupport::LogLines log;
    const SyncEngine::PullResult r = pull(b);
    EXPECT_EQ(r.appliedIds, QStringList{QStringLiteral("early")});
    EXPECT_EQ(r.skipped, 1);
    EXPECT_FALSE(b.store().load(QStringLiteral("late")));
    EXPECT_FALSE(b.savedState().undecryptable.contains(QStringLiteral("late")));
    EXPECT_EQ(log.countContaining(QStringLiteral("Sync"), QStringLiteral("record late was sealed under epoch 1 after "
                                                                         "that key was retired")),
              1);
}

// Trust travels: a device approved by a trusted one is trusted through its
// signed approval, so its rotation is taken; a device the server lists on its
// own never is.
TEST_F(Trust, ADeviceApprovedByATrustedOneIsTrustedForItsRotation) {
    TestDevice c(server, kTrustUid);
    TestDevice d(server, kTrustUid);
    for (TestDevice* joining : {&b, &c, &d}) ASSERT_EQ(synctest::letIn(a, *joining).kind, PhaseKind::ready);
    // C confirmed A only; A's approval of B reaches it through the directory.
    EXPECT_FALSE(c.savedState().trust->find(b.id()));
    runTask(b.engine().revokeDevice(d.id()), 30000);
    EXPECT_EQ(c.bootstrap().kind, PhaseKind::ready);
    EXPECT_EQ(c.savedState().keyEpoch, 2);
    EXPECT_EQ(c.savedState().trust->find(b.id())->how, QStringLiteral("endorsed"));
    EXPECT_EQ(a.bootstrap().kind, PhaseKind::ready);
    EXPECT_EQ(a.savedState().keyEpoch, 2);
    EXPECT_EQ(d.bootstrap().kind, PhaseKind::revoked);
}

// A computer enrolled before trust was recorded trusts itself and the device
// whose wrap carries the key it already holds, and keeps working.
TEST_F(Trust, AComputerEnrolledBeforeTrustWasRecordedKeepsWorking) {
    ASSERT_EQ(synctest::letIn(a, b).kind, PhaseKind::ready);
    TestDevice c(server, kTrustUid);
    ASSERT_EQ(synctest::letIn(a, c).kind, PhaseKind::ready);
    SyncState old = b.savedState();
    old.trust.reset();
    old.epochStarts.clear();
    b.writeState(old);
    ASSERT_FALSE(b.stateBytes()->contains("\"trust\""));

    EXPECT_EQ(b.bootstrap().kind, PhaseKind::ready);
    ASSERT_TRUE(b.savedState().trust);
    EXPECT_EQ(b.savedState().trust->find(a.id())->how, QStringLiteral("enrolled"));
    runTask(a.engine().revokeDevice(c.id()), 30000);
    EXPECT_EQ(b.bootstrap().kind, PhaseKind::ready);
    EXPECT_EQ(b.savedState().keyEpoch, 2);
}

}  // namespace
