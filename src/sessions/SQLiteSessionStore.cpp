#include "sessions/SQLiteSessionStore.h"

#include "core/AtomicFile.h"
#include "core/Log.h"
#include "sessions/FileSessionStore.h"
#include "sessions/ParallelSessionDecoder.h"
#include "sessions/PayloadLineSearch.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace sessions {

namespace {

constexpr const char* kReadAll = "SELECT payload FROM session ORDER BY createdAt DESC, rowid DESC";
// Each session's place in the list and its header row, from the indexes alone:
// no page of a header or a payload is read here.
constexpr const char* kReadHeaderPlaces = "SELECT s.id, s.updatedAt, h.rowid FROM session s INDEXED BY sessionListing\n"
                                          "LEFT JOIN sessionHeader h ON h.id = s.id\n"
                                          "ORDER BY s.createdAt DESC, s.rowid DESC";
// A header row: the one of the stored payload when its save time is the
// session's (a header an older release left behind has another).
constexpr const char* kReadHeaderAt = "SELECT updatedAt, lineCount, header FROM sessionHeader WHERE rowid = ?";
// Threads that read and decode the header rows at launch, each on a connection of its own.
constexpr std::size_t kMaxHeaderReaders = 8;
constexpr const char* kHeaderReaderCache = "PRAGMA cache_size = -256";
// The listing's columns are those of the row's header, when it is current;
// editedAt is kept as the JSON keeps it (seconds since 2001), so a note's
// edit stamp reads back exactly.
constexpr const char* kReadListing =
    "SELECT s.id, s.createdAt, h.editedAt, h.sourceType, h.incognito FROM session s INDEXED BY sessionListing\n"
    "LEFT JOIN sessionHeader h ON h.id = s.id AND h.updatedAt = s.updatedAt\n"
    "ORDER BY s.createdAt DESC, s.rowid DESC";
constexpr const char* kReadOne = "SELECT payload FROM session WHERE id = ?";
constexpr const char* kRowOf = "SELECT rowid FROM session WHERE id = ?";
// What search reads of a payload first; more, doubling, only while the lines
// read so far do not decide. A common word is found in the first lines.
constexpr std::int64_t kFirstLineReadBytes = 4 * 1024;
// Payloads search reads under one read of the database; between two such, the
// log can be copied back.
constexpr std::size_t kLineReadsPerSnapshot = 64;
// Search connections kept between searches (the window's and the chat's).
constexpr std::size_t kKeptSearchReaders = 2;
constexpr const char* kReadIds = "SELECT id FROM session";
// Each row's version for sync; NULL in a row written before the columns.
// The stamps' index covers what is read: no page of a payload is touched.
constexpr const char* kReadSyncStamps =
    "SELECT id, syncEditedAt, syncEditDeviceId, syncIncognito, createdAt, rowid FROM session\n"
    "INDEXED BY sessionSyncStamps ORDER BY createdAt DESC, rowid DESC";
// A row's place in the store's order (createdAt is kept from its first save).
constexpr const char* kReadPlace = "SELECT createdAt, rowid FROM session WHERE id = ?";
// Changes when another connection commits; this connection's own commits leave it.
constexpr const char* kDataVersion = "PRAGMA data_version";
constexpr const char* kReadSyncEditedAt = "SELECT syncEditedAt FROM session WHERE id = ?";
constexpr const char* kWriteSyncStamp =
    "UPDATE session SET syncEditedAt = ?, syncEditDeviceId = ?, syncIncognito = ? WHERE id = ?";
constexpr const char* kCount = "SELECT count(*) FROM session";
constexpr const char* kSaveHeader =
    "INSERT OR REPLACE INTO sessionHeader (id, updatedAt, lineCount, header, editedAt, sourceType, incognito)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?)";
// A header worked out off the queue lands only while its payload is still the one stored.
constexpr const char* kFillHeader =
    "INSERT OR REPLACE INTO sessionHeader (id, updatedAt, lineCount, header, editedAt, sourceType, incognito)\n"
    "SELECT id, updatedAt, ?, ?, ?, ?, ? FROM session WHERE id = ? AND updatedAt = ?";
constexpr const char* kReadStamp = "SELECT updatedAt FROM session WHERE id = ?";
constexpr const char* kDeleteHeader = "DELETE FROM sessionHeader WHERE id = ?";
// Sessions written per transaction by the import and the header fill.
constexpr std::size_t kImportBatch = 50;
constexpr std::size_t kImportTransactionBytes = 8 * 1024 * 1024;
constexpr std::size_t kHeaderFillBatch = 256;
// The import logs its progress every this many sessions.
constexpr std::size_t kProgressEvery = 1000;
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
    // Only adds a table and an index: an earlier release still opens the
    // database and ignores them; a header it leaves stale is noticed by the
    // row's save time.
    migrator.registerMigration(QStringLiteral("createSessionHeader"), [](sqlite::Connection& c) {
        c.execute("CREATE TABLE sessionHeader (id TEXT NOT NULL PRIMARY KEY, updatedAt DOUBLE NOT NULL, "
                  "lineCount INTEGER NOT NULL, header BLOB NOT NULL);"
                  "CREATE INDEX sessionListing ON session (createdAt, id, updatedAt)");
    });
    // Nullable columns an earlier release leaves empty when it saves: such a
    // row, and every row from before, is listed from its payload and has its
    // header written again in the background.
    migrator.registerMigration(QStringLiteral("addSessionHeaderListingColumns"), [](sqlite::Connection& c) {
        c.execute("ALTER TABLE sessionHeader ADD COLUMN editedAt DOUBLE;"
                  "ALTER TABLE sessionHeader ADD COLUMN sourceType TEXT;"
                  "ALTER TABLE sessionHeader ADD COLUMN incognito INTEGER");
    });
    // A note's version beside its payload, so that sync compares versions
    // without decoding the library. Filled once here, then by every save.
    migrator.registerMigration(QStringLiteral("sessionSyncStamp"), [](sqlite::Connection& c) {
        c.execute("ALTER TABLE session ADD COLUMN syncEditedAt DOUBLE;"
                  "ALTER TABLE session ADD COLUMN syncEditDeviceId TEXT;"
                  "ALTER TABLE session ADD COLUMN syncIncognito INTEGER;"
                  "CREATE INDEX sessionSyncStamps ON session "
                  "(createdAt, id, syncEditedAt, syncEditDeviceId, syncIncognito)");
        std::vector<QString> ids;
        {
            sqlite::Statement st = c.prepare(kReadIds);
            while (st.step()) ids.push_back(st.text(0));
        }
        for (const QString& id : ids) {
            std::optional<Session> session;
            {
                sqlite::Statement st = c.prepare(kReadOne);
                st.bindText(1, id);
                if (!st.step() || st.isNull(0)) continue;
                try {
                    session = Session::fromJsonText(st.blob(0));
                } catch (const core::JsonDecodeError&) {
                    continue;  // left empty: read from its payload when asked
                }
            }
            c.prepare(kWriteSyncStamp)
                .bindReal(1, session->editedAt.seconds)
                .bindText(2, session->editDeviceId)
                .bindInt64(3, session->incognito ? 1 : 0)
                .bindText(4, id)
                .run();
        }
    });
    return migrator;
}

