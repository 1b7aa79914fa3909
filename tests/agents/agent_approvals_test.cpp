// The user's yes to an agent on this computer: made by this computer's
// pairing or by "Allow on this computer", kept in its own file, taken away by
// a revoke, a grant leaving the server's list or a sign-out; and the mirror's
// question whether anything may go up, which the server's list alone never
// answers.
#include "agents/AgentApprovals.h"
#include "agents/AgentConnectionsCoordinator.h"
#include "agents/AgentMirrorUploader.h"
#include "fakes/FakeAgentServer.h"
#include "server/SyncTransport.h"
#include "sessions/InMemorySessionStore.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using agents::AgentConnectionsCoordinator;
using agents::FileAgentApprovalStore;
using fakes::FakeAgentServer;
using testsupport::waitUntil;
using Kind = agents::AgentApproval::Kind;

namespace {

const QString kPairingCode = QStringLiteral("QK7M3PXR");

std::shared_ptr<server::TokenServerSyncTransport> approvalsTransport(const FakeAgentServer& server) {
    account::TokenServerConfig config;
    config.baseURL = server.baseUrl();
    return std::make_shared<server::TokenServerSyncTransport>(
        config, [] { return std::optional<QString>(QStringLiteral("tok")); }, QStringLiteral("DEVICE"));
}

class ApprovalsTest : public ::testing::Test {
protected:
    ApprovalsTest() { server.addPairingRequest(kPairingCode, "Desk Agent"); }

    std::unique_ptr<AgentConnectionsCoordinator> make() {
        return std::make_unique<AgentConnectionsCoordinator>(
            [this] { return agents::AgentGrantClient(approvalsTransport(server)); }, store);
    }
    // Lists the grants and waits for the list to be applied.
    static void list(AgentConnectionsCoordinator& c) {
        c.refreshGrants();
        ASSERT_TRUE(waitUntil([&] { return c.loaded() && !c.loadingGrants(); }));
    }
    QSet<QString> stored() const { return store->load(); }

    testsupport::TempDir dir;
    FakeAgentServer server;
    std::shared_ptr<FileAgentApprovalStore> store =
        std::make_shared<FileAgentApprovalStore>(dir.file(QString::fromLatin1(FileAgentApprovalStore::kFileName)));
};

TEST_F(ApprovalsTest, AGrantFirstSeenFromTheServerIsAllowedOnlyByTheUsersAllowHere) {
    server.addGrant("g-server", "Server Agent");
    auto c = make();
    list(*c);
    EXPECT_TRUE(c->allowedHere().isEmpty());
    EXPECT_FALSE(c->agentAllowedHere());

    c->allowHere("g-elsewhere");  // no such grant in the list
    EXPECT_TRUE(c->allowedHere().isEmpty());
    c->allowHere("g-server");
    EXPECT_TRUE(c->agentAllowedHere());
    EXPECT_EQ(stored(), QSet<QString>{"g-server"});

    // Kept for the next launch.
    auto again = make();
    EXPECT_EQ(again->allowedHere(), QSet<QString>{"g-server"});
}

TEST_F(ApprovalsTest, ThisComputersPairingAllowsTheGrantItMadeAndNoOther) {
    server.addGrant("g-old", "Desk Agent");  // the same agent, approved elsewhere
    auto c = make();
    list(*c);
    c->check(kPairingCode);
    ASSERT_TRUE(waitUntil([&] { return c->approval().kind == Kind::confirming; }));
    c->decide(true);
    ASSERT_TRUE(waitUntil([&] { return c->approval().kind == Kind::approved && c->loaded(); }));
    EXPECT_EQ(c->allowedHere(), QSet<QString>{"grant-1"});
    EXPECT_EQ(stored(), QSet<QString>{"grant-1"});
}

TEST_F(ApprovalsTest, ARevokeAGrantLeavingTheListAndASignOutTakeTheYesAway) {
    for (const char* id : {"g-1", "g-2", "g-3"}) server.addGrant(id);
    auto c = make();
    list(*c);
    for (const char* id : {"g-1", "g-2", "g-3"}) c->allowHere(id);

    c->revoke("g-1");
    ASSERT_TRUE(waitUntil([&] { return c->revoking().isEmpty() && !c->loadingGrants(); }));
    EXPECT_EQ(c->allowedHere(), (QSet<QString>{"g-2", "g-3"}));

    // Revoked on another device: the yes does not come back with the id.
    server.clearGrants();
    server.addGrant("g-3");
    list(*c);
    EXPECT_EQ(c->allowedHere(), QSet<QString>{"g-3"});
    server.addGrant("g-2");
    list(*c);
    EXPECT_EQ(c->allowedHere(), QSet<QString>{"g-3"});

    c->forgetAccount();
    EXPECT_TRUE(c->allowedHere().isEmpty());
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(ApprovalsTest, TheFileIsPrivateSortedAndAnUnreadableOneAllowsNothing) {
    store->save({"b", "a"});
    QFile file(store->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), R"({"allowedGrants":["a","b"]})");
    EXPECT_EQ(file.permissions() & 0077, QFileDevice::Permissions());
    file.close();
    for (const QByteArray& text : {QByteArray("not json"), QByteArray(R"({"allowedGrants":"a"})"),
                                   QByteArray(R"({"allowedGrants":["a",1]})"), QByteArray("[]")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(FileAgentApprovalStore::decode(text), std::nullopt);
    }
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{");
    file.close();
    EXPECT_TRUE(store->load().isEmpty());
}

// The mirror's question: a grant the server lists counts only with this
// computer's yes to that very grant.
TEST_F(ApprovalsTest, TheMirrorCountsOnlyAListedGrantAllowedHere) {
    server.addGrant("g-1");
    server.addGrant("g-2");
    const struct {
        const char* name;
        std::optional<QSet<QString>> allowed;  // none: the uploader has no approvals at all
        bool connected;
    } cases[] = {
        {"no approvals", std::nullopt, false},
        {"none allowed", QSet<QString>{}, false},
        {"another grant allowed", QSet<QString>{"g-9"}, false},
        {"a listed grant allowed", QSet<QString>{"g-2"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<agents::InMemoryAgentApprovalStore> approvals;
        if (c.allowed) {
            approvals = std::make_shared<agents::InMemoryAgentApprovalStore>();
            approvals->save(*c.allowed);
        }
        auto uploader = std::make_shared<agents::AgentMirrorUploader>(
            std::make_shared<sessions::InMemorySessionStore>(),
            std::make_shared<agents::InMemoryAgentMirrorStateStore>(), approvalsTransport(server),
            QStringLiteral("DEVICE"), approvals);
        EXPECT_EQ(testsupport::runTask(uploader->agentsConnected()), c.connected);
    }
}

}  // namespace
