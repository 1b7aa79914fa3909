// The directory client against the fake server: whole lists and deltas, the
// retries and resets, and the organisation and portal requests.
#include "people/OrgDirectoryClient.h"
#include "people/PeopleServerFixtures.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using fakes::FakePeopleServer;
using fakes::FakeResponse;
using people::OrgDirectoryClient;
using people::OrgDirectoryStatus;
using testsupport::runTask;
using OrgError = people::OrgDirectoryClient::OrgError;

// These tests refresh a directory client against a fake server and check the request targets, the
// returned status and people, the log and the cache file. The first refresh fetches the whole list
// and stores its server time, which the next one sends back as a watermark to ask for changes
// only. Clients in a test share one file, so a new client can continue from what another saved.
// Queued answers are used first, in order, and after them the fake serves its own directory. Tests
// of later behaviour therefore refresh once to fill the cache before they queue an answer.
class OrgDirectoryClientTest : public ::testing::Test, public peopletest::PeopleServerBed {
protected:
    // The suspended third person makes the number received differ from the number kept: a full
    // sync logs 3 changed but 2 people.
    OrgDirectoryClientTest() {
        server.directory.people = {
            FakePeopleServer::person("p1", address("ann@acme.test"), QStringLiteral("Ann")),
            FakePeopleServer::person("p2", address("bo@acme.test"), QStringLiteral("Bo")),
            FakePeopleServer::person("p3", address("cy@acme.test"), QStringLiteral("Cy"), "suspended")};
    }
    ~OrgDirectoryClientTest() override { checkPrivacy(); }

