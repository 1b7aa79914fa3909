/*
 * Looks notes up by identifier and applies changes to them. The live meeting's snapshot is tried
 * before the library's list, so a change to the live note ends in its crash journal, while a
 * change to a listed note is saved by the library. A listed note may lack its lines, so they are
 * read in before a change runs on it.
 */
#include "app/NoteUpdates.h"

#include "app/Library.h"
#include "app/LiveMeeting.h"
#include "app/NoteStorage.h"
#include "app/SessionsWithLive.h"
#include "core/Log.h"
#include "sessions/Session.h"

#include <QPointer>

namespace app {

NoteUpdates::NoteUpdates(Library& library, LiveMeeting& live, NoteStorage& storage, const SessionsWithLive& withLive)
    : library_(library),
      live_(live),
      storage_(storage),
      withLive_(withLive) {}

SessionList NoteUpdates::sessionsIncludingLive() const { return withLive_.read(library_, live_); }

SessionSnapshot NoteUpdates::findSession(const QString& id) const {
    const SessionSnapshot& live = live_.activeSession();
    if (live && live->id == id) return live;
    return library_.session(id);
}

SessionSnapshot NoteUpdates::wholeSession(const QString& id) {
    const SessionSnapshot& live = live_.activeSession();
    if (live && live->id == id) return live;
    return library_.whole(id);
}

// Answers without touching the store when the note is unknown or already has its lines; otherwise
// the coroutine is suspended while the store's queue reads.
QCoro::Task<SessionSnapshot> NoteUpdates::loadSession(QString id) {
    if (SessionSnapshot found = findSession(id); !found || found->hasTranscript()) co_return found;
    QPointer<NoteUpdates> self(this);
    core::SerialQueue::Call<std::optional<sessions::Session>> reading = storage_.load(id);
    std::optional<sessions::Session> loaded = co_await reading;
    if (!self) co_return SessionSnapshot();
    // During the read the note may have been deleted, or have got its lines another way, so it is
    // looked up again. The loaded copy is adopted only for a note still listed without lines.
    if (SessionSnapshot found = self->findSession(id); !found || found->hasTranscript()) co_return found;
    if (!loaded) {
        core::Log::store().error(QStringLiteral("could not read the transcript of note %1").arg(id));
        co_return SessionSnapshot();
    }
    co_return self->library_.adoptLines(*loaded);
}

void NoteUpdates::updateStoredSession(const QString& id, const SessionChange& change) {
    const SessionSnapshot& live = live_.activeSession();
    if (live && live->id == id) {
        live_.updateActiveSession(change);
        live_.recordJournal();
        return;
    }
    // The change may read or write the lines: the note is made whole first.
    if (!library_.whole(id)) return;
    library_.stampAndSave(id, change);
}

bool NoteUpdates::updateStoredSessionIfChanged(const QString& id, const ReportedSessionChange& change) {
    const SessionSnapshot& live = live_.activeSession();
    if (live && live->id == id) {
        // The change runs on a copy, so when it reports false the published snapshot is untouched
        // and nothing is journalled.
        auto changed = std::make_shared<sessions::Session>(*live);
        if (!change(*changed)) return false;
        live_.setActiveSession(std::move(changed));
        live_.recordJournal();
        return true;
    }
    if (!library_.whole(id)) return false;
    return library_.stampAndSaveIfChanged(id, change);
}

bool NoteUpdates::replaceStoredSession(const QString& id, const SessionSnapshot& basis,
                                       std::shared_ptr<sessions::Session> replacement) {
    const SessionSnapshot& live = live_.activeSession();
    if (live && live->id == id) {
        // A replacement worked out from an older snapshot is refused, so that it cannot overwrite
        // what changed since `basis` was taken.
        if (live != basis) return false;
        live_.setActiveSession(std::move(replacement));
        live_.recordJournal();
        return true;
    }
    return library_.replaceAndSave(id, basis, std::move(replacement));
}

}  // namespace app

#include "moc_NoteUpdates.cpp"
