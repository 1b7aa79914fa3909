// Bootstrap against the loopback server: first start, refused registrations,
// a repeated request, the vault's state and this device's wrap, and what a
// hostile server's answers get.
#include "SyncCoreSupport.h"
#include "TransportFailure.h"

#include "support/LogLines.h"
#include "support/PrintQString.h"

#include <QThread>

#include <gtest/gtest.h>

using fakes::FakeResponse;
using syncing::SyncError;
using syncing::SyncState;
using synctest::PhaseKind;
using synctest::TestDevice;
using testsupport::runTask;

namespace {

// Runs bootstrap() against the fake server and checks the phase it ends in and what it leaves in
// the keyring and the saved state. A bootstrap reads or makes the device keys, registers the
// device, looks at the vault and its epoch, and takes this device's wrap if its maker is trusted.
// Tests prepare a case by writing state, planting keys or replacing single server answers before
// the call. The second fixture adds snapshots, which show that a bad answer changed nothing on the
// device.
const QString kEnrolUid = QStringLiteral("user-enrol");

// The devices start with nothing done, so each test decides who makes the vault and what is stored
// before the first bootstrap. The server is declared first because both devices are built on it.
class Enrolment : public ::testing::Test {
protected:
    // A vault made by `maker`, which is then ready at epoch 1.
    void makeVault(TestDevice& maker) {
        // ASSERT_EQ needs a function returning void and leaves only this helper: the failure is
        // recorded, but the calling test goes on.
        ASSERT_EQ(maker.bootstrap().kind, PhaseKind::pendingEnrollment);
        ASSERT_EQ(runTask(maker.engine().createVault(std::nullopt), 30000).kind, PhaseKind::ready);
    }

