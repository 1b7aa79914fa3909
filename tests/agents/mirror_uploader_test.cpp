// The mirror's upload passes against a loopback server, through the real
// transport, a SQLite store and the state file.
#include "agents/AgentMirrorUploader.h"
#include "fakes/FakeAgentServer.h"
#include "server/SyncTransport.h"
#include "sessions/EditStamp.h"
#include "sessions/SQLiteSessionStore.h"
#include "support/LogLines.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using agents::AgentMirrorState;
using agents::AgentMirrorUploader;
using fakes::FakeAgentServer;
using fakes::FakeResponse;
using sessions::Session;
using testsupport::runTask;
using RunResult = agents::AgentMirrorUploader::RunResult;

namespace {

// The notes and the state file share one temporary folder. The folder and the clock are declared
// before the stores because members are built in that order and the stores are constructed from
// them.
class MirrorUploaderTest : public ::testing::Test {
protected:
    MirrorUploaderTest()
        : store(std::make_shared<sessions::SQLiteSessionStore>(dir.path(), clock)),
          stateStore(std::make_shared<agents::FileAgentMirrorStateStore>(dir.path())) {}

    // Each call gives an uploader with nothing remembered, over the same stores. What it knows of
    // earlier passes has to come from the state file, so a second call stands for a restart of the
    // program.
    std::shared_ptr<AgentMirrorUploader> makeUploader() {
        account::TokenServerConfig config;
        config.baseURL = server.baseUrl();
        config.appVersion = QStringLiteral("1.0");
        auto transport = std::make_shared<server::TokenServerSyncTransport>(
            config, [] { return std::optional<QString>(QStringLiteral("tok")); }, QStringLiteral("DEVICE"));
        return std::make_shared<AgentMirrorUploader>(store, stateStore, transport, QStringLiteral("DEVICE"));
    }

    // A note created `created` seconds after a fixed time and edited `edited` after it.
    Session save(const QString& id, double created, double edited = 0, bool incognito = false,
                 Session::SourceType source = Session::SourceType::externalMeeting) {
        Session s;
        s.id = id;
        s.title = QStringLiteral("Meeting ") + id;
        s.createdAt = core::Date::fromUnix(1772636800.0 + created);
        s.editedAt = core::Date::fromUnix(1772636800.0 + created + edited);
        s.incognito = incognito;
        s.sourceType = source;
        Session::Segment line;
        line.speaker = QStringLiteral("Ana");
        line.text = QStringLiteral("hello");
        s.segments = Session::Transcript{line};
        // The session is returned so that a test can work out the stamp it expects in the
        // bookkeeping.
        EXPECT_TRUE(store->save(s));
        return s;
    }

    // The coroutine has finished when this returns, so the progress pointer held by the callback
    // need not outlive the call. Without a list the reports are dropped.
    RunResult pass(const std::shared_ptr<AgentMirrorUploader>& uploader,
                   std::vector<AgentMirrorUploader::Progress>* progress = nullptr) {
        return runTask(uploader->run([progress](AgentMirrorUploader::Progress p) {
            if (progress) progress->push_back(p);
        }));
    }

    // Ids in the order the server received them, which is what the tests on upload order compare.
    QStringList putIds() const {
        QStringList ids;
        for (const auto& r : server.puts()) ids.append(FakeAgentServer::idOf(r));
        return ids;
    }

    // The bookkeeping stores this text for each note, and a note counts as changed when its
    // current stamp differs from the stored one.
    static QString stamp(const Session& s) { return sessions::editStamp(s.editedAt); }

