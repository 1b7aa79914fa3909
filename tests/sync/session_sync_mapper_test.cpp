// The payload of a synced note: the field rules, preserved fields, the text
// against the dictionary, and the time stamps.
#include "core/JsonReader.h"
#include "sessions/EditStamp.h"
#include "sessions/WireTranscript.h"
#include "sync/SessionSyncMapper.h"

#include "support/PrintQString.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <functional>
#include <random>

using sessions::Participant;
using sessions::Session;
using sessions::SpeakerAttribution;
using syncing::JSONValue;
using syncing::SessionSyncMapper;
using Payload = SessionSyncMapper::Payload;

namespace {

// Every time in these tests is an offset from this instant. It falls on a whole second, so its
// written stamp ends in ".000Z".
const core::Date kStart = *core::Date::parseIso8601(QStringLiteral("2026-03-04T15:00:00Z"));

// The speaker and the track are separate arguments, so a test can pair a name with a track that
// the name alone would not suggest.
Session::Segment line(QString speaker, QString text, std::int64_t startMs, Session::Track track) {
    Session::Segment s;
    s.speaker = std::move(speaker);
    s.text = std::move(text);
    s.startMs = startMs;
    // 900 ms is also where the last word of the rich session's first line ends, so that line and
    // its words cover the same span.
    s.endMs = startMs + 900;
    s.track = track;
    return s;
}

// The smallest note: no end, no participants, and a title not marked as edited. The writing test
// relies on these gaps when it checks which keys are left out of the payload.
Session plainSession() {
    Session s;
    s.id = QStringLiteral("S-1");
    s.title = QStringLiteral("Weekly");
    s.createdAt = kStart;
    s.editedAt = kStart.addingSeconds(60);
    s.tracks = {Session::Track::you, Session::Track::them};
    return s;
}

// Fills the optional fields on top of the plain note. The source type is left to the caller,
// because it decides whether the payload carries a meeting or a call object.
Session richSession() {
    Session s = plainSession();
    s.titleEdited = true;
    // The half second makes the end 16:00:00.500Z, so a round trip that dropped the fraction would
    // be noticed.
    s.endedAt = kStart.addingSeconds(3600.5);
    Session::Segment a = line(QStringLiteral("You"), QStringLiteral("Morning all"), 0, Session::Track::you);
    a.words = std::vector<Session::WordTiming>{{QStringLiteral("Morning"), 0, 400}, {QStringLiteral("all"), 400, 900}};
    Session::Segment b = line(QStringLiteral("Ada"), QStringLiteral("Hello"), 1200, Session::Track::them);
    // Speaker 2 is the number the attribution further down names, and the person id is "email:"
    // followed by the address of the participant Ada.
    b.speakerId = 2;
    b.personId = QStringLiteral("email:ada@example.com");
    s.segments = std::vector<Session::Segment>{a, b};
    s.summary = QStringLiteral("We met.");
    s.summaryError = QStringLiteral("partial");
    s.notes = QStringLiteral("# Notes\n- one");
    s.templateID = QStringLiteral("tpl-1");
    s.attendees = {QStringLiteral("Ada"), QStringLiteral("Grace")};
    Participant ada{QStringLiteral("Ada"),
                    QStringLiteral("ada@example.com"),
                    Participant::Role::peer,
                    Participant::RSVP::accepted,
                    true,
                    false};
    // Has neither an e-mail nor a reply, so the round trip also covers participants whose optional
    // fields are absent.
    Participant me{QStringLiteral("Me"), std::nullopt, Participant::Role::self, std::nullopt, false, true};
    // Ada has to stay first: the writing test looks for her person id at index 0 of the written
    // array.
    s.participants = {ada, me};
    SpeakerAttribution attr;
    attr.speakerId = 2;
    attr.name = QStringLiteral("Ada");
    attr.email = QStringLiteral("ada@example.com");
    attr.source = SpeakerAttribution::Source::voice;
    attr.state = SpeakerAttribution::State::confirmed;
    attr.confidence = 0.75;
    attr.evidence = QStringLiteral("voice match");
    s.speakerAttributions = {attr};
    s.calendarEventID = QStringLiteral("cal-1");
    s.recurringEventID = QStringLiteral("rec-1");
    s.agenda = QStringLiteral("Plans");
    s.appBundleID = QStringLiteral("org.example.meet");
    return s;
}

// Turns a failed decode into an exception, which fails the calling test with a message instead of
// reading an empty optional.
Payload parse(const std::string& text) {
    std::optional<Payload> p = SessionSyncMapper::decode(text);
    if (!p) throw std::runtime_error("payload does not decode");
    return *p;
}
Payload parse(const char* text) { return parse(std::string(text)); }

// What the receiving device makes of the payload `session` sends.
Session roundTrip(const Session& session, const Session* existing) {
    // Goes through the text rather than the dictionary, so writer and decoder are both exercised.
    // The id, the edit time and the device are handed over beside the payload.
    const Payload p = parse(SessionSyncMapper::payloadText(session));
    return SessionSyncMapper::session(p, session.id, session.editedAt, QStringLiteral("dev-A"), existing);
}

// Without `existing` the payload is read as a note this device does not have yet. The id is the
// one plainSession() uses, so a local copy built from it stands for the same note.
Session received(const char* payload, const Session* existing = nullptr) {
    return SessionSyncMapper::session(parse(payload), QStringLiteral("S-1"), kStart, QStringLiteral("dev-A"), existing);
}

// Sends a full note to a device that already holds a copy, once for each source type, and compares
// whole sessions. The expected value is the sent note with the few differences applied to it, so a
// field that got lost shows up without a check of its own.
TEST(SessionSyncMapper, RichSessionRoundTripsEveryCarriedField) {
    for (Session::SourceType kind : {Session::SourceType::externalMeeting, Session::SourceType::quillmereCall}) {
        Session sent = richSession();
        sent.sourceType = kind;
        Session local = plainSession();
        // A received line takes over the id of the local line with the same speaker and start.
        // Without these copies the lines would come back with ids of their own and the comparison
        // would fail.
        local.segments = std::vector<Session::Segment>{sent.segments[0], sent.segments[1]};
        local.diagnostics = {QStringLiteral("mic: default")};
        local.incognito = false;
        local.transcribedInCloud = true;
        Session got = roundTrip(sent, &local);
        Session want = sent;
        // The device comes from the argument given to the mapper. The diagnostics and the cloud
        // mark come from the local copy, not from the sender.
        want.editDeviceId = QStringLiteral("dev-A");
        want.diagnostics = local.diagnostics;
        want.transcribedInCloud = true;
        // The local copy has none of these five fields either, so there is nothing to fall back on
        // and they are expected empty.
        if (kind == Session::SourceType::quillmereCall) {
            // A call carries no meeting fields, but they are read whenever present.
            want.calendarEventID.reset();
            want.recurringEventID.reset();
            want.agenda.reset();
            want.appBundleID.reset();
            want.attendees.clear();
        }
        // The source type is a scoped enum, which does not print by itself, hence the cast.
        EXPECT_EQ(got, want) << "kind " << int(kind);
    }
}

// One row per rule of the payload's table: a payload, the local copy (or
// none), and what the received session must hold.
struct ReadCase {
    const char* name;
    const char* payload;
    bool withLocal;
    // Returns void because the ASSERT macros need that. A failed ASSERT leaves only this function,
    // so the remaining rows still run.
    std::function<void(const Session&)> check;
};

// Rows with a local copy all read against this one. It is passed as a pointer to const, so no row
// can change it for the next.
TEST(SessionSyncMapper, ReadingFollowsTheFieldRules) {
    Session local = plainSession();
    local.title = QStringLiteral("Local title");
    local.summary = QStringLiteral("local summary");
    local.participants = {
        Participant{QStringLiteral("Local"), std::nullopt, Participant::Role::peer, std::nullopt, false, false}};
    // Ada on the "you" track is deliberate: a received line of hers that ends up on that track can
    // only have taken it from here.
    local.segments =
        std::vector<Session::Segment>{line(QStringLiteral("Ada"), QStringLiteral("x"), 1500, Session::Track::you)};
    // A suggestion the user turned down. One row sends it again, once as a suggestion and once
    // confirmed.
    SpeakerAttribution dismissed;
    dismissed.speakerId = 3;
    dismissed.name = QStringLiteral("Bob");
    dismissed.email = QStringLiteral("bob@example.com");
    dismissed.state = SpeakerAttribution::State::suggested;
    local.dismissedAttributions = {dismissed};
    // Gives the row with the empty list something to clear. Without it the check would pass even
    // if the list were ignored.
    local.speakerAttributions = {dismissed};
    // Copied before the rows run, since they have to recognise this very line among the received
    // ones.
    const QUuid localLineId = local.segments[0].id;

    const std::vector<ReadCase> cases = {
        {"duration without end gives an end", R"({"startedAt":"2026-03-04T15:00:00.000Z","durationSec":90})", false,
         [](const Session& s) { EXPECT_EQ(s.endedAt, kStart.addingSeconds(90)); }},
        {"no participants keeps the local ones", R"({})", true,
         [](const Session& s) { ASSERT_EQ(s.participants.size(), 1u); }},
        {"empty attributions clear", R"({"speakerAttributions":[]})", true,
         [](const Session& s) { EXPECT_TRUE(s.speakerAttributions.empty()); }},
        {"no summary clears it; no title keeps it", R"({})", true,
         [](const Session& s) {
             // Two missing keys, two meanings: a missing summary removes the local one, while a
             // missing title leaves the local title in place.
             EXPECT_EQ(s.summary, std::nullopt);
             EXPECT_EQ(s.title, QStringLiteral("Local title"));
         }},
        {"no title on a new note", R"({})", false,
         [](const Session& s) {
             // With no local copy to take them from, the title and the tracks fall back to fixed
             // defaults.
             EXPECT_EQ(s.title, QStringLiteral("Meeting"));
             EXPECT_EQ(s.tracks, (std::vector<Session::Track>{Session::Track::you, Session::Track::them}));
         }},
        {"You without a match, no speaker, a match",
         R"({"segments":[{"speaker":"You","text":"a","startMs":10},{"text":"b","startMs":20},
            {"speaker":"Ada","text":"c","startMs":1500}]})",
         true,
         [localLineId](const Session& s) {
             // The lines at 10 and 20 have no local counterpart, so the speaker decides the track,
             // and a missing speaker becomes "Them". The line at 1500 matches Ada's local line and
             // takes both its id and its track.
             ASSERT_EQ(s.segments.size(), 3u);
             EXPECT_EQ(s.segments[0].track, Session::Track::you);
             EXPECT_EQ(s.segments[1].speaker, QStringLiteral("Them"));
             EXPECT_EQ(s.segments[1].track, Session::Track::them);
             EXPECT_EQ(s.segments[2].id, localLineId);
             EXPECT_EQ(s.segments[2].track, Session::Track::you);
         }},
        {"numbers truncate; no end ends at start; text must be text",
         R"({"segments":[{"text":"a","startMs":1500.7},{"text":3,"startMs":1},{"text":"n","startMs":-3.5,"endMs":-1.2}]})",
         false,
         [](const Session& s) {
             // The line whose text is the number 3 is dropped, so index 1 is "n". Fractions are
             // cut towards zero: 1500.7 gives 1500, and -3.5 gives -3 where rounding down would
             // give -4. The first line has no end and so ends at its start.
             ASSERT_EQ(s.segments.size(), 2u);
             EXPECT_EQ(s.segments[0].startMs, 1500);
             EXPECT_EQ(s.segments[0].endMs, 1500);
             EXPECT_EQ(s.segments[1].startMs, -3);
             EXPECT_EQ(s.segments[1].endMs, -1);
         }},
        {"integers beyond 64 bits make their element unreadable",
         R"({"segments":[{"text":"a","startMs":1e300},{"text":"b","startMs":1,"endMs":-1e19},
            {"text":"c","startMs":2,"speakerId":9.3e18},{"text":"d","startMs":3,
            "words":[{"text":"w","startMs":1e30,"endMs":2},{"text":"v","startMs":1,"endMs":2}]}],
            "speakerAttributions":[{"speakerId":1e20,"name":"X","source":"user","state":"auto"}]})",
         false,
         [](const Session& s) {
             // The largest 64-bit integer is about 9.22e18, so even 9.3e18 does not fit. Such a
             // number costs the smallest element around it: lines a, b and c go as a whole, while
             // d only loses the word "w" and keeps "v".
             ASSERT_EQ(s.segments.size(), 1u);
             EXPECT_EQ(s.segments[0].text, QStringLiteral("d"));
             ASSERT_TRUE(s.segments[0].words);
             ASSERT_EQ(s.segments[0].words->size(), 1u);
             EXPECT_TRUE(s.speakerAttributions.empty());
         }},
        {"one bad word; words as text",
         R"({"segments":[{"text":"a","startMs":1,"words":[{"text":"x","startMs":1},{"text":"y","startMs":1,"endMs":2}]},
            {"text":"b","startMs":2,"words":"no"}]})",
         false,
         [](const Session& s) {
             // Word "x" has no end and is dropped alone. Words given as a string leave line b
             // without words, but the line itself stays.
             ASSERT_EQ(s.segments.size(), 2u);
             ASSERT_TRUE(s.segments[0].words);
             EXPECT_EQ(s.segments[0].words->size(), 1u);
             EXPECT_EQ(s.segments[1].words, std::nullopt);
         }},
        {"two lines at one start and speaker: the first keeps the local id, the second gets its own",
         R"({"segments":[{"speaker":"Ada","text":"c","startMs":1500},{"speaker":"Ada","text":"d","startMs":1500}]})",
         true,
         [&](const Session& s) {
             // A local line can be matched once. If both received lines took its id, two lines of
             // one note would share an id.
             ASSERT_EQ(s.segments.size(), 2u);
             EXPECT_EQ(s.segments[0].id, localLineId);
             EXPECT_NE(s.segments[1].id, localLineId);
             EXPECT_FALSE(s.segments[1].id.isNull());
         }},
        {"participants: handle, empty name, odd role, e-mail without @",
         R"({"participants":[{"handle":"h1"},{"name":""},{"name":"R","role":"organizer","email":"nope"},
            {"name":"E","email":"  Eve@Example.COM ","rsvp":"maybe"}]})",
         true,
         [](const Session& s) {
             // Four entries give three participants: the one with an empty name is dropped, so
             // index 1 is "R" and index 2 is "E". A handle stands in for a missing name, and an
             // unknown role becomes attendee. An address without "@" and an unknown reply are left
             // out, and a usable address is trimmed and put in lower case.
             ASSERT_EQ(s.participants.size(), 3u);
             EXPECT_EQ(s.participants[0].name, QStringLiteral("h1"));
             EXPECT_EQ(s.participants[1].role, Participant::Role::attendee);
             EXPECT_EQ(s.participants[1].email, std::nullopt);
             EXPECT_EQ(s.participants[2].email, QStringLiteral("eve@example.com"));
             EXPECT_EQ(s.participants[2].rsvp, std::nullopt);
         }},
        {"attribution source guess dropped; a dismissed suggestion stays away",
         R"({"speakerAttributions":[{"speakerId":1,"name":"A","source":"guess","state":"auto"},
            {"speakerId":3,"name":"Bob","email":"BOB@example.com","source":"voice","state":"suggested"},
            {"speakerId":3,"name":"Bob","email":"bob@example.com","source":"voice","state":"confirmed"}]})",
         true,
         [](const Session& s) {
             // The unknown source removes the first entry. The second is Bob's dismissed
             // suggestion, recognised although the address differs in case. The third names him
             // too, but as confirmed, and a dismissal does not hold that back.
             ASSERT_EQ(s.speakerAttributions.size(), 1u);
             EXPECT_EQ(s.speakerAttributions[0].state, SpeakerAttribution::State::confirmed);
         }},
        {"kind Call reads as a meeting; meeting read whatever the kind",
         R"({"kind":"Call","meeting":{"agenda":"A","attendees":["x",3,"y"]}})", false,
         [](const Session& s) {
             // The kind is compared with its case, so "Call" is not "call". The number among the
             // attendees is skipped and the two texts keep their order.
             EXPECT_EQ(s.sourceType, Session::SourceType::externalMeeting);
             EXPECT_EQ(s.agenda, QStringLiteral("A"));
             EXPECT_EQ(s.attendees, (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
         }},
        {"kind call", R"({"kind":"call","call":{"callId":"other"}})", false,
         [](const Session& s) {
             // The id given by the caller wins over the callId inside the payload.
             EXPECT_EQ(s.sourceType, Session::SourceType::quillmereCall);
             EXPECT_EQ(s.id, QStringLiteral("S-1"));
         }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(received(c.payload, c.withLocal ? &local : nullptr));
    }
}

// Checks the writing side on the decoded payload, so the order of keys and the spacing of the text
// do not matter here.
TEST(SessionSyncMapper, WritingFollowsTheFieldRules) {
    Session open = plainSession();
    Payload p = parse(SessionSyncMapper::payloadText(open));
    EXPECT_FALSE(p.contains(QStringLiteral("endedAt")));
    EXPECT_FALSE(p.contains(QStringLiteral("durationSec")));
    // The key is left out rather than written as an empty list. A receiver keeps its own
    // participants when the key is missing.
    EXPECT_FALSE(p.contains(QStringLiteral("participants")));
    EXPECT_FALSE(p.contains(QStringLiteral("titleEdited")));
    EXPECT_EQ(p.at(QStringLiteral("startedAt")), JSONValue(QStringLiteral("2026-03-04T15:00:00.000Z")));

    Session ended = plainSession();
    ended.endedAt = kStart.addingSeconds(1.23456);
    p = parse(SessionSyncMapper::payloadText(ended));
    // The duration is rounded to the nearest millisecond: 1.23456 gives 1.235, where cutting would
    // give 1.234.
    EXPECT_EQ(p.at(QStringLiteral("durationSec")), JSONValue(1.235));

    // Lines are stored as 500, 100, 500. The transcript orders them by start, and the two at 500
    // keep their stored order, so B comes before C.
    Session unordered = plainSession();
    unordered.segments =
        std::vector<Session::Segment>{line(QStringLiteral("B"), QStringLiteral("second"), 500, Session::Track::them),
                                      line(QStringLiteral("A"), QStringLiteral("first"), 100, Session::Track::you),
                                      line(QStringLiteral("C"), QStringLiteral("tied"), 500, Session::Track::them)};
    p = parse(SessionSyncMapper::payloadText(unordered));
    EXPECT_EQ(p.at(QStringLiteral("transcript")), JSONValue(QStringLiteral("A: first\nB: second\nC: tied")));

    Session call = richSession();
    call.sourceType = Session::SourceType::quillmereCall;
    p = parse(SessionSyncMapper::payloadText(call));
    // The whole object is compared, so the test also fails if a further key appears beside callId.
    const Payload callObject{{QStringLiteral("callId"), JSONValue(QStringLiteral("S-1"))}};
    EXPECT_EQ(p.at(QStringLiteral("call")), JSONValue(callObject));
    EXPECT_FALSE(p.contains(QStringLiteral("meeting")));
    const auto& participants = std::get<JSONValue::Array>(p.at(QStringLiteral("participants")).value());
    const auto& ada = std::get<Payload>(participants[0].value());
    // The participant fixture sets no person id of its own, yet the payload has to carry one.
    EXPECT_EQ(ada.at(QStringLiteral("personId")), JSONValue(QStringLiteral("email:ada@example.com")));
}

// Reads a payload with keys this mapper does not know, edits the note, and checks that the next
// payload carries both the edit and the unknown keys.
TEST(SessionSyncMapper, PreservedFieldsSurviveTheNextPayload) {
    const char* fromNewer = R"({"kind":"meeting","title":"T","future":{"x":[1,2]},"mood":"calm",
        "meeting":{"agenda":"old","room":"4B"},"call":{"callId":"c","line":"7"},"notes":"n"})";
    const Payload incoming = parse(fromNewer);
    const Payload kept = SessionSyncMapper::unknownFields(incoming);
    // Unknown keys are kept whole at the top level. Inside meeting and call only the unknown
    // members stay, so "agenda" and "callId" are gone and "room" and "line" remain.
    const Payload want = parse(R"({"future":{"x":[1,2]},"mood":"calm","meeting":{"room":"4B"},"call":{"line":"7"}})");
    EXPECT_EQ(kept, want);

    Session edited = SessionSyncMapper::session(incoming, QStringLiteral("S-1"), kStart, QStringLiteral("d"), nullptr);
    edited.notes = QStringLiteral("edited");
    // With the agenda removed from the note, an "agenda" in the next payload could only be the old
    // one leaking back from the preserved fields.
    edited.agenda.reset();
    for (const Session::SourceType kind : {Session::SourceType::externalMeeting, Session::SourceType::quillmereCall}) {
        edited.sourceType = kind;
        const Payload next = parse(SessionSyncMapper::payloadText(edited, &kept));
        EXPECT_EQ(next.at(QStringLiteral("future")), kept.at(QStringLiteral("future")));
        EXPECT_EQ(next.at(QStringLiteral("mood")), JSONValue(QStringLiteral("calm")));
        EXPECT_EQ(next.at(QStringLiteral("notes")), JSONValue(QStringLiteral("edited")));
        // Both objects are expected for either kind, since each holds a preserved member. at()
        // throws if one is missing, which fails the test as well.
        const Payload& meeting = std::get<Payload>(next.at(QStringLiteral("meeting")).value());
        const Payload& call = std::get<Payload>(next.at(QStringLiteral("call")).value());
        EXPECT_EQ(meeting.at(QStringLiteral("room")), JSONValue(QStringLiteral("4B")));
        EXPECT_EQ(call.at(QStringLiteral("line")), JSONValue(QStringLiteral("7")));
        // The callId must be this note's id and not the "c" that came in, which shows that written
        // fields take precedence over what was received.
        if (kind == Session::SourceType::externalMeeting)
            EXPECT_FALSE(meeting.contains(QStringLiteral("agenda")));
        else
            EXPECT_EQ(call.at(QStringLiteral("callId")), JSONValue(QStringLiteral("S-1")));
    }
}

