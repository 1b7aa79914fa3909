// The agent mirror driven by the state object: signed in with an agent
// connected, a recorded meeting goes up once its save is stored.
#include "AgentServerTestBed.h"
#include "agents/AgentApprovals.h"
#include "agents/AgentMirrorState.h"
#include "app/AgentMirrorServiceAdapter.h"

#include <QFile>

#include <gtest/gtest.h>

using app::AppState;
using fakes::FakeAgentServer;
using sessions::Session;
using Track = sessions::Session::Track;

namespace {

struct AppStateMirrorTest : ::testing::Test, apptest::AgentServerTestBed {
    std::shared_ptr<app::AgentMirrorServiceAdapter> mirror;
    std::unique_ptr<AppState> state;

    AppStateMirrorTest() {
        useDatabase();
        server.addGrant(QStringLiteral("g-1"));
        allowHere({QStringLiteral("g-1")});
        signIn();
        mirror = std::make_shared<app::AgentMirrorServiceAdapter>(
            store, agentFactories([] { return std::optional<QString>(QStringLiteral("tok")); }), clock);

        AppState::Dependencies d = recordingDependencies();
        d.account = account.get();
        d.agentMirror = mirror;
        state = build(std::move(d));
        state->wireSync();
        // The first refresh, and the pass it starts, with nothing to upload.
        EXPECT_TRUE(testsupport::waitUntil([&] {
            return mirror->coordinator().status().kind == agents::AgentMirrorStatus::Kind::upToDate &&
                   !mirror->coordinator().isRunning();
        }));
        server.http().clearRequests();
    }

    // The user's yes on this computer, where the agent connections keep it.
    void allowHere(const QSet<QString>& grants) {
        const app::CoordinatorPieces pieces =
            agentFactories([] { return std::optional<QString>(QStringLiteral("tok")); }).pieces();
        agents::FileAgentApprovalStore(pieces.agentApprovalsFile).save(grants);
    }

    QString recordAndStop(bool incognito = false, bool withSpeech = true) {
        state->live().startSession(QStringLiteral("Weekly"), std::nullopt, std::nullopt, std::nullopt, incognito);
        const QString id = state->live().activeSession()->id;
        if (withSpeech) {
            feed(capture, Track::you, 1.0);
            EXPECT_TRUE(testsupport::waitUntil([&] { return !state->live().activeSession()->segments.empty(); }));
        }
        state->live().stopSession();
        EXPECT_TRUE(testsupport::waitUntil([&] { return !state->live().isFinalizing(); }));
        settle();
        return id;
    }

    // The quiet time passed again and again (the request for the pass comes
    // once the store or the mirror's bookkeeping has the change) until `seen`.
    bool passOnceQuiet(const std::function<bool()>& seen) {
        for (int i = 0; i < 50; ++i) {
            clock.advance(2000);
            if (testsupport::waitUntil(seen, 100)) return true;
        }
        return false;
    }

    // Quiet, then the rest of the debounce.
    void quietFor(std::int64_t ms) {
        clock.advance(ms);
        testsupport::waitUntil([] { return false; }, 100);
    }
};

TEST_F(AppStateMirrorTest, AStoredMeetingGoesUpAfterTheQuietTimeAndAgainAfterANotesEdit) {
    const QString id = recordAndStop();
    quietFor(1999);
    EXPECT_TRUE(server.puts().isEmpty());
    clock.advance(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.puts().size() == 1; }));
    EXPECT_EQ(FakeAgentServer::idOf(server.puts()[0]), id);
    EXPECT_TRUE(server.puts()[0].body.contains("\"sessionId\":\"" + id.toUtf8() + "\""));

    state->library().updateNotes(QStringLiteral("my notes"), id);
    clock.advance(app::Library::kNotesSaveDelayMs);
    ASSERT_TRUE(passOnceQuiet([&] { return server.puts().size() == 2; }));
    // The user's own notes stay here.
    EXPECT_FALSE(server.puts()[1].body.contains("my notes"));
}

TEST_F(AppStateMirrorTest, AnIncognitoMeetingNeverGoesUp) {
    recordAndStop(true);
    quietFor(3000);
    EXPECT_TRUE(server.puts().isEmpty());
    EXPECT_TRUE(server.deletes().isEmpty());
}

// The server lists a grant this computer never allowed (another device's
// agent, or one the server made up): a recorded meeting stays here. Allowed
// here, it goes up; revoked elsewhere, the next one does not.
TEST_F(AppStateMirrorTest, AGrantNotAllowedHereUploadsNothing) {
    allowHere({});
    mirror->coordinator().setAgentConnected(true);  // what the server's list alone would say
    testsupport::runTask(mirror->coordinator().startRefresh()->wait());
    const QString id = recordAndStop();
    quietFor(3000);
    EXPECT_FALSE(mirror->coordinator().enabled());
    EXPECT_TRUE(server.puts().isEmpty());
    EXPECT_TRUE(server.records().isEmpty());

    allowHere({QStringLiteral("g-1")});
    mirror->coordinator().setAgentConnected(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.puts().size() == 1; }));
    EXPECT_EQ(FakeAgentServer::idOf(server.puts()[0]), id);

    server.clearGrants();
    recordAndStop();
    ASSERT_TRUE(passOnceQuiet([&] { return !mirror->coordinator().enabled(); }));
    quietFor(3000);
    EXPECT_EQ(server.puts().size(), 1);
}

TEST_F(AppStateMirrorTest, ADiscardedBlankMeetingSendsOneDelete) {
    const QString id = recordAndStop(false, false);
    EXPECT_FALSE(store->load(id));
    ASSERT_TRUE(passOnceQuiet([&] { return server.deletes().size() == 1; }));
    quietFor(2000);
    EXPECT_EQ(server.deletes().size(), 1);
    EXPECT_EQ(FakeAgentServer::idOf(server.deletes()[0]), id);
    EXPECT_TRUE(server.puts().isEmpty());
}

TEST_F(AppStateMirrorTest, SigningOutTurnsTheMirrorOffAndResetsItsFile) {
    recordAndStop();
    clock.advance(2000);
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.puts().size() == 1; }));
    const QString file = dir.path() + "/Quillmere/agent-mirror-state.json";
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return agents::FileAgentMirrorStateStore(dir.path()).load().uploaded.size() == 1; }));

    account->signOut();
    EXPECT_EQ(mirror->coordinator().status(), agents::AgentMirrorStatus::off());
    EXPECT_FALSE(mirror->coordinator().enabled());
    ASSERT_TRUE(testsupport::waitUntil([&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) && f.readAll() == agents::AgentMirrorState{}.encoded();
    }));
}

}  // namespace
