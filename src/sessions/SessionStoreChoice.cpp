/*
 * Tries SQLite first and turns to another store only when opening it or importing into it throws
 * SessionStoreError. The handler then asks whether a migration has completed under the same base
 * directory, which decides between the in-memory store and the JSON file. Each path that returns
 * sets both the store and its kind.
 */
#include "sessions/SessionStoreChoice.h"

#include "core/Log.h"
#include "sessions/FileSessionStore.h"
#include "sessions/InMemorySessionStore.h"
#include "sessions/SQLiteSessionStore.h"

namespace sessions {

SessionStoreChoice makeSessionStore(const QString& baseDirectory, core::Clock& clock) {
    SessionStoreChoice choice;
    try {
        auto database = std::make_shared<SQLiteSessionStore>(baseDirectory, clock);
        choice.importedCount = database->importLegacyStore(FileSessionStore(baseDirectory));
        if (choice.importedCount > 0)
            core::Log::store().emit(QStringLiteral("imported %1 session(s) from JSON").arg(choice.importedCount));
        // Set only after the import succeeded. If the import throws, `database` is released as the
        // try block unwinds, before the handler picks a replacement, and importedCount stays 0.
        choice.store = std::move(database);
        choice.kind = SessionStoreChoice::Kind::sqlite;
    } catch (const SessionStoreError& e) {
        // A static check on the folder, since no open database is left to ask at this point.
        if (SQLiteSessionStore::hasCompletedMigration(baseDirectory)) {
            core::Log::store().error(QStringLiteral("migrated store wouldn't open (") + e.description() +
                                     QStringLiteral(") — ") +
                                     QStringLiteral("running with an empty in-memory store this launch rather ") +
                                     QStringLiteral("than serving the stale pre-migration JSON snapshot"));
            choice.store = std::make_shared<InMemorySessionStore>();
            choice.kind = SessionStoreChoice::Kind::memory;
        } else {
            core::Log::store().error(QStringLiteral("SQLite unavailable (") + e.description() +
                                     QStringLiteral(") — no migration has run, ") +
                                     QStringLiteral("falling back to JSON"));
            choice.store = std::make_shared<FileSessionStore>(baseDirectory);
            choice.kind = SessionStoreChoice::Kind::json;
        }
    }
    return choice;
}

}  // namespace sessions