// The text written straight must read back as the dictionary built by the
// table's steps, for every fixture, with and without preserved fields.
TEST(SessionSyncMapper, TextEqualsTheDictionary) {
    // Also holds keys the mapper writes itself, such as "participants" and "titleEdited", so the
    // two ways of building a payload must settle such clashes alike, including for a note that has
    // no participants.
    const Payload preserved =
        parse(R"({"future":1,"participants":[{"name":"kept"}],"titleEdited":false,"meeting":{"room":"4B"},
                  "call":{"line":"7"}})");
    Session call = richSession();
    call.sourceType = Session::SourceType::quillmereCall;
    Session bare = plainSession();
    // The emoji takes two UTF-16 units, and the quotes and the line break must be escaped in JSON.
    bare.notes = QString::fromUtf8("emoji \xF0\x9F\x98\x80 and \"quotes\"\n");
    for (const Session& s : {plainSession(), richSession(), call, bare}) {
        // The cast gives both list elements the same type. A bare nullptr beside a pointer would
        // leave the list's type undeducible.
        for (const Payload* keep : {static_cast<const Payload*>(nullptr), &preserved}) {
            EXPECT_EQ(parse(SessionSyncMapper::payloadText(s, keep)), SessionSyncMapper::payload(s, keep));
        }
    }
}

