#pragma once
// The normal session store: one SQLite database, "sessions.sqlite", in the
// application's folder. Each session is one row whose payload is its compact
// JSON form; a small key/value table holds the store's own bookkeeping.
#include "core/Clock.h"
#include "core/SerialQueue.h"
#include "sessions/SQLiteDatabase.h"
#include "sessions/SessionSearchIndex.h"
#include "sessions/SessionStore.h"
#include "sessions/WalCheckpointer.h"

#include <memory>
#include <optional>

namespace sessions {

class SQLiteSessionStore final : public SessionStore {
public:
    static constexpr const char* kDatabaseName = "sessions.sqlite";
    static constexpr const char* kMigrationMarkerName = ".migrated-to-sqlite";
    static constexpr const char* kImportKey = "legacyJSONImportCompletedAt";

    // Creates the folder, the database and its schema when missing; throws
    // SessionStoreError when any of that cannot be done.
    explicit SQLiteSessionStore(const QString& baseDirectory, core::Clock& clock = core::Clock::system());
    ~SQLiteSessionStore() override;

    std::vector<Session> loadAllThrowing() const override;
    bool save(const Session& session) override;
    bool deleteSession(const QString& id) override;
    bool deleteSessions(const QStringList& ids) override;
    bool isDurable() const override { return true; }
    std::optional<SessionSearchCandidates> searchCandidates(const QString& trimmedQuery) const override;

    // The search index kept in the database beside the sessions.
    SessionSearchIndex& searchIndex() const { return *index_; }
    // Waits until the index's worker and the log's copying are done with what
    // the writes so far left them (tests and benchmarks).
    void waitForBackgroundWork() const;

    const QString& baseDirectory() const { return baseDirectory_; }
    QString databasePath() const;

    // The size a payload of `encoded` bytes is stored with, JSON then spaces,
    // when the stored row's payload has `stored` bytes (none: a new row).
    static std::size_t paddedPayloadSize(std::size_t encoded, std::optional<std::size_t> stored);

    // Whether the sessions of "sessions.json" have been imported.
    bool hasImportedLegacyStore() const;
    // Copies the sessions of `legacy` that the database lacks. Returns how many
    // were written; marks the import done only when every one was.
    int importLegacyStore(const SessionStore& legacy);
    // Whether the marker file says the sessions moved into the database. Does
    // not open the database.
    static bool hasCompletedMigration(const QString& baseDirectory);

private:
    std::optional<bool> readImportMarker() const;  // absent when the read fails
    bool writeRow(const Session& session, std::string& payload, SessionSearchFields& fields);
    bool markLegacyStoreImported();
    bool writeMigrationSentinel() const;

    QString baseDirectory_;
    core::Clock& clock_;
    std::unique_ptr<sqlite::DatabaseQueue> db_;
    std::unique_ptr<SessionSearchIndex> index_;  // after db_: stopped before the database closes
    std::unique_ptr<WalCheckpointer> checkpointer_;
    core::SerialQueue digester_{
        QStringLiteral("ai.quillmere.sessions.digest")};  // last: stops copying before the index's last writes
};

}  // namespace sessions
