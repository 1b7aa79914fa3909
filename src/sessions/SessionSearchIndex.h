#pragma once
// The search index in the sessions database: an FTS5 trigram table over each
// session's folded search fields (one row per field kind), kept in step in the
// same transaction as the session's row: small changes are written there, a long
// transcript only marks the document stale for the worker to redo right after.
// It only narrows which sessions can match; the matcher confirms and ranks, so
// search results equal the scan's.
//
// At launch a worker checks the index off the main thread; a missing, stale or
// damaged one is rebuilt there, and sessions it lacks are added in small
// transactions. Until the check passes, and for sessions not yet indexed,
// search scans.
#include "core/SerialQueue.h"
#include "sessions/SQLiteDatabase.h"
#include "sessions/SessionSearchCandidates.h"
#include "sessions/SessionSearchFields.h"
#include "sessions/SessionSearchRanking.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace sessions {

class SessionSearchIndex {
public:
    enum class State {
        checking,    // launch: not known to be sound yet; search scans
        ready,       // answers for the sessions it holds
        rebuilding,  // found stale or damaged; search scans until it is emptied and refilled
        unusable,    // could not be rebuilt in this run; search scans
    };

    static constexpr const char* kMigrationName = "createSessionSearchIndex";
    static constexpr const char* kFormatKey = "searchIndexFormat";
    static constexpr const char* kDamagedKey = "searchIndexDamaged";
    // Present: the next launch reads the whole index to check it (set when
    // reading it failed other than by finding it damaged).
    static constexpr const char* kFullCheckKey = "searchIndexFullCheck";
    // Text a save may have FTS5 tokenize in its own transaction (about a
    // millisecond); larger changes are left to the worker.
    static constexpr qsizetype kInlineTextBytes = 16 * 1024;

    // Creates the tables (the named migration).
    static void createSchema(sqlite::Connection& c);
    // The folding the index was built with; a different value means a rebuild.
    static QString formatSignature();

    SessionSearchIndex(sqlite::DatabaseQueue& db, QString databasePath);
    ~SessionSearchIndex();  // stops the worker between two batches
    SessionSearchIndex(const SessionSearchIndex&) = delete;
    SessionSearchIndex& operator=(const SessionSearchIndex&) = delete;

    // Starts the launch work on the worker.
    void start();
    // Waits until the worker has nothing left to do (tests and benchmarks).
    void waitUntilIdle();
    State state() const { return state_.load(); }
    // What the launch check found of the index it opened (tests and benchmarks);
    // pending until it ends, and when the store closed first.
    enum class Verdict { pending, sound, unsound };
    Verdict launchVerdict() const { return launchVerdict_.load(); }

    // Runs `work` in one write transaction on the database queue, with the index
    // kept in step; returns what `work` returns. Throws sqlite::Error.
    // `settled`, when given, learns on the queue whether the transaction
    // committed, before any other work runs there.
    template <class F>
    auto write(F&& work, const std::function<void(bool committed)>& settled = nullptr) {
        return db_.read([&](sqlite::Connection& c) {
            try {
                if constexpr (std::is_void_v<std::invoke_result_t<F, sqlite::Connection&>>) {
                    c.inTransaction(work);
                    finishTransaction(true);
                    if (settled) settled(true);
                } else {
                    auto result = c.inTransaction(work);
                    finishTransaction(true);
                    if (settled) settled(true);
                    return result;
                }
            } catch (...) {
                finishTransaction(false);
                if (settled) settled(false);
                throw;
            }
        });
    }

    // Inside write(): index or drop the session's rows. An index failure never
    // fails the row's write: it is noted and the index is rebuilt. The kinds
    // that changed are folded here when `fields` kept them.
    void putSession(sqlite::Connection& c, const QString& sessionId, SessionSearchFields& fields);
    void removeSession(sqlite::Connection& c, const QString& sessionId);

    // While held (a long run of writes such as the import), the worker's
    // catch-up and merges wait, so that the writer alone fills the log between
    // its copies; released, what waited runs.
    void holdBackgroundWrites();
    void releaseBackgroundWrites();

