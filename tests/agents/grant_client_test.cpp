// The pairing and grants exchanges through the real transport against the
// loopback server: what goes out, how replies are read, and which sentence
// every failure becomes.
#include "agents/AgentGrantClient.h"
#include "agents/PairingCode.h"
#include "core/Http.h"
#include "fakes/FakeAgentServer.h"
#include "server/SyncTransport.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using agents::AgentGrant;
using agents::AgentGrantClient;
using agents::AgentPairingFailure;
using agents::PendingApproval;
using fakes::FakeAgentServer;
using fakes::FakeResponse;
using testsupport::runTask;
using Exchange = AgentPairingFailure::Exchange;

namespace {

// A 200 whose body can't be used is reported as a failure under its own status, hence the odd
// number in the sentence.
const QString kGenericTwoHundred = QStringLiteral("Your account wouldn't answer that (200). Try again shortly.");

// Answers every request with one canned reply and keeps the requests.
class CannedGrantTransport final : public server::SyncTransport {
public:
    explicit CannedGrantTransport(server::SyncResponse reply) : reply_(std::move(reply)) {}
    // Finishes without suspending, as there is nothing to wait for. The cancellation is ignored,
    // so this transport can't be used to test cancelling.
    QCoro::Task<server::SyncResponse> send(server::SyncRequest request,
                                           std::shared_ptr<core::HttpCancellation>) const override {
        sent.append(request);
        // Returns a copy and keeps the member, so the same reply serves any number of requests.
        co_return reply_;
    }
    // Mutable because send() is const in the interface. Tests keep their own shared pointer to the
    // transport and read this list after the client has used it.
    mutable QList<server::SyncRequest> sent;

private:
    server::SyncResponse reply_;
};

class GrantClientTest : public ::testing::Test {
protected:
    // Makes a fresh client per call, all talking to the same fake server, so whatever carries over
    // between two calls lives in the server. Passing nullopt stands for a user who is signed out.
    AgentGrantClient client(std::optional<QString> token = QStringLiteral("tok")) const {
        account::TokenServerConfig config;
        config.baseURL = server.baseUrl();
        config.appVersion = QStringLiteral("1.0");
        // The token is captured by value because the transport calls the function later, when this
        // method's parameter is gone.
        return AgentGrantClient(std::make_shared<server::TokenServerSyncTransport>(
            config, [token] { return token; }, QStringLiteral("DEVICE")));
    }

    // The failure the task ends with; a test failure when it ends otherwise.
    template <class Task>
    static std::optional<AgentPairingFailure> failureOf(Task&& task) {
        // Runs the task to its end and hands back the failure by value, so tests can compare it
        // with an expected one. The result of a task that succeeds is discarded.
        try {
            runTask(std::forward<Task>(task));
        } catch (const AgentPairingFailure& f) {
            return f;
        } catch (const std::exception& e) {
            // Non-fatal, so the helper can still return. The nullopt then also makes the caller's
            // comparison fail, which shows where it was called.
            ADD_FAILURE() << "another failure: " << e.what();
            return std::nullopt;
        }
        ADD_FAILURE() << "no failure";
        return std::nullopt;
    }

