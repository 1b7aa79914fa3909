// The sync coordinator on real engines against the loopback server: when it
// runs a pass, what it publishes, how a removed device comes back, and that
// it never lets a device in by itself. Timers run on a virtual clock.
#include "SyncCoreSupport.h"

#include "core/DescribedError.h"
#include "platform/SleepWakeSignals.h"
#include "support/PrintQString.h"
#include "sync/SyncCoordinator.h"

#include <gtest/gtest.h>

using syncing::SyncCoordinator;
using syncing::SyncEngine;
using syncing::SyncError;
using synctest::PhaseKind;
using synctest::TestDevice;
using testsupport::runTask;
using CoordKind = syncing::SyncStatus::Kind;

namespace {

// Drives one or two devices of the same account, each through its own coordinator, on a shared
// server, virtual clock and wake signal. Requests and engine threads run in real time, so a test
// moves the virtual clock to fire a timer and then waits in real time for the effect. enrolA has
// to run before enrolB, because B can only ask to join a vault that exists. Results are read from
// the published status, from the counters in Driven and from the requests the server recorded.
const QString kCoordUid = QStringLiteral("user-coordinator");
const core::Date kCoordDay = *core::Date::parseIso8601(QStringLiteral("2026-05-06T10:00:00Z"));

sessions::Session coordNote(const QString& id, const QString& title, const QString& device) {
    sessions::Session s;
    s.id = id;
    s.title = title;
    s.createdAt = kCoordDay;
    s.editedAt = kCoordDay.addingSeconds(60);
    s.editDeviceId = device;
    s.notes = title + QStringLiteral(" notes");
    return s;
}

// One computer driven by its coordinator; the engine is the test device's.
struct Driven {
    Driven(fakes::FakeSyncServer& server, core::VirtualClock& clock, platform::SleepWakeSignals& wake)
        : device(server, kCoordUid),
          coordinator(
              [this](const QString&) {
                  ++enginesMade;
                  // The device owns its engine, so this handle gets a deleter that does nothing; a
                  // normal one would free what the device still owns. The uid is ignored: each
                  // call hands out the same engine.
                  return std::shared_ptr<SyncEngine>(&device.engine(), [](SyncEngine*) {});
              },
              clock, &wake) {
        coordinator.onRemoteChanges = [this](const SyncEngine::PullResult& r) { remote.push_back(r); };
        coordinator.onEnrollmentChecked = [this] { ++checks; };
        // A pass (or a check) starts by publishing `syncing`.
        QObject::connect(&coordinator, &SyncCoordinator::changed, [this] {
            const bool now = coordinator.status().kind == syncing::SyncStatus::Kind::syncing;
            // Only the step into syncing counts: if changed fires with syncing, syncing, upToDate,
            // syncing, passes goes up by 2, not 3.
            if (now && !wasSyncing) ++passes;
            wasSyncing = now;
        });
    }

    // Declared before the coordinator so that it is destroyed after it: the coordinator's handle
    // does not keep the engine alive.
    TestDevice device;
    SyncCoordinator coordinator;
    int enginesMade = 0;
    int checks = 0;
    int passes = 0;
    bool wasSyncing = false;
    std::vector<SyncEngine::PullResult> remote;
};

// The server, clock and wake signals are declared before the two devices built on them, and so
// outlive them. Both devices run on the one clock: an advance meant for B also fires the timers A
// has due.
class SyncCoordinatorTest : public ::testing::Test {
protected:
    fakes::FakeSyncServer server;
    core::VirtualClock clock{kCoordDay};
    platform::ManualSleepWakeSignals wake;
    Driven a{server, clock, wake};
    Driven b{server, clock, wake};

