// The pairing flow, the grants list and the connector address as observable
// state, through the real transport against the loopback server; reply order
// forced with delays and hanging answers.
#include "agents/AgentConnectionsCoordinator.h"
#include "fakes/FakeAgentServer.h"
#include "server/SyncTransport.h"
#include "support/LogLines.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using agents::AgentApproval;
using agents::AgentConnectionsCoordinator;
using agents::AgentGrant;
using agents::PendingApproval;
using fakes::FakeAgentServer;
using fakes::FakeResponse;
using testsupport::waitUntil;
using Kind = agents::AgentApproval::Kind;

namespace {

// The canonical form that goes out on the wire. Tests type it as "qk7m-3pxr" or "qk7m 3pxr" and
// expect this spelling in the request body.
const QString kCode = QStringLiteral("QK7M3PXR");
const QString kNotACode = QStringLiteral(
    "That doesn't look like a pairing code. It's eight characters, like QK7M-3PXR, shown in the browser page your "
    "agent opened.");
const QString kNoneWaiting = QStringLiteral(
    "No agent is waiting for that code. Codes last ten minutes - if yours has expired, start again from your agent "
    "and enter the new one.");
const QString kTooMany = QStringLiteral(
    "Too many wrong codes. Wait about ten minutes before trying again; a fresh code from your agent won't help "
    "until then.");

// Builds the body of a grants reply with one entry per id, all under the same client name. It
// doesn't touch the fake's own list, so a test can answer with grants that were never added there.
QByteArray grantsBody(const QStringList& ids) {
    core::Json grants = core::Json::array();
    for (const QString& id : ids) grants.push_back({{"grantId", id.toStdString()}, {"clientName", "Agent"}});
    return QByteArray::fromStdString(core::Json{{"grants", grants}}.dump());
}

QStringList grantIds(const QList<AgentGrant>& grants) {
    QStringList ids;
    for (const AgentGrant& g : grants) ids.append(g.grantId);
    return ids;
}

// The coordinator is declared after the server because its client factory reads the server's
// address. Members are destroyed in reverse, so the coordinator also goes before the server it
// talks to. Keep that order when adding members.
class ConnectionsTest : public ::testing::Test {
protected:
    ConnectionsTest()
        : coordinator([this] {
              ++clientsMade;
              account::TokenServerConfig config;
              config.baseURL = server.baseUrl();
              return agents::AgentGrantClient(std::make_shared<server::TokenServerSyncTransport>(
                  config, [] { return std::optional<QString>(QStringLiteral("tok")); }, QStringLiteral("DEVICE")));
          }) {
        // Every test starts with one request waiting under kCode, which is what confirming()
        // relies on to reach the consent step.
        server.addPairingRequest(kCode, "Desk Agent", "transcripts:read");
    }

    // Runs the loop a little, for answers that must not come.
    static void idle(int ms = 100) {
        // The condition never holds, so this spends the whole time running the loop, and the
        // timed-out result is dropped on purpose. The time must exceed the delay of any reply the
        // test wants to see ignored.
        waitUntil([] { return false; }, ms);
    }
    // Both conditions are needed: a revoke can be under way before its refresh starts. It is true
    // at once when nothing is running, so call it after the step that starts the work.
    bool settled() {
        return waitUntil([this] { return !coordinator.loadingGrants() && coordinator.revoking().isEmpty(); });
    }
    // A code looked up and on screen for consent.
    void confirming() {
        coordinator.check("qk7m-3pxr");
        // A fatal assertion in a void helper leaves just the helper. The test body runs on, and
        // its later expectations then fail as well.
        ASSERT_TRUE(waitUntil([this] { return coordinator.approval().kind == Kind::confirming; }));
    }
    // Puts the ids into the fake's list, so they stay there for later uncanned reads, and then
    // waits for the load to end. This costs one grants read, which the request counts in the tests
    // include.
    void loadGrants(const QStringList& ids) {
        for (const QString& id : ids) server.addGrant(id);
        coordinator.refreshGrants();
        ASSERT_TRUE(waitUntil([this] { return coordinator.loaded() && !coordinator.loadingGrants(); }));
    }