    FakeAgentServer server;
};

// ---- failures

struct FailureCase {
    // One reply with its two readings. The same status and body can mean one thing when a pairing
    // code was sent and another when it wasn't. The sentence belongs to the pairing reading.
    int status;
    QByteArray body;
    AgentPairingFailure pairing;  // of a look-up or decision
    QString message;
    AgentPairingFailure account;  // of the grants list, a revoke or the connector
};

TEST(GrantClientFailureTest, EveryStatusAndBodyMapsToOneCaseAndSentence) {
    const QString generic404 = QStringLiteral("Your account wouldn't answer that (404). Try again shortly.");
    // A 400 or 404 with the same body splits by exchange, and so does a 429, while 401, 403, 5xx
    // and the odd statuses read alike in both. For a 403 the reason is taken from "code" first,
    // then from "error", then falls back to "forbidden". For a 500 with an "error" text, that text
    // becomes the sentence.
    const std::vector<FailureCase> cases = {
        {400, R"({"error":"invalid_code"})", AgentPairingFailure::malformed(),
         "That doesn't look like a pairing code. It's eight characters, like QK7M-3PXR, shown in the browser page "
         "your agent opened.",
         AgentPairingFailure::server(400, QStringLiteral("invalid_code"))},
        // Only "error" names the code's form.
        {400, R"({"code":"invalid_code"})", AgentPairingFailure::server(400),
         "Your account wouldn't answer that (400). Try again shortly.", AgentPairingFailure::server(400)},
        {401, R"({"error":"Token expired."})", AgentPairingFailure::notSignedIn(),
         "You're signed out. Sign in again and re-enter the code.", AgentPairingFailure::notSignedIn()},
        {403, "", AgentPairingFailure::deviceNotAllowed("forbidden"),
         "Your account wouldn't accept an upload from this computer (forbidden).",
         AgentPairingFailure::deviceNotAllowed("forbidden")},
        {403, R"({"code":"not_enrolled","error":"Enrol first."})",
         AgentPairingFailure::deviceNotAllowed("not_enrolled"),
         "Only a device that can read your notes may connect an agent to them. Turn sync on for this computer under "
         "Sync above, or approve it from another device.",
         AgentPairingFailure::deviceNotAllowed("not_enrolled")},
        {403, R"({"code":"device_not_registered"})", AgentPairingFailure::deviceNotAllowed("device_not_registered"),
         "This computer isn't registered on your account yet. It should register itself shortly.",
         AgentPairingFailure::deviceNotAllowed("device_not_registered")},
        {403, R"({"code":"device_revoked"})", AgentPairingFailure::deviceNotAllowed("device_revoked"),
         "Your account wouldn't accept an upload from this computer (device_revoked).",
         AgentPairingFailure::deviceNotAllowed("device_revoked")},
        {403, R"({"error":"Nope"})", AgentPairingFailure::deviceNotAllowed("Nope"),
         "Your account wouldn't accept an upload from this computer (Nope).",
         AgentPairingFailure::deviceNotAllowed("Nope")},
        // A code's meanings only where a code was sent.
        {404, R"({"error":""})", AgentPairingFailure::unknown(),
         "No agent is waiting for that code. Codes last ten minutes - if yours has expired, start again from your "
         "agent and enter the new one.",
         AgentPairingFailure::server(404, QString())},
        {429, "", AgentPairingFailure::tooManyAttempts(),
         "Too many wrong codes. Wait about ten minutes before trying again; a fresh code from your agent won't help "
         "until then.",
         AgentPairingFailure::server(429)},
        {500, R"({"error":"The grants store is down."})",
         AgentPairingFailure::server(500, QStringLiteral("The grants store is down.")), "The grants store is down.",
         AgentPairingFailure::server(500, QStringLiteral("The grants store is down."))},
        {503, "<html><body>Service Unavailable</body></html>", AgentPairingFailure::server(503),
         "Your account wouldn't answer that (503). Try again shortly.", AgentPairingFailure::server(503)},
        {304, "", AgentPairingFailure::server(304), "Your account wouldn't answer that (304). Try again shortly.",
         AgentPairingFailure::server(304)},
        {199, "", AgentPairingFailure::server(199), "Your account wouldn't answer that (199). Try again shortly.",
         AgentPairingFailure::server(199)},
    };
    for (const FailureCase& c : cases) {
        // Several rows share a status, so the body is needed as well to tell which one failed.
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.toStdString());
        // Without a third argument the reply is read as one to a pairing exchange; the call for
        // the account exchange below has to say so.
        const AgentPairingFailure pairing = AgentPairingFailure::from(c.status, QString::fromUtf8(c.body));
        EXPECT_EQ(pairing, c.pairing);
        EXPECT_EQ(pairing.message(), c.message);
        EXPECT_EQ(AgentPairingFailure::from(c.status, QString::fromUtf8(c.body), Exchange::account), c.account);
    }
    // The table checks sentences for the pairing reading alone, where a 404 speaks of the code.
    // This covers the sentence of a 404 on the account side.
    EXPECT_EQ(AgentPairingFailure::server(404).message(), generic404);
}

