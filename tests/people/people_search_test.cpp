// The ranking of people for a typed query: matches by name, word and address,
// the bonus of this note's own people, and the tie-breaks.
#include "people/PeopleDirectory.h"

#include <gtest/gtest.h>

namespace {

people::Person searchPerson(const QString& name, const QString& email, int notes, bool self = false) {
    people::Person p;
    p.id = QStringLiteral("email:") + email;
    p.displayName = name;
    p.emails = {email};
    for (int i = 0; i < notes; ++i) p.sessionIDs << QStringLiteral("note-%1").arg(i);
    p.isSelf = self;
    return p;
}

QStringList searchNames(const people::PersonList& people) {
    QStringList out;
    for (const people::Person& p : people) out << p.displayName;
    return out;
}

TEST(PeopleSearch, RanksNameStartsThenContainsAndAddressesPreferringThisNotesPeople) {
    const people::PersonList pool{
        searchPerson(QStringLiteral("Dana Lee"), QStringLiteral("dana@x.org"), 1),
        searchPerson(QStringLiteral("Lee Park"), QStringLiteral("lp@x.org"), 5),
        searchPerson(QStringLiteral("Ashlee Stone"), QStringLiteral("ash@x.org"), 9),
        searchPerson(QStringLiteral("Mo Vance"), QStringLiteral("leem@x.org"), 2),
        searchPerson(QStringLiteral("Nobody"), QStringLiteral("n@x.org"), 3),
        searchPerson(QStringLiteral("Lee Ghost"), QStringLiteral("ghost@x.org"), 0),
    };
    // A word start scores like a name start; containing or an address start is next; no notes costs most.
    EXPECT_EQ(searchNames(people::PeopleDirectory::search(pool, QStringLiteral("  LEE "), {})),
              (QStringList{"Lee Park", "Dana Lee", "Ashlee Stone", "Mo Vance", "Lee Ghost"}));
    // This note's own people come first.
    EXPECT_EQ(
        searchNames(people::PeopleDirectory::search(pool, QStringLiteral("lee"), {QStringLiteral("email:dana@x.org")}))
            .first(),
        QStringLiteral("Dana Lee"));
    // An empty query takes everyone, ordered by the bonuses and the tie-breaks alone.
    EXPECT_EQ(searchNames(people::PeopleDirectory::search(pool, QString(), {})),
              (QStringList{"Ashlee Stone", "Lee Park", "Nobody", "Mo Vance", "Dana Lee", "Lee Ghost"}));
    // The user is never pushed back for having no notes.
    const people::PersonList withMe{searchPerson(QStringLiteral("Me"), QStringLiteral("me@x.org"), 0, true),
                                    searchPerson(QStringLiteral("Mel"), QStringLiteral("mel@x.org"), 0)};
    EXPECT_EQ(searchNames(people::PeopleDirectory::search(withMe, QStringLiteral("me"), {})),
              (QStringList{"Me", "Mel"}));
}

}  // namespace
