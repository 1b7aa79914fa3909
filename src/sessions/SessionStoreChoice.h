#pragma once
// Which store a launch uses: the SQLite database (importing the older JSON
// file once); the JSON file when SQLite is unavailable and no import has ever
// completed; an empty in-memory store when the database that already took
// over will not open, so the stale JSON file is never served again.
#include "core/Clock.h"
#include "sessions/SessionStore.h"

#include <memory>

namespace sessions {

struct SessionStoreChoice {
    enum class Kind { sqlite, json, memory };

    std::shared_ptr<SessionStore> store;
    Kind kind = Kind::sqlite;
    int importedCount = 0;  // sessions imported from "sessions.json" this launch

    bool isDurable() const { return store->isDurable(); }
};

// Opens the store for this launch over `baseDirectory` (the application passes
// FileSessionStore::defaultBaseDirectory()) and logs the choice on the store area.
SessionStoreChoice makeSessionStore(const QString& baseDirectory, core::Clock& clock = core::Clock::system());

}  // namespace sessions