    testsupport::TempDir dir;
    core::VirtualClock clock;
    FakeAgentServer server;
    std::shared_ptr<sessions::SQLiteSessionStore> store;
    std::shared_ptr<agents::FileAgentMirrorStateStore> stateStore;
};

TEST_F(MirrorUploaderTest, TheFirstPassAdoptsWhatTheManifestHoldsAndUploadsTheRestOldestFirst) {
    // The newest note is saved first, so the upload order a, c cannot simply be the order of
    // saving.
    const Session newest = save("c", 300);
    const Session held = save("b", 200);
    const Session oldest = save("a", 100);
    // The manifest has the same stamp for b as this computer, so b is taken over without an
    // upload. The older stamp for c does not match and c goes up. The record named gone has no
    // note here and stays out of the bookkeeping.
    server.storeRecordEditedAt("b", stamp(held));
    server.storeRecordEditedAt("c", QStringLiteral("2020-01-01T00:00:00.000Z"));  // an older version
    server.storeRecordEditedAt("gone", QStringLiteral("2020-01-01T00:00:00.000Z"));
    testsupport::LogLines log;
    auto uploader = makeUploader();
    std::vector<AgentMirrorUploader::Progress> progress;

    EXPECT_EQ(pass(uploader, &progress), RunResult::finished(2, 0));
    EXPECT_EQ(server.manifestReads().size(), 1);
    EXPECT_EQ(putIds(), (QStringList{"a", "c"}));
    // Each pair is done and total. The adopted note already counts as done, so the first upload
    // reports 2 of 3 rather than 1 of 2.
    EXPECT_EQ(progress, (std::vector<AgentMirrorUploader::Progress>{{2, 3}, {3, 3}}));
    EXPECT_EQ(log.count("Mirror", "adopted 1 record(s) another device had already mirrored"), 1);
    const QMap<QString, QString> expected{{"a", stamp(oldest)}, {"b", stamp(held)}, {"c", stamp(newest)}};
    EXPECT_EQ(uploader->state().uploaded, expected);
    EXPECT_EQ(stateStore->load().uploaded, expected);
    // The body is the note's record.
    EXPECT_TRUE(server.records()["a"].startsWith("{\"attendees\":[],\"editDeviceId\":\"DEVICE\""));

    // Nothing changed: no request at all, the manifest is not read again.
    server.http().clearRequests();
    EXPECT_EQ(pass(uploader), RunResult::upToDate(3));
    EXPECT_TRUE(server.http().requests().isEmpty());
}

TEST_F(MirrorUploaderTest, AnEmptyOrUnreachableManifestUploadsEverything) {
    const struct {
        const char* name;
        FakeResponse manifest;
        bool logsBackfill;
    } cases[] = {
        {"empty", FakeResponse::json(200, R"({"records":{}})"), false},
        {"unreachable", FakeResponse::cut(), true},
    };
    save("a", 100);
    save("b", 200);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.http().clearRequests();
        // An empty state makes each case a first pass again; with notes recorded as uploaded there
        // would be nothing to send.
        stateStore->save(AgentMirrorState{});
        server.answerManifest(c.manifest);
        testsupport::LogLines log;
        EXPECT_EQ(pass(makeUploader()), RunResult::finished(2, 0));
        EXPECT_EQ(putIds(), (QStringList{"a", "b"}));
        // Both cases upload the same notes, and only the log tells a manifest that holds nothing
        // from one that could not be read.
        EXPECT_EQ(log.countContaining("Mirror", "could not read the mirror manifest — backfilling in full: "),
                  c.logsBackfill ? 1 : 0);
        EXPECT_EQ(log.countContaining("Mirror", "adopted"), 0);
    }
}

