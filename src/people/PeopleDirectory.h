#pragma once
// The people list, built from the recorded notes, and the questions asked of
// it: who a key names, which lines a person spoke, which notes link to them.
// Pure functions of their arguments; any thread may call them.
#include "people/Person.h"
#include "sessions/Session.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace people {

// Notes as the state object hands them out: shared, immutable snapshots.
using NoteList = QList<std::shared_ptr<const sessions::Session>>;

struct PeopleDirectory {
    PeopleDirectory() = delete;

    // Who the user is, as far as the signed-in account tells.
    struct SelfIdentity {
        std::optional<QString> name;
        std::optional<QString> email;
        friend bool operator==(const SelfIdentity&, const SelfIdentity&) = default;
    };

    // "email:" and the normalised address when one is given and normalises,
    // otherwise "name:" and the name trimmed and lower-cased.
    static QString identity(const QString& name, const std::optional<QString>& email);

    // Everyone named, invited or heard by name in the notes, and the user
    // when `me` is given: others before the user, then the most recently seen
    // first, then by name in plain text order (ties by key).
    static PersonList build(const NoteList& notes, const std::optional<SelfIdentity>& me);

    // The lines of one note that the person spoke, in the note's order.
    static std::vector<sessions::Session::Segment> lines(const Person& person, const sessions::Session& note);

    // The notes whose own text links to the person, in the given order.
    static NoteList mentions(const Person& person, const NoteList& notes);

    // The people that match a typed query, best first. A name or one of its
    // words starting with the query scores 0; a name containing it, or an
    // address starting with it, 1; anyone else is left out (an empty query
    // matches everyone with 0). Someone not among `preferred` keys gets 10
    // more, and someone of no note who is not the user 20 more. Ties go to
    // more notes, then to the name; equal ones keep their order.
    static PersonList search(const PersonList& people, const QString& query, const QSet<QString>& preferred);
};

}  // namespace people
