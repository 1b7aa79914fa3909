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

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace sessions {

class FileSessionStore;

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
    // From the header table; a session without a current header row is read
    // from its payload, and its row is written in the background.
    std::vector<Session> loadHeadersThrowing() const override;
    std::vector<Session> loadListedHeadersThrowing(qsizetype textLimit, std::size_t& cut) const override;
    std::vector<SessionListing> listingThrowing() const override;
    std::optional<Session> load(const QString& id) const override;
    std::vector<Session> load(const QStringList& ids) const override;
    // From columns of their own; the check and the write are one transaction.
    std::vector<SyncStamp> syncStamps() const override;
    // From the versions kept in memory: after a write by another connection,
    // every note's again.
    SyncStampChanges syncStampsSince(std::optional<SyncStampsMark> since) const override;
    StampedWrite saveIfStamp(const Session& session, std::optional<core::Date> expected) override;
    StampedWrite deleteIfStamp(const QString& id, std::optional<core::Date> expected) override;
    std::size_t countThrowing() const override;
    bool save(const Session& session) override;
    bool deleteSession(const QString& id) override;
    bool deleteSessions(const QStringList& ids) override;
    bool isDurable() const override { return true; }
    std::optional<SessionSearchCandidates> searchCandidates(const QString& trimmedQuery) const override;
    // From the payloads, on a connection of the search's own: each is read a
    // block at a time and only as far as its lines must be, with no session decoded.
    bool findInLines(const std::vector<QString>& ids, const core::text::InsensitiveQuery& query,
                     const std::function<bool()>& cancelled,
                     const std::function<void(std::size_t)>& found) const override;
    std::optional<SessionSearchRanking> rankedSearchCandidates(const QStringList& trimmedQueries, unsigned kinds,
                                                               int limit) const override;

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
    // Copies the sessions of `legacy` that the database lacks, a batch per
    // transaction with the log copied back between batches, and logs its
    // progress. Returns how many were written; marks the import done only when
    // every one was, so an interrupted import resumes at the next launch.
    // A note of the file that does not decode is skipped and its id logged at
    // error level; it does not hold the rest back. The file is never changed,
    // so the skipped note stays there to be recovered.
    int importLegacyStore(const FileSessionStore& legacy);
    // Whether the marker file says the sessions moved into the database. Does
    // not open the database.
    static bool hasCompletedMigration(const QString& baseDirectory);

private:
    std::optional<bool> readImportMarker() const;  // absent when the read fails
    bool writeRow(const Session& session, std::string& payload, SessionSearchFields& fields);
    // Inside a write: the session's row, its header row and its index rows.
    void writeRowIn(sqlite::Connection& c, const Session& session, std::string& payload, SessionSearchFields& fields);
    // One transaction; how many were saved and how many failed.
    std::pair<int, int> saveBatch(const std::vector<Session>& batch);
    std::vector<Session> loadByIds(const std::vector<QString>& ids) const;
    // The headers; with a limit, their texts cut as they are decoded (see loadListedHeadersThrowing).
    std::vector<Session> readHeaders(std::optional<qsizetype> textLimit, std::size_t* cut) const;
    // Inside a transaction: the stored version of a session, none when not stored.
    static std::optional<core::Date> storedEditedAt(sqlite::Connection& c, const QString& id);
    // Writes the header rows of these sessions from their payloads, off the caller.
    void fillHeaders(std::vector<QString> ids) const;
    bool markLegacyStoreImported();
    bool writeMigrationSentinel() const;
    // Reading connections for search, kept between searches (WAL: a read waits for no save).
    std::unique_ptr<sqlite::Connection> takeSearchReader() const;
    void giveBackSearchReader(std::unique_ptr<sqlite::Connection> reader) const;

    // ---- the versions syncStamps() answers with, kept in memory ----
    // Touched only on the database's queue: read whole once, then changed by
    // this store's own writes as they commit, and read whole again when another
    // connection (another store, another process) wrote the database meanwhile.
    struct CachedStamp {
        double createdAt = 0;  // with the rowid, the row's place in the store's order
        std::int64_t rowid = 0;
        std::uint64_t change = 0;  // the change of this store that last wrote it; 0: read whole
        SyncStamp stamp;
    };
    // Inside a write: the row as it now stands, to be taken once the transaction commits.
    void noteStampWritten(sqlite::Connection& c, const Session& session);
    void noteStampDeleted(const QString& id);
    void settleStamps(bool committed);
    // A write of rows (index_->write), with the kept versions following its outcome.
    template <class F>
    auto writeRows(F&& work) {
        return index_->write(std::forward<F>(work), settleStampsHook_);
    }

    mutable std::vector<CachedStamp> stamps_;  // in the store's order
    mutable bool stampsKept_ = false;
    mutable std::int64_t stampsDataVersion_ = 0;
    mutable std::uint64_t stampsListing_ = 0;  // which reading of the whole store they come from
    std::uint64_t stampsChange_ = 0;           // the last own change they follow
    // The open transaction's changes; a deletion has no row. `stampsLost_`: too
    // many to follow one by one, read whole next time.
    std::vector<std::pair<QString, std::optional<CachedStamp>>> pendingStamps_;
    bool stampsLost_ = false;
    std::function<void(bool)> settleStampsHook_ = [this](bool committed) { settleStamps(committed); };

    QString baseDirectory_;
    core::Clock& clock_;
    std::unique_ptr<sqlite::DatabaseQueue> db_;
    std::unique_ptr<SessionSearchIndex> index_;  // after db_: stopped before the database closes
    std::unique_ptr<WalCheckpointer> checkpointer_;
    std::atomic<bool> closing_{false};
    mutable std::mutex searchReadersMutex_;
    mutable std::vector<std::unique_ptr<sqlite::Connection>> searchReaders_;
    mutable core::SerialQueue headerFiller_{QStringLiteral("ai.quillmere.sessions.headers")};
    core::SerialQueue digester_{
        QStringLiteral("ai.quillmere.sessions.digest")};  // last: stops copying before the index's last writes
};

}  // namespace sessions
