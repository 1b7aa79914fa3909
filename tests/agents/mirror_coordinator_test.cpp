// When the mirror works and what it shows: debounce, one pass at a time,
// back-off, the account's life, on a virtual clock against a loopback server.
#include "agents/AgentMirrorCoordinator.h"
#include "fakes/FakeAgentServer.h"
#include "server/SyncTransport.h"
#include "sessions/InMemorySessionStore.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using agents::AgentMirrorCoordinator;
using agents::AgentMirrorStatus;
using agents::AgentMirrorUploader;
using fakes::FakeAgentServer;
using fakes::FakeResponse;
using sessions::Session;
using testsupport::waitUntil;

namespace {

// Counts the listings, one per pass.
class CountingMirrorStore final : public sessions::SessionStore {
public:
    // The count goes up before the work is handed on, so it marks the start of a listing, not its
    // end. A pass that stops at the grant check does not get this far and is not counted. The
    // method is const, which is why the counter is mutable.
    std::vector<Session> loadHeadersThrowing() const override {
        ++listings;
        return inner.loadHeadersThrowing();
    }
    std::optional<Session> load(const QString& id) const override { return inner.load(id); }
    bool save(const Session& s) override { return inner.save(s); }
    bool deleteSession(const QString& id) override { return inner.deleteSession(id); }
    std::vector<Session> loadAllThrowing() const override { return inner.loadAllThrowing(); }
    bool isDurable() const override { return true; }

    mutable std::atomic<int> listings{0};
    sessions::InMemorySessionStore inner;
};

// Two kinds of time meet here. The quiet time and the retry delays run on the virtual clock and
// move only when a test advances it, while the loopback server and the waits take real time. The
// coordinator is the last member, so it is destroyed first, while the clock, server and stores it
// was given still exist.
class MirrorCoordinatorTest : public ::testing::Test {
protected:
    // The grant g-1 is both listed by the server and allowed on this computer, so by default
    // uploads are permitted; tests that need a refusal take one of the two away. The coordinator
    // gets a quiet time of 2000 ms and a first retry delay of 5000 ms.
    MirrorCoordinatorTest() {
        server.addGrant(QStringLiteral("g-1"));
        approvals->save({QStringLiteral("g-1")});
        coordinator = std::make_unique<AgentMirrorCoordinator>(
            [this] {
                // Counted inside the factory, so a test can tell when, and how often, the
                // coordinator asks for an uploader.
                ++uploadersMade;
                account::TokenServerConfig config;
                config.baseURL = server.baseUrl();
                auto transport = std::make_shared<server::TokenServerSyncTransport>(
                    config, [] { return std::optional<QString>(QStringLiteral("tok")); }, QStringLiteral("DEVICE"));
                return std::make_shared<AgentMirrorUploader>(store, stateStore, transport, QStringLiteral("DEVICE"),
                                                             approvals);
            },
            2000, 5000, clock);
    }

    // Both times are offsets in seconds: save("a", 100, 10) is created at base + 100 and edited at
    // base + 110. Saving the same id again with another edit offset gives the note a new edit
    // stamp, which makes it due for upload again.
    void save(const QString& id, double created, double edited = 0) {
        Session s;
        s.id = id;
        s.title = id;
        s.createdAt = core::Date::fromUnix(1772636800.0 + created);
        s.editedAt = core::Date::fromUnix(1772636800.0 + created + edited);
        store->save(s);
    }

    int passes() const { return store->listings.load(); }
    // The listing is counted while its pass is still running, so the count alone would let a test
    // read the status too early. The second wait holds until the coordinator is idle.
    bool passesReach(int n) {
        return waitUntil([&] { return passes() >= n; }) && waitUntil([&] { return !coordinator->isRunning(); });
    }
    // The first pass comes from start() itself, without moving the clock. Tests that call this
    // therefore begin with passes() at 1, and count on from there.
    void startAndSettle() {
        coordinator->start();
        ASSERT_TRUE(passesReach(1));
    }

