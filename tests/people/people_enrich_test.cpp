// Enrichment from the company directory and account links, the search of the
// mention picker and people screen, speaker candidates and roles.
#include "core/Text.h"
#include "people/PeopleDirectory.h"
#include "people/PeopleFixtures.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using people::AccountLinks;
using people::DirectoryList;
using people::DirectoryPerson;
using people::PeopleDirectory;
using people::QuillmereAccount;
using peopletest::day;
using peopletest::Person;
using peopletest::PersonList;

// Builds a directory entry without title, department or photo; a test sets those afterwards where
// it needs them. The state defaults to lower-case "active", the spelling with which entries are
// taken up below.
DirectoryPerson colleague(const QString& id, std::optional<QString> email, std::optional<QString> name,
                          const QString& state = QStringLiteral("active")) {
    DirectoryPerson d;
    d.id = id;
    d.email = std::move(email);
    d.name = std::move(name);
    d.state = state;
    return d;
}

// The notes argument is only a count: 2 gives the session IDs "n0" and "n1", 0 gives none. The
// candidate tests have no notes with such IDs, so a person there needs other ones to count as met.
Person met(const QString& key, const QString& name, int notes = 1, core::Date lastSeen = day(10)) {
    QStringList ids;
    for (int i = 0; i < notes; ++i) ids.append(QStringLiteral("n%1").arg(i));
    return peopletest::person(key, name, ids, {}, lastSeen);
}

// Comparing the keys in list order checks at once who is present and in which place, so a wrong
// sort fails just like a missing person.
QStringList keysIn(const PersonList& list) {
    QStringList keys;
    for (const Person& p : list) keys.append(p.id);
    return keys;
}

// Entries are matched by address against the "email:" key. A match is updated where it stands,
// which keeps the list's order, and the others are appended in directory order.
TEST(PeopleEnrich, DirectoryPeopleFillInOrFollowTheList) {
    const PersonList list = {met("email:ann@acme.test", "ann@acme.test"), met("email:bo@acme.test", "Bo Proper"),
                             met("name:cy", "Cy")};
    // Giving the user's own address adds nobody by itself: without a directory entry for it, the
    // list comes back equal.
    EXPECT_EQ(PeopleDirectory::enrich(list, {}, {}, QStringLiteral("me@acme.test")), list) << "nothing to add";

    DirectoryPerson ann = colleague("d-ann", QStringLiteral(" ANN@acme.test "), QStringLiteral("Ann Lee"));
    ann.title = QStringLiteral("Engineer");
    ann.department = QStringLiteral("R&D");
    ann.photoURL = QStringLiteral("https://img.test/ann.png");
    DirectoryPerson bo = colleague("d-bo", QStringLiteral("bo@acme.test"), QStringLiteral("Robert"));
    DirectoryPerson me = colleague("d-me", QStringLiteral("me@acme.test"), QStringLiteral("  "));
    // Of the seven entries, two update Ann and Bo, and two are appended, d-cy and d-me. The other
    // three drop out: "Active" is not the state "active", one entry has no address, and one
    // address has no "@".
    const DirectoryList directory = {
        ann,
        bo,
        colleague("d-cy", QStringLiteral("cy@acme.test"), QStringLiteral("Cy")),  // not the name-keyed Cy
        colleague("d-gone", QStringLiteral("gone@acme.test"), QStringLiteral("Gone"), QStringLiteral("Active")),
        colleague("d-none", std::nullopt, QStringLiteral("No Address")),
        colleague("d-bad", QStringLiteral("no-at-sign"), QStringLiteral("Bad")),
        me,
    };
    const PersonList out = PeopleDirectory::enrich(list, directory, {}, QStringLiteral(" Me@Acme.test"));
    ASSERT_EQ(keysIn(out), QStringList({"email:ann@acme.test", "email:bo@acme.test", "name:cy", "email:cy@acme.test",
                                        "email:me@acme.test"}));
    EXPECT_EQ(out[0].displayName, QStringLiteral("Ann Lee")) << "an address as name takes the directory's";
    EXPECT_EQ(out[0].directoryId, QStringLiteral("d-ann"));
    EXPECT_EQ(out[0].role(), QStringLiteral("Engineer, R&D"));
    EXPECT_EQ(out[0].photoURL, QStringLiteral("https://img.test/ann.png"));
    EXPECT_EQ(out[1].displayName, QStringLiteral("Bo Proper")) << "a proper name stays";
    EXPECT_EQ(out[2], list[2]);
    EXPECT_TRUE(out[3].sessionIDs.isEmpty());
    EXPECT_EQ(out[3].lastSeen, core::Date::distantPast());
    EXPECT_EQ(out[4].displayName, QStringLiteral("me@acme.test")) << "a blank directory name";
    EXPECT_TRUE(out[4].isSelf);
    EXPECT_FALSE(out[3].isSelf);

    // A later entry with the same address updates the same person; a title
    // replaces, no title keeps.
    Person titled = met("email:ann@acme.test", "Ann");
    // Through the two entries the title goes from "Old" to "Engineer" and stays, while the
    // department goes from none to "R&D" to "Sales". The directory ID ends as that of the last
    // entry.
    titled.title = QStringLiteral("Old");
    titled.photoURL = QStringLiteral("https://img.test/mine.png");
    DirectoryPerson again = colleague("d-ann2", QStringLiteral("ann@acme.test"), std::nullopt);
    again.department = QStringLiteral("Sales");
    const PersonList twice = PeopleDirectory::enrich({titled}, {ann, again}, {}, std::nullopt);
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice[0].title, QStringLiteral("Engineer"));
    EXPECT_EQ(twice[0].department, QStringLiteral("Sales"));
    EXPECT_EQ(twice[0].directoryId, QStringLiteral("d-ann2"));
    EXPECT_EQ(twice[0].photoURL, QStringLiteral("https://img.test/mine.png")) << "a directory photo only fills";
}

