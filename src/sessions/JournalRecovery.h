#pragma once
// How the live-session journal meets the session store: recovering a meeting
// interrupted by a crash at launch, and clearing the journal once a finished
// session is safely stored.
#include "sessions/ActiveSessionJournal.h"
#include "sessions/SessionStore.h"

#include <optional>
#include <vector>

namespace sessions {

struct JournalRecovery {
    // The interrupted session put into the list and saved.
    std::optional<QString> recoveredId;
    // The session whose journal stays on disk: the store is volatile, or saving
    // the recovered session failed. The journal is then recovered again next launch.
    std::optional<QString> keptJournalId;
};

// At launch, after the store was chosen and `sessions` loaded from it. A blank
// journal is dropped; otherwise the journalled session replaces the listed copy
// with the same id (or goes first), unless that copy is newer: it ended, or it
// was edited later. The journal is removed only once its content is durably stored.
JournalRecovery recoverInterruptedSession(const ActiveSessionJournal& journal, SessionStore& store,
                                          std::vector<Session>& sessions);

// Saves a session that left the live state and removes the journal only when
// the save succeeded on a durable store. Returns whether the save succeeded.
bool saveClearingJournal(SessionStore& store, const ActiveSessionJournal& journal, const Session& session);

}  // namespace sessions