    core::VirtualClock clock;
    FakeAgentServer server;
    std::shared_ptr<CountingMirrorStore> store = std::make_shared<CountingMirrorStore>();
    std::shared_ptr<agents::InMemoryAgentMirrorStateStore> stateStore =
        std::make_shared<agents::InMemoryAgentMirrorStateStore>();
    // The agents the user allowed on this computer.
    std::shared_ptr<agents::InMemoryAgentApprovalStore> approvals =
        std::make_shared<agents::InMemoryAgentApprovalStore>();
    int uploadersMade = 0;
    std::unique_ptr<AgentMirrorCoordinator> coordinator;
};

TEST_F(MirrorCoordinatorTest, ABurstOfChangesGivesOnePassAfterTheQuietTime) {
    startAndSettle();
    EXPECT_TRUE(coordinator->enabled());
    // Each request arrives 500 ms after the last, well inside the 2000 ms quiet time, and so puts
    // the pass off again. The tenth is made at 4500 ms and the loop ends at 5000 ms, which leaves
    // the pass due at 6500 ms.
    for (int i = 0; i < 10; ++i) {
        coordinator->scheduleRun(false);
        clock.advance(500);
    }
    // This brings the clock to 6499 ms, one short of the due time; the single step further down
    // reaches 6500 ms.
    clock.advance(1499);
    // The condition cannot become true, so this is a plain real-time wait. It gives a pass that
    // should not have started the chance to show up in the count; without it the check could
    // succeed merely by being early.
    testsupport::waitUntil([] { return false; }, 50);
    EXPECT_EQ(passes(), 1);
    clock.advance(1);
    ASSERT_TRUE(passesReach(2));
    testsupport::waitUntil([] { return false; }, 50);
    EXPECT_EQ(passes(), 2);
}

TEST_F(MirrorCoordinatorTest, NothingHappensBeforeStartOrAfterStop) {
    // Calls made before start() are dropped rather than kept for later: the long advance below
    // covers both the quiet time and the first retry delay, and still no uploader is built.
    coordinator->scheduleRun(true);
    coordinator->recordDeleted(QStringLiteral("x"));
    EXPECT_EQ(coordinator->startRefresh(), nullptr);
    clock.advance(10000);
    EXPECT_EQ(uploadersMade, 0);

    startAndSettle();
    coordinator->stop();
    EXPECT_FALSE(coordinator->enabled());
    // The start made requests of its own, so they are cleared to let the check below see just what
    // happens after stop().
    server.http().clearRequests();
    coordinator->scheduleRun(true);
    coordinator->recordDeleted(QStringLiteral("x"));
    clock.advance(10000);
    testsupport::waitUntil([] { return false; }, 50);
    EXPECT_TRUE(server.http().requests().isEmpty());
    EXPECT_EQ(passes(), 1);
}

TEST_F(MirrorCoordinatorTest, RequestsDuringAPassGiveExactlyOneMore) {
    startAndSettle();
    save("a", 100);
    // The delayed answer keeps the second pass open in real time while the virtual clock is moved
    // on three times below.
    server.answerPut(FakeResponse::json(200, "{}").withDelay(300));
    coordinator->scheduleRun(false);
    clock.advance(2000);
    ASSERT_TRUE(waitUntil([&] { return coordinator->isRunning(); }));
    // Each round lets the quiet time run out, so three requests fall due during the running pass.
    // They merge into one follow-up: the start's pass, the slow one and a single extra make 3.
    for (int i = 0; i < 3; ++i) {
        coordinator->scheduleRun(false);
        clock.advance(2000);
    }
    ASSERT_TRUE(passesReach(3));
    testsupport::waitUntil([] { return false; }, 100);
    EXPECT_EQ(passes(), 3);
    EXPECT_EQ(coordinator->status(), AgentMirrorStatus::upToDate(1));
}

TEST_F(MirrorCoordinatorTest, FailuresBackOffUpToFiveMinutesAndASuccessResetsIt) {
    startAndSettle();
    save("a", 100);
    // The 500 stays in force for each PUT until the routes are restored, so the note remains due
    // and each retry fails again.
    server.answerPut(FakeResponse::empty(500));
    coordinator->scheduleRun(false);
    clock.advance(2000);
    ASSERT_TRUE(passesReach(2));
    EXPECT_EQ(coordinator->status(), AgentMirrorStatus::retrying("HTTP 500"));
    int seen = 2;
    // The wait doubles from 5000 ms with each failure. After 160000 the next would be 320000,
    // which is cut to 300000 and stays there. Every step is checked one millisecond early, then
    // exactly on time.
    for (const int delay : {5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000}) {
        SCOPED_TRACE(delay);
        clock.advance(delay - 1);
        testsupport::waitUntil([] { return false; }, 30);
        EXPECT_EQ(passes(), seen);
        clock.advance(1);
        ASSERT_TRUE(passesReach(++seen));
    }
    // The next attempt succeeds; the one failure after it waits 5 s again.
    server.restoreMirrorRoutes();
    // Pass 2 failed first and eight retries followed, so this is pass 11, still waiting the full
    // 300000 ms because nothing has succeeded yet.
    clock.advance(300000);
    ASSERT_TRUE(passesReach(++seen));
    EXPECT_EQ(coordinator->status(), AgentMirrorStatus::upToDate(1));
    // The note went up in the last pass, so without a new edit there would be no PUT and nothing
    // to fail.
    save("a", 100, 10);
    server.answerPut(FakeResponse::empty(500));
    coordinator->scheduleRun(false);
    clock.advance(2000);
    ASSERT_TRUE(passesReach(++seen));
    // Had the success not reset the back-off, 5000 ms would be far too short for another pass.
    clock.advance(5000);
    ASSERT_TRUE(passesReach(++seen));
}

// Both refusals show as blocked, so the status kind does not tell whether a retry is planned. The
// pass count after the first retry delay does.
TEST_F(MirrorCoordinatorTest, ARefusalRetriesOnlyWhileTheDeviceIsNotRegistered) {
    const struct {
        QByteArray code;
        QString text;
        bool retries;
    } cases[] = {
        {"device_not_registered",
         "This computer isn't registered on your account yet. It should register itself shortly.", true},
        {"mirror_disabled", "Your account wouldn't accept an upload from this computer (mirror_disabled).", false},
    };
    startAndSettle();
    int seen = 1;
    double edit = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        // The edit offset grows by a second per case, so the note carries a fresh stamp and each
        // case has something to send.
        save("a", 100, ++edit);
        server.answerPut(FakeAgentServer::forbiddenWithCode(c.code));
        coordinator->scheduleRun(false);
        clock.advance(2000);
        ASSERT_TRUE(passesReach(++seen));
        EXPECT_EQ(coordinator->status(), AgentMirrorStatus::blocked(c.text));
        EXPECT_EQ(coordinator->status().text(), c.text);
        clock.advance(5000);
        testsupport::waitUntil([] { return false; }, 50);
        if (c.retries) {
            ASSERT_TRUE(passesReach(++seen));
        }
        // For a refusal without retry, seen was not raised, so this proves that the 5000 ms
        // brought no further pass.
        EXPECT_EQ(passes(), seen);
    }
}