    CoordKind kindOf(const Driven& d) const { return d.coordinator.status().kind; }
    // Waits up to 30 s of real time while the virtual clock stands still, and gives false if the
    // kind is not reached. A kind that already holds satisfies it, so it does not prove that a new
    // pass ran.
    bool settlesAt(const Driven& d, CoordKind kind) {
        return testsupport::waitUntil([&] { return kindOf(d) == kind; }, 30000);
    }
    // Requests one device made for one path.
    int sent(const Driven& d, const QByteArray& method, const QString& path) {
        // The count runs from the start of the test and not from the last check, so callers
        // compare it with one taken earlier.
        int n = 0;
        for (const fakes::RecordedRequest& r : server.http().requests(method, path))
            if (QString::fromUtf8(r.header("x-device-id")) == d.device.id()) ++n;
        return n;
    }
    int pulls(const Driven& d) { return sent(d, "GET", QStringLiteral("/sync/records")); }
    // The pass that made the `count`th pull has finished.
    bool passDone(const Driven& d, int count) {
        // Both conditions are needed: the request is recorded before its answer is processed, and
        // upToDate may be left from the previous pass. The count must match exactly, so an extra
        // pull makes the wait fail instead of passing unnoticed.
        return testsupport::waitUntil([&] { return pulls(d) == count && kindOf(d) == CoordKind::upToDate; }, 30000);
    }
    // Lets what a timer started finish, without moving the clock.
    void drain(int ms = 300) {
        QElapsedTimer t;
        t.start();
        // The condition is elapsed real time alone; the extra 1000 ms keeps the wait's own limit
        // from ending it first. Tests call this before checking that nothing happened, so that a
        // wrong pass has time to show.
        testsupport::waitUntil([&] { return t.elapsed() >= ms; }, ms + 1000);
    }
    // A creates the vault through its coordinator and settles into the 120 s loop.
    void enrolA() {
        a.coordinator.start(kCoordUid);
        ASSERT_TRUE(settlesAt(a, CoordKind::pendingEnrollment));
        runTask(a.coordinator.createVault(std::nullopt), 30000);
        ASSERT_TRUE(settlesAt(a, CoordKind::upToDate));
        // The loop was armed while waiting for a vault: its check runs first.
        const int before = pulls(a);
        // The pulls were counted before this advance, so the one waited for next is caused by the
        // 5000 ms timer. After it the loop sleeps its full 120 s, which later advances in the
        // tests build on.
        clock.advance(5000);
        ASSERT_TRUE(testsupport::waitUntil([&] { return pulls(a) > before; }, 30000));
        ASSERT_TRUE(settlesAt(a, CoordKind::upToDate));
        drain();
    }
    // B asks through its engine and A's engine lets it in; B's coordinator
    // shows A's fingerprint and waits until the user says it matches.
    void enrolB() {
        // Needs enrolA first: with a vault on the server this start ends at awaitingApproval,
        // without one it would end at pendingEnrollment.
        b.coordinator.start(kCoordUid);
        ASSERT_TRUE(settlesAt(b, CoordKind::awaitingApproval));
        runTask(b.device.engine().requestSyncAccess(), 30000);
        approveB();
        // A's approval alone is not enough. This pass finds it, but B stays at awaitingApproval,
        // now with the reason confirmApprover, until A's fingerprint is confirmed.
        runTask(b.coordinator.syncNow(b.coordinator.generation()), 30000);
        ASSERT_EQ(kindOf(b), CoordKind::awaitingApproval);
        const syncing::SyncWait wait = b.coordinator.wait();
        ASSERT_EQ(wait.reason, syncing::SyncWait::Reason::confirmApprover);
        ASSERT_EQ(wait.fingerprint, runTask(a.device.engine().ownFingerprint()));
        runTask(b.coordinator.confirmApprover(wait.deviceId, wait.fingerprint), 30000);
        ASSERT_EQ(kindOf(b), CoordKind::upToDate);
        EXPECT_EQ(b.coordinator.wait(), syncing::SyncWait{});
    }
    void approveB() {
        runTask(a.device.engine().approveDevice(b.device.id(), runTask(b.device.engine().ownFingerprint())), 30000);
    }
};

TEST_F(SyncCoordinatorTest, OneEnginePerUserAndStopTurnsItOff) {
    a.coordinator.start(kCoordUid);
    EXPECT_EQ(kindOf(a), CoordKind::syncing);
    ASSERT_TRUE(settlesAt(a, CoordKind::pendingEnrollment));
    EXPECT_EQ(a.checks, 1);
    const std::uint64_t generation = a.coordinator.generation();

    a.coordinator.start(kCoordUid);
    EXPECT_EQ(a.enginesMade, 1);
    EXPECT_EQ(a.coordinator.generation(), generation);

    a.coordinator.start(QStringLiteral("someone-else"));
    // Counts calls of the factory; both handles point to this device's single engine.
    EXPECT_EQ(a.enginesMade, 2);
    EXPECT_GT(a.coordinator.generation(), generation);
    EXPECT_EQ(a.coordinator.uid(), QStringLiteral("someone-else"));

    a.coordinator.stop();
    EXPECT_EQ(kindOf(a), CoordKind::off);
    EXPECT_FALSE(a.coordinator.engine());
    drain();
    EXPECT_EQ(kindOf(a), CoordKind::off);  // the dropped bootstrap publishes nothing
}

// A check waiting on the server when the coordinator goes (the program
// quitting) never resumes and keeps the engine; the engine's thread and its
// runtime's end all the same, so nothing of it runs on while the program's
// statics go, and its script engine does not outlive the program's end.
TEST_F(SyncCoordinatorTest, GoingAwayEndsTheEnginesThreadThoughACheckStillWaits) {
    server.answer("POST", QStringLiteral("/me/devices"), fakes::FakeResponse::hang());
    TestDevice device(server, kCoordUid);
    auto coordinator = std::make_unique<SyncCoordinator>(
        [&device](const QString&) { return std::shared_ptr<SyncEngine>(&device.engine(), [](SyncEngine*) {}); }, clock,
        &wake);
    coordinator->start(kCoordUid);
    // The request must have reached the server before the coordinator goes; only then is the check
    // really suspended on an answer that will not come.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !server.http().requests("POST", QStringLiteral("/me/devices")).empty(); }, 30000));
    coordinator.reset();
    // The engine object is still there, but its thread has ended, so a new call must come back as
    // a failure and not wait for ever.
    const std::exception_ptr ended = synctest::failureOf(device.engine().ownFingerprint());
    ASSERT_TRUE(ended);
    EXPECT_TRUE(core::describe(ended).contains(QStringLiteral("has ended"))) << core::describe(ended).toStdString();
    EXPECT_TRUE(device.runtime().thread()->isFinished());
    EXPECT_TRUE(synctest::failureOf(device.runtime().call(QStringLiteral("generateVaultKey"), {}), 2000));
}

TEST_F(SyncCoordinatorTest, ABurstOfChangesGivesOnePassTwoSecondsAfterTheLast) {
    enrolA();
    const int before = a.passes;
    a.device.store().save(coordNote(QStringLiteral("n1"), QStringLiteral("First"), a.device.id()));
    for (int i = 0; i < 3; ++i) {
        a.coordinator.localChange();
        // The changes fall at 0, 1000 and 2000 ms. If only the first one set the timer, a pass
        // would begin at 2000 ms; since each change restarts it, the pass is due at 4000 ms.
        clock.advance(1000);
        drain(100);
    }
    clock.advance(999);  // 1999 ms after the third change
    drain();
    EXPECT_EQ(a.passes, before);
    clock.advance(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return a.passes == before + 1; }, 30000));
    ASSERT_TRUE(settlesAt(a, CoordKind::upToDate));
    EXPECT_EQ(a.coordinator.status(), syncing::SyncStatus::upToDate(clock.now()));
    EXPECT_EQ(server.recordCount(kCoordUid), 1u);
    drain();
    EXPECT_EQ(a.passes, before + 1);
}

