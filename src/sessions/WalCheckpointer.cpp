#include "sessions/WalCheckpointer.h"

#include "core/Log.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>

namespace sessions {

WalCheckpointer::WalCheckpointer(sqlite::DatabaseQueue& db, QString databasePath)
    : db_(db),
      databasePath_(std::move(databasePath)) {
    db_.read([this](sqlite::Connection& c) {
        c.setCommitHook([this](int logPages) {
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
    queue_.sync([this] {
        queued_ = false;
        try {
            if (!connection_) connection_ = std::make_unique<sqlite::Connection>(databasePath_);
            // Waits for the readers of older pages (the index's worker reads in
            // short batches), so the next write starts the log over. Another
            // copy running (the index's) makes it report busy: tried again.
            for (int attempt = 0; attempt < kSettleAttempts; ++attempt) {
                auto st = connection_->prepare("PRAGMA wal_checkpoint(RESTART)");
                const bool stepped = st.step();
                if (!stepped || st.int64(0) == 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } catch (const sqlite::Error& e) {
            core::Log::store().debug(QStringLiteral("sessions log copy deferred: ") + e.description());
        }
    });
}

void WalCheckpointer::copy() {
    try {
        if (!connection_) connection_ = std::make_unique<sqlite::Connection>(databasePath_);
        // Passive: copies what no reader still needs and never makes a writer wait.
        bool complete = false;
        {
            auto st = connection_->prepare("PRAGMA wal_checkpoint(PASSIVE)");
            complete = st.step() && st.int64(0) == 0 && st.int64(1) == st.int64(2);
        }
        // The next write starts the log over and flushes its new header first:
        // done here by a write that changes nothing, rather than in a save.
        if (complete) {
            connection_->inTransaction([](sqlite::Connection& c) {
                auto st = c.prepare("PRAGMA user_version");
                const qint64 version = st.step() ? st.int64(0) : 0;
                c.execute("PRAGMA user_version = " + std::to_string(version));
            });
        }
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