TEST_F(MirrorCoordinatorTest, AnUnavailableStatusSaysSoAndRetries) {
    // The status is asked for before the first pass. While that fails there is no listing, and the
    // same retry delay as for a failed pass applies.
    server.answerStatus(FakeResponse::empty(503));
    coordinator->start();
    ASSERT_TRUE(waitUntil([&] { return coordinator->status().kind == AgentMirrorStatus::Kind::retrying; }));
    EXPECT_EQ(coordinator->status().text(), "Couldn't check whether AI connections are on (503).");
    EXPECT_EQ(passes(), 0);
    server.restoreMirrorRoutes();
    clock.advance(5000);
    ASSERT_TRUE(passesReach(1));
}

TEST_F(MirrorCoordinatorTest, SigningOutMidPassTurnsItOffAndTheLateResultChangesNothing) {
    startAndSettle();
    save("a", 100);
    server.answerPut(FakeResponse::json(200, "{}").withDelay(200));
    coordinator->scheduleRun(false);
    clock.advance(2000);
    // Waiting until the server holds the PUT places the sign-out between the request and its
    // delayed answer.
    ASSERT_TRUE(waitUntil([&] { return server.puts().size() == 1; }));
    coordinator->forgetAccount();
    EXPECT_EQ(coordinator->status(), AgentMirrorStatus::off());
    EXPECT_FALSE(coordinator->enabled());
    // This outlasts the 200 ms delay, so the late answer has had time to arrive before the status
    // and the stored state are checked again.
    testsupport::waitUntil([] { return false; }, 400);
    EXPECT_EQ(coordinator->status(), AgentMirrorStatus::off());
    EXPECT_FALSE(coordinator->enabled());
    EXPECT_EQ(stateStore->load(), agents::AgentMirrorState{});
}

