// The remembered build against the pure one: a generated library edited note
// by note, with new snapshots and with changes made in place the way the
// state object makes them (announced with noteChanged).
#include "PeopleFixtures.h"
#include "people/PeopleDirectory.h"
#include "people/PeopleMemo.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace peopletest;
using people::PeopleDirectory;
using people::PeopleMemo;

// Changes a snapshot nobody else holds, as the state object's parts do.
void changeInPlace(const std::shared_ptr<const Session>& snapshot, const std::function<void(Session&)>& change) {
    ASSERT_EQ(snapshot.use_count(), 1) << "the memo never counts as a holder";
    change(const_cast<Session&>(*snapshot));
}

TEST(PeopleDifferential, RememberedBuildEqualsThePureBuildAfterEveryEdit) {
    NoteGenerator gen(43);
    people::NoteList notes;
    for (int i = 0; i < 2000; ++i) notes.append(std::make_shared<const Session>(gen.note(i, 2 + gen.below(6))));
    PeopleMemo memo;
    std::optional<Me> me = Me{QStringLiteral("Ann Lee"), QStringLiteral("ann@example.com")};
    ASSERT_EQ(memo.build(notes, me), PeopleDirectory::build(notes, me));
    EXPECT_EQ(memo.lastBuildMade(), 2000);

    int nextID = 2000;
    const int edits = 240;
    for (int edit = 0; edit < edits; ++edit) {
        // Note by note through the library, each edit of a kind in turn.
        const int at = int((std::int64_t(edit) * 2003) % notes.size());
        int expectMade = 1;
        switch (edit % 8) {
        case 0: {  // a new snapshot with other people
            Session changed = *notes[at];
            gen.fillPeople(changed, 3);
            notes[at] = std::make_shared<const Session>(std::move(changed));
            break;
        }
        case 1:  // other people, in place
            changeInPlace(notes[at], [&](Session& s) { gen.fillPeople(s, 5); });
            memo.noteChanged(notes[at]->id);
            break;
        case 2:  // a speaker renamed in place
            changeInPlace(notes[at], [&](Session& s) {
                for (Segment& line : s.segments)
                    if (line.speakerId == 0) line.speaker = gen.name();
            });
            memo.noteChanged(notes[at]->id);
            break;
        case 3:  // an attribution confirmed or added in place, and the note moved in time
            changeInPlace(notes[at], [&](Session& s) {
                s.speakerAttributions.push_back(attribution(gen.below(3), gen.name(), gen.email()));
                s.createdAt = day(gen.below(400));
            });
            memo.noteChanged(notes[at]->id);
            break;
        case 4:  // a note added
            notes.insert(gen.below(int(notes.size())), std::make_shared<const Session>(gen.note(nextID++, 6)));
            break;
        case 5:  // a note removed
            notes.removeAt(at);
            expectMade = 0;
            break;
        case 6:  // a change that is not about people, in place
            changeInPlace(notes[at], [&](Session& s) { s.notes += QStringLiteral("more"); });
            memo.noteChanged(notes[at]->id);
            break;
        case 7:  // another user, or none; the list moved
            me = gen.chance(30) ? std::nullopt : std::optional<Me>(Me{gen.name(), gen.email()});
            std::rotate(notes.begin(), notes.begin() + 1, notes.end());
            expectMade = 0;
            break;
        }
        const people::PersonList remembered = memo.build(notes, me);
        ASSERT_EQ(remembered, PeopleDirectory::build(notes, me)) << "edit " << edit;
        ASSERT_EQ(memo.lastBuildMade(), expectMade) << "edit " << edit;
    }
}

TEST(PeopleDifferential, ASnapshotLetGoIsNeverTakenForItsSuccessor) {
    // The memo holds snapshots weakly: a note released and another made at
    // the same address (allocated apart from its count, so the address is
    // free again at once) is made afresh.
    PeopleMemo memo;
    NoteGenerator gen(7);
    const Session first = gen.note(1, 4);
    people::NoteList notes{std::shared_ptr<const Session>(new Session(first))};
    memo.build(notes, std::nullopt);
    int sameAddress = 0;
    for (int i = 0; i < 50; ++i) {
        Session next = first;
        gen.fillPeople(next, 4);
        const Session* before = notes[0].get();
        notes[0].reset();
        notes[0] = std::shared_ptr<const Session>(new Session(std::move(next)));
        if (notes[0].get() == before) ++sameAddress;
        ASSERT_EQ(memo.build(notes, std::nullopt), PeopleDirectory::build(notes, std::nullopt));
        ASSERT_EQ(memo.lastBuildMade(), 1);
    }
    // A sanitizer's allocator holds freed memory back.
    if (sameAddress == 0) GTEST_SKIP() << "no address was given out twice; the case was not tried";
}

TEST(PeopleDifferential, NotesSharingAnIdentifierEachCount) {
    NoteGenerator gen(11);
    Session a = gen.note(1, 6);
    Session b = gen.note(2, 6);
    b.id = a.id;
    const people::NoteList notes = snapshots({a, gen.note(3, 6), b});
    PeopleMemo memo;
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(memo.build(notes, Me{QStringLiteral("X"), std::nullopt}),
                  PeopleDirectory::build(notes, Me{QStringLiteral("X"), std::nullopt}));
}

}  // namespace