    QString path() const { return dir.file(QStringLiteral("org-directory.json")); }
    // Each client gets its own store object on the same path, so anything two clients share has
    // passed through the file.
    std::unique_ptr<OrgDirectoryClient> makeClient(std::shared_ptr<const server::SyncTransport> transport = nullptr) {
        return std::make_unique<OrgDirectoryClient>(transport ? transport : server.transport(),
                                                    std::make_shared<people::FileOrgDirectoryStore>(path()));
    }
    // The defaults match the organisation and directory the fake serves. The count is of active
    // people, not of those received.
    static OrgDirectoryStatus connectedTo(int count, const QString& org = QStringLiteral("org-1"),
                                          std::optional<QString> directoryId = QStringLiteral("dir-1")) {
        return OrgDirectoryStatus::connected({org, QStringLiteral("Acme"), directoryId}, count);
    }
    // Targets are taken raw, so the percent-encoding of the watermark stays visible.
    QStringList sinceSent() const {
        QStringList out;
        for (const auto& r : server.directoryRequests()) out.append(QString::fromUtf8(r.rawTarget));
        return out;
    }
    // The code is what the client tells cases apart by; the "error" text is carried along as the
    // message in OrgError.
    static FakeResponse errorAnswer(int status, const char* code) {
        return FakeResponse::json(status, QByteArray(R"({"code":")") + code + R"(","error":"Nope."})");
    }
};

TEST_F(OrgDirectoryClientTest, FullThenDeltaThenFullAgain) {
    auto client = makeClient();
    const auto first = runTask(client->refresh(QStringLiteral("u1")));
    EXPECT_EQ(first.status, connectedTo(2));
    EXPECT_EQ(first.cache.people.size(), 2);
    EXPECT_EQ(log.count("People", "directory: full sync, 3 changed, 2 people"), 1);

    // A delta: one person leaves, "Active" is not active, one is new. The
    // watermark goes back with its "+" encoded and ":" "-" "." kept.
    server.directory.serverTime = QStringLiteral("2026-01-02T10:00:00.5+01:00");
    runTask(client->refresh(QStringLiteral("u1")));
    // The fake's own directory is copied, so its organisation and directory ids stay the same and
    // the delta fits the cache.
    FakePeopleServer::Directory changes = server.directory;
    changes.people = {FakePeopleServer::person("p1", "ann@acme.test", QStringLiteral("Ann"), "deleted"),
                      FakePeopleServer::person("p2", "bo@acme.test", QStringLiteral("Bo"), "Active"),
                      FakePeopleServer::person("p4", address("di@acme.test"), QStringLiteral("Di"))};
    server.queueDirectory({FakeResponse::json(200, FakePeopleServer::page(changes, true, QStringLiteral("w3")))});
    const auto delta = runTask(client->refresh(QStringLiteral("u1")));
    // The "+" of the time zone must be encoded, as many servers read a plain "+" in a query as a
    // space.
    EXPECT_EQ(sinceSent(), QStringList({"/org/people", "/org/people?since=2026-01-01T00:00:00Z",
                                        "/org/people?since=2026-01-02T10:00:00.5%2B01:00"}));
    // Of the two people held, p1 is deleted and p2 goes because the state is compared with its
    // case; p4 is added, which leaves 1.
    EXPECT_EQ(delta.status, connectedTo(1));
    EXPECT_EQ(delta.cache.people.keys(), QStringList({"p4"}));
    EXPECT_EQ(log.count("People", "directory: delta sync, 3 changed, 1 people"), 1);

    // A page without "delta" is whole: people it leaves out go.
    server.queueDirectory({FakeResponse::json(
        200, R"({"org":{"id":"org-1","name":"Acme","directoryId":"dir-1"},"people":[{"id":"p9","state":"active"}]})")});
    const auto whole = runTask(client->refresh(QStringLiteral("u1")));
    EXPECT_EQ(whole.cache.people.keys(), QStringList({"p9"}));
    // This page has no server time, so the watermark of the earlier list must go as well instead
    // of being kept beside the new people.
    EXPECT_FALSE(whole.cache.serverTime.has_value());

    // Read back by a new client from the file.
    EXPECT_EQ(makeClient()->cached(QStringLiteral("u1")).cache, whole.cache);
    // A cache is handed out only to the owner stored in it; another user gets the unknown status.
    EXPECT_EQ(makeClient()->cached(QStringLiteral("u2")).status, OrgDirectoryStatus::unknown());
}

TEST_F(OrgDirectoryClientTest, DeltasThatDoNotFitAndRejectedWatermarksFetchOnceMoreInFull) {
    struct Case {
        const char* what;
        QList<FakeResponse> answers;
        // Counts the second refresh alone, including its repeated fetch.
        int requests;
        OrgDirectoryStatus status;
        const char* logLine;  // or null
    };
    // Each copy differs from the served directory in one id only, so the organisation check and
    // the directory check are tested apart.
    FakePeopleServer::Directory otherOrg = server.directory;
    otherOrg.orgId = QStringLiteral("org-2");
    FakePeopleServer::Directory otherDirectory = server.directory;
    otherDirectory.directoryId = QStringLiteral("dir-2");
    // Two requests are the limit in every row. When the repeat is rejected with 400, the old
    // people stay; when it brings another delta that does not fit, the status falls back to
    // unknown. Two 400 answers log one line, not two.
    const Case cases[] = {
        {"a delta of another organisation",
         {FakeResponse::json(200, FakePeopleServer::page(otherOrg, true))},
         2,
         connectedTo(2),
         nullptr},
        {"a delta of another directory",
         {FakeResponse::json(200, FakePeopleServer::page(otherDirectory, true))},
         2,
         connectedTo(2),
         nullptr},
        {"invalid_since, then the whole list", {errorAnswer(400, "invalid_since")}, 2, connectedTo(2), nullptr},
        {"invalid_since twice",
         {errorAnswer(400, "invalid_since"), errorAnswer(400, "invalid_since")},
         2,
         connectedTo(2),
         "directory: server said 400"},
        {"a delta that does not fit, twice",
         {FakeResponse::json(200, FakePeopleServer::page(otherOrg, true)),
          FakeResponse::json(200, FakePeopleServer::page(otherOrg, true))},
         2,
         OrgDirectoryStatus::unknown(),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a file the first refresh is a full one and leaves a fresh watermark. The second
        // refresh needs that watermark to ask for a delta at all.
        QFile::remove(path());
        auto client = makeClient();
        runTask(client->refresh(QStringLiteral("u1")));
        // Cleared after the first refresh, so its request is not counted.
        server.http().clearRequests();
        server.queueDirectory(c.answers);
        // A collector for each case keeps the lines of earlier cases out of the count.
        testsupport::LogLines caseLog;
        const auto result = runTask(client->refresh(QStringLiteral("u1")));
        EXPECT_EQ(server.directoryRequests().size(), c.requests);
        EXPECT_EQ(QString::fromUtf8(server.directoryRequests().last().rawTarget), QStringLiteral("/org/people"))
            << "the further fetch has no watermark";
        EXPECT_EQ(result.status, c.status);
        if (c.logLine) {
            EXPECT_EQ(caseLog.count("People", c.logLine), 1);
        }
    }
}

TEST_F(OrgDirectoryClientTest, ErrorAnswersResetOrKeepTheCache) {
    struct Case {
        const char* what;
        FakeResponse answer;
        OrgDirectoryStatus status;
        bool keepsPeople;
    };
    // A 404 or 503 says there is no directory to show, so the people are dropped. A 500 or an
    // unreadable body says nothing about the directory, so the last good list stays. Two answers
    // share status 404, and only the code separates "no organisation" from "not available".
    const Case cases[] = {
        {"no_org", errorAnswer(404, "no_org"), OrgDirectoryStatus::noOrg(), false},
        {"404 without a code", FakeResponse::json(404, "{}"), OrgDirectoryStatus::unavailable(), false},
        {"503", FakeResponse::text(503, "busy"), OrgDirectoryStatus::unavailable(), false},
        {"500", FakeResponse::text(500, "oops"), connectedTo(2), true},
        {"not JSON", FakeResponse::text(200, "<html>"), connectedTo(2), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a full sync with two people, whatever the case before it left in
        // the file.
        QFile::remove(path());
        auto client = makeClient();
        runTask(client->refresh(QStringLiteral("u1")));
        server.queueDirectory({c.answer});
        const auto result = runTask(client->refresh(QStringLiteral("u1")));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.cache.people.size(), c.keepsPeople ? 2 : 0);
    }
    // After no_org the file holds the owner and no people, nothing else.
    QFile::remove(path());
    auto client = makeClient();
    runTask(client->refresh(QStringLiteral("u1")));
    server.queueDirectory({errorAnswer(404, "no_org")});
    runTask(client->refresh(QStringLiteral("u1")));
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The owner stays in the file while the organisation and the watermark are gone, so the next
    // request can't ask for changes to a dropped list.
    EXPECT_EQ(file.readAll(), R"({"ownerUserId":"u1","people":{}})");
}

TEST_F(OrgDirectoryClientTest, TheNetworkDownKeepsTheCacheAndFailsTheRequestsAsOffline) {
    auto client = makeClient();
    // The working client fills the file first; the second client below has nothing else to fall
    // back on.
    runTask(client->refresh(QStringLiteral("u1")));
    // The transport is built in a lambda called on the spot, which keeps its config out of the
    // rest of the test.
    auto down = std::make_shared<people::OrgDirectoryClient>(
        [] {
            account::TokenServerConfig config;
            config.baseURL = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(testsupport::closedLoopbackPort()));
            // A token is always supplied, so the lack of one can't be the cause of the failure.
            return std::make_shared<const server::TokenServerSyncTransport>(
                config, [] { return std::optional<QString>(QStringLiteral("tok")); }, QStringLiteral("D"));
        }(),
        std::make_shared<people::FileOrgDirectoryStore>(path()));
    const auto result = runTask(down->refresh(QStringLiteral("u1")));
    // A refresh does not throw when the network is down: it logs and reports the status of the
    // cached list. The two requests below have no cache to answer from and throw instead.
    EXPECT_EQ(result.status, connectedTo(2));
    EXPECT_EQ(log.countContaining("People", "directory: request failed ("), 1);
    for (int i = 0; i < 2; ++i) {
        // The try stands inside the loop, so the exception from the first call does not skip the
        // second.
        try {
            if (i == 0)
                runTask(down->createOrg(QStringLiteral("New")));
            else
                runTask(down->portalLink(QStringLiteral("org-1")));
            // Reached only if the call returned normally.
            ADD_FAILURE() << "no failure";
        } catch (const OrgError& e) {
            EXPECT_EQ(e, OrgError::offline());
            EXPECT_EQ(e.description(), QStringLiteral("Couldn't reach Quillmere."));
        }
    }
}

TEST_F(OrgDirectoryClientTest, CreateOrgAndPortalLinkAnswers) {
    auto client = makeClient();
    // The parameter is auto because the two calls give tasks with different results, a string and
    // a URL. Success gives nullopt, and an exception of another type passes through to fail the
    // test.
    const auto failureOf = [&](auto task) -> std::optional<OrgError> {
        try {
            runTask(std::move(task));
        } catch (const OrgError& e) {
            return e;
        }
        return std::nullopt;
    };
    EXPECT_EQ(runTask(client->createOrg(QStringLiteral("New"))), QStringLiteral("org-new"));
    EXPECT_EQ(server.http().requests("POST", "/org").last().body, R"({"name":"New"})");

    // Each route call replaces the answer for the requests after it. A 409 that names an
    // organisation counts as success and returns the existing id.
    server.http().route("POST", "/org", FakeResponse::json(409, R"({"orgId":"org-old"})"));
    EXPECT_EQ(runTask(client->createOrg(QStringLiteral("New"))), QStringLiteral("org-old"));
    // Without an id the same 409 is a failure, carrying the server's own text.
    server.http().route("POST", "/org", FakeResponse::json(409, R"({"error":"Taken."})"));
    EXPECT_EQ(failureOf(client->createOrg(QStringLiteral("New"))), OrgError::server(409, QStringLiteral("Taken.")));
    // A success status is not enough: without an id there is nothing to return. As no text came
    // either, the description is made from the status.
    server.http().route("POST", "/org", FakeResponse::json(201, R"({})"));
    const auto noOrg = failureOf(client->createOrg(QStringLiteral("New")));
    // ASSERT, because the next line dereferences it.
    ASSERT_TRUE(noOrg);
    EXPECT_EQ(noOrg->description(), QStringLiteral("The server said 201."));

    // The id must stay one path segment, so "/" becomes %2F, the space %20, and "é" its two UTF-8
    // bytes %C3%A9. An unencoded slash would address another path.
    EXPECT_EQ(runTask(client->portalLink(QStringLiteral("org/1 é"))),
              QUrl(QStringLiteral("https://portal.example.test/connect")));
    EXPECT_EQ(server.http().requests().last().rawTarget, "/org/org%2F1%20%C3%A9/directory/portal-link");
    EXPECT_EQ(server.http().requests().last().body, "{}");
    // The link is refused for its plain http scheme despite the 200, so the error carries that
    // status and no text.
    server.http().route("POST", "/org/*", FakeResponse::json(200, R"({"url":"http://portal.example.test/"})"));
    EXPECT_EQ(failureOf(client->portalLink(QStringLiteral("o"))), OrgError::server(200, std::nullopt));
    // As with a refresh, a 404 with a code is an answer about this organisation, while a bare 404
    // means the feature is not there.
    server.http().route("POST", "/org/*", errorAnswer(404, "no_org"));
    EXPECT_EQ(failureOf(client->portalLink(QStringLiteral("o"))), OrgError::server(404, QStringLiteral("Nope.")));
    server.http().route("POST", "/org/*", FakeResponse::json(404, "{}"));
    const auto unavailable = failureOf(client->portalLink(QStringLiteral("o")));
    EXPECT_EQ(unavailable, OrgError::unavailable());
    EXPECT_EQ(unavailable->description(), QStringLiteral("Company directories aren't available yet."));
}

TEST_F(OrgDirectoryClientTest, ANewOwnerFirstSavesAnEmptyCacheOfTheirOwn) {
    auto client = makeClient();
    runTask(client->refresh(QStringLiteral("u1")));
    // A 500 normally keeps the cached people. Getting none here shows that the first user's list
    // was dropped before the request.
    server.queueDirectory({FakeResponse::text(500, "x")});
    const auto result = runTask(client->refresh(QStringLiteral("u2")));
    EXPECT_EQ(result.status, OrgDirectoryStatus::unknown());
    // The first user's watermark is not sent either, since a delta would be based on a list the
    // new user never had.
    EXPECT_EQ(QString::fromUtf8(server.directoryRequests().last().rawTarget), QStringLiteral("/org/people"));
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The emptied cache is saved with its new owner although the fetch failed.
    EXPECT_EQ(file.readAll(), R"({"ownerUserId":"u2","people":{}})");
    // Forgetting removes the owner as well, which a change of user does not.
    client->forget();
    // A new QFile is used because the first one has already been read to its end.
    QFile forgotten(path());
    ASSERT_TRUE(forgotten.open(QIODevice::ReadOnly));
    EXPECT_EQ(forgotten.readAll(), R"({"people":{}})");
}

}  // namespace