TEST_F(SyncCoordinatorTest, RemoteChangesAreReportedOnlyWhenAPullAppliedSome) {
    enrolA();
    enrolB();
    runTask(a.coordinator.syncNow(a.coordinator.generation()), 30000);
    EXPECT_TRUE(a.remote.empty());
    EXPECT_EQ(a.coordinator.status(), syncing::SyncStatus::upToDate(clock.now()));

    b.device.store().save(coordNote(QStringLiteral("from-b"), QStringLiteral("From B"), b.device.id()));
    runTask(b.coordinator.syncNow(b.coordinator.generation()), 30000);
    runTask(a.coordinator.syncNow(a.coordinator.generation()), 30000);
    ASSERT_EQ(a.remote.size(), 1u);
    EXPECT_EQ(a.remote[0].appliedIds, QStringList{QStringLiteral("from-b")});
    EXPECT_EQ(a.coordinator.unreadableRecords(), 0);
}

TEST_F(SyncCoordinatorTest, AnUnreadableRecordIsCountedAndChangesNothing) {
    enrolA();
    enrolB();
    b.device.store().save(coordNote(QStringLiteral("spoiled"), QStringLiteral("Spoiled"), b.device.id()));
    runTask(b.coordinator.syncNow(b.coordinator.generation()), 30000);
    // Done after B's push and before A's pull, so the upload itself is good and A is the one that
    // meets the damage.
    server.tamper(QStringLiteral("spoiled"), fakes::FakeSyncServer::Tamper::flipCtByte);
    runTask(a.coordinator.syncNow(a.coordinator.generation()), 30000);
    EXPECT_EQ(kindOf(a), CoordKind::upToDate);
    EXPECT_EQ(a.coordinator.unreadableRecords(), 1);
    EXPECT_TRUE(a.remote.empty());
}