    // The index's answer for a trimmed query, or none when it cannot give one.
    // Not on the database queue.
    std::optional<SessionSearchCandidates> candidates(const QString& trimmedQuery);
    // The best `limit` sessions whose rows of the field kinds `kinds` match one
    // of the trimmed queries, by FTS5's rank; none when it cannot answer (as
    // candidates()). Not on the database queue.
    std::optional<SessionSearchRanking> ranked(const QStringList& trimmedQueries, unsigned kinds, int limit);

private:
    struct Document {
        qint64 docId;
        bool stale;
        // Per field kind, what its rows were made from: the digest of the text
        // before folding (empty: no rows) and the folded size.
        std::array<QByteArray, SessionSearchFields::kCount> digest;
        std::array<qint64, SessionSearchFields::kCount> bytes;
    };
    struct Prepared {  // a session read and folded by the worker
        QString sessionId;
        SessionSearchFields fields;
        QByteArray payload;
    };
    struct Change {
        qint64 docId;
        QString sessionId;  // empty: the document went away
    };

    // Database-queue side.
    static std::optional<Document> findDocument(sqlite::Connection& c, const QString& sessionId);
    static Document readDocument(sqlite::Connection& c, qint64 docId, bool stale);
    // The folded text a row was made from.
    static QByteArray readFolded(sqlite::Connection& c, qint64 textId);
    // The field kinds whose text differs from what the document's rows were made from.
    static unsigned changedKinds(const std::optional<Document>& doc, const SessionSearchFields& fields);
    // Runs index work in a savepoint; a failure rolls it back and notes the damage.
    template <class F>
    void guarded(sqlite::Connection& c, F&& work);
    void indexNow(sqlite::Connection& c, const std::optional<Document>& doc, const QString& sessionId,
                  const SessionSearchFields& fields, unsigned changed);
    void dropDocument(sqlite::Connection& c, const Document& doc);
    void noteDamage(sqlite::Connection* inTransaction, const QString& why);
    void finishTransaction(bool committed);
    void loadDocuments(sqlite::Connection& c);

    // Worker side.
    void launch();
    // The format, the damage mark, FTS5's records, the documents against the
    // sessions and a sample of texts; the whole index only when asked for.
    bool isSound(sqlite::Connection& reader);
    bool passesFullCheck(sqlite::Connection& reader);
    bool rebuild();
    // Brings the index up to the sessions: orphans out, stale documents redone,
    // missing sessions added.
    void catchUp(sqlite::Connection& reader, int generation);
    void dropOrphans(int generation);
    // The next few sessions of `sql` (cursor, id, payload) after `after`, read
    // and folded; none when the query has no more rows.
    static std::optional<std::vector<Prepared>> readBatch(sqlite::Connection& reader, const char* sql, qint64& after);
    void refreshStale(sqlite::Connection& reader, int generation);
    void fillMissing(sqlite::Connection& reader, int generation);
    // Whether writes are held; notes in `wanted` that one waits.
    bool heldBack(bool& wanted);
    void scheduleRebuild();
    void scheduleCatchUp();
    void scheduleMerge();
    // Merges FTS5's segments a few pages per transaction until none is due.
    void mergeSegments(int generation);
    // Runs `work` with a connection of the worker's own for reading, which the
    // destructor can interrupt.
    void withReader(const std::function<void(sqlite::Connection&)>& work);

    sqlite::DatabaseQueue& db_;
    QString databasePath_;
    std::atomic<State> state_{State::checking};
    std::atomic<Verdict> launchVerdict_{Verdict::pending};
    std::atomic<bool> stopping_{false};
    std::atomic<int> generation_{0};  // grows at every rebuild; a fill of an older one stops
    std::atomic<bool> catchUpQueued_{false};
    std::atomic<bool> mergeQueued_{false};
    std::mutex holdMutex_;
    bool held_ = false;         // under holdMutex_
    bool heldCatchUp_ = false;  // under holdMutex_
    bool heldMerge_ = false;    // under holdMutex_

    // Touched only on the database queue.
    bool writable_ = true;  // whether writes keep the index in step (false once damaged)
    bool damagedInTransaction_ = false;
    bool deferred_ = false;   // the transaction left work to the worker
    bool wroteRows_ = false;  // the transaction added to FTS5 (a new segment at commit)
    int unmergedSegments_ = 0;
    QHash<qint64, QString> sessionOfDocument_;
    QSet<QString> indexedSessions_;
    std::vector<Change> pending_;

    std::mutex readerMutex_;
    sqlite::Connection* reader_ = nullptr;

    core::SerialQueue worker_{QStringLiteral("ai.quillmere.sessions.search-index")};
};

}  // namespace sessions