TEST_F(MirrorCoordinatorTest, TheFinalStatusOutlivesLateProgress) {
    // Two notes make the pass report progress more than once. A report delivered after the end
    // must not replace the final status, so the test waits a little before reading it.
    save("a", 100);
    save("b", 200);
    coordinator->start();
    ASSERT_TRUE(passesReach(1));
    testsupport::waitUntil([] { return false; }, 50);
    EXPECT_EQ(coordinator->status(), AgentMirrorStatus::upToDate(2));
    EXPECT_EQ(server.records().size(), 2);
}

TEST_F(MirrorCoordinatorTest, RefreshesAreSharedAndStartBuildsOneUploader) {
    coordinator->start();
    coordinator->start();
    EXPECT_EQ(uploadersMade, 1);
    // The refresh begun by start() is still under way, so the caller is given that one instead of
    // a second. Once it has finished, the next call makes a new one.
    const auto first = coordinator->startRefresh();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(coordinator->startRefresh(), first);
    testsupport::runTask(first->wait());
    EXPECT_TRUE(first->isFinished());
    ASSERT_TRUE(passesReach(1));
    EXPECT_NE(coordinator->startRefresh(), first);
}

TEST_F(MirrorCoordinatorTest, NothingLeavesUntilAnAgentIsConnected) {
    // Here g-1 is still allowed on this computer but gone from the server's list, and that is
    // enough to hold the upload back.
    server.clearGrants();
    save("a", 100);
    coordinator->start();
    testsupport::waitUntil([] { return false; }, 100);
    coordinator->scheduleRun(false);
    clock.advance(3000);
    testsupport::waitUntil([] { return false; }, 50);
    EXPECT_FALSE(coordinator->enabled());
    EXPECT_EQ(passes(), 0);
    EXPECT_TRUE(server.puts().isEmpty());

    // The first approval uploads the backlog; revoking the last stops the mirror.
    server.addGrant(QStringLiteral("g-2"));
    approvals->save({QStringLiteral("g-2")});
    // The grant has to be in both places before this call, because the coordinator checks the two
    // again when told that an agent is connected.
    coordinator->setAgentConnected(true);
    ASSERT_TRUE(passesReach(1));
    EXPECT_EQ(server.puts().size(), 1);
    coordinator->setAgentConnected(false);
    EXPECT_FALSE(coordinator->enabled());
    // Disconnecting keeps the bookkeeping, unlike forgetAccount(), which returns it to the default
    // state.
    EXPECT_EQ(stateStore->load().uploaded.size(), 1);
}