TEST_F(GrantClientTest, StatusesOutsideTwoHundredFailAndAGrantsListNeverShowsAPairingSentence) {
    // A redirect-class status is no success either: what counts is being inside the two hundreds,
    // not being below 400.
    server.answerLookup(FakeResponse::json(304, ""));
    EXPECT_EQ(failureOf(client().lookup("QK7M3PXR")), AgentPairingFailure::server(304));
    // An "error" that is present but empty changes nothing, and the 429 still means too many
    // attempts.
    server.answerLookup(FakeResponse::json(429, R"({"error":""})"));
    EXPECT_EQ(failureOf(client().lookup("QK7M3PXR")), AgentPairingFailure::tooManyAttempts());

    // The same status as just above, now in an exchange that sends no code, so it must come out as
    // a plain server failure.
    server.answerGrants(FakeResponse::json(429, "{}"));
    const auto listed = failureOf(client().grants());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->message(), "Your account wouldn't answer that (429). Try again shortly.");
    // On the connector read a 404 keeps the server's own text and doesn't turn into the failure
    // for an unknown code.
    server.answerProtectedResource(FakeResponse::json(404, R"({"error":"No metadata here."})"));
    EXPECT_EQ(failureOf(client().connectorURL()),
              AgentPairingFailure::server(404, QStringLiteral("No metadata here.")));

    // A 1xx status is no success either (the loopback server cannot send one).
    auto canned = std::make_shared<CannedGrantTransport>(server::SyncResponse{199, "{}"});
    EXPECT_EQ(failureOf(AgentGrantClient(canned).grants()), AgentPairingFailure::server(199));
}

TEST_F(GrantClientTest, NoAnswerIsOfflineWithTheTransportsTextAndACancelIsPassedOn) {
    // The transport has no token to send and gives up itself. The client reports that as offline,
    // not as notSignedIn, which is kept for a 401 from the server.
    const auto signedOut = failureOf(client(std::nullopt).grants());
    ASSERT_TRUE(signedOut);
    EXPECT_EQ(signedOut->kind(), AgentPairingFailure::Kind::offline);
    EXPECT_EQ(signedOut->message(), "Not signed in - sync is paused.");

    account::TokenServerConfig config;
    // Nothing listens on this port, so the connection is refused quickly and the test needn't sit
    // through a timeout.
    config.baseURL = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(testsupport::closedLoopbackPort()));
    const AgentGrantClient unreachable(std::make_shared<server::TokenServerSyncTransport>(
        config, [] { return std::optional<QString>("tok"); }, QStringLiteral("DEVICE")));
    const auto refused = failureOf(unreachable.lookup("QK7M3PXR"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), AgentPairingFailure::Kind::offline);
    // The wording comes from the network layer and may differ between platforms, so the check is
    // that there is some text.
    EXPECT_FALSE(refused->message().isEmpty());

    // Without an answer the call stays in flight until it is cancelled, so the cancel can't lose a
    // race against a reply.
    server.answerGrants(FakeResponse::hang());
    auto cancellation = std::make_shared<core::HttpCancellation>();
    bool cancelled = false;
    // The lambda has no captures, because the closure is gone after this statement while the
    // coroutine goes on. The client and the cancellation are copied into the coroutine's frame as
    // parameters. The flag is a reference to a local of the test, so the coroutine must finish
    // before the test returns.
    [](AgentGrantClient c, std::shared_ptr<core::HttpCancellation> cancel, bool& out) -> QCoro::Task<> {
        try {
            co_await c.grants(cancel);
        } catch (const core::TransportError& e) {
            // A cancel must arrive as the transport's own error. Were it turned into a pairing
            // failure, the last handler would swallow it, the flag would stay false and the wait
            // below would time out.
            out = e.kind() == core::TransportErrorKind::cancelled;
        } catch (...) {}
    }(client(), cancellation, cancelled);
    // Cancelling before the request had gone out would test another path; this makes sure the
    // exchange is under way.
    ASSERT_TRUE(server.http().waitForRequests(1));
    cancellation->cancel();
    EXPECT_TRUE(testsupport::waitUntil([&] { return cancelled; }));
}