TEST_F(MirrorUploaderTest, AnEditedNoteGoesUpAgainAndARefusedOneWaitsForItsNextEdit) {
    const Session a = save("a", 100);
    Session big = save("big", 200);
    auto uploader = makeUploader();
    // Uploads go oldest first, so a receives the 200 and big the 413.
    server.answerPutsInTurn({FakeResponse::json(200, "{}"), FakeResponse::json(413, "")});
    testsupport::LogLines log;
    // The pair is uploaded and refused. A 413 concerns one note, so it is counted and the pass
    // goes on to its end instead of failing.
    EXPECT_EQ(pass(uploader), RunResult::finished(1, 1));
    // The stamp of the refused edit is kept, so the same version is not offered again while a
    // later edit is.
    EXPECT_EQ(uploader->state().rejected.value("big"), stamp(big));
    EXPECT_FALSE(uploader->state().uploaded.contains("big"));
    EXPECT_EQ(log.count("Mirror", "session big refused — the server refused this record (413)"), 1);
    EXPECT_EQ(stateStore->load().uploaded.value("a"), stamp(a));
    EXPECT_EQ(stateStore->load().rejected.value("big"), stamp(big));

    server.restoreMirrorRoutes();
    server.http().clearRequests();
    // The server would accept big by now, yet nothing is sent because its stamp has not changed.
    // The count of 1 leaves the refused note out.
    EXPECT_EQ(pass(uploader), RunResult::upToDate(1));
    EXPECT_TRUE(server.puts().isEmpty());

    const Session editedA = save("a", 100, 60);
    big = save("big", 200, 60);
    EXPECT_EQ(pass(uploader), RunResult::finished(2, 0));
    EXPECT_EQ(putIds(), (QStringList{"a", "big"}));
    EXPECT_EQ(uploader->state().uploaded.value("a"), stamp(editedA));
    // A successful upload also removes the earlier refusal.
    EXPECT_TRUE(uploader->state().rejected.isEmpty());
}

TEST_F(MirrorUploaderTest, EachAnswerToAnUploadEndsThePassAsItMeans) {
    // For a 403 the reason is the code in the body, or the error text, or "forbidden" when there
    // is no body. A 409 is reported as mirror_disabled, and a 500 is a failure instead of a block.
    // An answer with applied false still counts as uploaded and is recorded, so that version is
    // not sent again.
    const struct {
        const char* name;
        FakeResponse answer;
        RunResult result;
        bool recorded;
    } cases[] = {
        {"403 with a code", FakeAgentServer::forbiddenWithCode("device_not_registered"),
         RunResult::blocked("device_not_registered"), false},
        {"403 with an error", FakeAgentServer::forbiddenWithError("x"), RunResult::blocked("x"), false},
        {"403 with no body", FakeResponse::empty(403), RunResult::blocked("forbidden"), false},
        {"409", FakeResponse::json(409, "{}"), RunResult::blocked("mirror_disabled"), false},
        {"500 with no body", FakeResponse::empty(500), RunResult::failed("HTTP 500"), false},
        {"applied false", FakeAgentServer::notApplied(), RunResult::finished(1, 0), true},
    };
    save("a", 100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty state keeps the last case's outcome from deciding whether the
        // note is due.
        stateStore->save(AgentMirrorState{});
        server.answerPut(c.answer);
        auto uploader = makeUploader();
        EXPECT_EQ(pass(uploader), c.result);
        EXPECT_EQ(uploader->state().uploaded.contains("a"), c.recorded);
    }
}

TEST_F(MirrorUploaderTest, APassThatFailsMidwayHasSavedWhatWentUpBeforeIt) {
    const Session a = save("a", 100);
    save("b", 200);
    server.answerPutsInTurn({FakeResponse::json(200, "{}"), FakeResponse::empty(500)});
    EXPECT_EQ(pass(makeUploader()), RunResult::failed("HTTP 500"));
    // The state is saved as the pass goes, not just at its end, so the failure on b does not lose
    // the upload of a.
    EXPECT_EQ(stateStore->load().uploaded, (QMap<QString, QString>{{"a", stamp(a)}}));

    // Started again, as after a restart: only the note that did not go up.
    server.restoreMirrorRoutes();
    server.http().clearRequests();
    EXPECT_EQ(pass(makeUploader()), RunResult::finished(1, 0));
    EXPECT_EQ(putIds(), QStringList{"b"});
}