// Accounts are keyed by the bare address, without "email:". They take effect after the directory,
// so their values win over its values and people it has just appended are reached as well.
TEST(PeopleEnrich, AccountsGoToEveryPersonWithTheirAddress) {
    Person ann = met("email:ann@acme.test", "ann@acme.test");
    ann.handle = QStringLiteral("old-handle");
    Person bo = met("email:bo@acme.test", "Bo");
    bo.photoURL = QStringLiteral("https://img.test/bo.png");
    // Without a name here, Ann's display name is still her address when the account is applied, so
    // the account's "Ann Lee" can replace it. Her photo goes from none to dir.png to acct.png.
    DirectoryPerson dirAnn = colleague("d-ann", QStringLiteral("ann@acme.test"), std::nullopt);
    dirAnn.photoURL = QStringLiteral("https://img.test/dir.png");
    AccountLinks accounts;
    accounts.insert(QStringLiteral("ann@acme.test"), QuillmereAccount{"ann-id", std::nullopt, QStringLiteral("Ann Lee"),
                                                                      QStringLiteral("https://img.test/acct.png")});
    accounts.insert(QStringLiteral("bo@acme.test"),
                    QuillmereAccount{"bo-id", QStringLiteral("bo"), std::nullopt, QStringLiteral("")});
    accounts.insert(QStringLiteral("new@acme.test"),
                    QuillmereAccount{"new-id", QStringLiteral("newbie"), std::nullopt, std::nullopt});
    const PersonList out = PeopleDirectory::enrich(
        {ann, bo}, {dirAnn, colleague("d-new", QStringLiteral("new@acme.test"), QStringLiteral("New"))}, accounts,
        std::nullopt);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].quillmereUserId, QStringLiteral("ann-id"));
    EXPECT_FALSE(out[0].handle.has_value()) << "an account without a handle clears it";
    EXPECT_EQ(out[0].photoURL, QStringLiteral("https://img.test/acct.png")) << "an account picture replaces a photo";
    EXPECT_EQ(out[0].displayName, QStringLiteral("Ann Lee"));
    EXPECT_EQ(out[1].handle, QStringLiteral("bo"));
    EXPECT_EQ(out[1].photoURL, QStringLiteral("https://img.test/bo.png")) << "an empty picture changes nothing";
    EXPECT_EQ(out[2].quillmereUserId, QStringLiteral("new-id")) << "appended directory people too";
}

