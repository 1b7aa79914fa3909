#pragma once
// The people list built again after every change of the notes, making again
// only the contributions of the notes that changed. The result is exactly
// PeopleDirectory::build's.
//
// A note's contribution is kept for its snapshot. A changed note is usually
// a new snapshot; where the owner changes a snapshot in place (nothing else
// holds it), it must call noteChanged() for that note before the next build.
// The memo holds snapshots weakly: it never counts as a holder, so it never
// makes an in-place change copy the note.
#include "people/NoteContribution.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace people {

class PeopleMemo {
public:
    // The note with this identifier may have changed in place.
    void noteChanged(const QString& sessionID);

    PersonList build(const NoteList& notes, const std::optional<PeopleDirectory::SelfIdentity>& me);

    // How many contributions the last build made afresh (for tests and benchmarks).
    int lastBuildMade() const { return lastBuildMade_; }

private:
    struct Entry {
        const sessions::Session* note = nullptr;  // compared only, never read
        std::weak_ptr<const sessions::Session> alive;
        NoteContribution contribution;
        std::uint64_t usedBy = 0;
    };
    std::unordered_map<QString, Entry> entries_;  // by the note's identifier; entries stay put
    PersonKeys keys_;                             // every key of the kept contributions
    MergedLists lists_;                           // the last build's, reused where unchanged
    std::uint64_t builds_ = 0;
    int lastBuildMade_ = 0;
};

}  // namespace people