SessionStoreError databaseError(const sqlite::Error& e) {
    return SessionStoreError(SessionStoreError::Code::databaseFailed, e.description());
}

// What the header table keeps of a session: its JSON with the outline for lines.
std::string headerText(const Session& session) {
    Session header = session.header();
    header.segments = session.outline();
    return header.toJsonText();
}

Session headerFromText(std::string_view text, std::size_t lineCount) {
    Session header = Session::fromJsonText(text);
    header.segments = Session::Transcript::notLoaded(lineCount, header.segments.toVector());
    return header;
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

SQLiteSessionStore::~SQLiteSessionStore() {
    closing_ = true;
    headerFiller_.sync([] {});
}

void SQLiteSessionStore::waitForBackgroundWork() const {
    headerFiller_.sync([] {});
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

std::vector<Session> SQLiteSessionStore::loadHeadersThrowing() const { return readHeaders(std::nullopt, nullptr); }

std::vector<Session> SQLiteSessionStore::loadListedHeadersThrowing(qsizetype textLimit, std::size_t& cut) const {
    return readHeaders(textLimit, &cut);
}

std::vector<Session> SQLiteSessionStore::readHeaders(std::optional<qsizetype> textLimit, std::size_t* cut) const {
    // Small rows: the database's queue is held only while they are listed.
    struct Row {
        QString id;
        double updatedAt = 0;
        std::optional<std::int64_t> headerRow;
    };
    std::vector<Row> rows;
    try {
        db_->read([&](sqlite::Connection& c) {
            sqlite::Statement st = c.prepare(kReadHeaderPlaces);
            while (st.step()) {
                Row row{st.text(0), st.real(1), std::nullopt};
                if (!st.isNull(2)) row.headerRow = st.int64(2);
                rows.push_back(std::move(row));
            }
        });
    } catch (const sqlite::Error& e) {
        throw databaseError(e);
    }
    // The header rows are read and decoded a share per thread, each on a
    // connection of its own: on the database's thread alone, reading their
    // pages one by one took longer than decoding them all. A header that is
    // not the one of the listed save (saved again meanwhile, or left by an
    // older release), or that cannot be read, is read from the payload below.
    std::vector<Session> headers(rows.size());
    std::vector<char> decoded(rows.size(), 0);  // whether headers[i] holds row i's header
    std::atomic<std::size_t> cutCount{0};
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxHeaderReaders);
    const std::size_t share = (rows.size() + threads - 1) / threads;
    const QString path = databasePath();
    std::vector<std::future<void>> reading;
    for (std::size_t first = 0; first < rows.size(); first += share) {
        const std::size_t last = std::min(rows.size(), first + share);
        reading.push_back(std::async(std::launch::async, [&, first, last] {
            try {
                sqlite::Connection reader(path);
                // Each header is read once: a small cache keeps the tree's inner
                // pages and reuses its buffers, where the default's 2 MB per
                // thread was fresh memory to fault in at every launch.
                reader.execute(kHeaderReaderCache);
                reader.execute("BEGIN");
                for (std::size_t i = first; i < last; ++i) {
                    if (!rows[i].headerRow) continue;
                    auto st = reader.cached(kReadHeaderAt);
                    st.bindInt64(1, *rows[i].headerRow);
                    if (!st.step() || st.real(0) != rows[i].updatedAt || st.isNull(2)) continue;
                    try {
                        headers[i] = headerFromText(st.blob(2), std::size_t(st.int64(1)));
                        if (textLimit && cutListedTexts(headers[i], *textLimit)) ++cutCount;
                        decoded[i] = 1;
                    } catch (const std::exception&) {}
                }
                reader.execute("COMMIT");
            } catch (const sqlite::Error& e) {
                core::Log::store().debug(QStringLiteral("session headers read from their payloads: ") +
                                         e.description());
            }
        }));
    }
    for (std::future<void>& r : reading) r.get();
    std::vector<QString> missing;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!decoded[i]) missing.push_back(rows[i].id);
    if (!missing.empty()) {
        // Written before the header table, or by an earlier release since: read
        // from the payloads now, and the headers stored in the background.
        std::vector<Session> whole = loadByIds(missing);
        QHash<QString, Session> found;
        for (Session& s : whole) found.insert(s.id, s.header());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (decoded[i]) continue;
            if (auto it = found.constFind(rows[i].id); it != found.constEnd()) {
                headers[i] = *it;
                decoded[i] = 1;
            }
        }
        fillHeaders(std::move(missing));
    }
    // Those gone since they were listed are left out.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (!decoded[i]) continue;
        if (kept != i) headers[kept] = std::move(headers[i]);
        ++kept;
    }
    headers.erase(headers.begin() + std::ptrdiff_t(kept), headers.end());
    if (cut) *cut = cutCount;
    return headers;
}

