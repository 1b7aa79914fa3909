/*
 * Wraps SQLite handles so that each failing call checked here becomes an Error and each handle has
 * one owner. Work reaches a Connection through DatabaseQueue, which opens, uses and closes it on
 * one serial queue; statements prepared there are bound, stepped and read in that order. A
 * Statement either owns its handle or borrows one from the connection's kept_ map, and its
 * destructor treats the two differently. Migrator runs on the same Connection and relies on its
 * transactions to keep schema and record in step.
 */
#include "sessions/SQLiteDatabase.h"

#include <QFile>
#include <QSet>

#include <sqlite3.h>

namespace sessions::sqlite {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// Without a message, such as when opening yields no handle, the generic text for the code is used.
QString describe(int code, const char* message) {
    return QStringLiteral("SQLite error %1: %2")
        .arg(code)
        .arg(QString::fromUtf8(message ? message : sqlite3_errstr(code)));
}

}  // namespace

Error::Error(int code, const QString& message) : std::runtime_error(message.toStdString()), code_(code) {}

// ---- Statement ----------------------------------------------------------------

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    // The length is passed, so the view needs no terminating zero. Only the first statement in the
    // text is compiled; execute() is the way to run several.
    int rc = sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        // The message is copied out before the next SQLite call can replace it. A constructor that
        // throws gets no destructor call, so the handle is finalised here.
        Error error(rc, describe(rc, sqlite3_errmsg(db_)));
        sqlite3_finalize(stmt_);
        throw error;
    }
}

Statement::~Statement() {
    if (!kept_) {
        sqlite3_finalize(stmt_);
    } else if (stmt_) {
        // Ends its read and lets go of the bound blobs, which may be gone next time.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_), kept_(other.kept_) {
    // A null handle makes the moved-from destructor do nothing, whether the statement was owned or
    // kept.
    other.stmt_ = nullptr;
}

Statement& Statement::bindText(int index, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT has SQLite copy the bytes, since the local array is gone on return.
    int rc =
        sqlite3_bind_text64(stmt_, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) throw Error(rc, describe(rc, sqlite3_errmsg(db_)));
    return *this;
}

Statement& Statement::bindReal(int index, double value) {
    int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK) throw Error(rc, describe(rc, sqlite3_errmsg(db_)));
    return *this;
}

Statement& Statement::bindInt64(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, sqlite3_int64(value));
    if (rc != SQLITE_OK) throw Error(rc, describe(rc, sqlite3_errmsg(db_)));
    return *this;
}

Statement& Statement::bindUtf8(int index, std::string_view utf8) {
    static const char empty = 0;
    // A null pointer would bind NULL, so an empty view points at a static byte and is stored as
    // empty text.
    int rc = sqlite3_bind_text64(stmt_, index, utf8.empty() ? &empty : utf8.data(), sqlite3_uint64(utf8.size()),
                                 SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) throw Error(rc, describe(rc, sqlite3_errmsg(db_)));
    return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
    // An empty view may have no data pointer; SQLite would store NULL for it.
    static const char empty = 0;
    int rc = sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &empty : bytes.data(), sqlite3_uint64(bytes.size()),
                                 SQLITE_STATIC);
    if (rc != SQLITE_OK) throw Error(rc, describe(rc, sqlite3_errmsg(db_)));
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // A lock held elsewhere also ends up here, once the busy timeout has run out.
    throw Error(rc, describe(rc, sqlite3_errmsg(db_)));
}

void Statement::run() {
    while (step()) {}
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

QString Statement::text(int column) const {
    // Fetching the text may convert the value to UTF-8, so the byte count is asked for afterwards.
    // NULL reads as an empty string; isNull() tells the two apart.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(stmt_, column));
}

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::int64_t Statement::int64(int column) const { return std::int64_t(sqlite3_column_int64(stmt_, column)); }

std::string_view Statement::blob(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    // NULL and a zero-length blob both come back as an empty view. Otherwise the view points into
    // SQLite's memory, so copy it before the statement steps again or goes away.
    return data ? std::string_view(data, size_t(size)) : std::string_view();
}

// ---- Connection ---------------------------------------------------------------

Connection::Connection(const QString& path) {
    // Asked before opening, because the open itself creates a missing file.
    const bool existed = QFile::exists(path);
    const QByteArray file = QFile::encodeName(path);
    // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use it at
    // once.
    int rc = sqlite3_open_v2(file.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails; it carries the message and
        // still has to be closed.
        Error error(rc, describe(rc, db_ ? sqlite3_errmsg(db_) : nullptr));
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw error;
    }
    // A new database file is private like our other files; its -wal and -shm
    // companions take the same mode.
    if (!existed) QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // Closing never copies the whole log back: quitting stays quick, and the
    // log's copier takes up what is left at the next launch.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    try {
        // SQLite reads the file only now, so an unusable file fails here.
        execute("PRAGMA journal_mode = WAL");
        // In WAL mode FULL syncs the log at each commit, so a committed transaction survives a
        // power cut.
        execute("PRAGMA synchronous = FULL");
        // A log that was started over is cut back to this size on disk.
        execute("PRAGMA journal_size_limit = 67108864");
    } catch (...) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

Connection::~Connection() {
    // Kept statements belong to the map, not to the Statement objects handed out, and are
    // finalised before their connection closes.
    for (const auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

Statement Connection::cached(std::string_view sql) {
    auto it = kept_.find(sql);
    if (it == kept_.end()) {
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            fail(rc);
        }
        // Blank text or a lone comment compiles without error to no statement at all.
        if (!stmt) throw Error(SQLITE_MISUSE, QStringLiteral("no statement to keep"));
        it = kept_.emplace(std::string(sql), stmt).first;
    }
    return Statement(db_, it->second);
}

void Connection::execute(std::string_view sql) {
    // Runs every statement in `sql`, one after another.
    const char* tail = sql.data();
    const char* end = sql.data() + sql.size();
    // Each prepare moves tail past the statement it compiled: "CREATE …; CREATE …" takes two
    // passes, and the loop ends when tail reaches the end.
    while (tail < end) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(db_, tail, int(end - tail), &stmt, &tail);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            fail(rc);
        }
        if (!stmt) continue;  // white space or a comment
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {}
        if (rc != SQLITE_DONE) {
            Error error(rc, describe(rc, sqlite3_errmsg(db_)));
            sqlite3_finalize(stmt);
            throw error;
        }
        sqlite3_finalize(stmt);
    }
}

