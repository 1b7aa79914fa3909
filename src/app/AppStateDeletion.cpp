// Removing finished notes: one note deleted (and the deletion passed on to the
// other devices and the agent mirror), or the whole local history erased after
// a sign-out. Either way nothing is left on disk to bring a note back.
#include "app/AppState.h"
#include "app/NoteStorage.h"
#include "app/ServiceInterfaces.h"

#include "core/Clock.h"
#include "speakers/VoiceMemoryStore.h"

#include <QThreadPool>

namespace app {

bool AppState::deleteSession(const QString& sessionID) {
    if (library_->isLive(sessionID)) return false;
    const SessionSnapshot removed = library_->take(sessionID);
    if (!removed) return false;
    // Queued behind the note's saves, with its recovery file: a save still
    // waiting cannot bring it back, nor can the next launch.
    storage_->remove(sessionID);
    if (speakers::VoiceMemoryStore* memory = deps_.voiceMemory) memory->forgetPending(sessionID);
    // An incognito note never left this device.
    if (!removed->incognito) localChanges_.deleted(sessionID);
    library_->forgetRemoved({sessionID});
    return true;
}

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
