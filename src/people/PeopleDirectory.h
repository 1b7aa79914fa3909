#pragma once
// The people list, built from the recorded notes, and the questions asked of
// it: who a key names, which lines a person spoke, which notes link to them.
// Pure functions of their arguments; any thread may call them.
#include "people/AccountLinks.h"
#include "people/DirectoryRecords.h"
#include "people/Person.h"
#include "sessions/Participant.h"
#include "sessions/Session.h"

#include <QHash>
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

    // What the company directory and the account links know of the people:
    // active directory colleagues with an address fill in the person with
    // that address (name-keyed people are never matched) or follow the list
    // as new people; an account's id, handle and picture go to every person
    // holding its address. The list keeps its order.
    static PersonList enrich(PersonList people, const DirectoryList& directory, const AccountLinks& accounts,
                             const std::optional<QString>& selfEmail);

    // The people matching what the user types, best first: a name or a word
    // of it starting with the query, before a name containing it or an
    // address starting with it; `preferred` keys before the others; people
    // met in no note (other than the user) last; then more notes first, then
    // the name. Every match; callers cut the list.
    static PersonList search(const PersonList& people, const QString& query, const QSet<QString>& preferred);

    // Whom a language model may choose from when it names the speakers of a
    // note without invitees: the people of the last 90 days' notes (not
    // `excluding`), most met first, at most 12, then directory colleagues of
    // the user's department, 20 in all.
    static constexpr double kCandidateWindowSeconds = 7776000;
    static constexpr int kMostMetCandidates = 12;
    static constexpr int kMostCandidates = 20;
    static std::vector<sessions::Participant> fallbackCandidates(const PersonList& people, const NoteList& notes,
                                                                 const QString& excluding,
                                                                 const std::optional<QString>& selfDepartment,
                                                                 core::Date now);

    // Every address of a person with a role, to that role; later people win.
    static QHash<QString, QString> roles(const PersonList& people);
};

}  // namespace people