std::vector<SessionListing> SQLiteSessionStore::listingThrowing() const {
    std::vector<SessionListing> listing;
    std::vector<std::size_t> missing;  // rows whose header is stale or from before the columns
    try {
        db_->read([&](sqlite::Connection& c) {
            sqlite::Statement st = c.prepare(kReadListing);
            while (st.step()) {
                SessionListing row;
                row.id = st.text(0);
                row.createdAt = core::Date::fromUnix(st.real(1));
                const std::optional<Session::SourceType> source =
                    st.isNull(3) ? std::nullopt : Session::sourceTypeFromRaw(st.text(3));
                if (st.isNull(2) || !source || st.isNull(4)) {
                    missing.push_back(listing.size());
                } else {
                    row.editedAt = core::Date(st.real(2));
                    row.sourceType = *source;
                    row.incognito = st.int64(4) != 0;
                }
                listing.push_back(std::move(row));
            }
        });
    } catch (const sqlite::Error& e) {
        throw databaseError(e);
    }
    if (missing.empty()) return listing;
    std::vector<QString> ids;
    ids.reserve(missing.size());
    for (std::size_t i : missing) ids.push_back(listing[i].id);
    QHash<QString, SessionListing> found;
    for (const Session& s : loadByIds(ids))
        found.insert(s.id, {s.id, s.sourceType, s.incognito, s.createdAt, s.editedAt});
    std::vector<SessionListing> complete;
    complete.reserve(listing.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (next < missing.size() && missing[next] == i) {
            ++next;
            // Gone since the first read: not listed.
            if (auto it = found.constFind(listing[i].id); it != found.constEnd()) complete.push_back(*it);
            continue;
        }
        complete.push_back(std::move(listing[i]));
    }
    fillHeaders(std::move(ids));
    return complete;
}

