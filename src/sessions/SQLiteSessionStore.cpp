#include "sessions/SQLiteSessionStore.h"

#include "core/AtomicFile.h"
#include "core/Log.h"
#include "sessions/ParallelSessionDecoder.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <atomic>
#include <future>

namespace sessions {

namespace {

constexpr const char* kReadAll = "SELECT payload FROM session ORDER BY createdAt DESC";
constexpr const char* kSave = "INSERT INTO session (id, createdAt, updatedAt, payload)\n"
                              "VALUES (?, ?, ?, ?)\n"
                              "ON CONFLICT(id) DO UPDATE SET updatedAt = excluded.updatedAt,\n"
                              "                              payload   = excluded.payload";
constexpr const char* kDelete = "DELETE FROM session WHERE id = ?";
// length() of a blob is read from the row's header, without its content.
constexpr const char* kStoredSize = "SELECT length(payload) FROM session WHERE id = ? AND typeof(payload) = 'blob'";
constexpr const char* kReadMeta = "SELECT value FROM meta WHERE key = ?";
constexpr const char* kWriteMeta = "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)";

sqlite::Migrator makeMigrator() {
    sqlite::Migrator migrator;
    migrator.registerMigration(QStringLiteral("createMeta"), [](sqlite::Connection& c) {
        c.execute("CREATE TABLE meta (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL)");
    });
    migrator.registerMigration(QStringLiteral("createSession"), [](sqlite::Connection& c) {
        c.execute("CREATE TABLE session (id TEXT NOT NULL PRIMARY KEY, createdAt DOUBLE NOT NULL, "
                  "updatedAt DOUBLE NOT NULL, payload BLOB NOT NULL);"
                  "CREATE INDEX sessionByCreatedAt ON session (createdAt)");
    });
    migrator.registerMigration(QString::fromLatin1(SessionSearchIndex::kMigrationName),
                               [](sqlite::Connection& c) { SessionSearchIndex::createSchema(c); });
    return migrator;
}

SessionStoreError databaseError(const sqlite::Error& e) {
    return SessionStoreError(SessionStoreError::Code::databaseFailed, e.description());
}

}  // namespace

SQLiteSessionStore::SQLiteSessionStore(const QString& baseDirectory, core::Clock& clock)
    : baseDirectory_(baseDirectory),
      clock_(clock) {
    const QString folder = applicationFolder(baseDirectory);
    if (!core::ensurePrivateDirectory(folder))
        throw SessionStoreError(SessionStoreError::Code::folderUnavailable,
                                QStringLiteral("could not create the folder %1").arg(folder));
    // SQLite takes an empty file for a new database; after the move from the
    // JSON file that means the sessions are gone, which must not pass unnoticed.
    const QFileInfo database(databasePath());
    if (database.exists() && database.size() == 0 && hasCompletedMigration(baseDirectory))
        core::Log::store().error(
            QStringLiteral(
                "%1 is empty (0 bytes) although the sessions were moved into it — opening it as a new database")
                .arg(QString::fromLatin1(kDatabaseName)));
    try {
        db_ = std::make_unique<sqlite::DatabaseQueue>(databasePath(), QStringLiteral("ai.quillmere.sessions.db"));
        db_->read([](sqlite::Connection& c) { makeMigrator().migrate(c); });
    } catch (const sqlite::Error& e) {
        db_.reset();
        throw databaseError(e);
    }
    checkpointer_ = std::make_unique<WalCheckpointer>(*db_, databasePath());
    index_ = std::make_unique<SessionSearchIndex>(*db_, databasePath());
    index_->start();
    // A database that records the import but lost its marker file gets it back.
    if (readImportMarker().value_or(false)) writeMigrationSentinel();
}

SQLiteSessionStore::~SQLiteSessionStore() = default;

void SQLiteSessionStore::waitForBackgroundWork() const {
    index_->waitUntilIdle();
    checkpointer_->waitUntilIdle();
}

QString SQLiteSessionStore::databasePath() const {
    return QDir(applicationFolder(baseDirectory_)).filePath(QString::fromLatin1(kDatabaseName));
}

std::vector<Session> SQLiteSessionStore::loadAllThrowing() const {
    // Rows are decoded on worker threads while later rows are still read.
    ParallelSessionDecoder decoder;
    try {
        db_->read([&](sqlite::Connection& c) {
            sqlite::Statement st = c.prepare(kReadAll);
            while (st.step()) {
                if (st.isNull(0))
                    decoder.add(std::nullopt);
                else
                    decoder.add(std::string(st.blob(0)));
            }
        });
    } catch (const sqlite::Error& e) {
        throw databaseError(e);
    }
    return decoder.finish();
}

std::size_t SQLiteSessionStore::paddedPayloadSize(std::size_t encoded, std::optional<std::size_t> stored) {
    if (stored && *stored >= encoded && *stored - encoded <= encoded / 16 + 4096) return *stored;
    return encoded + encoded / 32;
}

bool SQLiteSessionStore::save(const Session& session) {
    // The search texts are digested beside the encoding, by a second thread when
    // it is free in time, else by the caller after it; only the kinds whose digest
    // changed are folded, short ones in the row's transaction, long ones by the
    // index's worker.
    struct Digest {
        std::atomic<bool> taken{false};
        std::promise<void> done;
        SessionSearchFields fields;
    };
    const auto digest = std::make_shared<Digest>();
    auto digested = digest->done.get_future();
    const auto run = [&session](Digest& d) {
        d.fields = SessionSearchFields::digested(session, SessionSearchIndex::kInlineTextBytes);
    };
    digester_.async([digest, run] {
        // Taken by the caller: `session` may be gone.
        if (digest->taken.exchange(true)) return;
        try {
            run(*digest);
            digest->done.set_value();
        } catch (...) {
            digest->done.set_exception(std::current_exception());
        }
    });
    std::string payload;
    bool encoded = true;
    try {
        payload = session.toJsonText();
    } catch (const std::exception&) {
        core::Log::store().error(QStringLiteral("could not encode session %1 for saving").arg(session.id));
        encoded = false;
    }
    if (!digest->taken.exchange(true)) {
        if (!encoded) return false;
        run(*digest);
    } else {
        digested.wait();
        if (!encoded) return false;
        digested.get();
    }
    SessionSearchFields& fields = digest->fields;
    return writeRow(session, payload, fields);
}

bool SQLiteSessionStore::writeRow(const Session& session, std::string& payload, SessionSearchFields& fields) {
    try {
        index_->write([&](sqlite::Connection& c) {
            // A row of the same size is overwritten in place, and only the pages
            // whose bytes changed are written: a payload keeps some room after
            // its JSON (spaces, which JSON allows) so that small edits fit.
            std::optional<std::size_t> stored;
            {
                auto st = c.cached(kStoredSize);
                st.bindText(1, session.id);
                if (st.step()) stored = std::size_t(st.int64(0));
            }
            payload.resize(paddedPayloadSize(payload.size(), stored), ' ');
            c.cached(kSave)
                .bindText(1, session.id)
                .bindReal(2, session.createdAt.unixSeconds())
                .bindReal(3, clock_.now().unixSeconds())
                .bindBlob(4, payload)
                .run();
            index_->putSession(c, session.id, fields);
        });
        return true;
    } catch (const sqlite::Error& e) {
        // The error names the failure, never the row's content.
        core::Log::store().error(QStringLiteral("could not save session %1: %2").arg(session.id, e.description()));
        return false;
    }
}

bool SQLiteSessionStore::deleteSession(const QString& id) {
    try {
        index_->write([&](sqlite::Connection& c) {
            c.cached(kDelete).bindText(1, id).run();
            index_->removeSession(c, id);
        });
        return true;
    } catch (const sqlite::Error& e) {
        core::Log::store().error(QStringLiteral("could not delete session %1: %2").arg(id, e.description()));
        return false;
    }
}

bool SQLiteSessionStore::deleteSessions(const QStringList& ids) {
    if (ids.isEmpty()) return true;
    try {
        // One transaction: a commit per row would make erasing a large library take minutes.
        index_->write([&](sqlite::Connection& c) {
            for (const QString& id : ids) {
                c.cached(kDelete).bindText(1, id).run();
                index_->removeSession(c, id);
            }
        });
        return true;
    } catch (const sqlite::Error& e) {
        core::Log::store().error(
            QStringLiteral("could not delete %1 sessions: %2").arg(ids.size()).arg(e.description()));
        return false;
    }
}

std::optional<SessionSearchCandidates> SQLiteSessionStore::searchCandidates(const QString& trimmedQuery) const {
    return index_->candidates(trimmedQuery);
}

std::optional<bool> SQLiteSessionStore::readImportMarker() const {
    try {
        return db_->read([](sqlite::Connection& c) {
            return c.prepare(kReadMeta).bindText(1, QString::fromLatin1(kImportKey)).step();
        });
    } catch (const sqlite::Error&) {
        return std::nullopt;
    }
}

bool SQLiteSessionStore::hasImportedLegacyStore() const { return readImportMarker().value_or(false); }

bool SQLiteSessionStore::markLegacyStoreImported() {
    const QString now = clock_.now().iso8601(false);
    try {
        db_->write([&](sqlite::Connection& c) {
            c.prepare(kWriteMeta).bindText(1, QString::fromLatin1(kImportKey)).bindText(2, now).run();
        });
        return true;
    } catch (const sqlite::Error&) {
        return false;
    }
}

bool SQLiteSessionStore::writeMigrationSentinel() const {
    const QString marker = QDir(applicationFolder(baseDirectory_)).filePath(QString::fromLatin1(kMigrationMarkerName));
    if (QFileInfo::exists(marker)) return true;
    return core::writeFileAtomically(marker, QByteArray());
}

bool SQLiteSessionStore::hasCompletedMigration(const QString& baseDirectory) {
    return QFileInfo::exists(
        QDir(applicationFolder(baseDirectory)).filePath(QString::fromLatin1(kMigrationMarkerName)));
}

int SQLiteSessionStore::importLegacyStore(const SessionStore& legacy) {
    if (readImportMarker().value_or(false)) return 0;

    QSet<QString> stored;
    try {
        for (const Session& s : loadAllThrowing()) stored.insert(s.id);
    } catch (const SessionStoreError&) {
        core::Log::store().emit(QStringLiteral("skipping legacy import — could not read the SQLite store"));
        return 0;
    }

    std::vector<Session> legacySessions;
    try {
        legacySessions = legacy.loadAllThrowing();
    } catch (const SessionStoreError& e) {
        core::Log::store().error(QStringLiteral("skipping legacy import — could not read the JSON store: ") +
                                 e.description());
        return 0;
    }

    // The set is not extended while filtering: the database's sessions are
    // never overwritten, and a retry after a partial import skips what landed.
    int written = 0;
    int failed = 0;
    for (const Session& s : legacySessions) {
        if (stored.contains(s.id)) continue;
        if (save(s))
            ++written;
        else
            ++failed;
    }
    if (failed > 0) {
        core::Log::store().error(
            QStringLiteral(
                "legacy import incomplete — %1 session(s) could not be saved; it will be retried at the next launch")
                .arg(failed));
        return written;
    }
    writeMigrationSentinel();
    markLegacyStoreImported();
    return written;
}

}  // namespace sessions