// ---- what goes out

TEST_F(GrantClientTest, ATypedCodeReachesTheLookupAsItsCanonicalForm) {
    // The expiry carries milliseconds, to show that the fraction survives: 05.250Z is expected as
    // 1735787045.25 in Unix seconds.
    server.addPairingRequest("QK7M3PXR", "Desk Agent", "transcripts:read", "2025-01-02T03:04:05.250Z");
    // Normalising is the caller's job: it drops the space and raises the letters, and lookup() is
    // then given the result. An input that is no code gives nullopt, hence the check before it is
    // dereferenced.
    const std::optional<QString> code = agents::PairingCode::normalized("qk7m 3pxr");
    ASSERT_TRUE(code);
    const PendingApproval found = runTask(client().lookup(*code));
    EXPECT_EQ(found, (PendingApproval{"req-1", "Desk Agent", "transcripts:read", core::Date::fromUnix(1735787045.25)}));

    // A copy: the list is made anew by every call.
    const QList<fakes::RecordedRequest> lookups = server.lookups();
    ASSERT_EQ(lookups.size(), 1);
    const fakes::RecordedRequest& sent = lookups[0];
    EXPECT_EQ(sent.body, R"({"code":"QK7M3PXR"})");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    // The token and the device id come from the fixture's client(), so these lines show that the
    // real transport adds both to a pairing request.
    EXPECT_EQ(sent.header("authorization"), "Bearer tok");
    EXPECT_EQ(sent.header("x-device-id"), "DEVICE");

    EXPECT_EQ(runTask(client().decide("QK7M3PXR", true)), std::optional<QString>("Desk Agent"));
    ASSERT_EQ(server.approvals().size(), 1);
    // The decision names the request by its code; the request id returned by the look-up isn't
    // sent.
    EXPECT_EQ(server.approvals()[0].body, R"({"code":"QK7M3PXR","approve":true})");
    EXPECT_EQ(server.decisions(), (QList<FakeAgentServer::Decision>{{"QK7M3PXR", true}}));
    // The code is used up.
    EXPECT_EQ(failureOf(client().decide("QK7M3PXR", false)), AgentPairingFailure::unknown());
}

TEST_F(GrantClientTest, RevokeEncodesTheGrantIdAsOneSegmentAndTakesAMissingGrantAsGone) {
    // A slash and a space, two characters that would break the path if sent as they are. The
    // second id is made of characters that must not be escaped.
    server.addGrant("a/b c");
    server.addGrant("Az09-._~");
    runTask(client().revoke("a/b c"));
    runTask(client().revoke("Az09-._~"));
    const QList<fakes::RecordedRequest> sent = server.revocations();
    ASSERT_EQ(sent.size(), 2);
    // The slash has to become %2F, or the server would see two segments, "a" and "b c". The raw
    // target is compared because a decoded path would hide the difference.
    EXPECT_EQ(sent[0].rawTarget, "/oauth/grants/a%2Fb%20c");
    EXPECT_EQ(sent[1].rawTarget, "/oauth/grants/Az09-._~");
    // Both ids were understood again at the other end, since the fake found and removed each
    // grant.
    EXPECT_TRUE(server.grants().isEmpty());

    // Already gone: the server answers 404, and that is what was wanted.
    EXPECT_NO_THROW(runTask(client().revoke("a/b c")));
    // Just the 404 counts as done. Another error status still fails, with the server's text.
    server.answerRevoke(FakeResponse::json(500, R"({"error":"Try later."})"));
    EXPECT_EQ(failureOf(client().revoke("g")), AgentPairingFailure::server(500, QStringLiteral("Try later.")));

    // An id that names no single grant never reaches a transport.
    auto canned = std::make_shared<CannedGrantTransport>(server::SyncResponse{204, ""});
    const AgentGrantClient cannedClient(canned);
    // As path segments "." and ".." are resolved away by URL rules, and an empty id leaves the
    // path of the whole collection. A revoke built from one of these would address something other
    // than a grant.
    for (const char* id : {"..", ".", ""}) {
        SCOPED_TRACE(id);
        // The error is its own type and not a pairing failure, so failureOf() would report it as
        // another failure.
        EXPECT_THROW(runTask(cannedClient.revoke(id)), core::http::UnaddressableSegment);
    }
    EXPECT_TRUE(canned->sent.isEmpty());
}