std::vector<Session> SQLiteSessionStore::loadByIds(const std::vector<QString>& ids) const {
    ParallelSessionDecoder decoder;
    try {
        db_->read([&](sqlite::Connection& c) {
            for (const QString& id : ids) {
                auto st = c.cached(kReadOne);
                st.bindText(1, id);
                if (st.step()) {
                    if (st.isNull(0))
                        decoder.add(std::nullopt);
                    else
                        decoder.add(std::string(st.blob(0)));
                }
            }
        });
    } catch (const sqlite::Error& e) {
        throw databaseError(e);
    }
    return decoder.finish();
}

void SQLiteSessionStore::fillHeaders(std::vector<QString> ids) const {
    // Each batch reads its payloads and writes their headers in one short
    // transaction; a save in between wins (its header is written with it).
    headerFiller_.async([this, ids = std::move(ids)] {
        for (std::size_t first = 0; first < ids.size() && !closing_; first += kHeaderFillBatch) {
            const std::size_t last = std::min(ids.size(), first + kHeaderFillBatch);
            try {
                db_->write([&](sqlite::Connection& c) {
                    for (std::size_t i = first; i < last; ++i) {
                        auto st = c.cached(kReadOne);
                        st.bindText(1, ids[i]);
                        if (!st.step() || st.isNull(0)) continue;
                        const std::string payload(st.blob(0));
                        Session whole;
                        try {
                            whole = Session::fromJsonText(payload);
                        } catch (const std::exception&) {
                            continue;
                        }
                        auto stamp = c.cached(kReadStamp);
                        stamp.bindText(1, ids[i]);
                        if (!stamp.step()) continue;
                        const double updatedAt = stamp.real(0);
                        c.cached(kFillHeader)
                            .bindInt64(1, qint64(whole.segments.size()))
                            .bindBlob(2, headerText(whole))
                            .bindReal(3, whole.editedAt.seconds)
                            .bindText(4, Session::rawValue(whole.sourceType))
                            .bindInt64(5, whole.incognito ? 1 : 0)
                            .bindText(6, ids[i])
                            .bindReal(7, updatedAt)
                            .run();
                    }
                });
            } catch (const sqlite::Error& e) {
                core::Log::store().debug(QStringLiteral("could not store session headers yet: ") + e.description());
                return;
            }
            checkpointer_->settle();
        }
    });
}

std::optional<Session> SQLiteSessionStore::load(const QString& id) const {
    std::optional<std::string> payload;
    try {
        db_->read([&](sqlite::Connection& c) {
            auto st = c.cached(kReadOne);
            st.bindText(1, id);
            if (st.step() && !st.isNull(0)) payload = std::string(st.blob(0));
        });
    } catch (const sqlite::Error& e) {
        core::Log::store().error(QStringLiteral("could not read session %1: %2").arg(id, e.description()));
        return std::nullopt;
    }
    if (!payload) return std::nullopt;
    try {
        return Session::fromJsonText(*payload);
    } catch (const std::exception&) {
        core::Log::store().error(QStringLiteral("could not decode stored session %1").arg(id));
        return std::nullopt;
    }
}

std::size_t SQLiteSessionStore::countThrowing() const {
    try {
        return db_->read([](sqlite::Connection& c) {
            auto st = c.prepare(kCount);
            return st.step() ? std::size_t(st.int64(0)) : std::size_t(0);
        });
    } catch (const sqlite::Error& e) {
        throw databaseError(e);
    }
}

std::size_t SQLiteSessionStore::paddedPayloadSize(std::size_t encoded, std::optional<std::size_t> stored) {
    if (stored && *stored >= encoded && *stored - encoded <= encoded / 16 + 4096) return *stored;
    return encoded + encoded / 32;
}