// The order is decided in steps: people without notes go last, then preferred people go first,
// then the lower score, then the higher number of notes.
TEST(PeopleSearch, ScoresMatchPreferenceAndStrangers) {
    Person joan = met("email:joan@acme.test", "Joan Smith", 2);
    Person anna = met("name:anna", "Anna", 1);
    Person maryAnn = met("name:mary ann", "Mary Ann", 3);
    // Anton's name starts with "an", which is the best score, yet without notes he follows all who
    // matched, even when he is preferred.
    Person stranger = met("email:anton@acme.test", "Anton", 0);
    Person mailOnly = met("email:andy@acme.test", "Zed", 1);
    // Me has as few notes as Anton, but isSelf keeps the user from being ranked as a stranger: a
    // blank query puts Me before Anton even when Anton is preferred.
    Person me = met("email:me@acme.test", "Me", 0);
    me.isSelf = true;
    const PersonList people = {joan, anna, maryAnn, stranger, mailOnly, me};

    struct Case {
        const char* query;
        QSet<QString> preferred;
        QStringList expected;
    };
    // For "an", Mary Ann (score 0, 3 notes) precedes Anna (0, 1 note), then come Joan (1, 2 notes)
    // and Zed (1, 1 note). Preferring Zed's key lifts him from fourth place to first, past better
    // scores. A blank query matches everyone.
    const Case cases[] = {
        // Prefixes of a name or a word (0) before containment or an address
        // prefix (1); within a score, more notes first.
        {"an",
         {},
         {"name:mary ann", "name:anna", "email:joan@acme.test", "email:andy@acme.test", "email:anton@acme.test"}},
        {"  AN ",
         {},
         {"name:mary ann", "name:anna", "email:joan@acme.test", "email:andy@acme.test", "email:anton@acme.test"}},
        {"an",
         {"email:anton@acme.test"},
         {"name:mary ann", "name:anna", "email:joan@acme.test", "email:andy@acme.test", "email:anton@acme.test"}},
        {"an",
         {"email:andy@acme.test"},
         {"email:andy@acme.test", "name:mary ann", "name:anna", "email:joan@acme.test", "email:anton@acme.test"}},
        {"jo", {}, {"email:joan@acme.test"}},
        {"oan", {}, {"email:joan@acme.test"}},
        {"andy", {}, {"email:andy@acme.test"}},
        {"",
         {"name:anna", "email:anton@acme.test"},
         {"name:anna", "name:mary ann", "email:joan@acme.test", "email:andy@acme.test", "email:me@acme.test",
          "email:anton@acme.test"}},
        {"   ",
         {},
         {"name:mary ann", "email:joan@acme.test", "name:anna", "email:andy@acme.test", "email:me@acme.test",
          "email:anton@acme.test"}},
    };
    for (const Case& c : cases) {
        // Several cases share the query "an", so the trace narrows a failure down without always
        // naming a single case.
        SCOPED_TRACE(c.query);
        EXPECT_EQ(keysIn(PeopleDirectory::search(people, QString::fromUtf8(c.query), c.preferred)), c.expected);
    }
}

// All people have one note and the same last-seen date, and the query is empty, so the name alone
// decides. U+10400 begins with the surrogate U+D801, so it sorts before U+FFFD by UTF-16 unit but
// after it by code point; search must choose as plainLess does.
TEST(PeopleSearch, EqualScoresFollowPlainTextOrder) {
    // Decomposed and composed accents, a character above U+FFFF and one just
    // below it, capitals before small letters.
    const QStringList names = {QStringLiteral("E\u0301mile"),
                               QStringLiteral("\u00C9mile B"),
                               QStringLiteral("\U00010400x"),
                               QStringLiteral("\uFFFDx"),
                               QStringLiteral("bob"),
                               QStringLiteral("Bob"),
                               QStringLiteral("")};
    // The keys will run from "name:0" to "name:6" in input order. As "bob" is listed before "Bob",
    // a list left alone or sorted by key does not pass.
    PersonList people;
    for (const QString& name : names)
        people.push_back(met(QStringLiteral("name:") + QString::number(people.size()), name));
    QStringList expected = names;
    std::stable_sort(expected.begin(), expected.end(), core::text::plainLess);
    QStringList found;
    for (const Person& p : PeopleDirectory::search(people, QString(), {})) found.append(p.displayName);
    EXPECT_EQ(found, expected);
}