TEST(SessionSyncMapper, DecodeRefusesWhatIsNoObject) {
    EXPECT_FALSE(SessionSyncMapper::decode("[1]"));
    EXPECT_FALSE(SessionSyncMapper::decode("null"));
    EXPECT_FALSE(SessionSyncMapper::decode("{"));
    // With the object around them, 300 arrays make 301 levels and are refused, while 200 make 201
    // and are accepted. The nesting limit lies between the two.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    EXPECT_FALSE(SessionSyncMapper::decode("{\"a\":" + deep + "}"));
    EXPECT_TRUE(SessionSyncMapper::decode("{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}"));
}

// Reading and writing must be exact inverses, because a stamp's text is compared with a note's
// edit time.
TEST(SessionSyncMapper, StampsReadAndWriteAlike) {
    EXPECT_TRUE(SessionSyncMapper::date(u"2025-03-14T09:26:53.589Z"));
    EXPECT_TRUE(SessionSyncMapper::date(u"2025-03-14T09:26:53Z"));
    EXPECT_FALSE(SessionSyncMapper::date(u"2025-03-14"));
    EXPECT_EQ(SessionSyncMapper::stamp(*SessionSyncMapper::date(u"2025-03-14T09:26:53Z")),
              QStringLiteral("2025-03-14T09:26:53.000Z"));

    // The fixed seed makes a failing value come up again on the next run.
    std::mt19937_64 random(73);
    // 2000-01-01 to 2100-01-01 in milliseconds since 1970.
    std::uniform_int_distribution<std::int64_t> millis(946684800000LL, 4102444800000LL);
    int mismatches = 0;
    for (int i = 0; i < 100000; ++i) {
        const std::int64_t ms = millis(random);
        // Qt's own formatting serves as the independent reference for the text.
        const QString text = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
                                 .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
        const std::optional<core::Date> parsed = SessionSyncMapper::date(text);
        // The check push makes for every note agrees with the text, and only with it.
        if (!parsed || SessionSyncMapper::stamp(*parsed) != text || parsed->iso8601(true) != text ||
            !sessions::isEditStamp(text, *parsed) || sessions::isEditStamp(text, parsed->addingSeconds(0.001))) {
            // Only the first three failures are printed, but all of them are counted for the check
            // after the loop.
            if (++mismatches <= 3) ADD_FAILURE() << text.toStdString();
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Outside the years written by hand, the same text as the long way.
    for (const char* far : {"1969-12-31T23:59:59.999Z", "0900-01-01T00:00:00.000Z", "9999-12-31T23:59:59.999Z"}) {
        // The first text is one millisecond before 1970, a negative count. The second has a year
        // that needs a leading zero, and the third has the last year of four digits.
        const std::optional<core::Date> d = SessionSyncMapper::date(QString::fromLatin1(far));
        ASSERT_TRUE(d) << far;
        EXPECT_EQ(SessionSyncMapper::stamp(*d), d->iso8601(true)) << far;
        EXPECT_TRUE(sessions::isEditStamp(d->iso8601(true), *d)) << far;
        EXPECT_FALSE(sessions::isEditStamp(d->iso8601(true), d->addingSeconds(1))) << far;
    }
}

}  // namespace
