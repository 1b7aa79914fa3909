#pragma once
// A thin layer over the SQLite C API: RAII connection and statements, one
// serial queue that every access of a database runs on, and named migrations.
#include "core/SerialQueue.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_blob;

namespace sessions::sqlite {

// An SQLite failure: the (extended) result code and SQLite's own message.
class Error : public std::runtime_error {
public:
    Error(int code, const QString& message);
    int code() const { return code_; }
    // "SQLite error 26: file is not a database"
    QString description() const { return QString::fromUtf8(what()); }

private:
    int code_;
};

// One prepared statement. Bound text is copied; bound blobs must outlive the
// statement's execution (they are bound without a copy).
class Statement {
    friend class Connection;

public:
    Statement(sqlite3* db, std::string_view sql);  // throws Error
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1, as in SQL.
    Statement& bindText(int index, const QString& value);
    Statement& bindReal(int index, double value);
    Statement& bindInt64(int index, std::int64_t value);
    // UTF-8 text bound without a copy: it must outlive the statement's execution.
    Statement& bindUtf8(int index, std::string_view utf8);
    Statement& bindBlob(int index, std::string_view bytes);

    bool step();  // true when a row is ready, false when done; throws Error
    void run();   // steps to the end, ignoring rows

    // Columns count from 0; valid until the next step.
    bool isNull(int column) const;
    QString text(int column) const;
    double real(int column) const;
    std::int64_t int64(int column) const;
    std::string_view blob(int column) const;

private:
    // A statement the connection keeps: reset and unbound when this goes.
    Statement(sqlite3* db, sqlite3_stmt* kept) noexcept : db_(db), stmt_(kept), kept_(true) {}

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    bool kept_ = false;
};

class Connection {
public:
    // Opens, creating when missing, with a busy timeout and write-ahead logging.
    explicit Connection(const QString& path);  // throws Error
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Statement prepare(std::string_view sql) { return Statement(db_, sql); }
    // The same, prepared once and kept for the connection's life: for the
    // statements of every save. One use of a given text at a time.
    Statement cached(std::string_view sql);
    void execute(std::string_view sql);  // one or more statements; rows are ignored
    // One statement without parameters, from the kept ones (BEGIN, COMMIT, …).
    void executeCached(std::string_view sql) { cached(sql).run(); }

    // Runs `work` inside BEGIN IMMEDIATE … COMMIT; rolls back when it throws.
    template <class F>
    auto inTransaction(F&& work) -> std::invoke_result_t<F, Connection&> {
        executeCached("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F, Connection&>>) {
                work(*this);
                executeCached("COMMIT");
            } else {
                auto result = work(*this);
                executeCached("COMMIT");
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    // Called after each commit with the pages in the write-ahead log; SQLite then
    // no longer copies the log into the database by itself. None: SQLite's own
    // copying again.
    void setCommitHook(std::function<void(int logPages)> hook);

    [[noreturn]] void fail(int code) const;  // throws Error with the connection's message
    // Makes the statement running on another thread stop with SQLITE_INTERRUPT.
    void interrupt();

private:
    friend class BlobReader;
    void rollback() noexcept;
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*, std::less<>> kept_;
    std::function<void(int)> commitHook_;
};

// Reads one column's value of a row a piece at a time (SQLite's incremental
// blob reading): a long payload is read only as far as its reader needs. While
// a row is open the connection holds its read; close() lets it go.
class BlobReader {
public:
    BlobReader(Connection& connection, const char* table, const char* column);
    ~BlobReader();
    BlobReader(const BlobReader&) = delete;
    BlobReader& operator=(const BlobReader&) = delete;

    // Points at the row; false when it has no such row, or its value is
    // neither text nor a blob. Throws Error for other failures.
    bool open(std::int64_t rowid);
    void close();
    std::int64_t size() const;
    // Appends bytes [offset, offset + bytes) of the open value to `out`.
    void readInto(std::string& out, std::int64_t offset, std::int64_t bytes);

private:
    Connection& connection_;
    const char* table_;
    const char* column_;
    sqlite3_blob* blob_ = nullptr;
};

// A connection used only on its own serial queue: calls never overlap and the
// caller waits for its work to finish.
class DatabaseQueue {
public:
    DatabaseQueue(const QString& path, const QString& label);  // throws Error
    ~DatabaseQueue();

    template <class F>
    auto read(F&& work) -> std::invoke_result_t<F, Connection&> {
        return queue_.sync([&] { return work(*connection_); });
    }

    // Each write is its own transaction.
    template <class F>
    auto write(F&& work) -> std::invoke_result_t<F, Connection&> {
        return queue_.sync([&] { return connection_->inTransaction(work); });
    }

private:
    core::SerialQueue queue_;
    std::unique_ptr<Connection> connection_;
};

// Named schema changes, each applied once, in registration order, inside its
// own transaction. Applied names are recorded in a table of ours.
class Migrator {
public:
    static constexpr const char* kTable = "quillmereMigration";

    void registerMigration(QString name, std::function<void(Connection&)> migrate);
    void migrate(Connection& connection) const;  // throws Error
    static std::vector<QString> appliedMigrations(Connection& connection);

private:
    std::vector<std::pair<QString, std::function<void(Connection&)>>> migrations_;
};

}  // namespace sessions::sqlite
