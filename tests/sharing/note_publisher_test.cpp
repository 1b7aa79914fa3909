/*
 * Exercises publishing a note to the server and withdrawing it again, over HTTP against a fake
 * server. Each request test builds its own Rig, routes a canned reply and then checks two sides:
 * what the publisher returned or threw, and which requests the server recorded. Refused input is
 * therefore tested by the absence of a request, not only by the result. The clock is virtual and
 * the zone is passed in, so times can be compared exactly; the last test covers the system's zone
 * and a German locale instead.
 */
#include "SharingTestSupport.h"
#include "core/Clock.h"
#include "core/Http.h"
#include "fakes/FakeHttpServer.h"
#include "llm/SummaryTestSupport.h"
#include "sharing/NotePublisher.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <variant>

using fakes::FakeHttpServer;
using fakes::FakeResponse;
using sessions::Session;
using sharing::NotePublisher;
using summarytest::them;
using summarytest::you;
using testsupport::runTask;
using PublishError = NotePublisher::PublishError;
using Ttl = NotePublisher::Ttl;

namespace {

// The Rig's clock stands at this instant. It is a day later than the session's creation, so mixing
// up the two times would show.
const core::Date kPublishedAt = *core::Date::parseIso8601(QStringLiteral("2026-03-05T10:00:00Z"));

// Summary and notes are both set, and differ, so a case can tell which of them was sent.
Session note() {
    Session s = summarytest::session(QStringLiteral("Budget review"));
    s.createdAt = sharingtest::kMarch4;
    s.summary = QStringLiteral("### Budget\n- Approved");
    s.notes = QStringLiteral("my notes");
    return s;
}

// Both arguments are raw JSON, quotes included, so a case can pass null or a wrong value. An empty
// expiresAt leaves the key out altogether, which is a different case from null. The "extra" key
// checks that unknown keys don't spoil a reply.
QByteArray reply(const QString& expiresAt = QStringLiteral(R"("2026-03-12T08:05:00Z")"),
                 const QString& url = QStringLiteral(R"("https://share.example.test/n/abc")")) {
    QString body = QStringLiteral(R"({"noteId":"abc","url":%1,"ttlPreset":"7d","extra":1)").arg(url);
    if (!expiresAt.isEmpty()) body += QStringLiteral(R"(,"expiresAt":%1)").arg(expiresAt);
    return (body + u'}').toUtf8();
}

// Members are initialised in the order they are declared, and the publisher needs the other three:
// config() reads the server's address, and the client and clock are passed to it. Keep the
// publisher last, which also means it is destroyed first.
struct Rig {
    FakeHttpServer server;
    core::VirtualClock clock{kPublishedAt};
    core::HttpClient client{clock};
    NotePublisher publisher;

    Rig() : publisher(config(), client, clock, QString::fromLatin1(sharingtest::kBerlin)) {}

    // The base address already has a path, so the requests show that "/api" is kept in front of
    // "notes/...".
    account::TokenServerConfig config() const {
        return {.baseURL = server.url(QStringLiteral("/api")), .googleClientID = {}, .appVersion = "3.1.4"};
    }

    // The shared note, or the error's sentence.
    std::variant<Session::SharedNote, QString> publish(const Session& session, Ttl ttl = Ttl::week) {
        // Only a PublishError becomes a sentence; other exceptions, such as a transport failure,
        // leave this method and fail the test that didn't expect them.
        try {
            return runTask(publisher.publish(session, ttl, QStringLiteral("tok-1")));
        } catch (const PublishError& e) {
            return e.description();
        }
    }
};

// The values are the token that the tests pass to publish and unpublish and the version in
// Rig::config().
void expectHeaders(const fakes::RecordedRequest& request) {
    EXPECT_EQ(request.header("authorization"), "Bearer tok-1");
    EXPECT_EQ(request.header("x-app-version"), "3.1.4");
}

}  // namespace

// These strings go to the server as the ttl. Reading them back is exact: another case or an empty
// string gives nothing rather than a default.
TEST(NotePublisher, TtlRawValues) {
    EXPECT_EQ(NotePublisher::rawValue(Ttl::day), "24h");
    EXPECT_EQ(NotePublisher::rawValue(Ttl::week), "7d");
    EXPECT_EQ(NotePublisher::rawValue(Ttl::forever), "forever");
    EXPECT_EQ(NotePublisher::ttlFromRaw(QStringLiteral("7d")), Ttl::week);
    EXPECT_FALSE(NotePublisher::ttlFromRaw(QStringLiteral("7D")));
    EXPECT_FALSE(NotePublisher::ttlFromRaw(QString()));
}

// What is published, and that nothing is sent for an empty note.
TEST(NotePublisher, PublishesTheSummaryOrTheNotesAndTheCleanedTranscript) {
    using Segments = std::vector<NotePublisher::SegmentPayload>;
    // For the summary, an empty QString and nothing are different: the first is published with an
    // empty summary, the second means the publish is refused.
    struct Case {
        const char* name;
        std::function<void(Session&)> change;
        std::optional<QString> summary;  // nothing: the note is empty
        Segments segments;
    };
    // Expected wherever a case leaves the segments of note() alone.
    const Segments ana{{QStringLiteral("Ana"), QStringLiteral("Let's ship the release on Friday.")}};
    const Case cases[] = {
        {"a summary wins over the notes", [](Session&) {}, QStringLiteral("### Budget\n- Approved"), ana},
        {"a blank summary publishes the trimmed notes",
         [](Session& s) {
             s.summary = QStringLiteral(" \n\t ");
             s.notes = QStringLiteral("\n  - ask about budget  \n");
         },
         QStringLiteral("- ask about budget"), ana},
        {"no summary and no notes, but a transcript",
         [](Session& s) {
             s.summary.reset();
             s.notes.clear();
         },
         QString(), ana},
        {"nothing but blank lines",
         [](Session& s) {
             s.summary = QString();
             s.notes = QStringLiteral("  ");
             // Segments with only white space don't count as a transcript, so together with blank
             // notes this note is empty.
             s.segments = {them(QStringLiteral(" \n "), 0, 1000), you(QStringLiteral("\t"), 2000, 3000)};
         },
         std::nullopt,
         {}},
        {"segments by start time, equal starts in their order, texts trimmed",
         [](Session& s) {
             // Listed out of order on purpose. The two lines starting at 0 keep their list order,
             // You before Ben, and the one at 90,000 ms moves from first to last, so the sort has
             // to be stable.
             s.segments = {them(QStringLiteral("third"), 90000, 91000, QStringLiteral("Ana")),
                           you(QStringLiteral("  first  "), 0, 1000),
                           them(QStringLiteral("second, same start"), 0, 1000, QStringLiteral("Ben"))};
         },
         QStringLiteral("### Budget\n- Approved"),
         Segments{{QStringLiteral("You"), QStringLiteral("first")},
                  {QStringLiteral("Ben"), QStringLiteral("second, same start")},
                  {QStringLiteral("Ana"), QStringLiteral("third")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.server.route("POST", QStringLiteral("/api/notes/publish"), FakeResponse::json(200, reply()));
        Session session = note();
        c.change(session);

        const auto result = rig.publish(session, Ttl::day);
        // The route would have answered with success, so the empty request list shows that the
        // refusal comes before anything is sent.
        if (!c.summary) {
            EXPECT_EQ(std::get<QString>(result), "This note is empty - there's nothing to share yet.");
            EXPECT_TRUE(rig.server.requests().isEmpty());
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Session::SharedNote>(result));
        // An ASSERT, because first() below needs a request to be there.
        ASSERT_EQ(rig.server.requests().size(), 1);
        const fakes::RecordedRequest sent = rig.server.requests().first();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.path, "/api/notes/publish");
        expectHeaders(sent);
        EXPECT_EQ(sent.header("content-type"), "application/json");
        const core::Json json = core::json::parse(sent.body);
        // Counts the keys of the raw JSON, so a field added to the body beyond the six checked
        // below fails here.
        EXPECT_EQ(json.size(), 6u);
        const auto body = NotePublisher::PublishBody::fromJson(json);
        EXPECT_EQ(body.ttl, "24h");
        EXPECT_EQ(body.summary, *c.summary);
        EXPECT_EQ(body.transcriptSegments, c.segments);
        EXPECT_EQ(body.peerLabel, "Budget review");
        // Comes from the session's createdAt, 08:05 UTC, shown in Berlin time; the clock's time of
        // publishing would give 5 March.
        EXPECT_EQ(body.timestampLabel, "Mar 4, 2026, 9:05 AM");
        EXPECT_EQ(body.callId, session.id);
    }
}

TEST(NotePublisher, ReadsTheReplyOrSaysWhyNot) {
    // Yields an optional, so it can stand directly as a case's expected expiry.
    const auto instant = [](const char* iso) { return core::Date::parseIso8601(QString::fromLatin1(iso)); };
    struct Case {
        const char* name;
        FakeResponse response;
        std::optional<core::Date> expiresAt;  // when the publish succeeds
        QString sentence;                     // when it fails
    };
    // The expiry is lenient: missing, null or unreadable, it only leaves the note without one. The
    // address, note id and preset are strict, and a reply lacking one of them fails as a whole. An
    // offset is converted, so 09:05+01:00 equals 08:05Z, and a fraction of .250 is kept as 0.25 s.
    const Case cases[] = {
        {"201 with a valid body", FakeResponse::json(201, reply()), instant("2026-03-12T08:05:00Z"), {}},
        {"no expiry", FakeResponse::json(200, reply(QString())), std::nullopt, {}},
        {"a null expiry", FakeResponse::json(200, reply(QStringLiteral("null"))), std::nullopt, {}},
        {"a fraction",
         FakeResponse::json(200, reply(QStringLiteral(R"("2026-03-12T08:05:00.250Z")"))),
         core::Date::fromUnix(instant("2026-03-12T08:05:00Z")->unixSeconds() + 0.25),
         {}},
        {"an offset",
         FakeResponse::json(200, reply(QStringLiteral(R"("2026-03-12T09:05:00+01:00")"))),
         instant("2026-03-12T08:05:00Z"),
         {}},
        {"a garbage expiry still publishes",
         FakeResponse::json(200, reply(QStringLiteral(R"("next week")"))),
         std::nullopt,
         {}},
        {"401", FakeResponse::json(401, R"({"error":"expired"})"), {}, "Session expired. Please sign in again."},
        {"403", FakeResponse::json(403, "{}"), {}, "Session expired. Please sign in again."},
        {"404", FakeResponse::text(404, "no"), {}, "The server couldn't complete that (error 404)."},
        {"500", FakeResponse::text(500, "busy"), {}, "The server couldn't complete that (error 500)."},
        {"not JSON", FakeResponse::text(200, "ok"), {}, "Unexpected response from the server."},
        {"no url",
         FakeResponse::json(200, R"({"noteId":"abc","ttlPreset":"7d"})"),
         {},
         "Unexpected response from the server."},
        {"a javascript: url",
         FakeResponse::json(200, reply({}, QStringLiteral(R"x("javascript:alert(1)")x"))),
         {},
         "Unexpected response from the server."},
        {"a relative url",
         FakeResponse::json(200, reply({}, QStringLiteral(R"("/n/abc")"))),
         {},
         "Unexpected response from the server."},
        {"an empty note id",
         FakeResponse::json(200, R"({"noteId":"","url":"https://share.example.test/n/x","ttlPreset":"7d"})"),
         {},
         "Unexpected response from the server."},
        {"no ttlPreset",
         FakeResponse::json(200, R"({"noteId":"a","url":"https://share.example.test/n/x"})"),
         {},
         "Unexpected response from the server."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.server.route("POST", QStringLiteral("/api/notes/publish"), c.response);
        const auto result = rig.publish(note());
        // Holds for the failing cases too: after a 401 or 500 the request is not sent again.
        ASSERT_EQ(rig.server.requests().size(), 1);
        const fakes::RecordedRequest sent = rig.server.requests().first();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.path, "/api/notes/publish");
        expectHeaders(sent);
        EXPECT_EQ(core::json::parse(sent.body).size(), 6u);
        // An empty sentence marks a case that must succeed.
        if (!c.sentence.isEmpty()) {
            ASSERT_TRUE(std::holds_alternative<QString>(result));
            EXPECT_EQ(std::get<QString>(result), c.sentence);
            continue;
        }
        // The error text after << is read only if the assertion fails, when the result does hold a
        // QString; on success std::get would throw.
        ASSERT_TRUE(std::holds_alternative<Session::SharedNote>(result)) << std::get<QString>(result).toStdString();
        const auto& shared = std::get<Session::SharedNote>(result);
        EXPECT_EQ(shared.noteId, "abc");
        EXPECT_EQ(shared.ttlPreset, "7d");
        EXPECT_EQ(shared.expiresAt, c.expiresAt);
        // The reply has no publishing time; this one is read from the clock.
        EXPECT_EQ(shared.publishedAt, kPublishedAt);
        EXPECT_TRUE(shared.url.startsWith(u"https://share.example.test/n/"));
    }
}

TEST(NotePublisher, TheHttpErrorKeepsTheBodyForTheLogOnly) {
    Rig rig;
    rig.server.route("POST", QStringLiteral("/api/notes/publish"), FakeResponse::text(500, "db down"));
    // Calls the publisher directly, since Rig::publish would reduce the exception to its sentence
    // and lose the kind, status and body checked here.
    try {
        runTask(rig.publisher.publish(note(), Ttl::forever, QStringLiteral("tok-1")));
        FAIL() << "published";
    } catch (const PublishError& e) {
        EXPECT_EQ(e.kind(), PublishError::Kind::http);
        EXPECT_EQ(e.status(), 500);
        EXPECT_EQ(e.body(), "db down");
        // The description is the sentence the other tests compare, so the server's own words must
        // stay out of it.
        EXPECT_FALSE(e.description().contains(u"db down"));
    }
}

TEST(NotePublisher, TransportFailuresPassThroughUnchanged) {
    Rig rig;
    rig.server.route("POST", QStringLiteral("/api/notes/publish"), FakeResponse::cut());
    // A connection cut off before a reply has no HTTP status to report, so the client's exception
    // must arrive with its own type and not be wrapped in a PublishError.
    EXPECT_THROW(runTask(rig.publisher.publish(note(), Ttl::week, QStringLiteral("tok-1"))), core::TransportError);
}

TEST(NotePublisher, Withdraws) {
    struct Case {
        const char* name;
        QString noteId;
        FakeResponse response;
        QByteArray rawTarget;
        QString sentence;  // empty: success
    };
    // A 404 means the note is already gone, which is what withdrawing wants, so repeating a
    // withdrawal does no harm. Other failures use the same sentences as publishing.
    const Case cases[] = {
        {"200", QStringLiteral("abc"), FakeResponse::empty(200), "/api/notes/abc", {}},
        {"204", QStringLiteral("abc"), FakeResponse::empty(204), "/api/notes/abc", {}},
        {"404 counts as withdrawn", QStringLiteral("abc"), FakeResponse::text(404, "gone"), "/api/notes/abc", {}},
        {"an id with a slash and a question mark stays one segment",
         QStringLiteral("a/b?c"),
         FakeResponse::empty(200),
         "/api/notes/a%2Fb%3Fc",
         {}},
        {"401", QStringLiteral("abc"), FakeResponse::empty(401), "/api/notes/abc",
         "Session expired. Please sign in again."},
        {"500", QStringLiteral("abc"), FakeResponse::empty(500), "/api/notes/abc",
         "The server couldn't complete that (error 500)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.server.route("DELETE", QStringLiteral("/api/notes/*"), c.response);
        // Stays empty when unpublish returns normally, which is how the table marks success.
        QString sentence;
        try {
            runTask(rig.publisher.unpublish(c.noteId, QStringLiteral("tok-1")));
        } catch (const PublishError& e) {
            sentence = e.description();
        }
        EXPECT_EQ(sentence, c.sentence);
        ASSERT_EQ(rig.server.requests().size(), 1);
        const fakes::RecordedRequest sent = rig.server.requests().first();
        EXPECT_EQ(sent.method, "DELETE");
        // Compares the target as it was sent, still encoded; in a decoded path "a%2Fb" and "a/b"
        // would look the same.
        EXPECT_EQ(sent.rawTarget, c.rawTarget);
        EXPECT_TRUE(sent.body.isEmpty());
        expectHeaders(sent);
    }
}

// A note is withdrawn at its own address only. An identifier that would address
// the collection or another path is refused in a reply, and withdrawing it
// sends nothing.
TEST(NotePublisher, NoteIdsAddressOneNoteOnly) {
    struct Case {
        QString noteId;
        QByteArray rawTarget;  // empty: refused
    };
    // "." and ".." are special path segments: "/api/notes/.." resolves to "/api/". The percent
    // sign must itself be encoded, so "%2e" is sent as "%252e"; sent as it is, it would be decoded
    // to ".".
    const Case cases[] = {
        {QString(), {}},
        {QStringLiteral("."), {}},
        {QStringLiteral(".."), {}},
        {QStringLiteral("a/b"), "/api/notes/a%2Fb"},
        {QStringLiteral("%2e"), "/api/notes/%252e"},
        {QStringLiteral("ok"), "/api/notes/ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noteId.toStdString());
        Rig rig;
        const QString body =
            QStringLiteral(R"({"noteId":"%1","url":"https://share.example.test/n/x","ttlPreset":"7d"})").arg(c.noteId);
        rig.server.route("POST", QStringLiteral("/api/notes/publish"), FakeResponse::json(200, body.toUtf8()));
        // Accepts a DELETE on whatever path, so a request to a wrong address is answered and
        // recorded, and shows up in the comparison below.
        rig.server.route("DELETE", QStringLiteral("*"), FakeResponse::empty(200));

        // The shared note's id, or the error's sentence.
        const auto published = rig.publish(note());
        // Null when publishing failed; the result then holds the sentence.
        const auto* shared = std::get_if<Session::SharedNote>(&published);
        EXPECT_EQ(shared ? shared->noteId : std::get<QString>(published),
                  c.rawTarget.isEmpty() ? QStringLiteral("Unexpected response from the server.") : c.noteId);

        // Drops the POST made above, so that only what unpublish sends is left.
        rig.server.clearRequests();
        // Refused ids don't throw either: withdrawing them ends quietly without a request.
        EXPECT_NO_THROW(runTask(rig.publisher.unpublish(c.noteId, QStringLiteral("tok-1"))));
        QStringList sent;
        for (const auto& request : rig.server.requests())
            sent.append(QString::fromLatin1(request.method + ' ' + request.rawTarget));
        EXPECT_EQ(sent,
                  c.rawTarget.isEmpty() ? QStringList() : QStringList{QString::fromLatin1("DELETE " + c.rawTarget)});
    }
}

TEST(NotePublisher, TheTimeStampStaysEnglishForAGermanUser) {
    // Declared first so that the publishers are built and used while the German defaults are in
    // force.
    const sharingtest::GermanUserInBerlin german;
    core::HttpClient client;
    // The address is only there to fill the configuration: the test formats labels and sends
    // nothing.
    const account::TokenServerConfig config{
        .baseURL = QUrl(QStringLiteral("http://127.0.0.1:1")), .googleClientID = {}, .appVersion = {}};
    // Injected zone, and the system's zone (Berlin here) by default.
    for (const QString& zone : {QString::fromLatin1(sharingtest::kBerlin), QString()}) {
        const NotePublisher publisher(config, client, core::Clock::system(), zone);
        EXPECT_EQ(publisher.timestampLabel(sharingtest::kMarch4), "Mar 4, 2026, 9:05 AM");
        // Eight hours after 9:05 is 17:05, which must appear as 5:05 PM; German habits would give
        // a 24-hour time.
        EXPECT_EQ(publisher.timestampLabel(sharingtest::kMarch4.addingSeconds(8 * 3600)), "Mar 4, 2026, 5:05 PM");
    }
}