bool SQLiteSessionStore::save(const Session& session) {
    if (!session.hasTranscript()) {
        // A listed note saved without its lines keeps the stored ones.
        std::optional<Session> stored = load(session.id);
        if (!stored) {
            core::Log::store().error(
                QStringLiteral("could not save session %1: its transcript is not stored").arg(session.id));
            return false;
        }
        Session whole = session;
        whole.segments = std::move(stored->segments);
        return save(whole);
    }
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
        writeRows([&](sqlite::Connection& c) { writeRowIn(c, session, payload, fields); });
        return true;
    } catch (const sqlite::Error& e) {
        // The error names the failure, never the row's content.
        core::Log::store().error(QStringLiteral("could not save session %1: %2").arg(session.id, e.description()));
        return false;
    }
}

void SQLiteSessionStore::writeRowIn(sqlite::Connection& c, const Session& session, std::string& payload,
                                    SessionSearchFields& fields) {
    const std::string header = headerText(session);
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
    const double updatedAt = clock_.now().unixSeconds();
    c.cached(kSave)
        .bindText(1, session.id)
        .bindReal(2, session.createdAt.unixSeconds())
        .bindReal(3, updatedAt)
        .bindBlob(4, payload)
        .run();
    c.cached(kSaveHeader)
        .bindText(1, session.id)
        .bindReal(2, updatedAt)
        .bindInt64(3, qint64(session.segments.size()))
        .bindBlob(4, header)
        .bindReal(5, session.editedAt.seconds)
        .bindText(6, Session::rawValue(session.sourceType))
        .bindInt64(7, session.incognito ? 1 : 0)
        .run();
    c.cached(kWriteSyncStamp)
        .bindReal(1, session.editedAt.seconds)
        .bindText(2, session.editDeviceId)
        .bindInt64(3, session.incognito ? 1 : 0)
        .bindText(4, session.id)
        .run();
    index_->putSession(c, session.id, fields);
    noteStampWritten(c, session);
}

void SQLiteSessionStore::noteStampWritten(sqlite::Connection& c, const Session& session) {
    auto st = c.cached(kReadPlace);
    st.bindText(1, session.id);
    if (!st.step()) throw sqlite::Error(1, QStringLiteral("the row just written is missing"));
    pendingStamps_.emplace_back(
        session.id, CachedStamp{st.real(0), st.int64(1), 0,
                                SyncStamp{session.id, session.editedAt, session.editDeviceId, session.incognito}});
}

void SQLiteSessionStore::noteStampDeleted(const QString& id) { pendingStamps_.emplace_back(id, std::nullopt); }

void SQLiteSessionStore::settleStamps(bool committed) {
    std::vector<std::pair<QString, std::optional<CachedStamp>>> changes = std::move(pendingStamps_);
    pendingStamps_.clear();
    const bool lost = std::exchange(stampsLost_, false);
    if (!stampsKept_) return;
    // A failed transaction may still have committed (a failure after COMMIT):
    // the rows are read whole next time rather than guessed.
    if (!committed || lost) {
        stampsKept_ = false;
        return;
    }
    const auto before = [](const CachedStamp& a, double createdAt, std::int64_t rowid) {
        return a.createdAt > createdAt || (a.createdAt == createdAt && a.rowid > rowid);
    };
    for (auto& [id, row] : changes) {
        ++stampsChange_;
        if (!row) {
            // Named: clang 14 cannot capture a structured binding.
            const auto gone = std::find_if(stamps_.begin(), stamps_.end(),
                                           [&goneId = id](const CachedStamp& s) { return s.stamp.id == goneId; });
            if (gone != stamps_.end()) stamps_.erase(gone);
            continue;
        }
        // A saved row keeps its createdAt and rowid: it is found at its place,
        // or is new there.
        const auto place =
            std::lower_bound(stamps_.begin(), stamps_.end(), *row, [&](const CachedStamp& a, const CachedStamp& b) {
                return before(a, b.createdAt, b.rowid);
            });
        row->change = stampsChange_;
        if (place != stamps_.end() && place->createdAt == row->createdAt && place->rowid == row->rowid) {
            if (place->stamp.id != id) {
                stampsKept_ = false;
                return;
            }
            *place = std::move(*row);
        } else {
            stamps_.insert(place, std::move(*row));
        }
    }
}

std::vector<SyncStamp> SQLiteSessionStore::syncStamps() const { return syncStampsSince(std::nullopt).stamps; }

