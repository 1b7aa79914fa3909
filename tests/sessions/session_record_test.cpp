/*
 * Pins down the JSON form and the small rules of session records with literal inputs and expected
 * results. JSON texts are decoded, checked field by field or written back and compared byte for
 * byte, so key order, number spelling and left-out keys are part of what is fixed. Two helpers
 * wrap a segment's JSON in a minimal session, which lets segment rules be tested through the same
 * entry point as whole sessions. The later tests build records in memory and check blankness,
 * cloud detection, equality, e-mail normalization and the ranking of participants.
 */
#include "core/JsonFields.h"
#include "sessions/Session.h"

#include <gtest/gtest.h>

using sessions::Participant;
using sessions::Session;
using sessions::SpeakerAttribution;

namespace {

// Holds just the keys that a session cannot do without. The fraction in createdAt makes it easy to
// see where the value is carried over into another field.
const char* kMinimalSession =
    R"({"id":"S1","sourceType":"external-meeting","title":"T","createdAt":700000000.5,"tracks":["you","them"],"segments":[]})";

// The argument goes into the array unchecked, so an empty string gives an empty segment list.
std::string withSegment(const std::string& segment) {
    return R"({"id":"S1","sourceType":"external-meeting","title":"T","createdAt":1,"tracks":[],"segments":[)" +
           segment + "]}";
}

// Decoding a whole session means that an invalid segment throws from here. at(0) throws on an
// empty list instead of reading past it, and the segment is returned by value because the session
// is a temporary.
Session::Segment segmentFrom(const std::string& segment) {
    return Session::fromJsonText(withSegment(segment)).segments.at(0);
}

}  // namespace