    fakes::FakeSyncServer server;
    TestDevice a{server, kEnrolUid};
    TestDevice b{server, kEnrolUid};
};

TEST_F(Enrolment, AFirstStartMakesKeysRegistersAndFindsNoVault) {
    EXPECT_EQ(a.bootstrap().kind, PhaseKind::pendingEnrollment);
    ASSERT_TRUE(a.storedKeys());
    const auto registered = server.http().requests("POST", QStringLiteral("/me/devices"));
    // One start makes one registration, so the body examined below is the only one sent.
    ASSERT_EQ(registered.size(), 1);
    const core::Json body = core::json::parse(registered[0].body);
    EXPECT_EQ(body["platform"], "linux");
    EXPECT_EQ(body["e2eeVersion"], 1);
    EXPECT_EQ(body["deviceId"], a.id().toStdString());
    // The key sent has to be the one stored; otherwise a wrap made for this device could not be
    // opened with the private key it keeps.
    EXPECT_EQ(body["x25519Pub"], a.storedKeys()->x25519Pub.toStdString());
    EXPECT_FALSE(a.stateBytes());  // nothing to forget, nothing written
}

TEST_F(Enrolment, ARegistrationRefusedWith403IsRevocationUnlessAnotherCodeIsNamed) {
    struct Row {
        QByteArray body;
        bool revoked;
    };
    const std::vector<Row> rows = {{R"({"code":"revoked"})", true}, {"", true}, {R"({"code":"suspended"})", false}};
    for (const Row& row : rows) {
        // A new device for each row, because a row that ends in revocation empties the keyring.
        TestDevice d(server, kEnrolUid);
        // A key and an epoch are planted so that their loss or survival can be seen. The item maps
        // the epoch to the key, so {"1":"k1"} reads back as the keyring {1, "k1"} compared below.
        d.memoryKeyring()->setItem("ai.quillmere.roduzu.sync", "vault-key", R"({"1":"k1"})");
        SyncState before;
        before.keyEpoch = 1;
        d.writeState(before);
        server.answer("POST", QStringLiteral("/me/devices"), FakeResponse::json(403, row.body));
        if (row.revoked) {
            EXPECT_EQ(d.bootstrap().kind, PhaseKind::revoked) << row.body.data();
            EXPECT_TRUE(d.storedKeyring().empty());
        } else {
            const std::optional<SyncError> e = synctest::syncErrorOf(d.engine().bootstrap(kEnrolUid));
            ASSERT_TRUE(e);
            EXPECT_EQ(e->kind(), SyncError::Kind::registrationFailed);
            EXPECT_EQ(e->status(), 403);
            // The server's body is kept word for word in detail(), while description() gives a
            // fixed sentence with the status.
            EXPECT_EQ(e->detail(), QString::fromUtf8(row.body));
            EXPECT_EQ(e->description(), QStringLiteral("Couldn't register this device for sync (403)."));
            EXPECT_EQ(d.engine().phase().kind, PhaseKind::inactive);
            // Any other refusal is an error but no reason to forget: the planted key and state
            // stay, and the phase is inactive.
            EXPECT_EQ(d.storedKeyring(), (syncing::Keyring{{1, "k1"}}));
            EXPECT_EQ(d.savedState(), before);
        }
    }
}

TEST_F(Enrolment, ARepeatedRequestStillPendingWaitsWithItsFlag) {
    SyncState asked;
    // Puts the device where requestAccessAgain() leaves it, without going through a removal first.
    asked.rerequestedAccess = true;
    a.writeState(asked);
    // By itself this answer means revocation. With the flag set, the device looks itself up in the
    // list instead, and a row that is still pending means it goes on waiting.
    server.answer("POST", QStringLiteral("/me/devices"), FakeResponse::json(403, R"({"code":"revoked"})"));
    server.answer("GET", QStringLiteral("/sync/devices"),
                  FakeResponse::json(200, QStringLiteral(R"({"devices":[{"deviceId":"%1","enrolled":false,)"
                                                         R"("pending":true,"isCaller":true}]})")
                                              .arg(a.id())
                                              .toUtf8()));
    EXPECT_EQ(a.bootstrap().kind, PhaseKind::awaitingApproval);
    EXPECT_EQ(a.savedState().rerequestedAccess, true);

    // A list that cannot be read counts as still waiting.
    server.answer("GET", QStringLiteral("/sync/devices"), FakeResponse::text(200, "not json"));
    EXPECT_EQ(a.bootstrap().kind, PhaseKind::awaitingApproval);
    EXPECT_EQ(a.savedState().rerequestedAccess, true);
}

TEST_F(Enrolment, ARepeatedRequestLetInClearsItsFlagAndOpensTheWrap) {
    makeVault(b);
    a.bootstrap();
    ASSERT_EQ(synctest::letIn(b, a, false).kind, PhaseKind::ready);
    // The removal also rotates the vault to epoch 2, so the key A held before is no longer the
    // current one.
    runTask(b.engine().revokeDevice(a.id()), 30000);
    ASSERT_EQ(a.bootstrap().kind, PhaseKind::revoked);
    runTask(a.engine().requestAccessAgain());
    ASSERT_EQ(a.savedState().rerequestedAccess, true);
    // A is approved like a new device, with its fingerprint, since the removal ended B's trust in
    // it.
    runTask(b.engine().approveDevice(a.id(), runTask(a.engine().ownFingerprint())));
    // No confirmApprover() comes in between, unlike when a device is let in for the first time.
    EXPECT_EQ(a.bootstrap().kind, PhaseKind::ready);
    EXPECT_EQ(a.savedState().rerequestedAccess, std::nullopt);
    // The wrap taken is the one made after the rotation: 1 before the removal, 2 now.
    EXPECT_EQ(a.savedState().keyEpoch, 2);
}

TEST_F(Enrolment, AHeldKeyWithItsWrapPresentIsReadyWithoutFetchingTheWrap) {
    makeVault(a);
    SyncState recovered = a.savedState();
    // Marks the key of epoch 1 as recovered. Once bootstrap() finds a wrap for this device at that
    // epoch the mark has served its purpose and is cleared.
    recovered.recoveredEpoch = 1;
    a.writeState(recovered);
    // The count is taken beforehand, so fetches made while the vault was set up do not matter;
    // only a new one would fail the test.
    const qsizetype fetched = server.http().requests("GET", QStringLiteral("/sync/vault/wraps/me")).size();
    EXPECT_EQ(a.bootstrap().kind, PhaseKind::ready);
    EXPECT_EQ(server.http().requests("GET", QStringLiteral("/sync/vault/wraps/me")).size(), fetched);
    EXPECT_EQ(a.savedState().recoveredEpoch, std::nullopt);
}

TEST_F(Enrolment, NoWrapForThisDeviceWaitsAndForgetsTheWatermarks) {
    makeVault(a);
    SyncState old;
    // The cursor and the pushed times belong to an earlier sync. Kept, they would let a device
    // that is let in later start past records it has not read.
    old.cursor = QStringLiteral("pos/1");
    old.pushed = {{QStringLiteral("s1"), QStringLiteral("2026-03-01T10:00:00.000Z")}};
    b.writeState(old);
    EXPECT_EQ(b.bootstrap().kind, PhaseKind::awaitingApproval);
    EXPECT_EQ(b.savedState().cursor, std::nullopt);
    EXPECT_TRUE(b.savedState().pushed.empty());
}

TEST_F(Enrolment, RecordsSkippedForWantOfAKeyAreReplayedOnceItIsHeld) {
    makeVault(a);
    // B has to bootstrap before the approval, since that registers the keys A wraps the vault key
    // for.
    b.bootstrap();
    runTask(a.engine().approveDevice(b.id(), runTask(b.engine().ownFingerprint())));
    ASSERT_EQ(b.bootstrap().kind, PhaseKind::awaitingApproval);
    runTask(b.engine().confirmApprover(a.id(), runTask(a.engine().ownFingerprint())));
    // The state is read after confirmApprover(), because writing back an older copy would wipe the
    // trust in A and leave B waiting.
    SyncState skipped = b.savedState();
    skipped.cursor = QStringLiteral("pos/9");
    // s1 needs the key of epoch 1, which B is about to hold, and s2 that of epoch 5, which it is
    // not. So one record is reported, s1 leaves the map and s2 stays.
    skipped.undecryptable = {{QStringLiteral("s1"), 1}, {QStringLiteral("s2"), 5}};
    b.writeState(skipped);
    testsupport::LogLines log;
    EXPECT_EQ(b.bootstrap().kind, PhaseKind::ready);
    EXPECT_EQ(b.savedState().undecryptable, (std::map<QString, std::int64_t>{{QStringLiteral("s2"), 5}}));
    // The cursor is cleared so that the records are fetched from the start again; from "pos/9" on,
    // s1 would not come back.
    EXPECT_EQ(b.savedState().cursor, std::nullopt);
    EXPECT_EQ(log.count(QStringLiteral("Sync"),
                        QStringLiteral("1 previously-unreadable record(s) are now decryptable — replaying")),
              1);
}

TEST_F(Enrolment, BootstrapsRunOneAfterAnotherAndAQueuedOneCanBeCancelled) {
    auto cancelled = std::make_shared<core::HttpCancellation>();
    // Cancelled before its bootstrap is even queued, so the third call should end without
    // registering.
    cancelled->cancel();
    // All three tasks are made before the first is waited for, so the later two have to queue
    // behind it.
    auto first = a.engine().bootstrap(kEnrolUid);
    auto second = a.engine().bootstrap(kEnrolUid);
    auto third = a.engine().bootstrap(kEnrolUid, cancelled);
    EXPECT_EQ(runTask(std::move(first), 30000).kind, PhaseKind::pendingEnrollment);
    EXPECT_EQ(runTask(std::move(second), 30000).kind, PhaseKind::pendingEnrollment);
    const std::exception_ptr failure = synctest::failureOf(std::move(third));
    ASSERT_TRUE(failure);
    EXPECT_EQ(synctest::transportErrorKind(failure), core::TransportErrorKind::cancelled);
    // Two registrations, one generation of keys: the second saw the first's.
    EXPECT_EQ(server.http().requests("POST", QStringLiteral("/me/devices")).size(), 2);
}

// Device keys in memory, noting the thread of every access.
class ThreadNotingKeyStore final : public syncing::DeviceKeyStore {
public:
    // Only a reference is kept, so the list has to outlive the store, and with it the engine that
    // owns the store.
    explicit ThreadNotingKeyStore(QStringList& threads) : threads_(threads) {}
    std::optional<syncing::DeviceKeyMaterial> read() override {
        // The thread is noted by its object name, which the test compares with the name the engine
        // gives its own thread.
        threads_.append(QThread::currentThread()->objectName());
        return keys_.read();
    }
    bool write(const syncing::DeviceKeyMaterial& keys) override {
        threads_.append(QThread::currentThread()->objectName());
        return keys_.write(keys);
    }

private:
    QStringList& threads_;
    syncing::InMemoryDeviceKeyStore keys_;
};

TEST_F(Enrolment, KeysAndStateAreTouchedOnlyOnTheEnginesThread) {
    // Declared before the engine and so destroyed after it; the key store inside the engine writes
    // to this list.
    QStringList threads;
    // The engine is put together by hand to slip in the noting key store. Transport and identifier
    // are borrowed from A, so its requests reach the same fake server.
    syncing::SyncEngine::Parts parts;
    parts.runtime = std::make_shared<syncing::SyncRuntime>();
    parts.stateStore = std::make_unique<syncing::InMemorySyncStateStore>();
    parts.keyStore = std::make_unique<ThreadNotingKeyStore>(threads);
    parts.vaultKeyStore = std::make_unique<syncing::InMemoryVaultKeyStore>();
    parts.transport = a.transport();
    parts.deviceId = a.id();
    // The parts hold unique pointers, so they are moved in and the engine becomes the owner of the
    // stores.
    syncing::SyncEngine engine(std::move(parts));
    EXPECT_EQ(runTask(engine.bootstrap(kEnrolUid), 30000).kind, PhaseKind::pendingEnrollment);
    runTask(engine.requestSyncAccess());
    // Without this check an engine that touched no keys would pass, as zero equals zero below.
    ASSERT_FALSE(threads.isEmpty());
    EXPECT_EQ(threads.count(QString::fromLatin1(syncing::SyncEngine::kThreadName)), threads.size())
        << threads.join(u',').toStdString();
}

// ---- what bad answers of the server get: an error, and nothing changed ----------------------------

class EnrolmentBadInput : public Enrolment {
protected:
    // B approved at epoch 1, with a keyring and state to watch.
    void letBIn() {
        // A has to make the vault before B starts, so that B finds one to wait for and can be let
        // in at epoch 1.
        makeVault(a);
        b.bootstrap();
        ASSERT_EQ(synctest::letIn(a, b, false).kind, PhaseKind::ready);
    }
    // A computer that trusts A already, as one A let in earlier would.
    void trustA(TestDevice& d) {
        // A needs keys of its own by now, since its storedKeys() is dereferenced below. The
        // bootstrap gives d its keys and registration before trust is added to its state.
        d.bootstrap();
        SyncState trusting = d.savedState();
        // The trust part of the state is optional and has to be created before anything can be
        // entered in it.
        trusting.trust.emplace();
        trusting.trust->trust(a.id(), {a.storedKeys()->x25519Pub, a.storedKeys()->ed25519Pub},
                              QStringLiteral("confirmed"), QStringLiteral("2026-01-01T00:00:00.000Z"));
        // Written straight into the state, so d trusts A but has not been given a vault key: its
        // keyring stays empty.
        d.writeState(trusting);
    }
    // Taken before and after a call to show that nothing was written. The state is compared as raw
    // bytes, and a state that was absent before must still be absent.
    struct Snapshot {
        syncing::Keyring keyring;
        std::optional<QByteArray> state;
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };
    Snapshot snapshot(TestDevice& d) { return {d.storedKeyring(), d.stateBytes()}; }
};

TEST_F(EnrolmentBadInput, ADeviceListThatIsNotJsonIsDirectoryUnavailable) {
    makeVault(a);
    server.answer("GET", QStringLiteral("/sync/devices"), FakeResponse::text(200, "<html>"));
    const Snapshot before = snapshot(a);
    const std::optional<SyncError> e = synctest::syncErrorOf(a.engine().listDevices());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), SyncError::Kind::directoryUnavailable);
    // The 200 is the reply's real status: the request succeeded, and only its body could not be
    // read.
    EXPECT_EQ(e->description(), QStringLiteral("Couldn't read your device list (200)."));
    EXPECT_EQ(snapshot(a), before);
}