TEST_F(SyncCoordinatorTest, APushFailureRetriesAndSkipsThePull) {
    enrolA();
    a.device.store().save(coordNote(QStringLiteral("n1"), QStringLiteral("First"), a.device.id()));
    fakes::FakeResponse refusal;
    refusal.status = 500;
    refusal.body = R"({"error":"down"})";
    server.refuseNext("POST", QStringLiteral("/sync/records"), refusal);
    const int before = pulls(a);
    runTask(a.coordinator.syncNow(a.coordinator.generation()), 30000);
    EXPECT_EQ(kindOf(a), CoordKind::retrying);
    EXPECT_FALSE(a.coordinator.status().text.isEmpty());
    // The pass pushes first and stops at the refusal, so the pull count has not moved.
    EXPECT_EQ(pulls(a), before);

    runTask(a.coordinator.syncNow(a.coordinator.generation()), 30000);
    EXPECT_EQ(kindOf(a), CoordKind::upToDate);
}

TEST_F(SyncCoordinatorTest, RevokedHoldsUntilTheRecheckFindsTheDeviceLetIn) {
    enrolA();
    enrolB();
    runTask(a.device.engine().revokeDevice(b.device.id()), 30000);
    clock.advance(120000);
    ASSERT_TRUE(settlesAt(b, CoordKind::revoked));
    EXPECT_FALSE(b.coordinator.enrolled());

    // Nothing a pass publishes moves it.
    b.coordinator.localChange();
    clock.advance(2000);
    drain();
    runTask(b.coordinator.syncNow(b.coordinator.generation()), 30000);
    EXPECT_EQ(kindOf(b), CoordKind::revoked);

    // Let in again from A; B finds out at its next 30 s re-check.
    runTask(b.device.engine().requestAccessAgain(), 30000);
    // The request above went through the engine and not the coordinator. Asked through the
    // coordinator, B would poll every 5 s, and the 30 s re-check would not be what finds the
    // approval.
    approveB();
    const int checks = b.checks;
    clock.advance(30000);
    // No second confirmApprover is needed here; B goes from revoked to upToDate.
    ASSERT_TRUE(settlesAt(b, CoordKind::upToDate));
    EXPECT_TRUE(b.coordinator.enrolled());
    EXPECT_GT(b.checks, checks);
}

TEST_F(SyncCoordinatorTest, WatchingWakesTheSleepingLoopAndEachReleaseCountsOnce) {
    enrolA();
    const int before = pulls(a);
    std::function<void()> first = a.coordinator.watchClosely();
    std::function<void()> second = a.coordinator.watchClosely();
    // The loop was asleep for 120 s. Watching cuts that to 5 s, so a pull after 5000 ms shows that
    // the running sleep was replaced.
    clock.advance(5000);
    ASSERT_TRUE(passDone(a, before + 1));

    first();
    first();  // the second call does nothing: `second` still watches
    clock.advance(5000);
    ASSERT_TRUE(passDone(a, before + 2));

    second();
    clock.advance(5000);  // this sleep was chosen while still watched
    ASSERT_TRUE(passDone(a, before + 3));
    clock.advance(60000);
    drain();
    // Nothing is due 60 s into the new sleep; the next 60000 ms complete the 120 s and give
    // exactly one pull.
    EXPECT_EQ(pulls(a), before + 3);
    clock.advance(60000);  // back on the 120 s loop
    ASSERT_TRUE(testsupport::waitUntil([&] { return pulls(a) == before + 4; }, 30000));
}

TEST_F(SyncCoordinatorTest, AWakePastTheDeadlineChecksAtOnce) {
    enrolA();
    const int before = pulls(a);
    // Moves the date without running the timers, so only the wake signal below can start the
    // check. 3600 s is well past the 120 s deadline.
    clock.setNow(clock.now().addingSeconds(3600));  // an hour asleep: the continuous clock stood still
    wake.simulateWake();
    ASSERT_TRUE(testsupport::waitUntil([&] { return pulls(a) == before + 1; }, 30000));
}

