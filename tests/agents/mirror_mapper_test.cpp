// The plaintext record a note becomes for the agents connected to the account.
#include "agents/AgentMirrorMapper.h"
#include "core/Graphemes.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

using agents::AgentMirrorMapper;
using core::Json;
using sessions::Participant;
using sessions::Session;

namespace {

// The speaker number and person id are left unset; cases that need them in the record add them.
Session::Segment mapperLine(const QString& speaker, const QString& text, std::int64_t startMs, std::int64_t endMs) {
    Session::Segment s;
    s.speaker = speaker;
    s.text = text;
    s.startMs = startMs;
    s.endMs = endMs;
    return s;
}

// A baseline that exercises the conversions at once: a padded attendee, an email with capitals,
// fractions of a second, quotes in the text and notes that must stay out. Each edge case starts
// from a fresh copy and changes only what it is about.
Session mapperSession() {
    Session s;
    s.id = QStringLiteral("S-1");
    s.title = QStringLiteral("Roadmap");
    // The fraction must come out as three digits: .25 becomes 15:07:09.250Z in the record.
    s.createdAt = core::Date::fromUnix(1772636829.25);
    s.endedAt = core::Date::fromUnix(1772640000.0);
    s.editedAt = core::Date::fromUnix(1772703000.125);
    s.editDeviceId = QStringLiteral("DEV-A");
    s.summary = QStringLiteral("Ship it.");
    s.notes = QStringLiteral("private notes never leave");
    s.attendees = {QStringLiteral(" Ana ")};
    Participant p;
    p.name = QStringLiteral("Ana");
    p.email = QStringLiteral("Ana@Example.com");
    p.role = Participant::Role::attendee;
    // The role says attendee and the flag says organizer; the record has one role field, and there
    // the flag wins.
    p.organizer = true;
    s.participants = {p};
    Session::Segment line = mapperLine(QStringLiteral("Ana"), QStringLiteral("Hello \"all\""), 1500, 2750);
    line.speakerId = 2;
    line.personId = QStringLiteral("email:ana@example.com");
    s.segments = Session::Transcript{line};
    return s;
}

// A unit may be several UTF-16 code units long, as the clusters below are, which the
// QString(count, char) constructor cannot repeat.
QString repeated(const QString& unit, int times) {
    QString out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(MirrorMapper, WritesTheGoldenRecordByteForByte) {
    // The session has its own edit device, DEV-A, so the "ME" passed here must not appear. The
    // expected text also fixes the sorted keys, the absence of spaces, and the email kept as typed
    // while the person id is in lower case.
    const QByteArray text = AgentMirrorMapper::encode(AgentMirrorMapper::record(mapperSession(), QStringLiteral("ME")));
    EXPECT_EQ(text,
              R"({"attendees":["Ana"],"editDeviceId":"DEV-A","editedAt":"2026-03-05T09:30:00.125Z",)"
              R"("endedAt":"2026-03-04T16:00:00.000Z","kind":"meeting","participants":[{"email":"Ana@Example.com",)"
              R"("name":"Ana","personId":"email:ana@example.com","role":"organizer"}],"segments":[{"endMs":2750,)"
              R"("personId":"email:ana@example.com","speaker":"Ana","speakerId":2,"startMs":1500,)"
              R"("text":"Hello \"all\""}],"sessionId":"S-1","startedAt":"2026-03-04T15:07:09.250Z",)"
              R"("summary":"Ship it.","title":"Roadmap"})");
}