TEST_F(EnrolmentBadInput, AWrapWhoseMakerLacksASigningKeyIsNotOpened) {
    makeVault(a);
    b.bootstrap();
    // The approval comes before the directory answer is replaced, because approving reads the
    // account's devices too.
    runTask(a.engine().approveDevice(b.id(), runTask(b.engine().ownFingerprint())));
    // An entry without ed25519Pub is left out of the decoded directory. The maker of the wrap is
    // then unknown, and there is no key to check its signature with.
    server.answer("GET", QStringLiteral("/users/") + kEnrolUid + QStringLiteral("/devices"),
                  FakeResponse::json(
                      200, QStringLiteral(R"({"devices":[{"deviceId":"%1","x25519Pub":"x"}]})").arg(a.id()).toUtf8()));
    const Snapshot before = snapshot(b);
    testsupport::LogLines log;
    EXPECT_EQ(b.bootstrap().kind, PhaseKind::awaitingApproval);
    // The reason is not confirmApprover: a fingerprint takes both keys, so there is none to show
    // the user.
    EXPECT_EQ(b.engine().wait().reason, syncing::SyncWait::Reason::untrustedKey);
    EXPECT_EQ(
        log.countContaining(QStringLiteral("Sync"), QStringLiteral("which the account's directory does not list")), 1);
    EXPECT_EQ(snapshot(b), before);
}

