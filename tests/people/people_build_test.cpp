// The people list built from the notes, one row per rule of the build, and
// the lines a person spoke in a note.
#include "PeopleFixtures.h"
#include "people/PeopleDirectory.h"

#include <gtest/gtest.h>

namespace {

using namespace peopletest;
using people::PeopleDirectory;

// These tests build people lists from small hand-made notes and compare them with the lists
// expected, then check identity keys, roles and the lines that belong to a person. The table
// passes each row's notes through snapshots into the build and compares whole lists, so the order
// of people and of their sessions counts as much as the content. The text form made here is for
// failure messages only; it sorts the spoken sessions, which have no order of their own, so that
// two printouts can be compared by eye. The last test asks for lines from the note itself, using
// the same naming rules as the build.
std::string describe(const PersonList& list) {
    std::string out;
    for (const Person& p : list) {
        QStringList spoke(p.spokeInSessionIDs.begin(), p.spokeInSessionIDs.end());
        spoke.sort();
        out += QStringLiteral("%1 \"%2\" emails[%3] sessions[%4] spoke[%5] lastSeen %6%7\n")
                   .arg(p.id, p.displayName, p.emails.join(','), p.sessionIDs.join(','), spoke.join(','))
                   .arg(p.lastSeen.seconds, 0, 'f', 0)
                   .arg(p.isSelf ? QStringLiteral(" self") : QString())
                   .toStdString();
    }
    return out;
}

// One row of the table. The name is printed when the row fails, and expected is in the order the
// build must return.
struct BuildCase {
    const char* name;
    std::vector<Session> notes;
    std::optional<Me> me;
    PersonList expected;
};

// The session is taken by value and returned changed, so calls can be nested and the argument is
// left alone.
Session withAttendees(Session s, const QStringList& attendees) {
    s.attendees = attendees;
    return s;
}
Session withParticipants(Session s, std::vector<Participant> participants) {
    s.participants = std::move(participants);
    return s;
}

std::vector<BuildCase> buildCases() {
    std::vector<BuildCase> cases;
    const QString ann = QStringLiteral("ann@example.com");

    cases.push_back({"no notes and no me", {}, std::nullopt, {}});
    // Without notes the user is still listed, with the distant past as last seen. The id uses the
    // trimmed, lower-cased address.
    cases.push_back({"no notes, me with a name and an address",
                     {},
                     Me{QStringLiteral("Ann"), QStringLiteral(" Ann@Example.com ")},
                     {person("email:" + ann, "Ann", {}, {}, core::Date::distantPast(), true)}});
    // A name of white space counts as no name, and "Me" then serves for both the id and the
    // display name.
    cases.push_back({"me with neither name nor address is Me",
                     {},
                     Me{QStringLiteral(" \t"), std::nullopt},
                     {person("name:me", "Me", {}, {}, core::Date::distantPast(), true)}});
    // The address is trimmed before it becomes the display name too, not only for the id.
    cases.push_back({"me with an address only is named by it",
                     {},
                     Me{std::nullopt, QStringLiteral("\tann@example.com ")},
                     {person("email:" + ann, ann, {}, {}, core::Date::distantPast(), true)}});

    // Given out of order; sessions come newest first.
    cases.push_back({"Bob in three notes",
                     {withAttendees(note("n1", 1), {"Bob"}), withAttendees(note("n3", 3), {" Bob "}),
                      withAttendees(note("n2", 2), {"Bob"})},
                     std::nullopt,
                     {person("name:bob", "Bob", {"n3", "n2", "n1"}, {}, day(3))}});

    // Both notes give one id because the address is normalized. The newer note has only the
    // address as a name, so the proper name from the older note replaces it, while last seen stays
    // at day 5.
    cases.push_back(
        {"an address used as a name, then the proper name",
         {withParticipants(note("new", 5), {participant("bob@example.com", QStringLiteral("bob@example.com"))}),
          withParticipants(note("old", 4), {participant("Bob Stone", QStringLiteral(" BOB@example.com"))})},
         std::nullopt,
         {person("email:bob@example.com", "Bob Stone", {"new", "old"}, {}, day(5))}});

    // An address does not rescue a blank or placeholder name, so "Speaker 3" is left out too. The
    // self participant adds nobody either, since this row has no user. Only Cy remains.
    cases.push_back({"an empty name with an address, and the self role, are skipped",
                     {withParticipants(note("n", 1),
                                       {participant(" ", QStringLiteral("x@example.com")),
                                        participant("Me Myself", ann, Participant::Role::self),
                                        participant("Speaker 3", QStringLiteral("y@example.com")), participant("Cy")})},
                     std::nullopt,
                     {person("name:cy", "Cy", {"n"}, {}, day(1))}});

    // The choice is made for each note by itself. Note n has participants, so its attendee text is
    // ignored; note m has none, so the same text counts there and gives a person with m as the
    // only session.
    cases.push_back({"participants take precedence over attendee texts",
                     {withAttendees(withParticipants(note("n", 1), {participant("Dee")}), {"Attendee Only"}),
                      withAttendees(note("m", 0), {"Attendee Only"})},
                     std::nullopt,
                     {person("name:dee", "Dee", {"n"}, {}, day(1)),
                      person("name:attendee only", "Attendee Only", {"m"}, {}, day(0))}});

    {
        // Speaker 0: a suggestion does not name Carol's voice, so her label
        // counts. Speaker 1: a confirmed placeholder names nobody but still
        // accounts for the voice labelled Dan.
        Session s = note("n", 1);
        // An attribution belongs to the segments with the same speaker number.
        s.speakerAttributions = {
            attribution(0, "Someone Suggested", std::nullopt, SpeakerAttribution::State::suggested),
            attribution(1, "Speaker 2")};
        s.segments = {said(Track::them, 0, "Carol", 0), said(Track::them, 1, "Dan", 1000)};
        // Neither the suggested name nor Dan is expected, which leaves Carol alone.
        cases.push_back({"a suggested attribution and a placeholder attribution",
                         {s},
                         std::nullopt,
                         {person("name:carol", "Carol", {"n"}, {"n"}, day(1))}});
    }
    {
        Session s = note("n", 1);
        // "Speaker 1", "them" and "You" are placeholders, but "Speaker A" has no number and so
        // passes as a name. "Unnumbered" is a usable label on a segment without a speaker number,
        // and the build adds nobody for it.
        s.segments = {said(Track::them, 0, "Speaker 1", 0), said(Track::them, 1, "them", 100),
                      said(Track::them, 2, "You", 200), said(Track::them, 3, "Speaker A", 300),
                      said(Track::them, std::nullopt, "Unnumbered", 400)};
        cases.push_back({"placeholder labels add nobody; Speaker A does",
                         {s},
                         std::nullopt,
                         {person("name:speaker a", "Speaker A", {"n"}, {"n"}, day(1))}});
    }
    {
        // The three people come from three sources: Ivy from the invitation, Ann Lee from the
        // attribution with her address, and Lab Elle from the segment label. Only the last two
        // have the note among those they spoke in.
        Session s = note("n", 1);
        s.participants = {participant("Ivy")};
        s.speakerAttributions = {attribution(0, " Ann Lee ", QStringLiteral("ann@example.com"))};
        s.segments = {said(Track::them, 0, "Speaker 1", 0), said(Track::them, 1, "Lab Elle", 500)};
        cases.push_back(
            {"invitees are not in spokeInSessionIDs; named and labelled speakers are",
             {s},
             std::nullopt,
             {person("email:" + ann, "Ann Lee", {"n"}, {"n"}, day(1)), person("name:ivy", "Ivy", {"n"}, {}, day(1)),
              person("name:lab elle", "Lab Elle", {"n"}, {"n"}, day(1))}});
    }
    {
        // The transcript's "Ann Lee" is the invitee known by address, not a second Ann Lee.
        Session s = note("n", 2);
        // The address gives the invitee an email id. The label below matches the name once both
        // are trimmed and lower-cased, so the spoken line goes to that id.
        s.participants = {participant("Ann Lee", QStringLiteral(" Ann@Example.com"))};
        s.segments = {said(Track::them, 0, " ann lee ", 0)};
        Session later = note("later", 3);
        // Two invitees share the name when case is ignored, so the label "BO" can't be given to
        // either. It makes a third person, known by name, and neither invitee is marked as having
        // spoken.
        later.participants = {participant("Bo", QStringLiteral("bo@example.com")),
                              participant("bo", QStringLiteral("bo@other.example"))};
        later.segments = {said(Track::them, 0, "BO", 0)};
        cases.push_back({"a label with an invitee's name is that invitee, unless two invitees share it",
                         {s, later},
                         std::nullopt,
                         {person("name:bo", "BO", {"later"}, {"later"}, day(3)),
                          person("email:bo@example.com", "Bo", {"later"}, {}, day(3)),
                          person("email:bo@other.example", "bo", {"later"}, {}, day(3)),
                          person("email:" + ann, "Ann Lee", {"n"}, {"n"}, day(2))}});
    }
    {
        // The silent note is passed first although it is older, so the expected order also shows
        // the sorting. The user is present in both notes but spoke in one.
        Session heard = note("heard", 2);
        heard.segments = {said(Track::you, std::nullopt, "You", 0)};
        Session silent = note("silent", 1);
        silent.segments = {said(Track::them, 0, "Speaker 1", 0)};
        cases.push_back({"the user spoke only where a line is on the you track",
                         {silent, heard},
                         Me{QStringLiteral("Ann"), std::nullopt},
                         {person("name:ann", "Ann", {"heard", "silent"}, {"heard"}, day(2), true)}});
    }
    // The user's address matches whatever its case, so the invitee and the user become one person.
    // The name comes from the note, not from Me. The user also gets the session "old", where they
    // were not invited.
    cases.push_back({"the user's own address is merged, keeping the name seen first",
                     {withParticipants(note("new", 3), {participant("Annie", QStringLiteral("ANN@example.com"))}),
                      withParticipants(note("old", 2), {participant("Other", QStringLiteral("o@example.com"))})},
                     Me{QStringLiteral("Ann"), ann},
                     {person("email:o@example.com", "Other", {"old"}, {}, day(2)),
                      person("email:" + ann, "Annie", {"new", "old"}, {}, day(3), true)}});
    // Zed was last seen on day 3, later than anyone, and still comes last. The user is counted in
    // all three notes, including "wed", which has nobody else.
    cases.push_back({"others by last seen, the user last",
                     {withAttendees(note("mon", 1), {"A"}), withAttendees(note("tue", 2), {"B"}), note("wed", 3)},
                     Me{QStringLiteral("Zed"), std::nullopt},
                     {person("name:b", "B", {"tue"}, {}, day(2)), person("name:a", "A", {"mon"}, {}, day(1)),
                      person("name:zed", "Zed", {"wed", "tue", "mon"}, {}, day(3), true)}});
    // Capital letters sort before small ones, so Carl precedes bob. A comparison without case
    // would put bob second.
    cases.push_back({"equal lastSeen falls back to names, case-sensitive",
                     {withAttendees(note("n", 1), {"bob", "Carl", "Ann"})},
                     std::nullopt,
                     {person("name:ann", "Ann", {"n"}, {}, day(1)), person("name:carl", "Carl", {"n"}, {}, day(1)),
                      person("name:bob", "bob", {"n"}, {}, day(1))}});
    {
        // U+20000 is two UTF-16 units from U+D840, which UTF-16 order puts before U+FF21.
        const QString high = QString::fromUtf16(u"\U00020000");
        const QString fullwidthA = QString::fromUtf16(u"\uFF21");
        // As scalars, FF21 is less than 20000, so the fullwidth letter comes first. By UTF-16
        // units D840 would be less than FF21 and the order would turn round. The id has U+FF41
        // because keys are lower-cased beyond ASCII, while the display name keeps its form.
        cases.push_back({"names in scalar order, not UTF-16 order",
                         {withAttendees(note("n", 1), {high, fullwidthA})},
                         std::nullopt,
                         {person("name:" + QString::fromUtf16(u"\uFF41"), fullwidthA, {"n"}, {}, day(1)),
                          person("name:" + high, high, {"n"}, {}, day(1))}});
    }
    return cases;
}

TEST(PeopleBuild, Table) {
    for (const BuildCase& c : buildCases()) {
        // EXPECT rather than ASSERT lets the remaining rows run after one fails.
        const PersonList built = PeopleDirectory::build(snapshots(c.notes), c.me);
        EXPECT_EQ(built, c.expected) << c.name << "\nbuilt:\n"
                                     << describe(built) << "expected:\n"
                                     << describe(c.expected);
    }
}

TEST(PeopleBuild, IdentityKeys) {
    // A usable address decides the id and the name plays no part in it.
    EXPECT_EQ(PeopleDirectory::identity("Ann", QStringLiteral(" Ann.Lee@Example.COM \n")), "email:ann.lee@example.com");
    EXPECT_EQ(PeopleDirectory::identity("  Ann Lee\t", std::nullopt), "name:ann lee");
    // Text without an "@" is not taken as an address, so the id falls back to the name.
    EXPECT_EQ(PeopleDirectory::identity("Ann", QStringLiteral("no address")), "name:ann");
}

TEST(PeopleBuild, RoleJoinsTitleAndDepartment) {
    Person p;
    EXPECT_EQ(p.role(), std::nullopt);
    // Both parts are trimmed, and the comma appears only when both have something left.
    p.title = QStringLiteral(" \tStaff Engineer  ");
    p.department = QStringLiteral("Platform");
    EXPECT_EQ(p.role(), "Staff Engineer, Platform");
    // A blank title counts as missing, so the department stands without a leading comma.
    p.title = QStringLiteral("  ");
    EXPECT_EQ(p.role(), "Platform");
    p.department = std::nullopt;
    EXPECT_EQ(p.role(), std::nullopt);
}

TEST(PeopleBuild, LinesOfAPersonInANote) {
    Session s = note("n", 1);
    // Voice 1 is attributed to Eve for certain and voice 2 only as a suggestion, so the same name
    // gives her the lines of one voice and not the other.
    s.speakerAttributions = {
        attribution(1, "Eve", QStringLiteral("eve@example.com")),
        attribution(2, "Eve", QStringLiteral("eve@example.com"), SpeakerAttribution::State::suggested)};
    s.segments = {
        said(Track::them, 0, " Dana ", 0),                                           // 0: Dana's by label
        said(Track::you, std::nullopt, "You", 100),                                  // 1: the user's
        said(Track::you, 0, "Dana", 200),                                            // 2: the you track: nobody's
        said(Track::them, 1, "Speaker 2", 300),                                      // 3: Eve's by attribution
        said(Track::them, 2, "Speaker 3", 400),                                      // 4: a suggestion: nobody's
        said(Track::them, std::nullopt, "Dana", 500),                                // 5: Dana's by label
        said(Track::them, 3, "Dana", 600, QStringLiteral("email:eve@example.com")),  // 6: Eve's by person id
        said(Track::you, 1, "Speaker 2", 700),                                       // 7: the you track: nobody's
    };
    // Lines are traced back to their positions by start time. That works only while every segment
    // has its own startMs; two equal ones would both be listed for a single line.
    const auto indices = [&](const Person& p) {
        std::vector<int> out;
        for (const Segment& line : PeopleDirectory::lines(p, s))
            for (int i = 0; i < int(s.segments.size()); ++i)
                if (s.segments[std::size_t(i)].startMs == line.startMs) out.push_back(i);
        return out;
    };
    // Dana, Eve and the user make three. The suggestion and the line with a person id add no one,
    // because both point to Eve.
    const PersonList built = PeopleDirectory::build(snapshots({s}), Me{QStringLiteral("Me"), std::nullopt});
    ASSERT_EQ(built.size(), 3u) << describe(built);
    EXPECT_EQ(indices(person("name:dana", "Dana", {}, {}, {})), (std::vector<int>{0, 5}));
    EXPECT_EQ(indices(person("email:eve@example.com", "Eve", {}, {}, {})), (std::vector<int>{3, 6}));
    EXPECT_EQ(indices(person("name:me", "Me", {}, {}, {}, true)), (std::vector<int>{1, 2, 7}));

    // Dana invited by address: her labelled lines are the invitee's.
    s.participants = {participant("DANA", QStringLiteral("dana@example.com"))};
    // The lines are worked out from the note as it is now, so changing the invitees moves 0 and 5
    // to the address without another build.
    EXPECT_EQ(indices(person("email:dana@example.com", "DANA", {}, {}, {})), (std::vector<int>{0, 5}));
    // A person known only by name must lose those lines, or both would claim them.
    EXPECT_TRUE(indices(person("name:dana", "Dana", {}, {}, {})).empty());
    // The invitation is undone so that the last check depends on the attribution alone.
    s.participants.clear();

    // Once an attribution names Dana, her lines are the attributed voice's only.
    s.speakerAttributions.push_back(attribution(2, "dana"));
    EXPECT_EQ(indices(person("name:dana", "Dana", {}, {}, {})), (std::vector<int>{4}));
}

}  // namespace