SyncStampChanges SQLiteSessionStore::syncStampsSince(std::optional<SyncStampsMark> since) const {
    // Unique across the stores of this process: a mark is never taken for another's.
    static std::atomic<std::uint64_t> listings{0};
    SyncStampChanges changes;
    std::vector<SyncStamp>& stamps = changes.stamps;
    std::vector<std::size_t> missing;
    try {
        db_->read([&](sqlite::Connection& c) {
            std::int64_t version = 0;
            {
                auto st = c.cached(kDataVersion);
                if (st.step()) version = st.int64(0);
            }
            if (stampsKept_ && version == stampsDataVersion_) {
                changes.mark = SyncStampsMark{stampsListing_, stampsChange_};
                if (since && since->listing == stampsListing_ && since->change <= stampsChange_) {
                    changes.complete = false;
                    for (const CachedStamp& row : stamps_)
                        if (row.change > since->change) stamps.push_back(row.stamp);
                    return;
                }
                stamps.reserve(stamps_.size());
                for (const CachedStamp& row : stamps_) stamps.push_back(row.stamp);
                return;
            }
            stampsKept_ = false;
            std::vector<CachedStamp> rows;
            sqlite::Statement st = c.prepare(kReadSyncStamps);
            while (st.step()) {
                CachedStamp row;
                row.stamp.id = st.text(0);
                row.createdAt = st.real(4);
                row.rowid = st.int64(5);
                if (st.isNull(1) || st.isNull(2) || st.isNull(3)) {
                    missing.push_back(rows.size());
                } else {
                    row.stamp.editedAt = core::Date(st.real(1));
                    row.stamp.editDeviceId = st.text(2);
                    row.stamp.incognito = st.int64(3) != 0;
                }
                rows.push_back(std::move(row));
            }
            stamps.reserve(rows.size());
            for (const CachedStamp& row : rows) stamps.push_back(row.stamp);
            // Rows an earlier release wrote are read from their payloads, each time.
            if (!missing.empty()) return;
            stamps_ = std::move(rows);
            stampsKept_ = true;
            stampsDataVersion_ = version;
            stampsListing_ = ++listings;
            changes.mark = SyncStampsMark{stampsListing_, stampsChange_};
        });
    } catch (const sqlite::Error& e) {
        throw databaseError(e);
    }
    if (missing.empty()) return changes;
    std::vector<QString> ids;
    for (std::size_t i : missing) ids.push_back(stamps[i].id);
    QHash<QString, SyncStamp> found;
    for (const Session& s : loadByIds(ids)) found.insert(s.id, {s.id, s.editedAt, s.editDeviceId, s.incognito});
    std::vector<SyncStamp> complete;
    complete.reserve(stamps.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        if (next < missing.size() && missing[next] == i) {
            ++next;
            // Gone since the first read: not listed.
            if (auto it = found.constFind(stamps[i].id); it != found.constEnd()) complete.push_back(*it);
            continue;
        }
        complete.push_back(std::move(stamps[i]));
    }
    return {std::move(complete), true, std::nullopt};
}

std::vector<Session> SQLiteSessionStore::load(const QStringList& ids) const {
    std::vector<Session> found = loadByIds(std::vector<QString>(ids.begin(), ids.end()));
    sortNewestFirst(found);
    return found;
}

std::optional<core::Date> SQLiteSessionStore::storedEditedAt(sqlite::Connection& c, const QString& id) {
    {
        auto st = c.cached(kReadSyncEditedAt);
        st.bindText(1, id);
        if (!st.step()) return std::nullopt;
        if (!st.isNull(0)) return core::Date(st.real(0));
    }
    auto st = c.cached(kReadOne);
    st.bindText(1, id);
    if (!st.step() || st.isNull(0)) return std::nullopt;
    try {
        return Session::fromJsonText(st.blob(0)).editedAt;
    } catch (const core::JsonDecodeError&) {
        return core::Date::distantPast();  // matches no version the caller holds
    }
}

