// Erasing the whole local history after a sign-out: nothing is left on disk
// to bring a note back. (One note's delete is the library's.)
#include "app/AppState.h"
#include "app/NoteStorage.h"
#include "app/ServiceInterfaces.h"

#include "core/Clock.h"

#include <QThreadPool>

namespace app {

void AppState::eraseLocalHistory() {
    const SessionSnapshot& live = live_->activeSession();
    const QString liveID = live ? live->id : QString();
    QStringList erased;
    QSet<QString> erasedIDs;
    SessionList kept;
    for (const SessionSnapshot& s : library_->sessions()) {
        if (!liveID.isEmpty() && s->id == liveID) {
            kept.append(s);
            continue;
        }
        erased.append(s->id);
        erasedIDs.insert(s->id);
    }
    // Every other note's recovery file goes too, listed or not: a sign-out
    // leaves no note of the account behind to come back at the next launch.
    storage_->removeAllExcept(std::move(erased), liveID);
    library_->forgetRemoved(erasedIDs);
    // Freed on a worker: a large library's transcripts take longer than a frame to free.
    SessionList erasedNotes = library_->sessions();
    library_->setSessions(std::move(kept));
    QThreadPool::globalInstance()->start([notes = std::move(erasedNotes)]() mutable { notes.clear(); });
    // Erasing is local: no deletion goes to sync or the mirror, and the voice
    // memory keeps what it learned.
    if (deps_.chat) deps_.chat->clear();
}

}  // namespace app