    FakeAgentServer server;
    int clientsMade = 0;
    AgentConnectionsCoordinator coordinator;
};

// ---- pairing

TEST_F(ConnectionsTest, AShortCodeSendsNothingAndLeavesTheFlowWhereItWas) {
    // Seven characters, one short. The refusal is there right after the call, with no loop turn in
    // between.
    coordinator.check("QK7M-3PX");
    EXPECT_EQ(coordinator.approvalError(), kNotACode);
    EXPECT_EQ(coordinator.approval(), AgentApproval::entering());

    confirming();
    const AgentApproval onScreen = coordinator.approval();
    // Nine characters, one too many. The request already on screen must survive the typing error,
    // with the sentence shown beside it.
    coordinator.check("QK7M3PXRA");
    EXPECT_EQ(coordinator.approval(), onScreen);
    EXPECT_EQ(coordinator.approvalError(), kNotACode);
    idle();
    // The single look-up is the one made by confirming(); neither the seven nor the nine character
    // code was sent.
    EXPECT_EQ(server.lookups().size(), 1);
}

TEST_F(ConnectionsTest, ALookupFindsTheRequestAndDeadCodesReturnToEnteringWithTheirSentences) {
    testsupport::LogLines log;
    coordinator.check("qk7m 3pxr");
    // The state changes inside check() itself, before any reply can be handled, since the loop
    // hasn't run yet.
    EXPECT_EQ(coordinator.approval(), AgentApproval::checking());
    ASSERT_TRUE(waitUntil([this] { return coordinator.approval().kind == Kind::confirming; }));
    EXPECT_EQ(coordinator.approval().request.clientName, "Desk Agent");
    EXPECT_EQ(server.lookups()[0].body, R"({"code":"QK7M3PXR"})");

    // With a limit of one, the first wrong code still gets the ordinary answer and the second gets
    // the refusal for too many. The order of the two sentences in the loop follows from that.
    server.setWrongCodeLimit(1);
    for (const QString& sentence : {kNoneWaiting, kTooMany}) {
        coordinator.check("AAAA-BBBB");
        // A new look-up clears the old sentence at once. This matters on the second lap, where the
        // sentence of the first is still standing.
        EXPECT_EQ(coordinator.approvalError(), std::nullopt);
        ASSERT_TRUE(waitUntil([this] { return coordinator.approval().kind == Kind::entering; }));
        EXPECT_EQ(coordinator.approvalError(), sentence);
    }
    // Pairing codes stay out of the log.
    for (const QString& line : log.messages())
        EXPECT_FALSE(line.contains(kCode) || line.contains("AAAABBBB")) << line.toStdString();
}

TEST_F(ConnectionsTest, AResetDuringALookupDropsItsLaterReply) {
    // One reply would have moved the flow to confirming and the other would have set an error.
    // Both must be dropped, so neither success nor failure may get past a reset.
    for (const FakeResponse& reply : {FakeResponse::json(200, R"({"requestId":"r","clientName":"A"})").withDelay(150),
                                      FakeResponse::json(404, "{}").withDelay(150)}) {
        // The count starts again for each lap; otherwise the first lap's request would satisfy the
        // wait below before the second had gone out.
        server.http().clearRequests();
        server.answerLookup(reply);
        coordinator.check(kCode);
        // The reset has to come while the reply is outstanding, so the test first makes sure the
        // request has reached the server.
        ASSERT_TRUE(server.http().waitForRequests(1));
        coordinator.reset();
        EXPECT_EQ(coordinator.approval(), AgentApproval::entering());
        // 400 ms outlasts the 150 ms delay, so the reply would have arrived by now if it were
        // still listened to.
        idle(400);
        EXPECT_EQ(coordinator.approval(), AgentApproval::entering());
        EXPECT_EQ(coordinator.approvalError(), std::nullopt);
    }
}

TEST_F(ConnectionsTest, DecideSendsNothingUnlessARequestIsOnScreen) {
    coordinator.decide(true);  // entering
    // An answer that never comes holds the flow in checking for as long as the test needs it
    // there.
    server.answerLookup(FakeResponse::hang());
    coordinator.check(kCode);
    ASSERT_TRUE(server.http().waitForRequests(1));
    coordinator.decide(true);  // checking
    EXPECT_EQ(coordinator.approval(), AgentApproval::checking());

    coordinator.reset();
    // Takes away the hanging answer, so that the look-up made by confirming() is served from the
    // waiting request again.
    server.restorePairingRoutes();
    confirming();
    coordinator.decide(true);
    ASSERT_TRUE(waitUntil([this] { return coordinator.approval().kind == Kind::approved; }));
    coordinator.decide(true);  // approved
    coordinator.decide(false);
    idle();
    // Five decisions were asked for: one while entering, one while checking, one while confirming
    // and two after approval. Just the one made while confirming went out.
    EXPECT_EQ(server.approvals().size(), 1);
    EXPECT_EQ(server.decisions(), (QList<FakeAgentServer::Decision>{{kCode, true}}));
}

TEST_F(ConnectionsTest, AnApprovalWithoutANameTakesTheRequestsAndReloadsTheGrants) {
    // A finished load beforehand gives the later check on loaded() its meaning: the approval must
    // turn it from true back to false.
    loadGrants({"g1"});
    confirming();
    testsupport::LogLines log;
    // The reply names no client, so the name shown must come from the request that was looked up.
    server.answerApprove(FakeResponse::json(200, "{}"));
    // The 200 ms delay leaves the reload in flight while the state right after the approval is
    // examined.
    server.answerGrants(FakeResponse::json(200, grantsBody({"g1", "g2"})).withDelay(200));
    coordinator.decide(true);
    EXPECT_EQ(coordinator.approval().kind, Kind::deciding);
    ASSERT_TRUE(waitUntil([this] { return coordinator.approval().kind == Kind::approved; }));
    EXPECT_EQ(coordinator.approval(), AgentApproval::approved("Desk Agent"));
    EXPECT_FALSE(coordinator.loaded());
    EXPECT_TRUE(coordinator.loadingGrants());
    EXPECT_EQ(log.count("Agents", "approved Desk Agent for transcripts:read"), 1);

    ASSERT_TRUE(waitUntil([this] { return coordinator.loaded(); }));
    EXPECT_EQ(grantIds(coordinator.grants()), QStringList({"g1", "g2"}));
    EXPECT_FALSE(coordinator.loadingGrants());

    // A denial ends there.
    coordinator.reset();
    server.addPairingRequest(kCode, "Desk Agent");
    // Drops the canned approval and grants answers, so the denial is handled and recorded by the
    // fake itself.
    server.restorePairingRoutes();
    confirming();
    coordinator.decide(false);
    ASSERT_TRUE(waitUntil([this] { return coordinator.approval().kind == Kind::denied; }));
    EXPECT_EQ(server.decisions().last(), (FakeAgentServer::Decision{kCode, false}));
}

TEST_F(ConnectionsTest, ADecisionFailingWithADeadCodeEndsItWhileAServerFailureKeepsItForAnotherTry) {
    confirming();
    // A copy, taken before the decision changes the state, to show that the failure brings the
    // very same request back.
    const PendingApproval request = coordinator.approval().request;

    server.answerApprove(FakeResponse::json(500, "{}"));
    coordinator.decide(true);
    // decide() leaves confirming at once for deciding, so this waits for the return and isn't met
    // by the state before the call.
    ASSERT_TRUE(waitUntil([this] { return coordinator.approval().kind == Kind::confirming; }));
    EXPECT_EQ(coordinator.approval(), AgentApproval::confirming(request));
    EXPECT_EQ(coordinator.approvalError(), "Your account wouldn't answer that (500). Try again shortly.");

    server.answerApprove(FakeResponse::json(404, "{}"));
    coordinator.decide(true);
    // The sentence from the 500 goes as soon as the next try starts, not when its reply comes.
    EXPECT_EQ(coordinator.approvalError(), std::nullopt);
    ASSERT_TRUE(waitUntil([this] { return coordinator.approval().kind == Kind::entering; }));
    EXPECT_EQ(coordinator.approvalError(), kNoneWaiting);
    ASSERT_EQ(server.approvals().size(), 2);
    // Equal bodies show that the retry sends the same code and choice, with nothing typed again in
    // between.
    EXPECT_EQ(server.approvals()[1].body, server.approvals()[0].body);

    // The code was cleared: nothing more goes out.
    coordinator.decide(true);
    idle();
    EXPECT_EQ(server.approvals().size(), 2);
}

// ---- grants

TEST_F(ConnectionsTest, OfTwoOverlappingRefreshesOnlyTheSecondAppliesWhicheverAnswersFirst) {
    for (const bool firstIsSlow : {true, false}) {
        SCOPED_TRACE(firstIsSlow ? "first answers last" : "first answers first");
        server.http().clearRequests();
        const int slow = 300, quick = 20;
        // Answers are handed out in the order requests arrive. The wait between the two refreshes
        // below is therefore needed to pair "first" with the first refresh.
        server.answerGrantsInTurn(
            {FakeResponse::json(200, grantsBody({"first"})).withDelay(firstIsSlow ? slow : quick),
             FakeResponse::json(200, grantsBody({"second"})).withDelay(firstIsSlow ? quick : slow)});
        coordinator.refreshGrants();
        ASSERT_TRUE(server.http().waitForRequests(1));
        coordinator.refreshGrants();
        ASSERT_TRUE(server.http().waitForRequests(2));
        // Until both have answered.
        ASSERT_TRUE(waitUntil([this] { return grantIds(coordinator.grants()) == QStringList{"second"}; }));
        // When the first is slow, the second lands after about 20 ms while the first is still out
        // until 300 ms, and loading stays true. In the other lap the second is the last to answer,
        // so loading has ended. A superseded request still counts as loading.
        EXPECT_TRUE(coordinator.loadingGrants() == firstIsSlow);
        ASSERT_TRUE(settled());
        EXPECT_EQ(grantIds(coordinator.grants()), QStringList{"second"});
        // Empties the list; otherwise the next lap's wait for "second" would be met by this lap's
        // leftovers.
        coordinator.forgetAccount();
    }
}

TEST_F(ConnectionsTest, ASignOutDuringARefreshClearsAtOnceAndTheLateReplyChangesNothing) {
    loadGrants({"g1"});
    coordinator.refreshConnectorURL();
    ASSERT_TRUE(waitUntil([this] { return coordinator.connectorURL().has_value(); }));
    server.answerGrants(FakeResponse::json(200, grantsBody({"g1", "g2"})).withDelay(200));
    coordinator.refreshGrants();
    // Three requests: the first load, the connector read and the refresh that is now waiting for
    // its delayed reply.
    ASSERT_TRUE(server.http().waitForRequests(3));
    coordinator.forgetAccount();
    // These checks run before the loop turns again, so the clearing has to happen inside
    // forgetAccount() and can't wait for the reply.
    EXPECT_TRUE(coordinator.grants().isEmpty());
    EXPECT_FALSE(coordinator.loadingGrants());
    EXPECT_FALSE(coordinator.loaded());
    EXPECT_EQ(coordinator.connectorURL(), std::nullopt);
    idle(400);
    EXPECT_TRUE(coordinator.grants().isEmpty());
    EXPECT_FALSE(coordinator.loadingGrants());
    EXPECT_FALSE(coordinator.loaded());
}

TEST_F(ConnectionsTest, ARevokeStaysUnderWayUntilItsRefreshEnds) {
    loadGrants({"g1", "g2"});
    testsupport::LogLines log;
    // The 250 ms delay opens a gap between the revoke's success and the end of the refresh that
    // follows it.
    server.answerGrants(FakeResponse::json(200, grantsBody({"g2"})).withDelay(250));
    coordinator.revoke("g1");
    EXPECT_EQ(coordinator.revoking(), QSet<QString>{"g1"});
    // The grant leaves the list before the reload answers: loading is still true just below, so
    // the shorter list can't have come from the server's reply.
    ASSERT_TRUE(waitUntil([this] { return coordinator.grants().size() == 1; }));
    EXPECT_EQ(grantIds(coordinator.grants()), QStringList{"g2"});
    EXPECT_TRUE(coordinator.loadingGrants());
    EXPECT_EQ(coordinator.revoking(), QSet<QString>{"g1"});
    ASSERT_TRUE(settled());
    EXPECT_EQ(log.count("Agents", "revoked grant g1"), 1);
}

TEST_F(ConnectionsTest, ARevokeOfAGoneGrantSucceedsQuietlyAndAFailedOneKeepsTheGrant) {
    loadGrants({"g1", "g2"});
    // Another device revoked it already.
    server.answerRevoke(FakeResponse::json(404, R"({"error":"not_found"})"));
    coordinator.revoke("g1");
    ASSERT_TRUE(settled());
    EXPECT_EQ(coordinator.grantsError(), std::nullopt);
    EXPECT_EQ(coordinator.approvalError(), std::nullopt);
    EXPECT_EQ(grantIds(coordinator.grants()), QStringList({"g1", "g2"}));  // the fake still lists it
    // One read from loadGrants() and one after the revoke: a grant that was already gone still
    // triggers the refresh.
    EXPECT_EQ(server.grantReads().size(), 2);

    server.answerRevoke(FakeResponse::json(500, R"({"error":"The grants store is down."})"));
    coordinator.revoke("g2");
    ASSERT_TRUE(waitUntil([this] { return coordinator.grantsError().has_value(); }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(coordinator.grantsError(), "The grants store is down.");
    EXPECT_EQ(grantIds(coordinator.grants()), QStringList({"g1", "g2"}));

    // A failed list keeps the one shown; a later one clears the sentence.
    server.answerGrants(FakeResponse::json(429, "{}"));
    coordinator.refreshGrants();
    ASSERT_TRUE(settled());
    EXPECT_EQ(coordinator.grantsError(), "Your account wouldn't answer that (429). Try again shortly.");
    EXPECT_EQ(grantIds(coordinator.grants()), QStringList({"g1", "g2"}));
    // With the canned failures gone the next list succeeds, and that success is what clears the
    // error.
    server.restorePairingRoutes();
    coordinator.refreshGrants();
    ASSERT_TRUE(waitUntil([this] { return !coordinator.grantsError(); }));
}

// ---- the connector and the account

TEST_F(ConnectionsTest, TheConnectorIsReadOncePerAccount) {
    // The body isn't JSON, so there is no server text to show and the sentence is built from the
    // status.
    server.answerProtectedResource(FakeResponse::json(503, "<html/>"));
    coordinator.refreshConnectorURL();
    ASSERT_TRUE(waitUntil([this] { return coordinator.connectorError().has_value(); }));
    EXPECT_EQ(coordinator.connectorError(), "Your account wouldn't answer that (503). Try again shortly.");

    server.restorePairingRoutes();
    coordinator.refreshConnectorURL();
    ASSERT_TRUE(waitUntil([this] { return coordinator.connectorURL().has_value(); }));
    EXPECT_EQ(coordinator.connectorURL(), server.http().url("/mcp").toString());
    EXPECT_EQ(coordinator.connectorError(), std::nullopt);
    // The address is already known, so this call must send nothing. The idle time gives a wrongly
    // sent request a chance to show up.
    coordinator.refreshConnectorURL();
    idle();
    // The failed read and the successful one. A failure isn't remembered as an answer, so the
    // refresh after it asks again.
    EXPECT_EQ(server.connectorReads().size(), 2);

    coordinator.forgetAccount();
    coordinator.refreshConnectorURL();
    ASSERT_TRUE(waitUntil([this] { return coordinator.connectorURL().has_value(); }));
    EXPECT_EQ(server.connectorReads().size(), 3);
}

TEST_F(ConnectionsTest, StartLoadsTheGrantsOnceUntilTheAccountIsForgotten) {
    server.addGrant("g1");
    coordinator.start();
    // The second start falls in with the load already scheduled, so one grants read is expected
    // below, not two.
    coordinator.start();
    EXPECT_TRUE(server.grantReads().isEmpty());  // in a later turn
    ASSERT_TRUE(waitUntil([this] { return coordinator.loaded(); }));
    idle();
    EXPECT_EQ(server.grantReads().size(), 1);
    EXPECT_EQ(server.connectorReads().size(), 0);

    // A sign-out before the load runs cancels it; the next sign-in loads again.
    coordinator.forgetAccount();
    coordinator.start();
    coordinator.forgetAccount();
    coordinator.start();
    ASSERT_TRUE(waitUntil([this] { return coordinator.loaded(); }));
    idle();
    // One read from the first account and one from the last start. Had the cancelled load still
    // run, there would be three.
    EXPECT_EQ(server.grantReads().size(), 2);
}

}  // namespace