TEST_F(MirrorUploaderTest, DeletionsGoFirstAndARecordTheServerLacksCountsAsDeleted) {
    save("a", 100);
    auto uploader = makeUploader();
    // Deleted before it was ever uploaded: the server has no record of it.
    runTask(uploader->recordDeleted("never-up"));
    // A 404 means that the record is already gone, which is all the deletion wanted, so the id
    // leaves the queue and the pass carries on.
    server.answerDelete(FakeResponse::json(404, R"({"error":"no such record"})"));
    EXPECT_EQ(pass(uploader), RunResult::finished(1, 0));
    const auto requests = server.http().requests();
    // At least two requests must exist before the first is looked at; the deletion comes ahead of
    // the upload.
    ASSERT_GE(requests.size(), 2);
    EXPECT_EQ(requests[0].method, "DELETE");
    EXPECT_EQ(requests[0].path, "/agent-mirror/records/never-up");
    EXPECT_TRUE(uploader->state().pendingDeletes.isEmpty());

    // A failing DELETE stays queued and stops the pass before any upload.
    save("b", 200);
    runTask(uploader->recordDeleted("a"));
    server.answerDelete(FakeResponse::empty(500));
    server.http().clearRequests();
    EXPECT_EQ(pass(uploader), RunResult::failed("HTTP 500"));
    EXPECT_TRUE(server.puts().isEmpty());
    // Read from the file, so the deletion would survive a restart and be tried again.
    EXPECT_EQ(stateStore->load().pendingDeletes, QSet<QString>{"a"});
}

TEST_F(MirrorUploaderTest, IncognitoNotesAndCallsNeverGoUp) {
    save("open", 100);
    save("secret", 200, 0, true);
    auto uploader = makeUploader();
    EXPECT_EQ(pass(uploader), RunResult::finished(1, 0));
    EXPECT_EQ(putIds(), QStringList{"open"});

    // Turned incognito after its upload: its record goes.
    save("open", 100, 30, true);
    testsupport::LogLines log;
    // The deletion does not show in the result: no note is left to mirror, hence 0.
    EXPECT_EQ(pass(uploader), RunResult::upToDate(0));
    ASSERT_EQ(server.deletes().size(), 1);
    EXPECT_EQ(FakeAgentServer::idOf(server.deletes()[0]), "open");
    EXPECT_EQ(log.count("Mirror", "1 mirrored session(s) no longer exist here — removing"), 1);
    EXPECT_TRUE(server.records().isEmpty());
}

TEST_F(MirrorUploaderTest, ACallInTheBookkeepingIsDroppedWithoutADelete) {
    const Session call = save("call", 100, 0, false, Session::SourceType::quillmereCall);
    AgentMirrorState earlier;
    // The call is entered as uploaded with its current stamp. Unlike the incognito note above, it
    // is only struck from the bookkeeping; a DELETE would remove a record that is not this
    // computer's to decide on.
    earlier.uploaded.insert("call", stamp(call));
    stateStore->save(earlier);
    testsupport::LogLines log;
    auto uploader = makeUploader();
    EXPECT_EQ(pass(uploader), RunResult::upToDate(0));
    EXPECT_EQ(log.count("Mirror", "stopped tracking 1 phone call(s); the phone decides those"), 1);
    EXPECT_TRUE(server.http().requests().isEmpty());
    EXPECT_EQ(stateStore->load(), AgentMirrorState{});
}