// ---- how replies are read

TEST_F(GrantClientTest, LookupRepliesAreReadWholeOrFailWithTheGenericSentence) {
    const std::optional<core::Date> expiry = core::Date::fromUnix(1735787045);
    // nullopt stands for a reply that must fail. The request id and client name have to be strings
    // but may be empty. Scope and expiry are optional: a wrong type, or a date without a time, is
    // treated as absent and doesn't fail the look-up.
    const std::vector<std::pair<QByteArray, std::optional<PendingApproval>>> cases = {
        {R"({"requestId":"r1","clientName":"Desk Agent"})", PendingApproval{"r1", "Desk Agent", "", std::nullopt}},
        {R"({"requestId":"","clientName":""})", PendingApproval{"", "", "", std::nullopt}},
        {R"({"requestId":"r1","clientName":"A","scope":"transcripts:read","expiresAt":"2025-01-02T03:04:05Z"})",
         PendingApproval{"r1", "A", "transcripts:read", expiry}},
        {R"({"requestId":"r1","clientName":"A","expiresAt":"2025-01-02T03:04:05.250Z"})",
         PendingApproval{"r1", "A", "", core::Date::fromUnix(1735787045.25)}},
        {R"({"requestId":"r1","clientName":"A","expiresAt":"2025-01-02"})", PendingApproval{"r1", "A", "", {}}},
        {R"({"requestId":"r1","clientName":"A","scope":7,"expiresAt":12})", PendingApproval{"r1", "A", "", {}}},
        {R"({"requestId":"r1"})", std::nullopt},
        {R"({"requestId":"r1","clientName":null})", std::nullopt},
        {R"({"requestId":1,"clientName":"A"})", std::nullopt},
        {"not json", std::nullopt},
        {R"(["r1","A"])", std::nullopt},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body.toStdString());
        // Replaces the canned answer of the lap before; the client is new on each call as well.
        server.answerLookup(FakeResponse::json(200, body));
        if (expected) {
            EXPECT_EQ(runTask(client().lookup("QK7M3PXR")), *expected);
            continue;
        }
        const auto failure = failureOf(client().lookup("QK7M3PXR"));
        EXPECT_EQ(failure, AgentPairingFailure::server(200));
        // The guard avoids reading an empty optional when failureOf() has already recorded that no
        // failure came.
        EXPECT_EQ(failure ? failure->message() : QString(), kGenericTwoHundred);
    }
}

TEST_F(GrantClientTest, ADecisionsNameIsReadWhenThereIsOne) {
    // Unlike a look-up, a decision has succeeded once the status says so, and an unreadable body
    // just means no name. An empty name is still a name, distinct from nullopt.
    const std::vector<std::pair<QByteArray, std::optional<QString>>> cases = {
        {R"({"clientName":"Desk Agent"})", "Desk Agent"},
        {R"({"clientName":""})", ""},
        {R"({"clientName":3})", std::nullopt},
        {"{}", std::nullopt},
        {"", std::nullopt},
        {"<html/>", std::nullopt},
    };
    for (const auto& [body, name] : cases) {
        SCOPED_TRACE(body.toStdString());
        server.answerApprove(FakeResponse::json(200, body));
        // Denials are read through the same route and in the same way as approvals; the choice
        // differs only in the request body.
        EXPECT_EQ(runTask(client().decide("QK7M3PXR", false)), name);
    }
}