TEST(MirrorMapper, KeepsToItsRulesAtTheEdges) {
    // One emoji with a skin-tone modifier and one letter with two combining marks.
    const QString emoji = QStringLiteral(u"\U0001F44D\U0001F3FD");
    // The two marks are not in canonical order, so Unicode normalisation would swap them. The
    // comparison of the cut title below therefore also shows that the text is passed on
    // unnormalised.
    const QString marked = QStringLiteral(u"e\u0301\u0323");

    // One function changes the baseline session and the other checks the resulting record. The
    // name appears in the trace when a check fails.
    struct Case {
        const char* name;
        std::function<void(Session&)> change;
        std::function<void(const Json&)> check;
    };
    const Case cases[] = {
        {"no summary, no end time, no edit device",
         [](Session& s) {
             s.summary.reset();
             s.endedAt.reset();
             s.editDeviceId.clear();
         },
         [](const Json& r) {
             // Missing values are not treated alike: the summary becomes an empty string, the end
             // time is left out, and the edit device falls back to the id given to record().
             EXPECT_EQ(r["summary"], "");
             EXPECT_FALSE(r.contains("endedAt"));
             EXPECT_EQ(r["editDeviceId"], "ME");
         }},
        {"a 501-character title of clusters",
         [&](Session& s) { s.title = repeated(emoji, 250) + repeated(marked, 251); },
         [&](const Json& r) {
             const QString title = core::toQString(r["title"].get<std::string>());
             // The limit counts what a reader sees as characters. An emoji here takes 4 UTF-16
             // units and a marked letter 3, so a limit of 500 units would stop after 125 emoji.
             // Counted in clusters, 250 + 251 loses just the last letter.
             EXPECT_EQ(core::text::Graphemes::count(title), 500);
             EXPECT_EQ(title, repeated(emoji, 250) + repeated(marked, 250));
         }},
        {"lines of 20000, 20001 and no characters",
         [](Session& s) {
             Session::Segment whole = mapperLine("A", repeated("a", 20000), 0, 10);
             Session::Segment split = mapperLine("B", repeated("b", 20001), 20, 30);
             // The speaker number and person id are set so that the check can see both parts of
             // the split line carry them.
             split.speakerId = 4;
             split.personId = QStringLiteral("p-1");
             s.segments = Session::Transcript{whole, split, mapperLine("C", QString(), 40, 50)};
         },
         [](const Json& r) {
             const Json& lines = r["segments"];
             // The line of exactly 20000 stays whole, the one of 20001 becomes 20000 + 1, and the
             // empty one is kept, so three lines give 1 + 2 + 1 = 4.
             ASSERT_EQ(lines.size(), 4u);
             EXPECT_EQ(lines[0]["text"].get<std::string>().size(), 20000u);
             EXPECT_EQ(lines[1]["text"].get<std::string>().size(), 20000u);
             EXPECT_EQ(lines[2]["text"], "b");
             for (const char* key : {"startMs", "endMs", "speaker", "speakerId", "personId"})
                 EXPECT_EQ(lines[1][key], lines[2][key]) << key;
             EXPECT_EQ(lines[3]["text"], "");
         }},
        {"lines out of order, equal starts, a start before zero, a long person",
         [](Session& s) {
             Session::Segment late = mapperLine("late", "3", 900, 950);
             Session::Segment first = mapperLine("first", "1", 100, 120);
             Session::Segment second = mapperLine("second", "2", 100, 130);
             Session::Segment early = mapperLine("early", "0", -40, -5);
             // At 401 characters the person id is too long, and the whole field is dropped: a
             // shortened id would be a different id.
             early.personId = QString(401, QLatin1Char('p'));
             s.segments = Session::Transcript{late, first, second, early};
         },
         [](const Json& r) {
             const Json& lines = r["segments"];
             ASSERT_EQ(lines.size(), 4u);
             // Order goes by start time, with equal starts keeping their order in the transcript:
             // -40, then the two at 100 as they were given, then 900. Times below zero are raised
             // to 0, here both the start and the end.
             EXPECT_EQ(lines[0]["speaker"], "early");
             EXPECT_EQ(lines[0]["startMs"], 0);
             EXPECT_EQ(lines[0]["endMs"], 0);
             EXPECT_FALSE(lines[0].contains("personId"));
             EXPECT_EQ(lines[1]["speaker"], "first");
             EXPECT_EQ(lines[2]["speaker"], "second");
             EXPECT_EQ(lines[3]["speaker"], "late");
         }},
        {"a blank attendee and 250 of them",
         [](Session& s) {
             // The blank entry comes first on purpose. It is dropped before the limit of 200 is
             // applied, so it uses up no place and the list runs from a0 to a199.
             s.attendees = {QStringLiteral(" \n\t ")};
             for (int i = 0; i < 250; ++i) s.attendees.append(QStringLiteral("a%1").arg(i));
         },
         [](const Json& r) {
             ASSERT_EQ(r["attendees"].size(), 200u);
             EXPECT_EQ(r["attendees"][0], "a0");
             EXPECT_EQ(r["attendees"][199], "a199");
         }},
        {"participants at the edges",
         [](Session& s) {
             auto person = [](QString name, std::optional<QString> email, Participant::Role role, bool organizer) {
                 Participant p;
                 p.name = std::move(name);
                 p.email = std::move(email);
                 p.role = role;
                 p.organizer = organizer;
                 return p;
             };
             // Six go in and four come out. A person without a name is dropped even with an email,
             // and so is one whose name has 201 characters; the rest keep their order.
             s.participants = {
                 person("", QStringLiteral("x@y.z"), Participant::Role::attendee, false),
                 person(QString(201, QLatin1Char('n')), std::nullopt, Participant::Role::peer, false),
                 person("Caps", QStringLiteral("Bo@Example.COM "), Participant::Role::attendee, false),
                 person("NoAt", QStringLiteral(" Not An Address "), Participant::Role::peer, false),
                 person("Org", std::nullopt, Participant::Role::attendee, true),
                 person("Me", std::nullopt, Participant::Role::self, true),
             };
         },
         [](const Json& r) {
             const Json& people = r["participants"];
             ASSERT_EQ(people.size(), 4u);
             // The email field is copied as typed, trailing space included, while the person id is
             // built from the trimmed address in lower case.
             EXPECT_EQ(people[0]["email"], "Bo@Example.COM ");
             EXPECT_EQ(people[0]["personId"], "email:bo@example.com");
             EXPECT_EQ(people[0]["role"], "attendee");
             // Without an @ the text is not taken for an address: it is put in lower case, but its
             // outer spaces stay.
             EXPECT_EQ(people[1]["personId"], "email: not an address ");
             // The organizer flag turns an attendee into an organizer, and a person without an
             // email gets neither an email nor a person id. For the user's own entry below, self
             // outranks the flag.
             EXPECT_EQ(people[2]["role"], "organizer");
             EXPECT_FALSE(people[2].contains("email"));
             EXPECT_FALSE(people[2].contains("personId"));
             EXPECT_EQ(people[3]["role"], "self");
         }},
        {"a call", [](Session& s) { s.sourceType = Session::SourceType::quillmereCall; },
         [](const Json& r) { EXPECT_EQ(r["kind"], "call"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = mapperSession();
        c.change(s);
        const Json record = AgentMirrorMapper::record(s, QStringLiteral("ME"));
        // A failed ASSERT inside a check returns from that lambda only, so the test for leaked
        // notes below still runs, and so do the later cases.
        c.check(record);
        // Nothing of the user's own notes, whatever the case.
        EXPECT_EQ(AgentMirrorMapper::encode(record).indexOf("private notes"), -1);
    }
}

}  // namespace