void Connection::fail(int code) const { throw Error(code, describe(code, sqlite3_errmsg(db_))); }

void Connection::interrupt() { sqlite3_interrupt(db_); }

void Connection::setCommitHook(std::function<void(int logPages)> hook) {
    // Stored before SQLite is told of it, since the callback calls through this member.
    commitHook_ = std::move(hook);
    if (!commitHook_) {
        // Automatic copying is itself a log hook, and a connection has just one: this call
        // replaces ours, as the one below replaces SQLite's.
        sqlite3_wal_autocheckpoint(db_, 1000);  // SQLite's default
        return;
    }
    sqlite3_wal_hook(
        db_,
        [](void* self, sqlite3*, const char*, int pages) {
            static_cast<Connection*>(self)->commitHook_(pages);
            return SQLITE_OK;
        },
        this);
}

// Autocommit is off only while a transaction is open. A failing ROLLBACK is ignored, so the
// exception that led here is the one the caller sees.
void Connection::rollback() noexcept {
    // SQLite may already have rolled back (e.g. after SQLITE_FULL).
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// ---- BlobReader ---------------------------------------------------------------

BlobReader::BlobReader(Connection& connection, const char* table, const char* column)
    : connection_(connection),
      table_(table),
      column_(column) {}

BlobReader::~BlobReader() { close(); }

bool BlobReader::open(std::int64_t rowid) {
    // Moving an open handle to another row is cheaper than opening a new one.
    const int rc = blob_ ? sqlite3_blob_reopen(blob_, sqlite3_int64(rowid))
                         : sqlite3_blob_open(connection_.db_, "main", table_, column_, sqlite3_int64(rowid), 0, &blob_);
    if (rc == SQLITE_OK) return true;
    // A handle that failed to move is of no further use.
    close();
    if (rc == SQLITE_ERROR) return false;  // no such row, or not text or a blob
    connection_.fail(rc);
}

void BlobReader::close() {
    if (blob_) sqlite3_blob_close(blob_);
    // Cleared so that closing twice is harmless and the next open() makes a fresh handle.
    blob_ = nullptr;
}

std::int64_t BlobReader::size() const { return blob_ ? sqlite3_blob_bytes(blob_) : 0; }

void BlobReader::readInto(std::string& out, std::int64_t offset, std::int64_t bytes) {
    // With 4096 bytes already in `out`, another 4096 land at positions 4096 to 8191. A failed read
    // cuts `out` back to its old length, leaving no half-filled tail.
    const std::size_t at = out.size();
    out.resize(at + std::size_t(bytes));
    const int rc = sqlite3_blob_read(blob_, out.data() + at, int(bytes), int(offset));
    if (rc != SQLITE_OK) {
        out.resize(at);
        connection_.fail(rc);
    }
}

// ---- DatabaseQueue ------------------------------------------------------------

DatabaseQueue::DatabaseQueue(const QString& path, const QString& label) : queue_(label) {
    queue_.sync([&] { connection_ = std::make_unique<Connection>(path); });
}

DatabaseQueue::~DatabaseQueue() {
    // Queued like other work, so the connection closes only after earlier calls are done with it.
    queue_.sync([&] { connection_.reset(); });
}

// ---- Migrator -----------------------------------------------------------------

void Migrator::registerMigration(QString name, std::function<void(Connection&)> migrate) {
    migrations_.emplace_back(std::move(name), std::move(migrate));
}

std::vector<QString> Migrator::appliedMigrations(Connection& connection) {
    std::vector<QString> names;
    Statement st = connection.prepare(std::string("SELECT name FROM ") + kTable + " ORDER BY rowid");
    while (st.step()) names.push_back(st.text(0));
    return names;
}

void Migrator::migrate(Connection& connection) const {
    // The table name is joined into the text because SQL parameters can stand for values, not for
    // identifiers.
    connection.execute(std::string("CREATE TABLE IF NOT EXISTS ") + kTable + " (name TEXT NOT NULL PRIMARY KEY)");
    QSet<QString> applied;
    for (const QString& name : appliedMigrations(connection)) applied.insert(name);
    const std::string record = std::string("INSERT INTO ") + kTable + " (name) VALUES (?)";
    // Not a structured binding: clang before 16 cannot capture one in a lambda.
    for (const auto& migration : migrations_) {
        // The name alone decides: editing a migration that has run changes nothing in existing
        // databases, and renaming it makes it run again.
        if (applied.contains(migration.first)) continue;
        // The change and its record commit together, so a failure leaves neither and the next run
        // tries again. A migration must not issue its own BEGIN, which SQLite refuses inside a
        // transaction.
        connection.inTransaction([&](Connection& c) {
            migration.second(c);
            c.prepare(record).bindText(1, migration.first).run();
        });
    }
}

}  // namespace sessions::sqlite
