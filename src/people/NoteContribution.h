#pragma once
// What one note adds to the people list, and the merge of the notes'
// contributions into the list. The build makes every note's contribution and
// merges them; PeopleMemo keeps them between refreshes, so both give exactly
// the same list.
#include "people/PeopleDirectory.h"

#include <QHash>

#include <vector>

namespace people {

// Numbers the identity keys, so the merge compares numbers, not texts.
class PersonKeys {
public:
    // The key's number; a new key gets the next one.
    int number(const QString& key);
    const QString& key(int number) const { return keys_[std::size_t(number)]; }
    int size() const { return int(keys_.size()); }

private:
    QHash<QString, int> numbers_;
    std::vector<QString> keys_;
};

struct NoteContribution {
    // One source that names someone: an attribution, an invitee, a speaker label.
    struct Mention {
        QString key;                 // the identity key; an e-mail key carries the source's address
        int person = -1;             // the key's number, once numbered
        QString name;                // trimmed
        bool nameIsAddress = false;  // holds "@"
        bool spoke = false;
        friend bool operator==(const Mention&, const Mention&) = default;
    };

    QString sessionID;
    core::Date createdAt;
    std::vector<Mention> mentions;  // in the order the build takes the sources
    bool userSpoke = false;         // a line on the "you" track

    // Pure: any thread may make contributions of notes nobody changes meanwhile.
    static NoteContribution of(const sessions::Session& note);
    void numberKeys(PersonKeys& keys);
};

// The address of the one invitee of `note` (not the user) whose trimmed name
// is `name` (trimmed), ignoring case; none when no invitee or several with
// different addresses have it, or when the name is a placeholder. A speaker
// label with that name is that invitee.
std::optional<QString> inviteeAddressNamed(const sessions::Session& note, const QString& name);

// A merge's lists of notes, by key number, kept for the next merge: a person
// in the same notes again gets the same lists, shared rather than built, and
// they compare equal to the published ones at once.
struct MergedLists {
    std::vector<QStringList> sessionIDs;
    std::vector<QSet<QString>> spoke;
    std::vector<QStringList> spokeFrom;  // the identifiers the set was made of, in order
};

// The people list from the notes' contributions, given in the notes' own
// order, their keys numbered in `keys`. `idsMayRepeat`: whether two notes
// may share an identifier (then they count as one note of that identifier).
PersonList mergeContributions(const std::vector<const NoteContribution*>& notes, PersonKeys& keys,
                              const std::optional<PeopleDirectory::SelfIdentity>& me, bool idsMayRepeat,
                              MergedLists* lists = nullptr);

}  // namespace people
