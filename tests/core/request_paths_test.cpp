// One rule for every request that names a thing by an identifier from
// outside: the identifier is one percent-encoded path segment, and "", "."
// and ".." are never sent. Each request builder against one loopback server.
#include "agents/AgentGrantClient.h"
#include "agents/AgentMirrorUploader.h"
#include "core/Http.h"
#include "fakes/FakeHttpServer.h"
#include "meetings/GoogleCalendarAPI.h"
#include "people/OrgDirectoryClient.h"
#include "people/OrgDirectoryStore.h"
#include "server/SyncTransport.h"
#include "sessions/InMemorySessionStore.h"
#include "sharing/NotePublisher.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using fakes::FakeHttpServer;
using fakes::FakeResponse;
using testsupport::runTask;

namespace {

// Identifiers are encoded as UTF-8, with every byte outside the unreserved set written as "%XX",
// so U+00FC becomes "%C3%BC". A percent sign is encoded too: "%2E%2E" turns into "%252E%252E" and
// cannot decode to ".." in one pass. A refusal also covers "." or ".." standing between slashes
// inside a longer identifier, while "..." is an ordinary name.
TEST(PathSegment, TheEncoderKeepsOnlyUnreservedCharactersAndRefusesWhatNamesNothing) {
    const struct {
        const char16_t* id;
        const char* encoded;  // none: refused
    } cases[] = {
        {u"0F8FAD5B-D9CB-469F-A165-70867728950E", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
        {u"Az09-._~", "Az09-._~"},
        {u"a/b c?#", "a%2Fb%20c%3F%23"},
        {u"x:y@z+$&;=,!'()*", "x%3Ay%40z%2B%24%26%3B%3D%2C%21%27%28%29%2A"},
        {u"\u00fc\u200b", "%C3%BC%E2%80%8B"},
        {u"%2E%2E", "%252E%252E"},
        {u"...", "..."},
        {u"a/.../b", "a%2F...%2Fb"},
        {u"", nullptr},
        {u".", nullptr},
        {u"..", nullptr},
        {u"../x", nullptr},
        {u"a/../b", nullptr},
        {u"x/.", nullptr},
    };
    for (const auto& c : cases) {
        const QString id = QString::fromUtf16(c.id);
        SCOPED_TRACE(id.toStdString());
        if (c.encoded) {
            EXPECT_EQ(core::http::encodedPathSegment(id), QString::fromLatin1(c.encoded));
        } else {
            // A refusal is an exception and not an empty result, so a caller cannot go on to build
            // a path from it by mistake.
            EXPECT_THROW(core::http::encodedPathSegment(id), core::http::UnaddressableSegment);
        }
    }
}

// A request builder: the request it makes for `id`, sent to `server`; the
// test reads what arrived.
struct Builder {
    const char* name;
    // For the portal link, "/org/" and "/directory/portal-link" around the segment "a%2Fb%20c"
    // make "/org/a%2Fb%20c/directory/portal-link".
    QByteArray before;  // the raw target around the segment
    QByteArray after;
    std::function<void(FakeHttpServer& server, const QString& id)> send;
};

// The base URL is the server's root, so the targets of builders using this transport start
// directly with their own path. The token callback always yields "tok".
std::shared_ptr<server::TokenServerSyncTransport> pathsTransport(FakeHttpServer& server) {
    account::TokenServerConfig config;
    config.baseURL = server.baseUrl();
    return std::make_shared<server::TokenServerSyncTransport>(
        config, [] { return std::optional<QString>(QStringLiteral("tok")); }, QStringLiteral("DEVICE"));
}

// Runs the task; a refusal is what the table expects for some ids.
template <class Task>
void runAllowingFailure(Task&& task) {
    // Swallows every std::exception, not just a refusal, since the test judges by what reached the
    // server. A builder that fails before sending an accepted identifier is still noticed there,
    // because exactly one request is expected.
    try {
        runTask(std::forward<Task>(task));
    } catch (const std::exception&) {}
}

std::vector<Builder> builders() {
    return {
        {"share link withdrawal", "/api/notes/", "",
         [](FakeHttpServer& server, const QString& id) {
             account::TokenServerConfig config;
             // This base URL already ends in "/api", which is why the expected target begins with
             // it.
             config.baseURL = server.url(QStringLiteral("/api"));
             core::HttpClient& http = core::HttpClient::shared();
             runAllowingFailure(sharing::NotePublisher(config, http).unpublish(id, QStringLiteral("tok")));
         }},
        {"agent grant revoke", "/oauth/grants/", "",
         [](FakeHttpServer& server, const QString& id) {
             const agents::AgentGrantClient client(pathsTransport(server));
             runAllowingFailure(client.revoke(id));
         }},
        {"agent mirror deletion", "/agent-mirror/records/", "",
         [](FakeHttpServer& server, const QString& id) {
             auto uploader = std::make_shared<agents::AgentMirrorUploader>(
                 std::make_shared<sessions::InMemorySessionStore>(),
                 std::make_shared<agents::InMemoryAgentMirrorStateStore>(), pathsTransport(server),
                 QStringLiteral("DEVICE"));
             // Neither call goes through runAllowingFailure(), so both tasks have to finish
             // without throwing even for an identifier that must not be sent. The deletion has to
             // be recorded before run(), which then has it to work on.
             runTask(uploader->recordDeleted(id));
             runTask(uploader->run());
         }},
        {"directory portal link", "/org/", "/directory/portal-link",
         [](FakeHttpServer& server, const QString& id) {
             people::OrgDirectoryClient client(pathsTransport(server),
                                               std::make_shared<people::InMemoryOrgDirectoryStore>());
             runAllowingFailure(client.portalLink(id));
         }},
        {"calendar events", "/calendar/v3/calendars/", "/events",
         [](FakeHttpServer& server, const QString& id) {
             core::HttpRequest request;
             // The URL is built outside the guard around send(), so eventsListURL() has to return
             // for refused identifiers as well; an exception from it would fail the test.
             request.url = meetings::GoogleCalendarAPI::eventsListURL(server.url(QStringLiteral("/calendar/v3")), id,
                                                                      core::Date(), core::Date());
             runAllowingFailure(core::HttpClient::shared().send(std::move(request)));
         }},
    };
}

TEST(PathSegment, EveryRequestBuilderSendsAnIdentifierAsOneSegmentOrNothing) {
    FakeHttpServer server;
    // Any method and any path is answered with an empty JSON object, so a wrongly built target is
    // still received and can be compared below.
    server.route("*", QStringLiteral("*"), FakeResponse::json(200, "{}"));
    const struct {
        const char16_t* id;
        const char* segment;  // none: nothing is sent
    } ids[] = {
        // "../x" and "a/./b" would climb at a server that reads "%2F" as "/".
        {u"g-1", "g-1"}, {u"a/b c", "a%2Fb%20c"}, {u"\u00e9", "%C3%A9"}, {u"%2E%2E", "%252E%252E"}, {u"", nullptr},
        {u".", nullptr}, {u"..", nullptr},        {u"../x", nullptr},    {u"a/./b", nullptr},
    };
    for (const Builder& builder : builders()) {
        for (const auto& c : ids) {
            const QString id = QString::fromUtf16(c.id);
            SCOPED_TRACE(std::string(builder.name) + " <" + id.toStdString() + ">");
            // One server serves all builders and identifiers. Without clearing it before each
            // send, requests from the previous round would be counted in this one.
            server.clearRequests();
            builder.send(server, id);
            std::vector<std::string> sent;
            // The raw target is taken because a decoded path would show "%2F" as "/" and hide
            // whether the identifier stayed one segment.
            for (const auto& r : server.requests()) sent.push_back(r.rawTarget.toStdString());
            if (!c.segment) {
                EXPECT_TRUE(sent.empty());
                // With nothing sent there is no first request to look at, so the comparison below
                // is skipped.
                continue;
            }
            // An assertion that stops the test, since sent[0] is read next.
            ASSERT_EQ(sent.size(), 1u);
            // The query of the calendar's list is not the segment's business.
            const std::string target = sent[0].substr(0, sent[0].find('?'));
            // For "a/b c" and the grant builder this is "/oauth/grants/a%2Fb%20c". A target
            // without a query is compared whole, as find() then gives npos and substr() keeps
            // everything.
            EXPECT_EQ(target, (builder.before + c.segment + builder.after).toStdString());
        }
    }
}

}  // namespace