// Every fixture decodes, fails, or round-trips to exactly the given text.
TEST(SessionJson, FixtureTable) {
    struct Case {
        const char* name;
        std::string input;
        bool decodes;
        std::string reencoded;  // empty: not checked
    };
    // Its keys stand in the order the writer uses and its numbers in the writer's spelling, since
    // this one text is both the input and the expected output.
    const std::string full =
        R"({"id":"S1","sourceType":"quillmere-call","title":"Weekly","createdAt":700000000.25,"tracks":["you","them"],)"
        R"("segments":[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","track":"them","speaker":"Ana","text":"hi",)"
        R"("startMs":10,"endMs":20,"words":[{"text":"hi","startMs":10,"endMs":20}],"speakerId":1,"personId":"email:a@b.c"}],)"
        R"("summary":"# S","summaryError":"e","notes":"n","templateID":"t","attendees":["a@b.c"],)"
        R"("participants":[{"name":"Ana","email":"a@b.c","role":"attendee","rsvp":"accepted","organizer":true,"optional":false}],)"
        R"("speakerAttributions":[{"speakerId":1,"name":"Ana","email":"a@b.c","source":"structural","state":"auto","confidence":0.99,"evidence":"1:1 with Ana"}],)"
        R"("dismissedAttributions":[{"speakerId":2,"name":"","source":"user","state":"suggested"}],)"
        R"("calendarEventID":"ev","agenda":"ag","endedAt":700003600,"appBundleID":"us.zoom.xos","editedAt":700003601.125,)"
        R"("editDeviceId":"dev","recurringEventID":"rec","diagnostics":["Muse Them: stream open [x]"],)"
        R"("sharedNote":{"noteId":"n1","url":"https://x/y","ttlPreset":"7d","expiresAt":700100000,"publishedAt":700000100.5},)"
        R"("titleEdited":true,"incognito":false,"transcribedInCloud":false})";
    // What the minimal session becomes when written. editedAt takes its value from createdAt,
    // 700000000.5. Texts, lists and flags with a default are written out, while optional members
    // without a value, such as summary and endedAt, are left out.
    const std::string defaults =
        R"({"id":"S1","sourceType":"external-meeting","title":"T","createdAt":700000000.5,"tracks":["you","them"],"segments":[],)"
        R"("notes":"","attendees":[],"participants":[],"speakerAttributions":[],"dismissedAttributions":[],)"
        R"("editedAt":700000000.5,"editDeviceId":"","diagnostics":[],"titleEdited":false,"incognito":false,"transcribedInCloud":false})";
    // Several failing inputs miss by little: "Attendee" and "Auto" differ from valid values in the
    // first letter's case alone, so raw values are matched exactly. The start of 1e300 is itself a
    // finite double, but as milliseconds it lies far outside the int64 range.
    const Case cases[] = {
        {"every field", full, true, full},
        {"defaults filled and written", kMinimalSession, true, defaults},
        {"nulls count as missing",
         R"({"id":"S1","sourceType":"external-meeting","title":"T","createdAt":700000000.5,"tracks":["you","them"],"segments":[],"summary":null,"editedAt":null,"notes":null})",
         true, defaults},
        {"unknown keys ignored",
         R"({"id":"S1","sourceType":"external-meeting","title":"T","createdAt":700000000.5,"tracks":["you","them"],"segments":[],"extra":{"a":1}})",
         true, defaults},
        {"unknown source type",
         R"({"id":"S1","sourceType":"zoom","title":"T","createdAt":1,"tracks":[],"segments":[]})", false, ""},
        {"unknown track",
         R"({"id":"S1","sourceType":"external-meeting","title":"T","createdAt":1,"tracks":["me"],"segments":[]})",
         false, ""},
        {"missing title", R"({"id":"S1","sourceType":"external-meeting","createdAt":1,"tracks":[],"segments":[]})",
         false, ""},
        {"createdAt as text",
         R"({"id":"S1","sourceType":"external-meeting","title":"T","createdAt":"x","tracks":[],"segments":[]})", false,
         ""},
        {"segments missing", R"({"id":"S1","sourceType":"external-meeting","title":"T","createdAt":1,"tracks":[]})",
         false, ""},
        {"segment without text", withSegment(R"({"track":"you"})"), false, ""},
        {"segment with malformed id", withSegment(R"({"id":"nope","track":"you","text":"a"})"), false, ""},
        {"segment with fractional startMs", withSegment(R"({"track":"you","text":"a","startMs":1.5})"), false, ""},
        {"bad participant role",
         withSegment("").substr(0, 0) +
             R"({"id":"S1","sourceType":"external-meeting","title":"T","createdAt":1,"tracks":[],"segments":[],"participants":[{"name":"A","role":"Attendee","organizer":false,"optional":false}]})",
         false, ""},
        {"bad attribution state",
         R"({"id":"S1","sourceType":"external-meeting","title":"T","createdAt":1,"tracks":[],"segments":[],"speakerAttributions":[{"speakerId":1,"name":"A","source":"user","state":"Auto"}]})",
         false, ""},
        {"non-finite legacy start", withSegment(R"({"track":"you","text":"a","start":1e300})"), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.decodes) {
            EXPECT_THROW(Session::fromJsonText(c.input), core::JsonDecodeError);
            continue;
        }
        Session s = Session::fromJsonText(c.input);
        if (!c.reencoded.empty()) {
            EXPECT_EQ(s.toJsonText(), c.reencoded);
        }
        // Decoding the written text must give an equal record, so defaults filled in by the first
        // decode have to survive the trip unchanged.
        EXPECT_EQ(Session::fromJsonText(s.toJsonText()), s);
    }
}