TEST(FallbackCandidates, RecentlyMetThenTheDepartment) {
    const core::Date now = day(100);
    std::vector<sessions::Session> notes;
    // r0 falls on day 100 and r19 on day 81. "old" falls on day 9, 91 days back and outside the
    // period that counts, and "naming" is the note that candidates are wanted for.
    for (int i = 0; i < 20; ++i) notes.push_back(peopletest::note(QStringLiteral("r%1").arg(i), 100 - i));  // recent
    notes.push_back(peopletest::note("old", 100 - 91));
    notes.push_back(peopletest::note("naming", 100));
    const people::NoteList snapshots = peopletest::snapshots(notes);

    EXPECT_TRUE(PeopleDirectory::fallbackCandidates({}, snapshots, "naming", std::nullopt, now).empty());
    PersonList people;
    Person onlyHere = met("name:solo", "Solo");
    onlyHere.sessionIDs = {"naming", "old"};
    people.push_back(onlyHere);
    EXPECT_TRUE(PeopleDirectory::fallbackCandidates(people, snapshots, "naming", std::nullopt, now).empty())
        << "the note being named and old notes do not count";

    // 15 met recently: counts 15 down to 1; two tie on count and differ in last seen.
    for (int i = 0; i < 15; ++i) {
        // Last seen rises as the count falls: P00 has 15 notes and day 50, P14 one note and day
        // 64. Sorting by date first would therefore turn the order round.
        Person p = met(QStringLiteral("email:p%1@acme.test").arg(i, 2, 10, QLatin1Char('0')),
                       QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0')), 0, day(50 + i));
        for (int n = 0; n < 15 - i; ++n) p.sessionIDs.append(QStringLiteral("r%1").arg(n));
        people.push_back(p);
    }
    // Solo holds index 0, so index 2 is P01, which drops here from 14 notes to 13. P02 was last
    // seen on day 52 against day 51 and goes ahead.
    people[2].sessionIDs.removeLast();  // P01 ties with P02 on 13, but was seen earlier
    // With 20 recent notes and a fitting department, Me would lead either part of the result, so
    // the user has to be left out of both.
    Person me = met("email:me@acme.test", "Me", 0);
    for (int n = 0; n < 20; ++n)
        me.sessionIDs.append(QStringLiteral("r%1").arg(n));  // in every note: never a candidate
    me.isSelf = true;
    me.department = QStringLiteral("R&D");
    people.push_back(me);
    for (int i = 0; i < 10; ++i) {
        Person c = met(QStringLiteral("email:c%1@acme.test").arg(i), QStringLiteral("C%1").arg(i), i % 3);
        // The repeated "old" gives these people up to two notes to be ranked by but no recent one,
        // so they can get in only through their department.
        c.sessionIDs = {};
        for (int n = 0; n < i % 3; ++n) c.sessionIDs.append(QStringLiteral("old"));
        c.directoryId = QStringLiteral("d%1").arg(i);
        // The spaces, the tab and the small letters must not keep " r&d\t" from matching "R&D". C9
        // is the one from another department.
        c.department = i == 9 ? QStringLiteral("Sales") : QStringLiteral(" r&d\t");
        people.push_back(c);
    }
    Person nameOnly = met("name:nomail", "No Mail", 0);
    nameOnly.directoryId = QStringLiteral("dx");
    nameOnly.department = QStringLiteral("R&D");
    people.push_back(nameOnly);

    const auto candidates = PeopleDirectory::fallbackCandidates(people, snapshots, "naming", me.department, now);
    QStringList names;
    for (const auto& c : candidates) names.append(c.name);
    // Twelve of the fifteen met recently are taken, which cuts P12 to P14. Eight colleagues follow
    // by number of notes, then name: C2, C5 and C8 have two, C1, C4 and C7 one, C0 and C3 none. C6
    // also has none but would be the ninth.
    EXPECT_EQ(names, QStringList({"P00", "P02", "P01", "P03", "P04", "P05", "P06", "P07", "P08", "P09",
                                  "P10", "P11", "C2",  "C5",  "C8",  "C1",  "C4",  "C7",  "C0",  "C3"}));
    EXPECT_EQ(candidates.front().email, QStringLiteral("p00@acme.test"));
    EXPECT_EQ(candidates.front().role, sessions::Participant::Role::attendee);
    EXPECT_FALSE(candidates.front().organizer);

    // Without a department, only the 12; a candidate without an address has none.
    EXPECT_EQ(PeopleDirectory::fallbackCandidates(people, snapshots, "naming", QStringLiteral(" \t"), now).size(), 12u);
    // One recent note is enough to become a candidate. A "name:" key holds no address, so the
    // email stays unset instead of becoming an empty string.
    Person noMail = met("name:z", "Z", 0);
    noMail.sessionIDs = {"r0"};
    const auto one = PeopleDirectory::fallbackCandidates({noMail}, snapshots, "naming", std::nullopt, now);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FALSE(one[0].email.has_value());
}

TEST(FallbackCandidates, RolesByAddress) {
    Person ann = met("email:ann@acme.test", "Ann");
    ann.title = QStringLiteral("Engineer");
    Person annAgain = met("email:ann@acme.test", "Ann");
    annAgain.department = QStringLiteral("Sales");
    Person plain = met("email:bo@acme.test", "Bo");
    Person nameOnly = met("name:cy", "Cy");
    nameOnly.title = QStringLiteral("Boss");
    // One entry remains of four people: Bo has neither title nor department, and Cy has no
    // address. The later Ann replaces the earlier one whole, so the role is "Sales" and not
    // "Engineer, Sales".
    const auto roles = PeopleDirectory::roles({ann, plain, nameOnly, annAgain});
    EXPECT_EQ(roles.size(), 1);
    EXPECT_EQ(roles.value("ann@acme.test"), QStringLiteral("Sales"));
}

}  // namespace