TEST_F(EnrolmentBadInput, WrapsThatAreNotThisDevicesCurrentOneAreNotTaken) {
    letBIn();
    const core::Json wrapOfB = *server.wrap(kEnrolUid, b.id(), 1);
    const core::Json wrapOfA = *server.wrap(kEnrolUid, a.id(), 1);
    core::Json otherSigner = wrapOfB;
    // Only the signature is altered; the rest of the wrap is as A made it for B.
    otherSigner["sig"] = synctest::flipByte(QString::fromStdString(wrapOfB["sig"].get<std::string>())).toStdString();
    core::Json olderEpoch = wrapOfB;
    olderEpoch["keyEpoch"] = 0;
    struct Row {
        const char* what;
        core::Json wrap;
        QString sentence;  // empty: no error, the device waits
    };
    const std::vector<Row> rows = {
        {"signed by another key", otherSigner, QStringLiteral("This key wrap is not signed by the device it names.")},
        {"for another device", wrapOfA, QStringLiteral("This key wrap is meant for another device.")},
        {"of an older epoch", olderEpoch, QString()},
    };
    for (const Row& row : rows) {
        // The device trusts A beforehand. Without that it would stop at the unknown maker, and the
        // fault in the wrap would not be what decides.
        TestDevice fresh(server, kEnrolUid);
        trustA(fresh);
        // Replaces just the next answer on this route, here with a 200, so one row's wrap does not
        // reach the next row.
        server.refuseNext("GET", QStringLiteral("/sync/vault/wraps/me"),
                          FakeResponse::json(200, QByteArray::fromStdString(core::json::dumpCompact(row.wrap))));
        // Taken after trustA(), which writes state itself; an earlier snapshot would differ for
        // that reason alone.
        const auto before = snapshot(fresh);
        if (row.sentence.isEmpty()) {
            testsupport::LogLines log;
            EXPECT_EQ(fresh.bootstrap().kind, PhaseKind::awaitingApproval) << row.what;
            EXPECT_EQ(log.countContaining(QStringLiteral("Sync"), QStringLiteral("a wrap of epoch 0 is not for the "
                                                                                 "vault's current epoch 1")),
                      1);
        } else {
            const std::optional<synctest::CoreRefusal> refusal =
                synctest::refusalOf(fresh.engine().bootstrap(kEnrolUid), 30000);
            ASSERT_TRUE(refusal) << row.what;
            EXPECT_EQ(refusal->message, row.sentence);
        }
        EXPECT_TRUE(fresh.storedKeyring().empty()) << row.what;
        EXPECT_EQ(snapshot(fresh), before) << row.what;
    }
}

TEST_F(EnrolmentBadInput, AVaultEpochBelowTheOneInForceIsNotTaken) {
    letBIn();
    SyncState ahead = b.savedState();
    // The server's vault is at epoch 1 while the state says 3. Epochs only go up, so the lower one
    // is not adopted: B waits, although it was ready with the key of epoch 1 a moment ago.
    ahead.keyEpoch = 3;
    b.writeState(ahead);
    const auto before = snapshot(b);
    EXPECT_EQ(b.bootstrap().kind, PhaseKind::awaitingApproval);
    // Neither the keyring nor the higher epoch in the state is given up because of the server's
    // lower number.
    EXPECT_EQ(snapshot(b), before);
}

}  // namespace
