// The notes typed into a meeting: changed in memory at every keystroke, saved
// once typing pauses, and never lost to a stop or a reload of the list.
#include "app/AppState.h"
#include "core/SerialQueue.h"

#include <QPointer>

#include <algorithm>
#include <iterator>

namespace app {

void AppState::updateNotes(const QString& notes, const QString& sessionID) {
    if (activeSession_ && activeSession_->id == sessionID) {
        updateActiveSession([&](sessions::Session& s) { s.notes = notes; });
        // Typing without a pause never lets the save below run: the journal
        // still gets the notes within its lag.
        recordJournalSoon();
    } else {
        const auto it = std::find_if(sessions_.cbegin(), sessions_.cend(),
                                     [&](const SessionSnapshot& s) { return s->id == sessionID; });
        if (it == sessions_.cend()) return;
        sessions::Session changed = **it;
        changed.notes = notes;
        SessionList list = sessions_;
        list[std::distance(sessions_.cbegin(), it)] = std::make_shared<const sessions::Session>(std::move(changed));
        setSessions(std::move(list));
    }
    if (summarizingSessionIDs_.contains(sessionID)) resummarizeRequested_.insert(sessionID);

    // Turning to another note saves the one before at once.
    if (pendingNotesSessionID_ && *pendingNotesSessionID_ != sessionID) flushPendingNotes();

    if (notesSaveTimer_) clock_.cancel(*notesSaveTimer_);
    pendingNotesSessionID_ = sessionID;
    QPointer<AppState> self(this);
    notesSaveTimer_ = clock_.schedule(kNotesSaveDelayMs, this, [self, sessionID] {
        if (!self) return;
        self->notesSaveTimer_.reset();
        self->pendingNotesSessionID_.reset();
        self->persistNotes(sessionID);
    });
}

void AppState::flushPendingNotes() {
    if (notesSaveTimer_) clock_.cancel(*notesSaveTimer_);
    notesSaveTimer_.reset();
    if (!pendingNotesSessionID_) return;
    const QString id = *pendingNotesSessionID_;
    pendingNotesSessionID_.reset();
    persistNotes(id);
}

void AppState::persistNotes(const QString& sessionID) {
    if (activeSession_ && activeSession_->id == sessionID) {
        // The store receives a live note when the meeting is finalised.
        recordJournal();
        return;
    }
    for (const SessionSnapshot& s : sessions_) {
        if (s->id == sessionID) {
            persistFinished(*s);
            return;
        }
    }
}

void AppState::reloadSessionsFromStore() {
    // An edit still waiting for its save would otherwise be replaced by the older stored copy.
    flushPendingNotes();
    // The store holds a note only once its queued save has run.
    if (!storesInFlight_.isEmpty()) storeQueue_->sync([] {});
    const QString liveID = activeSession_ ? activeSession_->id : QString();
    SessionList loaded;
    for (sessions::Session& s : store_->loadAll()) {
        if (!liveID.isEmpty() && s.id == liveID) continue;
        loaded.append(std::make_shared<const sessions::Session>(std::move(s)));
    }
    setSessions(std::move(loaded));
}

}  // namespace app
