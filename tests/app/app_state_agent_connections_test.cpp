// The agent connections driven by the state object: a signed-in launch loads
// the grants once, a sign-out clears what the account showed, each request is
// built from the pieces of its moment, and the mirror hears whether an agent
// is connected.
#include "AgentServerTestBed.h"
#include "app/AgentConnectionsServiceAdapter.h"

#include <gtest/gtest.h>

using app::AppState;
using fakes::FakeAgentServer;
using ConnectionsKind = agents::AgentApproval::Kind;

namespace {

// Keeps what the mirror was told about agent connections.
class ConnectionsMirrorDouble final : public app::AgentMirrorService {
public:
    void start() override {}
    void forgetAccount() override {}
    void scheduleRun(bool) override {}
    void recordDeletedLocally(const QString&) override {}
    void setAgentConnected(bool connected) override { told.append(connected); }
    QList<bool> told;
};

struct AppStateConnectionsTest : ::testing::Test, apptest::AgentServerTestBed {
    QString token = QStringLiteral("tok-1");
    std::shared_ptr<app::AgentConnectionsServiceAdapter> connections;
    std::shared_ptr<ConnectionsMirrorDouble> mirror = std::make_shared<ConnectionsMirrorDouble>();
    std::unique_ptr<AppState> state;

    AppStateConnectionsTest() {
        server.addPairingRequest(QStringLiteral("QK7M3PXR"), QStringLiteral("Desk Agent"));
        signIn();
        connections = std::make_shared<app::AgentConnectionsServiceAdapter>(
            agentFactories([this] { return std::optional<QString>(token); }));
    }

    // The program starts, signed in.
    void launch() {
        AppState::Dependencies d = recordingDependencies();
        d.account = account.get();
        d.agentConnections = connections;
        d.agentMirror = mirror;
        state = build(std::move(d));
        state->wireSync();
    }

    agents::AgentConnectionsCoordinator& coordinator() { return connections->coordinator(); }
};

TEST_F(AppStateConnectionsTest, ASignedInLaunchLoadsTheGrantsOnceAndASignOutClearsThem) {
    server.addGrant(QStringLiteral("g-1"), QStringLiteral("Desk Agent"));
    launch();
    ASSERT_TRUE(testsupport::waitUntil([&] { return coordinator().loaded(); }));
    testsupport::waitUntil([] { return false; }, 100);
    ASSERT_EQ(server.grantReads().size(), 1);
    ASSERT_EQ(coordinator().grants().size(), 1);
    EXPECT_EQ(coordinator().grants()[0].clientName, "Desk Agent");
    EXPECT_EQ(server.grantReads()[0].header("authorization"), "Bearer tok-1");

    // Each request reads the token afresh.
    token = QStringLiteral("tok-2");
    coordinator().check(QStringLiteral("qk7m 3pxr"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return coordinator().approval().kind == ConnectionsKind::confirming; }));
    EXPECT_EQ(server.lookups()[0].header("authorization"), "Bearer tok-2");

    account->signOut();
    EXPECT_TRUE(coordinator().grants().isEmpty());
    EXPECT_FALSE(coordinator().loaded());
    EXPECT_EQ(coordinator().approval(), agents::AgentApproval::entering());
}

TEST_F(AppStateConnectionsTest, TheMirrorHearsWhenTheFirstAgentIsApprovedAndTheLastRevoked) {
    launch();
    ASSERT_TRUE(testsupport::waitUntil([&] { return coordinator().loaded(); }));
    EXPECT_EQ(mirror->told, QList<bool>{false});

    coordinator().check(QStringLiteral("QK7M-3PXR"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return coordinator().approval().kind == ConnectionsKind::confirming; }));
    coordinator().decide(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return coordinator().loaded() && !coordinator().grants().isEmpty(); }));
    EXPECT_EQ(mirror->told, (QList<bool>{false, true}));

    coordinator().revoke(coordinator().grants()[0].grantId);
    ASSERT_TRUE(testsupport::waitUntil([&] { return coordinator().revoking().isEmpty(); }));
    EXPECT_EQ(mirror->told, (QList<bool>{false, true, false}));

    // A sign-out says nothing about the agents.
    account->signOut();
    EXPECT_EQ(mirror->told, (QList<bool>{false, true, false}));
}

// Another device's agent, first seen in the server's list: the mirror hears
// of it only once the user allows it on this computer.
TEST_F(AppStateConnectionsTest, AGrantFirstSeenFromTheServerWaitsForAllowOnThisComputer) {
    server.addGrant(QStringLiteral("g-1"), QStringLiteral("Desk Agent"));
    launch();
    ASSERT_TRUE(testsupport::waitUntil([&] { return coordinator().loaded(); }));
    EXPECT_EQ(mirror->told, QList<bool>{false});
    EXPECT_FALSE(coordinator().agentAllowedHere());

    coordinator().allowHere(QStringLiteral("g-1"));
    EXPECT_EQ(mirror->told, (QList<bool>{false, true}));

    // Revoked on another device: the next list takes the yes away.
    server.clearGrants();
    coordinator().refreshGrants();
    ASSERT_TRUE(testsupport::waitUntil([&] { return mirror->told.size() == 3; }));
    EXPECT_EQ(mirror->told.last(), false);
    EXPECT_TRUE(coordinator().allowedHere().isEmpty());
}

TEST(AgentConnectionsFactoryTest, NoCoordinatorIsBuiltUnderTheTestHarness) {
    EXPECT_EQ(app::makeAgentConnectionsCoordinator(true), nullptr);
    EXPECT_NE(app::makeAgentConnectionsCoordinator(false), nullptr);
}

}  // namespace
