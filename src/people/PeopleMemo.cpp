#include "people/PeopleMemo.h"

#include <algorithm>
#include <deque>
#include <thread>

namespace people {

namespace {

// Below this many notes to read, one thread is quicker than starting more.
constexpr std::size_t kNotesForWorkers = 512;
constexpr unsigned kMostWorkers = 4;

struct ContributionToMake {
    NoteContribution* into;
    const sessions::Session* note;
};

// Reading a long transcript is mostly waiting for memory: the first build of
// a large library shares the notes out over a few threads. The notes are
// immutable snapshots, and the caller waits for the threads (the joins order
// their reads before any later change).
void makeContributions(const std::vector<ContributionToMake>& work) {
    const auto make = [&work](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) *work[i].into = NoteContribution::of(*work[i].note);
    };
    const unsigned workers =
        work.size() < kNotesForWorkers ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, kMostWorkers);
    if (workers == 1) return make(0, work.size());
    std::vector<std::thread> threads;
    const std::size_t share = (work.size() + workers - 1) / workers;
    for (unsigned w = 1; w < workers; ++w)
        threads.emplace_back(make, std::min(work.size(), w * share), std::min(work.size(), (w + 1) * share));
    make(0, std::min(work.size(), share));
    for (std::thread& t : threads) t.join();
}

}  // namespace

void PeopleMemo::noteChanged(const QString& sessionID) { entries_.erase(sessionID); }

PersonList PeopleMemo::build(const NoteList& notes, const std::optional<PeopleDirectory::SelfIdentity>& me) {
    const std::uint64_t build = ++builds_;
    std::vector<const NoteContribution*> inOrder;
    inOrder.reserve(std::size_t(notes.size()));
    std::vector<ContributionToMake> toMake;
    std::deque<NoteContribution> sharingAnID;  // a second note with an identifier already taken
    std::size_t used = 0;
    for (const auto& note : notes) {
        if (!note) continue;
        Entry& entry = entries_[note->id];
        if (entry.usedBy == build) {
            NoteContribution& extra = sharingAnID.emplace_back();
            toMake.push_back({&extra, note.get()});
            inOrder.push_back(&extra);
            continue;
        }
        // While the weak pointer holds, the object at that address is the same
        // snapshot; one that was let go may have left its address to another.
        if (entry.note != note.get() || entry.alive.expired()) {
            entry.note = note.get();
            entry.alive = note;
            toMake.push_back({&entry.contribution, note.get()});
        }
        entry.usedBy = build;
        ++used;
        inOrder.push_back(&entry.contribution);
    }
    makeContributions(toMake);
    for (const ContributionToMake& made : toMake) made.into->numberKeys(keys_);
    lastBuildMade_ = int(toMake.size());

    PersonList people = mergeContributions(inOrder, keys_, me, !sharingAnID.empty(), &lists_);
    // Forget the notes that are gone, and start afresh once most numbered
    // keys name nobody any more (names changed many times over).
    if (entries_.size() > used)
        std::erase_if(entries_, [build](const auto& entry) { return entry.second.usedBy != build; });
    if (keys_.size() > 65536 && std::size_t(keys_.size()) > 4 * people.size()) {
        entries_.clear();
        keys_ = PersonKeys();
        lists_ = MergedLists();
    }
    return people;
}

}  // namespace people