TEST(SessionJson, SegmentDefaultsAndLegacyStart) {
    struct Case {
        const char* json;
        std::int64_t startMs, endMs;
        const char* speaker;
    };
    // A legacy start is in seconds: 0.0625 * 1000 is 62.5, which becomes 63, and -62.5 becomes
    // -63, so halves round away from zero. 0.0625 is exact in binary, which makes this a true tie.
    // startMs wins over start when both are given, a missing endMs takes the value of startMs, and
    // a missing speaker is named after the track.
    const Case cases[] = {
        {R"({"track":"you","text":"a","start":0.0625})", 63, 63, "You"},
        {R"({"track":"them","text":"a","start":-0.0625})", -63, -63, "Them"},
        {R"({"track":"you","text":"a","startMs":1200,"start":5})", 1200, 1200, "You"},
        {R"({"track":"you","text":"a"})", 0, 0, "You"},
        {R"({"track":"them","text":"a","startMs":5,"endMs":9,"speaker":"Ana"})", 5, 9, "Ana"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Session::Segment s = segmentFrom(c.json);
        EXPECT_EQ(s.startMs, c.startMs);
        EXPECT_EQ(s.endMs, c.endMs);
        EXPECT_EQ(s.speaker, QString::fromUtf8(c.speaker));
        auto written = core::json::toText(s);
        // The closing quote and colon are part of the search text, so "startMs" does not count as
        // a match for the legacy key.
        EXPECT_EQ(written.find("\"start\":"), std::string::npos);
        EXPECT_NE(written.find("\"startMs\""), std::string::npos);
    }
    // Fresh identities when "id" is missing; lower-case ids read, written upper case.
    EXPECT_NE(segmentFrom(R"({"track":"you","text":"a"})").id, segmentFrom(R"({"track":"you","text":"a"})").id);
    auto lower = segmentFrom(R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","track":"you","text":"a"})");
    EXPECT_NE(core::json::toText(lower).find("6F9619FF-8B86-D011-B42D-00C04FC964FF"), std::string::npos);
}

TEST(SessionJson, NullSpeakerIdAndEmptyWordsAreDistinct) {
    // The id is given here and in the segment below. With fresh ids the final inequality would
    // hold for the wrong reason; as it is, the two differ in words alone.
    auto noId =
        segmentFrom(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","track":"you","text":"a","speakerId":null})");
    EXPECT_FALSE(noId.speakerId);
    EXPECT_EQ(core::json::toText(noId).find("speakerId"), std::string::npos);
    auto empty = segmentFrom(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","track":"you","text":"a","words":[]})");
    // An assertion that ends the test, because the next line dereferences words. An empty list has
    // to stay present and be written as [], unlike a null, which is dropped.
    ASSERT_TRUE(empty.words);
    EXPECT_TRUE(empty.words->empty());
    EXPECT_NE(core::json::toText(empty).find("\"words\":[]"), std::string::npos);
    EXPECT_NE(empty, noId);
}

TEST(Session, IsBlank) {
    Session s = Session::fromJsonText(kMinimalSession);
    Session::Segment blankLine;
    // Whitespace with a line break, so a segment, notes and a summary can all be present and the
    // session still count as blank.
    blankLine.text = QStringLiteral(" \n ");
    s.segments = {blankLine};
    s.notes = QStringLiteral("\n  \n");
    s.summary = QStringLiteral(" ");
    EXPECT_TRUE(s.isBlank());
    // Applies one change to a copy of the blank session. As s itself stays blank, each expectation
    // below rests on its own change and not on an earlier one.
    auto notBlank = [&](auto change) {
        Session copy = s;
        change(copy);
        return !copy.isBlank();
    };
    EXPECT_TRUE(notBlank([](Session& c) { c.titleEdited = true; }));
    // The shared note is empty, so its presence is what counts and not its contents.
    EXPECT_TRUE(notBlank([](Session& c) { c.sharedNote = Session::SharedNote{}; }));
    EXPECT_TRUE(notBlank([](Session& c) { c.segments[0].text = QStringLiteral("ok"); }));
    EXPECT_TRUE(notBlank([](Session& c) { c.summary = QStringLiteral("x"); }));
    // A title by itself leaves the session blank; only the titleEdited flag, tested above, makes a
    // difference.
    EXPECT_FALSE(notBlank([](Session& c) { c.title = QStringLiteral("Title only"); }));
}

TEST(Session, WasTranscribedInCloudAndEquality) {
    Session s = Session::fromJsonText(kMinimalSession);
    EXPECT_FALSE(s.wasTranscribedInCloud());
    // Differs from the matching line just below in letter case alone, so the comparison is
    // case-sensitive.
    s.diagnostics = {QStringLiteral("muse them: stream open [abc]")};
    EXPECT_FALSE(s.wasTranscribedInCloud());
    // Added as the second entry, behind one that does not match, and with text after the bracket.
    // The search therefore has to look beyond the first entry and accept a longer line.
    s.diagnostics.push_back(QStringLiteral("Muse Them: stream open [abc] and more"));
    EXPECT_TRUE(s.wasTranscribedInCloud());
    Session t = Session::fromJsonText(kMinimalSession);
    // This session has no diagnostics, so the flag is enough without them.
    t.transcribedInCloud = true;
    EXPECT_TRUE(t.wasTranscribedInCloud());

    Session a = Session::fromJsonText(kMinimalSession), b = a;
    b.editDeviceId = QStringLiteral("other");
    EXPECT_NE(a, b);
}

TEST(Participant, NormalizedEmail) {
    // Surrounding whitespace goes and letters become lower case. An "@" is the only thing asked of
    // the address: "@" and "x@" pass, while a text without one, or an empty text, gives no value.
    EXPECT_EQ(Participant::normalizedEmail(QStringLiteral(" \tAna@Example.COM\n")), QStringLiteral("ana@example.com"));
    EXPECT_FALSE(Participant::normalizedEmail(QStringLiteral("no-at-sign")));
    EXPECT_FALSE(Participant::normalizedEmail(QString()));
    EXPECT_EQ(Participant::normalizedEmail(QStringLiteral("@")), QStringLiteral("@"));
    EXPECT_EQ(Participant::normalizedEmail(QStringLiteral("x@")), QStringLiteral("x@"));
}

TEST(Participant, ByLikelihoodAndCandidateNames) {
    auto p = [](const char* name, std::optional<Participant::RSVP> rsvp, bool organizer, bool optional) {
        Participant x;
        x.name = QString::fromUtf8(name);
        x.rsvp = rsvp;
        x.organizer = organizer;
        x.optional = optional;
        return x;
    };
    using R = Participant::RSVP;
    // The number behind each entry is its expected rank value, lowest first. Declining outweighs
    // being the organizer (100), and a tentative organizer (1) still comes before ordinary guests
    // (12). noAnswer and needsAction tie at 12 and must keep their input order, so the sort has to
    // be stable.
    std::vector<Participant> input = {
        p("declinedOrganizer", R::declined, true, false),   // 100
        p("optionalAccepted", R::accepted, false, true),    // 15
        p("noAnswer", std::nullopt, false, false),          // 12
        p("needsAction", R::needsAction, false, false),     // 12
        p("organizer", R::accepted, true, false),           // 0
        p("tentativeOrganizer", R::tentative, true, false)  // 1
    };
    QStringList names;
    for (const auto& x : Participant::byLikelihood(input)) names << x.name;
    EXPECT_EQ(names, QStringList({"organizer", "tentativeOrganizer", "noAnswer", "needsAction", "optionalAccepted",
                                  "declinedOrganizer"}));
    EXPECT_TRUE(Participant::byLikelihood({}).empty());

    Session s = Session::fromJsonText(kMinimalSession);
    s.attendees = {QStringLiteral("b"), QString(), QStringLiteral("b")};
    // Without participants the attendees are returned as they are, including the empty entry and
    // the duplicate.
    EXPECT_EQ(s.candidateNames(), s.attendees);
    // Takes optionalAccepted (15) and organizer (0), in that order. The result is reversed by
    // rank, and the attendees set above no longer appear in it.
    s.participants = {input[1], input[4]};
    EXPECT_EQ(s.candidateNames(), QStringList({"organizer", "optionalAccepted"}));
}

TEST(Participant, JsonOmitsAbsentKeys) {
    const auto p = core::json::fromText<Participant>(
        R"({"name":"A","role":"peer","organizer":false,"optional":true,"rsvp":null})");
    EXPECT_FALSE(p.email);
    EXPECT_FALSE(p.rsvp);
    // The null rsvp and the e-mail that was never given are both left out instead of being written
    // as null.
    EXPECT_EQ(core::json::toText(p), R"({"name":"A","role":"peer","organizer":false,"optional":true})");
}

TEST(SpeakerAttribution, JsonForms) {
    const auto a = core::json::fromText<SpeakerAttribution>(
        R"({"speakerId":2,"name":"","source":"user","state":"suggested","confidence":null})");
    EXPECT_EQ(a.speakerId, 2);
    EXPECT_TRUE(a.name.isEmpty());
    EXPECT_FALSE(a.confidence);
    // An empty name is still written, whereas the null confidence is dropped: empty and absent are
    // different states.
    EXPECT_EQ(core::json::toText(a), R"({"speakerId":2,"name":"","source":"user","state":"suggested"})");
    SpeakerAttribution b = a;
    // Assigning QString() gives evidence a value, though an empty one, so b differs from a, where
    // evidence has none.
    b.evidence = QString();
    EXPECT_NE(a, b);
    const auto c = core::json::fromText<SpeakerAttribution>(
        R"({"speakerId":1,"name":"A","source":"voice","state":"auto","confidence":0.99})");
    // 0.99 has no exact binary form, so the writer must choose the short spelling that reads back
    // to the same double.
    EXPECT_EQ(core::json::toText(c), R"({"speakerId":1,"name":"A","source":"voice","state":"auto","confidence":0.99})");
}