// The server's list alone is no yes: a grant this computer never allowed
// uploads nothing, whatever the server or the connections side says; one that
// leaves the server's list stops the next pass before anything goes up.
TEST_F(MirrorCoordinatorTest, OnlyAGrantAllowedHereAndStillListedLetsAnythingGoUp) {
    approvals->save({});
    save("a", 100);
    coordinator->start();
    testsupport::runTask(coordinator->startRefresh()->wait());  // the sign-in's, shared
    coordinator->setAgentConnected(true);                       // a grant the server lists
    testsupport::runTask(coordinator->startRefresh()->wait());
    // One read belongs to the start and one to the connection notice. The two startRefresh() calls
    // joined those already running; otherwise there would be more.
    EXPECT_EQ(server.grantReads().size(), 2);
    coordinator->scheduleRun(true);
    clock.advance(3000);
    testsupport::waitUntil([] { return false; }, 100);
    EXPECT_FALSE(coordinator->enabled());
    EXPECT_EQ(coordinator->status(), AgentMirrorStatus::off());
    EXPECT_EQ(passes(), 0);
    EXPECT_TRUE(server.puts().isEmpty());
    EXPECT_TRUE(server.records().isEmpty());

    // Allowed here: the backlog goes up.
    approvals->save({QStringLiteral("g-1")});
    coordinator->setAgentConnected(true);
    ASSERT_TRUE(passesReach(1));
    EXPECT_EQ(server.puts().size(), 1);

    // Revoked on another device: the next pass stops before its listing.
    server.clearGrants();
    // The edit gives the next pass something to send, so an unchanged PUT count shows that it was
    // held back and not merely idle.
    save("a", 100, 5);
    coordinator->scheduleRun(false);
    clock.advance(2000);
    // The pass stops before its listing, so passesReach() would wait in vain; the mirror turning
    // itself off is the sign to wait for.
    ASSERT_TRUE(waitUntil([&] { return !coordinator->enabled(); }));
    testsupport::waitUntil([] { return false; }, 100);
    EXPECT_EQ(passes(), 1);
    EXPECT_EQ(server.puts().size(), 1);
    EXPECT_EQ(coordinator->status(), AgentMirrorStatus::off());
}

// Its saves take a while, so a pass can be caught waiting on one.
class SlowMirrorStateStore final : public agents::AgentMirrorStateStore {
public:
    agents::AgentMirrorState load() const override { return inner.load(); }
    void save(const agents::AgentMirrorState& state) override {
        // Counted before the sleep, so a test that sees 1 knows the save has begun and has about
        // 100 ms in which to act. The inner store changes only after that.
        ++saves;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        inner.save(state);
    }
    std::atomic<int> saves{0};
    agents::InMemoryAgentMirrorStateStore inner;
};

TEST_F(MirrorCoordinatorTest, APassWaitingOnTheQueueEndsWithItsOwnerAndLetsItsUploaderGo) {
    auto slow = std::make_shared<SlowMirrorStateStore>();
    // A weak pointer watches the uploader without keeping it alive. It expires only once the
    // coordinator and the suspended pass have both let go.
    std::weak_ptr<AgentMirrorUploader> made;
    auto owner = std::make_unique<AgentMirrorCoordinator>(
        [&] {
            account::TokenServerConfig config;
            config.baseURL = server.baseUrl();
            auto transport = std::make_shared<server::TokenServerSyncTransport>(
                config, [] { return std::optional<QString>(QStringLiteral("tok")); }, QStringLiteral("DEVICE"));
            auto uploader =
                std::make_shared<AgentMirrorUploader>(store, slow, transport, QStringLiteral("DEVICE"), approvals);
            made = uploader;
            return uploader;
        },
        2000, 5000, clock);
    save("a", 100);
    owner->start();
    // The upload of "a" being saved.
    ASSERT_TRUE(waitUntil([&] { return slow->saves.load() == 1; }));
    // The owner goes while the save is still sleeping, so the pass is caught in the middle of
    // waiting for it.
    owner.reset();
    // All a program does after its owner went: one delivery of what is posted.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(made.expired()) << "the pass still waits on the queue";
    EXPECT_EQ(slow->inner.load().uploaded.size(), 1) << "the upload's save ran to its end";
}

}  // namespace