StampedWrite SQLiteSessionStore::saveIfStamp(const Session& session, std::optional<core::Date> expected) {
    if (!session.hasTranscript()) return SessionStore::saveIfStamp(session, expected);
    std::string payload;
    try {
        payload = session.toJsonText();
    } catch (const std::exception&) {
        core::Log::store().error(QStringLiteral("could not encode session %1 for saving").arg(session.id));
        return StampedWrite::failed;
    }
    SessionSearchFields fields = SessionSearchFields::digested(session, SessionSearchIndex::kInlineTextBytes);
    StampedWrite result = StampedWrite::failed;
    try {
        writeRows([&](sqlite::Connection& c) {
            if (storedEditedAt(c, session.id) != expected) {
                result = StampedWrite::changedMeanwhile;
                return;
            }
            writeRowIn(c, session, payload, fields);
            result = StampedWrite::done;
        });
    } catch (const sqlite::Error& e) {
        core::Log::store().error(QStringLiteral("could not save session %1: %2").arg(session.id, e.description()));
        return StampedWrite::failed;
    }
    return result;
}

StampedWrite SQLiteSessionStore::deleteIfStamp(const QString& id, std::optional<core::Date> expected) {
    StampedWrite result = StampedWrite::failed;
    try {
        writeRows([&](sqlite::Connection& c) {
            if (storedEditedAt(c, id) != expected) {
                result = StampedWrite::changedMeanwhile;
                return;
            }
            c.cached(kDelete).bindText(1, id).run();
            c.cached(kDeleteHeader).bindText(1, id).run();
            index_->removeSession(c, id);
            noteStampDeleted(id);
            result = StampedWrite::done;
        });
    } catch (const sqlite::Error& e) {
        core::Log::store().error(QStringLiteral("could not delete session %1: %2").arg(id, e.description()));
        return StampedWrite::failed;
    }
    return result;
}

