#include "sessions/WalCheckpointer.h"

#include "core/Log.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <string>

namespace sessions {

WalCheckpointer::WalCheckpointer(sqlite::DatabaseQueue& db, QString databasePath)
    : db_(db),
      databasePath_(std::move(databasePath)) {
    db_.read([this](sqlite::Connection& c) {
        auto st = c.prepare("PRAGMA page_size");
        const qint64 pageSize = st.step() && st.int64(0) > 0 ? st.int64(0) : 4096;
        restartPages_ = int(kBoundBytes / 2 / pageSize);
        nextRestartPages_ = restartPages_;
        // Runs on the database's queue, after each commit, its write lock let go.
        c.setCommitHook([this](int logPages) {
            if (logPages >= nextRestartPages_) {
                // Past half the bound: this writer waits while the log is
                // copied whole and started over. Writes that never pause (a
                // burst of saves, the index's fill) append while a passive copy
                // runs, so without this the log would never start over. No other
                // write of the store can start meanwhile: they all run on this
                // queue, which waits here.
                const bool restarted = queue_.sync([this] { return restart(); });
                nextRestartPages_ = restarted ? restartPages_ : logPages + restartPages_;
                return;
            }
            if (logPages < kCheckpointPages || queued_.exchange(true)) return;
            queue_.async([this] {
                queued_ = false;
                copy();
            });
        });
    });
    // What the last run left in the log (it closes without copying it).
    if (logBytes() > 0) {
        queued_ = true;
        queue_.async([this] {
            queued_ = false;
            copy();
        });
    }
}

WalCheckpointer::~WalCheckpointer() {
    try {
        db_.read([](sqlite::Connection& c) { c.setCommitHook({}); });
    } catch (...) {}
    queue_.sync([this] { connection_.reset(); });
}

void WalCheckpointer::waitUntilIdle() {
    queue_.sync([] {});
}

qint64 WalCheckpointer::logBytes() const { return QFileInfo(databasePath_ + QStringLiteral("-wal")).size(); }

void WalCheckpointer::settle() {
    // Half the bound: the batch about to be written stays inside it.
    if (logBytes() < kBoundBytes / 2) return;
    queue_.sync([this] { restart(); });
}

bool WalCheckpointer::open() {
    try {
        if (!connection_) connection_ = std::make_unique<sqlite::Connection>(databasePath_);
        return true;
    } catch (const sqlite::Error& e) {
        core::Log::store().error(QStringLiteral("could not copy the sessions log into the database: ") +
                                 e.description());
        return false;
    }
}

void WalCheckpointer::touch() {
    connection_->inTransaction([](sqlite::Connection& c) {
        auto st = c.prepare("PRAGMA user_version");
        const qint64 version = st.step() ? st.int64(0) : 0;
        c.execute("PRAGMA user_version = " + std::to_string(version));
    });
}

bool WalCheckpointer::restart() {
    queued_ = false;
    if (!open()) return false;
    try {
        // Waits for the writer and for readers of older pages (the index's
        // worker and search read in short batches), copies the rest of the log,
        // then starts it over with a write that changes nothing.
        {
            auto st = connection_->prepare("PRAGMA wal_checkpoint(RESTART)");
            if (!st.step() || st.int64(0) != 0) {
                core::Log::store().debug(QStringLiteral("sessions log copy deferred: a reader holds it"));
                return false;
            }
        }
        touch();
        return true;
    } catch (const sqlite::Error& e) {
        core::Log::store().debug(QStringLiteral("sessions log copy deferred: ") + e.description());
        return false;
    }
}

void WalCheckpointer::copy() {
    if (!open()) return;
    try {
        // Passive: copies what no reader still needs and never makes a writer wait.
        bool complete = false;
        {
            auto st = connection_->prepare("PRAGMA wal_checkpoint(PASSIVE)");
            complete = st.step() && st.int64(0) == 0 && st.int64(1) == st.int64(2);
        }
        // The next write starts the log over and flushes its new header first:
        // done here by a write that changes nothing, rather than in a save.
        if (complete) touch();
    } catch (const sqlite::Error& e) {
        // A writer holding the database is normal work: the next commit past
        // the mark asks again.
        if ((e.code() & 0xff) == SQLITE_BUSY || (e.code() & 0xff) == SQLITE_LOCKED) {
            core::Log::store().debug(QStringLiteral("sessions log copy deferred: ") + e.description());
            return;
        }
        connection_.reset();
        core::Log::store().error(QStringLiteral("could not copy the sessions log into the database: ") +
                                 e.description());
    }
}

}  // namespace sessions
