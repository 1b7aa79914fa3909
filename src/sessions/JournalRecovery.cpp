/*
 * Settles which copy of an interrupted session survives, the journalled or the listed one, and
 * when the journal may go. A blank journal is cleared at once; any other is cleared only when the
 * store is durable and the save, where one was needed, succeeded. Clearing comes after saving, so
 * a crash between the two leaves the journal to be recovered again.
 */
#include "sessions/JournalRecovery.h"

#include "core/Log.h"

#include <algorithm>

namespace sessions {

namespace {

// A stored copy that ended, or was edited after the journal's, is the later state:
// the crash came after the finished session was saved but before the journal went.
bool isNewer(const Session& stored, const Session& journalled) {
    // An ended copy beats a journal that has not ended, whatever their edit times. Otherwise the
    // later edit wins and a tie goes to the journal: both edited at 10:05 gives false.
    if (stored.endedAt && !journalled.endedAt) return true;
    return stored.editedAt > journalled.editedAt;
}

}  // namespace

JournalRecovery recoverInterruptedSession(const ActiveSessionJournal& journal, SessionStore& store,
                                          std::vector<Session>& sessions) {
    JournalRecovery result;
    std::optional<Session> interrupted = journal.load();
    if (!interrupted) return result;
    const Session& session = *interrupted;

    if (session.isBlank()) {
        core::Log::store().emit(QStringLiteral("dropped a blank interrupted note ") + session.id +
                                QStringLiteral(" instead of recovering it"));
        journal.clear();
        return result;
    }

    auto stored = std::find_if(sessions.begin(), sessions.end(), [&](const Session& s) { return s.id == session.id; });
    bool safe = false;
    if (stored != sessions.end() && isNewer(*stored, session)) {
        core::Log::store().emit(QStringLiteral("kept the stored copy of interrupted note ") + session.id +
                                QStringLiteral(" — it is newer than the crash journal"));
        // Nothing is saved on this path: the list was loaded from this store, so it already holds
        // the newer copy and only its durability matters.
        safe = store.isDurable();
    } else {
        if (stored != sessions.end())
            *stored = session;
        else
            sessions.insert(sessions.begin(), session);
        // Set before the save is tried, so when the save fails or the store is volatile,
        // recoveredId and keptJournalId both name this session.
        result.recoveredId = session.id;
        core::Log::store().emit(QStringLiteral("recovered note ") + session.id +
                                QStringLiteral(" from an interrupted recording"));
        // save() stands first in the condition so that a volatile store is also given the session
        // for the current run.
        safe = store.save(session) && store.isDurable();
        if (!safe && store.isDurable())
            core::Log::store().error(QStringLiteral("keeping the crash journal — saving the recovered note failed"));
    }

    if (safe) {
        journal.clear();
    } else {
        result.keptJournalId = session.id;
        if (!store.isDurable())
            core::Log::store().emit(QStringLiteral("keeping the crash journal — the fallback store is volatile"));
    }
    return result;
}

bool saveClearingJournal(SessionStore& store, const ActiveSessionJournal& journal, const Session& session) {
    const bool saved = store.save(session);
    if (saved && store.isDurable()) journal.clear();
    return saved;
}

}  // namespace sessions