bool SQLiteSessionStore::deleteSession(const QString& id) {
    try {
        writeRows([&](sqlite::Connection& c) {
            c.cached(kDelete).bindText(1, id).run();
            c.cached(kDeleteHeader).bindText(1, id).run();
            index_->removeSession(c, id);
            noteStampDeleted(id);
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
        writeRows([&](sqlite::Connection& c) {
            for (const QString& id : ids) {
                c.cached(kDelete).bindText(1, id).run();
                index_->removeSession(c, id);
            }
            stampsLost_ = true;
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

std::unique_ptr<sqlite::Connection> SQLiteSessionStore::takeSearchReader() const {
    {
        std::lock_guard lock(searchReadersMutex_);
        if (!searchReaders_.empty()) {
            std::unique_ptr<sqlite::Connection> reader = std::move(searchReaders_.back());
            searchReaders_.pop_back();
            return reader;
        }
    }
    return std::make_unique<sqlite::Connection>(databasePath());
}

void SQLiteSessionStore::giveBackSearchReader(std::unique_ptr<sqlite::Connection> reader) const {
    std::lock_guard lock(searchReadersMutex_);
    if (searchReaders_.size() < kKeptSearchReaders) searchReaders_.push_back(std::move(reader));
}

bool SQLiteSessionStore::findInLines(const std::vector<QString>& ids, const core::text::InsensitiveQuery& query,
                                     const std::function<bool()>& cancelled,
                                     const std::function<void(std::size_t)>& found) const {
    using Verdict = PayloadLineSearch::Verdict;
    bool finished = true;
    try {
        std::unique_ptr<sqlite::Connection> reader = takeSearchReader();
        {
            sqlite::BlobReader payload(*reader, "session", "payload");
            PayloadLineSearch lines(query);
            std::string text;
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (cancelled && cancelled()) {
                    finished = false;
                    break;
                }
                if (i % kLineReadsPerSnapshot == 0) payload.close();
                std::int64_t rowid = 0;
                {
                    auto st = reader->cached(kRowOf);
                    st.bindText(1, ids[i]);
                    if (!st.step()) continue;
                    rowid = st.int64(0);
                }
                if (!payload.open(rowid)) continue;
                const std::int64_t size = payload.size();
                lines.reset();
                text.clear();
                Verdict verdict = Verdict::needsMore;
                for (std::int64_t wanted = kFirstLineReadBytes; verdict == Verdict::needsMore; wanted *= 2) {
                    const std::int64_t upTo = std::min(size, wanted);
                    payload.readInto(text, std::int64_t(text.size()), upTo - std::int64_t(text.size()));
                    verdict = lines.search(text, upTo == size);
                }
                if (verdict == Verdict::found) found(i);
            }
        }
        giveBackSearchReader(std::move(reader));
    } catch (const sqlite::Error& e) {
        core::Log::store().error(QStringLiteral("search could not read the notes' lines: ") + e.description());
    }
    return finished;
}

std::optional<SessionSearchRanking> SQLiteSessionStore::rankedSearchCandidates(const QStringList& trimmedQueries,
                                                                               unsigned kinds, int limit) const {
    return index_->ranked(trimmedQueries, kinds, limit);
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

int SQLiteSessionStore::importLegacyStore(const FileSessionStore& legacy) {
    if (readImportMarker().value_or(false)) return 0;

    QSet<QString> stored;
    try {
        db_->read([&](sqlite::Connection& c) {
            auto st = c.prepare(kReadIds);
            while (st.step()) stored.insert(st.text(0));
        });
    } catch (const sqlite::Error&) {
        core::Log::store().emit(QStringLiteral("skipping legacy import — could not read the SQLite store"));
        return 0;
    }

    // The file is read and saved a batch at a time, each batch one transaction
    // followed by a copy of the log into the database, so neither the memory
    // nor the log grows with the file. The import is marked done only at the
    // end: a crash in the middle leaves it to resume, skipping what landed.
    std::size_t total = 0;
    int written = 0;
    int failed = 0;
    std::size_t seen = 0;
    std::size_t reported = 0;
    // The index's worker redoes long transcripts after the import, not beside it.
    index_->holdBackgroundWrites();
    struct Release {
        SessionSearchIndex& index;
        ~Release() { index.releaseBackgroundWrites(); }
    } release{*index_};
    try {
        total = legacy.countThrowing();
        const auto skipped = [](const QString& id, const QString& why) {
            core::Log::store().error(QStringLiteral("legacy import skipped session ") +
                                     (id.isEmpty() ? QStringLiteral("without an id") : id) +
                                     QStringLiteral(" — it does not decode (") + why +
                                     QStringLiteral("); it stays in sessions.json"));
        };
        const auto importBatch = [&](std::vector<Session>& batch) {
            std::erase_if(batch, [&](const Session& s) { return stored.contains(s.id); });
            seen += kImportBatch;
            const auto [ok, notOk] = saveBatch(batch);
            written += ok;
            failed += notOk;
            if (const std::size_t done = std::min(seen, total); done / kProgressEvery > reported / kProgressEvery) {
                reported = done;
                core::Log::store().emit(QStringLiteral("imported %1 of %2 sessions")
                                            .arg(QLocale(QLocale::English).toString(qulonglong(done)),
                                                 QLocale(QLocale::English).toString(qulonglong(total))));
            }
            return true;
        };
        legacy.forEachReadableBatch(kImportBatch, importBatch, skipped);
    } catch (const SessionStoreError& e) {
        core::Log::store().error(QStringLiteral("skipping legacy import — could not read the JSON store: ") +
                                 e.description());
        return written;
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

std::pair<int, int> SQLiteSessionStore::saveBatch(const std::vector<Session>& batch) {
    if (batch.empty()) return {0, 0};
    struct Encoded {
        const Session* session;
        std::string payload;
        SessionSearchFields fields;
    };
    std::vector<Encoded> encoded;
    int failed = 0;
    for (const Session& s : batch) {
        try {
            encoded.push_back(
                {&s, s.toJsonText(), SessionSearchFields::digested(s, SessionSearchIndex::kInlineTextBytes)});
        } catch (const std::exception&) {
            core::Log::store().error(QStringLiteral("could not encode session %1 for saving").arg(s.id));
            ++failed;
        }
    }
    // Transactions of at most about kImportTransactionBytes, the log copied
    // back between them: long meetings make a batch large.
    int written = 0;
    for (std::size_t first = 0; first < encoded.size();) {
        std::size_t last = first;
        std::size_t bytes = 0;
        while (last < encoded.size() && (last == first || bytes < kImportTransactionBytes))
            bytes += encoded[last++].payload.size();
        try {
            writeRows([&](sqlite::Connection& c) {
                for (std::size_t i = first; i < last; ++i)
                    writeRowIn(c, *encoded[i].session, encoded[i].payload, encoded[i].fields);
            });
            written += int(last - first);
        } catch (const sqlite::Error&) {
            // One session the database refuses fails the transaction: each is
            // saved on its own, so the others land and the failure names its session.
            for (std::size_t i = first; i < last; ++i) {
                if (save(*encoded[i].session))
                    ++written;
                else
                    ++failed;
            }
        }
        checkpointer_->settle();
        first = last;
    }
    return {written, failed};
}

}  // namespace sessions