TEST_F(MirrorUploaderTest, SigningOutWhileAnUploadHangsLeavesTheDefaultState) {
    save("a", 100);
    server.answerPut(FakeResponse::hang());
    auto uploader = makeUploader();
    auto result = std::make_shared<std::optional<RunResult>>();
    // The lambda captures nothing and takes what it needs as parameters. Those are copied into the
    // coroutine's frame, whereas captures would be gone with the temporary lambda at the end of
    // this statement, while the coroutine is still suspended.
    [](std::shared_ptr<AgentMirrorUploader> u, std::shared_ptr<std::optional<RunResult>> out) -> QCoro::Task<> {
        *out = co_await u->run();
    }(uploader, result);
    ASSERT_TRUE(server.http().waitForRequests(2));  // the manifest, then the PUT
    runTask(uploader->forgetAccount());
    ASSERT_TRUE(testsupport::waitUntil([&] { return result->has_value(); }));
    // The hanging request gives no answer, so the pass can end only because forgetting the account
    // cancels it.
    EXPECT_EQ(**result, RunResult::cancelled());
    // Time for a late save by the cancelled pass to appear; it would bring back state of the
    // account that was just left.
    testsupport::waitUntil([] { return false; }, 100);
    EXPECT_EQ(uploader->state(), AgentMirrorState{});
    EXPECT_EQ(stateStore->load(), AgentMirrorState{});
}

TEST_F(MirrorUploaderTest, TheStatusGivesTheServersCount) {
    auto uploader = makeUploader();
    server.answerStatus(FakeResponse::json(200, R"({"recordCount":12})"));
    EXPECT_EQ(runTask(uploader->refresh()).recordCount, 12);
    server.answerStatus(FakeResponse::json(200, R"({"other":true})"));
    // A 200 without the count is still a success and reads as 0; just a failed status throws.
    EXPECT_EQ(runTask(uploader->refresh()).recordCount, 0);
    server.answerStatus(FakeResponse::empty(503));
    try {
        runTask(uploader->refresh());
        // Without this line a refresh that did not throw would pass unnoticed.
        FAIL() << "a 503 refresh succeeded";
    } catch (const AgentMirrorUploader::MirrorError& e) {
        EXPECT_EQ(e.kind(), AgentMirrorUploader::MirrorError::Kind::statusUnavailable);
        EXPECT_EQ(e.description(), "Couldn't check whether AI connections are on (503).");
    }
}

TEST_F(MirrorUploaderTest, IdentifiersStayInsideTheRecordsPath) {
    save("a/b", 100);
    save("a b", 200);
    save("..", 300);
    auto uploader = makeUploader();
    // Three notes are saved but two go up: the one named ".." is passed over and counts neither as
    // uploaded nor as refused.
    EXPECT_EQ(pass(uploader), RunResult::finished(2, 0));
    QList<QByteArray> targets;
    // The raw target is compared because a decoded path would show a%2Fb as a/b and hide whether
    // the slash was escaped.
    for (const auto& r : server.puts()) targets.append(r.rawTarget);
    EXPECT_EQ(targets, (QList<QByteArray>{"/agent-mirror/records/a%2Fb", "/agent-mirror/records/a%20b"}));
    // Escaping does not help these ids: dots are ordinary path characters, so a dot segment would
    // resolve to another path, and an empty id would name no record.
    for (const char* id : {"", ".", ".."}) EXPECT_FALSE(AgentMirrorUploader::addressable(id)) << id;

    // A deletion of ".." (say from another device) reaches no other path and does not stall the mirror.
    runTask(uploader->recordDeleted(".."));
    server.http().clearRequests();
    EXPECT_EQ(pass(uploader), RunResult::upToDate(2));
    EXPECT_TRUE(server.http().requests().isEmpty());
    // The deletion leaves the queue without a request. If it stayed, it would come up again at the
    // start of each pass.
    EXPECT_TRUE(uploader->state().pendingDeletes.isEmpty());
}

TEST_F(MirrorUploaderTest, ARestartWithNothingChangedSendsNothing) {
    save("a", 100);
    save("b", 200);
    EXPECT_EQ(pass(makeUploader()), RunResult::finished(2, 0));
    server.http().clearRequests();
    // The second uploader knows the notes from the state file alone, and with those entries it
    // does not read the manifest again either.
    EXPECT_EQ(pass(makeUploader()), RunResult::upToDate(2));
    EXPECT_TRUE(server.http().requests().isEmpty());
}

}  // namespace
