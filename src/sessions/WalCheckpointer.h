#pragma once
// Copies the database's write-ahead log back into the database file on a thread
// of its own. SQLite would otherwise do it inside whichever commit finds the log
// past 1,000 pages: a save would then copy megabytes and wait for two more
// flushes to disk. Durability is unchanged: a commit is on disk, in the log,
// before its write returns; the copy only moves it into the main file later.
// Whoever writes, the log stays near kBoundBytes: past half of it, a copy
// makes the writers wait until the log can start over.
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

private:
    void copy();
    // Copies the whole log and starts it over; whether it could. On queue_.
    bool restart();
    // A write that changes nothing: after a complete copy it starts the log over.
    void touch();
    bool open();

    qint64 logBytes() const;

    sqlite::DatabaseQueue& db_;
    QString databasePath_;
    std::atomic<bool> queued_{false};
    // Log pages at which a commit waits for the log to start over; on the
    // database's queue only.
    int restartPages_ = 0;
    int nextRestartPages_ = 0;
    std::unique_ptr<sqlite::Connection> connection_;  // used on queue_ only
    core::SerialQueue queue_{QStringLiteral("ai.quillmere.sessions.checkpoint")};
};

}  // namespace sessions
