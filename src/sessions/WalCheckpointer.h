#pragma once
// Copies the database's write-ahead log back into the database file on a thread
// of its own. SQLite would otherwise do it inside whichever commit finds the log
// past 1,000 pages: a save would then copy megabytes and wait for two more
// flushes to disk. Durability is unchanged: a commit is on disk, in the log,
// before its write returns; the copy only moves it into the main file later.
#include "core/SerialQueue.h"
#include "sessions/SQLiteDatabase.h"

#include <QString>

#include <atomic>
#include <memory>

namespace sessions {

class WalCheckpointer {
public:
    // Log pages after which a copy is started (SQLite's own default).
    static constexpr int kCheckpointPages = 1000;

    // Takes over the log's copying for the connection of `db`.
    WalCheckpointer(sqlite::DatabaseQueue& db, QString databasePath);
    ~WalCheckpointer();  // gives it back to SQLite after a running copy ends
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Waits until no copy is queued or running (tests and benchmarks).
    void waitUntilIdle();
    // A writer of many batches calls this between them: when the log has grown
    // past kBoundBytes, copies it now and waits, so the log starts over before
    // the next batch instead of growing with the whole run.
    void settle();
    static constexpr qint64 kBoundBytes = 64LL * 1024 * 1024;
    static constexpr int kSettleAttempts = 50;

private:
    void copy();

    qint64 logBytes() const;

    sqlite::DatabaseQueue& db_;
    QString databasePath_;
    std::atomic<bool> queued_{false};
    std::unique_ptr<sqlite::Connection> connection_;  // used on queue_ only
    core::SerialQueue queue_{QStringLiteral("ai.quillmere.sessions.checkpoint")};
};

}  // namespace sessions