TEST_F(GrantClientTest, GrantsListsKeepTheServersOrderAndDropWhatCannotBeAGrant) {
    const AgentGrant unnamed{"g2", "An AI agent", "", std::nullopt, std::nullopt};
    // An entry without a usable id is dropped, as with the empty id and the number 7 here, and its
    // neighbours stay. The same id twice gives two entries. A "createdAt" without a time leaves
    // the date empty. A list that can't be read comes out empty, without an error.
    const std::vector<std::pair<QByteArray, QList<AgentGrant>>> cases = {
        {R"({"grants":[{"grantId":"","clientName":"A"},{"grantId":"g2","clientName":""}]})", {unnamed}},
        {R"({"grants":[{"grantId":"g2"},{"grantId":7,"clientName":"B"}]})", {unnamed}},
        {R"({"grants":[{"grantId":"g1","clientName":"A","scope":"transcripts:read",)"
         R"("createdAt":"2025-01-02T03:04:05Z","lastUsedAt":"2025-01-02T03:04:05.250Z"},{"grantId":"g2"},)"
         R"({"grantId":"g1","clientName":"A","createdAt":"2025-01-02"}]})",
         {{"g1", "A", "transcripts:read", core::Date::fromUnix(1735787045), core::Date::fromUnix(1735787045.25)},
          unnamed,
          {"g1", "A", "", std::nullopt, std::nullopt}}},
        // One element that is no object spoils the whole list.
        {R"({"grants":[{"grantId":"g1"},3]})", {}},
        {R"({"grants":{"grantId":"g1"}})", {}},
        {R"({"grant":[]})", {}},
        {"not json", {}},
        {"", {}},
    };
    for (const auto& [body, grants] : cases) {
        SCOPED_TRACE(body.toStdString());
        // The parser is called directly, so these rows send no request and the read count at the
        // end covers the client call alone.
        EXPECT_EQ(AgentGrant::list(QString::fromUtf8(body)), grants);
    }
    server.addGrant("g1", "Desk Agent");
    // The test gave just an id and a name; the scope and the creation time are filled in by the
    // fake. A grant that was never used has no last-used date.
    EXPECT_EQ(runTask(client().grants()), (QList<AgentGrant>{{"g1", "Desk Agent", "transcripts:read",
                                                              core::Date::fromUnix(1772359200), std::nullopt}}));
    EXPECT_EQ(server.grantReads().size(), 1);
}

TEST_F(GrantClientTest, OnlyAConnectorAddressAgentsMaySafelyUseIsAccepted) {
    // https is accepted for a remote host, plain http just for the loopback address. Other
    // schemes, relative addresses and an address without a host are refused. So are spaces, line
    // breaks, quotes, backslashes and the character that reverses text direction, even when the
    // rest is a proper https address.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"https://mcp.example.com/mcp", "https://mcp.example.com/mcp"},
        {"http://127.0.0.1:8080/mcp", "http://127.0.0.1:8080/mcp"},
        {"http://mcp.example.com/mcp", std::nullopt},
        {"ftp://mcp.example.com/mcp", std::nullopt},
        {"/mcp", std::nullopt},
        {"mcp.example.com/mcp", std::nullopt},
        {"https://mcp.example.com/a b", std::nullopt},
        {"https://mcp.example.com/mcp\n", std::nullopt},
        {"https://mcp.example.com/\"$(rm)\"", std::nullopt},
        {"https://mcp.example.com/it's", std::nullopt},
        {"https://mcp.example.com/a\\b", std::nullopt},
        {QStringLiteral("https://mcp.example.com/\u202Eevil"), std::nullopt},
        {"https://", std::nullopt},
    };
    for (const auto& [resource, kept] : cases) {
        SCOPED_TRACE(resource.toStdString());
        server.setConnectorResource(resource);
        if (kept) {
            // Compared in encoded form, so an address that was accepted but altered by parsing
            // would show up as a difference.
            EXPECT_EQ(runTask(client().connectorURL()).toString(QUrl::FullyEncoded), *kept);
            continue;
        }
        // The request itself succeeded, so a refused address is reported with status 200, just
        // like a body that can't be read.
        EXPECT_EQ(failureOf(client().connectorURL()), AgentPairingFailure::server(200));
    }
    // A value of the wrong type, a missing key and a body that is no object. These replace the
    // entire reply, where the loop above changes just the address inside it.
    for (const QByteArray& body : {QByteArray(R"({"resource":5})"), QByteArray("{}"), QByteArray("[]")}) {
        server.answerProtectedResource(FakeResponse::json(200, body));
        EXPECT_EQ(failureOf(client().connectorURL()), AgentPairingFailure::server(200));
    }
}

}  // namespace