TEST_F(SyncCoordinatorTest, NoDeviceIsLetInWithoutTheUser) {
    enrolA();
    b.device.bootstrap();
    runTask(b.device.engine().requestSyncAccess(), 30000);
    for (int i = 0; i < 5; ++i) runTask(a.coordinator.syncNow(a.coordinator.generation()), 30000);
    EXPECT_EQ(kindOf(a), CoordKind::upToDate);
    // No vault key is wrapped for B at epoch 1, so it was not let in on the server's side either.
    EXPECT_FALSE(server.wrap(kCoordUid, b.device.id(), 1));
    const std::vector<syncing::DeviceInfo> devices = runTask(a.device.engine().listDevices(), 30000);
    const auto row = std::find_if(devices.begin(), devices.end(),
                                  [&](const syncing::DeviceInfo& d) { return d.deviceId == b.device.id(); });
    ASSERT_NE(row, devices.end());
    EXPECT_TRUE(row->pending);
    EXPECT_EQ(b.device.bootstrap().kind, PhaseKind::awaitingApproval);
}

TEST_F(SyncCoordinatorTest, ASecondVaultIsRefusedAsVaultAlreadyExists) {
    enrolA();
    b.coordinator.start(kCoordUid);
    ASSERT_TRUE(settlesAt(b, CoordKind::awaitingApproval));
    const std::optional<SyncError> e = synctest::syncErrorOf(b.coordinator.createVault(std::nullopt));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), SyncError::Kind::vaultAlreadyExists);
    EXPECT_EQ(kindOf(b), CoordKind::awaitingApproval);
    EXPECT_FALSE(b.coordinator.enrolled());
}

TEST_F(SyncCoordinatorTest, AskingAgainPollsEveryFiveSeconds) {
    enrolA();
    enrolB();
    runTask(a.device.engine().revokeDevice(b.device.id()), 30000);
    clock.advance(120000);
    ASSERT_TRUE(settlesAt(b, CoordKind::revoked));

    runTask(b.coordinator.requestAccessAgain(), 30000);
    EXPECT_EQ(kindOf(b), CoordKind::awaitingApproval);
    EXPECT_TRUE(b.coordinator.askedForAccess());
    // Each poll registers the device once more, so polls are counted by these POSTs. The count is
    // taken after the request has finished: 4999 ms must then add none, and 5000 ms exactly one.
    const int registrations = sent(b, "POST", QStringLiteral("/me/devices"));
    clock.advance(4999);
    drain();
    EXPECT_EQ(sent(b, "POST", QStringLiteral("/me/devices")), registrations);
    clock.advance(1);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return sent(b, "POST", QStringLiteral("/me/devices")) == registrations + 1; }, 30000));
    drain();
    EXPECT_EQ(kindOf(b), CoordKind::awaitingApproval);

    approveB();
    clock.advance(5000);
    ASSERT_TRUE(settlesAt(b, CoordKind::upToDate));
    EXPECT_TRUE(b.coordinator.enrolled());
}

TEST_F(SyncCoordinatorTest, ResetVaultStartsOver) {
    enrolA();
    const int checks = a.checks;
    runTask(a.coordinator.resetVault(), 30000);
    // Read without a wait: the task ends only when the new check has run, which the one added
    // check below confirms.
    EXPECT_EQ(kindOf(a), CoordKind::pendingEnrollment);
    EXPECT_FALSE(a.coordinator.enrolled());
    EXPECT_FALSE(server.hasVault(kCoordUid));
    EXPECT_EQ(a.checks, checks + 1);
}

TEST_F(SyncCoordinatorTest, ActionsWithoutAnEngineAreRefused) {
    // This coordinator was not started, so it has no engine. Creating a vault then fails as
    // notSignedIn, the other actions as notReady.
    const std::optional<SyncError> create = synctest::syncErrorOf(a.coordinator.createVault(std::nullopt));
    ASSERT_TRUE(create);
    EXPECT_EQ(create->kind(), SyncError::Kind::notSignedIn);
    // The plus sign turns each captureless lambda into a plain function pointer, giving the list
    // one element type; the lambdas themselves would each have their own.
    for (auto* run : {+[](SyncCoordinator& c) { return c.requestSyncAccess(); },
                      +[](SyncCoordinator& c) { return c.requestAccessAgain(); },
                      +[](SyncCoordinator& c) { return c.resetVault(); },
                      +[](SyncCoordinator& c) { return c.recoverWithPassphrase(QStringLiteral("x")); }}) {
        const std::optional<SyncError> e = synctest::syncErrorOf(run(a.coordinator));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), SyncError::Kind::notReady);
    }
}

}  // namespace
