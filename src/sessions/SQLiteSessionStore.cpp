#include "sessions/SQLiteSessionStore.h"

#include "core/AtomicFile.h"
#include "core/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <thread>

namespace sessions {

namespace {

constexpr const char* kReadAll = "SELECT payload FROM session ORDER BY createdAt DESC";
constexpr const char* kSave =
    "INSERT INTO session (id, createdAt, updatedAt, payload)\n"
    "VALUES (?, ?, ?, ?)\n"
    "ON CONFLICT(id) DO UPDATE SET updatedAt = excluded.updatedAt,\n"
    "                              payload   = excluded.payload";
constexpr const char* kDelete = "DELETE FROM session WHERE id = ?";
constexpr const char* kReadMeta = "SELECT value FROM meta WHERE key = ?";
constexpr const char* kWriteMeta = "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)";

sqlite::Migrator makeMigrator() {
    sqlite::Migrator migrator;
    migrator.registerMigration(QStringLiteral("createMeta"), [](sqlite::Connection& c) {
        c.execute("CREATE TABLE meta (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL)");
    });
    migrator.registerMigration(QStringLiteral("createSession"), [](sqlite::Connection& c) {
        c.execute(
            "CREATE TABLE session (id TEXT NOT NULL PRIMARY KEY, createdAt DOUBLE NOT NULL, "
            "updatedAt DOUBLE NOT NULL, payload BLOB NOT NULL);"
            "CREATE INDEX sessionByCreatedAt ON session (createdAt)");
    });
    return migrator;
}

SessionStoreError databaseError(const sqlite::Error& e) {
    return SessionStoreError(SessionStoreError::Code::databaseFailed, e.description());
}

// A row read from the table: its payload, or nothing when the column is NULL.
using Payload = std::optional<std::string>;

// Decodes rows in their order, on several threads when there are many: decoding
// the JSON is what loading costs. Rows that do not decode are logged and left out.
std::vector<Session> decodeRows(std::vector<Payload>& rows) {
    const std::size_t count = rows.size();
    std::vector<std::optional<Session>> decoded(count);
    std::vector<QString> problems(count);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            Payload& row = rows[i];
            if (!row) {
                problems[i] = QStringLiteral("skipped a stored session without a payload");
                continue;
            }
            try {
                decoded[i] = Session::fromJsonText(*row);
            } catch (const std::exception& e) {
                problems[i] = QStringLiteral("skipped a stored session that could not be decoded: %1")
                                  .arg(QString::fromUtf8(e.what()));
            }
            std::string().swap(*row);  // free each payload once decoded
        }
    };
    constexpr std::size_t kRowsPerThread = 8;
    const std::size_t threads =
        std::clamp<std::size_t>(count / kRowsPerThread, 1, std::max(1u, std::thread::hardware_concurrency()));
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(threads - 1);
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
        work();
    }

    std::vector<Session> sessions;
    sessions.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (decoded[i]) sessions.push_back(std::move(*decoded[i]));
        else core::Log::store().error(problems[i]);
    }
    return sessions;
}

}  // namespace

SQLiteSessionStore::SQLiteSessionStore(const QString& baseDirectory, core::Clock& clock)
    : baseDirectory_(baseDirectory), clock_(clock) {
    const QString folder = applicationFolder(baseDirectory);
    if (!core::ensurePrivateDirectory(folder))
        throw SessionStoreError(SessionStoreError::Code::folderUnavailable,
                                QStringLiteral("could not create the folder %1").arg(folder));
    try {
        db_ = std::make_unique<sqlite::DatabaseQueue>(databasePath(), QStringLiteral("ai.quillmere.sessions.db"));
        db_->read([](sqlite::Connection& c) { makeMigrator().migrate(c); });
    } catch (const sqlite::Error& e) {
        db_.reset();
        throw databaseError(e);
    }
    // A database that records the import but lost its marker file gets it back.
    if (readImportMarker().value_or(false)) writeMigrationSentinel();
}

SQLiteSessionStore::~SQLiteSessionStore() = default;

QString SQLiteSessionStore::databasePath() const {
    return QDir(applicationFolder(baseDirectory_)).filePath(QString::fromLatin1(kDatabaseName));
}

std::vector<Session> SQLiteSessionStore::loadAllThrowing() const {
    std::vector<Payload> rows;
    try {
        rows = db_->read([](sqlite::Connection& c) {
            std::vector<Payload> out;
            sqlite::Statement st = c.prepare(kReadAll);
            while (st.step()) {
                if (st.isNull(0)) out.emplace_back();
                else out.emplace_back(std::string(st.blob(0)));
            }
            return out;
        });
    } catch (const sqlite::Error& e) {
        throw databaseError(e);
    }
    // The rows are one consistent snapshot; decoding them needs no queue.
    return decodeRows(rows);
}

bool SQLiteSessionStore::save(const Session& session) {
    std::string payload;
    try {
        payload = session.toJsonText();
    } catch (const std::exception&) {
        return false;
    }
    return writeRow(session, payload);
}

bool SQLiteSessionStore::writeRow(const Session& session, const std::string& payload) {
    try {
        db_->write([&](sqlite::Connection& c) {
            c.prepare(kSave)
                .bindText(1, session.id)
                .bindReal(2, session.createdAt.unixSeconds())
                .bindReal(3, clock_.now().unixSeconds())
                .bindBlob(4, payload)
                .run();
        });
        return true;
    } catch (const sqlite::Error&) {
        return false;
    }
}

bool SQLiteSessionStore::deleteSession(const QString& id) {
    try {
        db_->write([&](sqlite::Connection& c) { c.prepare(kDelete).bindText(1, id).run(); });
        return true;
    } catch (const sqlite::Error&) {
        return false;
    }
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
    return QFileInfo::exists(QDir(applicationFolder(baseDirectory)).filePath(QString::fromLatin1(kMigrationMarkerName)));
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
        core::Log::store().error(QStringLiteral("skipping legacy import — could not read the JSON store: ") + e.description());
        return 0;
    }

    // The set is not extended while filtering: the database's sessions are
    // never overwritten, and a retry after a partial import skips what landed.
    int written = 0;
    int failed = 0;
    for (const Session& s : legacySessions) {
        if (stored.contains(s.id)) continue;
        if (save(s)) ++written;
        else ++failed;
    }
    if (failed > 0) {
        core::Log::store().error(
            QStringLiteral("legacy import incomplete — %1 session(s) could not be saved; it will be retried at the next launch")
                .arg(failed));
        return written;
    }
    writeMigrationSentinel();
    markLegacyStoreImported();
    return written;
}

}  // namespace sessions
