#include "sessions/SessionSearchIndex.h"

#include "core/Log.h"
#include "sessions/Session.h"

#include <random>

#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <sqlite3.h>

namespace sessions {
namespace {

// Field rows of one document: rowid = document × 8 + field kind.
constexpr int kRowsPerDocument = 8;
// Sessions indexed per transaction while filling: short enough that a save
// waiting on the database queue is not held up noticeably.
constexpr int kFillBatch = 4;
// Leaf pages FTS5 merges per transaction of the worker: a save waiting behind
// one is held up only for a moment.
constexpr int kMergePages = 256;
// Segments saves may add before the worker merges.
constexpr int kSegmentsBeforeMerge = 4;
// Texts the launch check looks up.
constexpr int kCheckedTexts = 16;
constexpr const char* kIndexTables[] = {"sessionSearch_data", "sessionSearch_idx", "sessionSearchDocument",
                                        "sessionSearchText"};

// A document without a session id is an orphan whose rows are still to be taken
// out; a stale one has rows older than its session. A text row holds, for one
// field kind with a non-empty text, what its index row was made from: the digest
// of the text before folding and the folded text itself (packed), which a
// contentless table needs to forget the row.
constexpr const char* kCreateTables =
    "CREATE TABLE sessionSearchDocument (docId INTEGER PRIMARY KEY, sessionId TEXT UNIQUE, "
    "stale INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE sessionSearchText (textId INTEGER PRIMARY KEY, digest BLOB NOT NULL, bytes INTEGER NOT NULL, "
    "folded BLOB NOT NULL);"
    "CREATE VIRTUAL TABLE sessionSearch USING fts5(text, content='', columnsize=0, "
    "tokenize='trigram case_sensitive 1');"
    // Segments are merged by the worker, never by a save that happens to cross
    // a threshold (that could hold one save up for a long merge).
    "INSERT INTO sessionSearch (sessionSearch, rank) VALUES ('automerge', 0)";
constexpr const char* kMergeStep = "INSERT INTO sessionSearch (sessionSearch, rank) VALUES ('merge', ?)";
constexpr const char* kTotalChanges = "SELECT total_changes()";
constexpr const char* kDropTables = "DROP TABLE IF EXISTS sessionSearch; DROP TABLE IF EXISTS sessionSearchText; "
                                    "DROP TABLE IF EXISTS sessionSearchDocument";
constexpr const char* kFindDocument = "SELECT docId, stale FROM sessionSearchDocument WHERE sessionId = ?";
constexpr const char* kDocumentTexts =
    "SELECT textId, digest, bytes FROM sessionSearchText WHERE textId BETWEEN ? AND ?";
constexpr const char* kReadText = "SELECT bytes, folded FROM sessionSearchText WHERE textId = ?";
constexpr const char* kWriteText =
    "INSERT OR REPLACE INTO sessionSearchText (textId, digest, bytes, folded) VALUES (?, ?, ?, ?)";
constexpr const char* kDropText = "DELETE FROM sessionSearchText WHERE textId = ?";
constexpr const char* kDropTexts = "DELETE FROM sessionSearchText WHERE textId BETWEEN ? AND ?";
constexpr const char* kAddDocument =
    "INSERT INTO sessionSearchDocument (sessionId, stale) VALUES (?, ?) RETURNING docId";
constexpr const char* kSetStale = "UPDATE sessionSearchDocument SET stale = ? WHERE docId = ?";
constexpr const char* kOrphanDocument = "UPDATE sessionSearchDocument SET sessionId = NULL, stale = 1 WHERE docId = ?";
constexpr const char* kFirstOrphan =
    "SELECT docId FROM sessionSearchDocument WHERE sessionId IS NULL ORDER BY docId LIMIT 1";
constexpr const char* kStaleDocuments =
    "SELECT d.docId, s.id, s.payload FROM sessionSearchDocument d JOIN session s ON s.id = d.sessionId "
    "WHERE d.stale = 1 AND d.docId > ? ORDER BY d.docId LIMIT ?";
constexpr const char* kPayloadUnchanged = "SELECT 1 FROM session WHERE id = ? AND payload = ?";
constexpr const char* kDropDocument = "DELETE FROM sessionSearchDocument WHERE docId = ?";
constexpr const char* kInsertRow = "INSERT INTO sessionSearch (rowid, text) VALUES (?, ?)";
// A contentless table forgets a row only when told the text it was given.
constexpr const char* kDeleteRow = "INSERT INTO sessionSearch (sessionSearch, rowid, text) VALUES ('delete', ?, ?)";
constexpr const char* kMatch = "SELECT rowid FROM sessionSearch WHERE sessionSearch MATCH ?";
constexpr const char* kRankedMatch = "SELECT rowid FROM sessionSearch WHERE sessionSearch MATCH ? ORDER BY rank";
constexpr const char* kMatchRow = "SELECT 1 FROM sessionSearch WHERE sessionSearch MATCH ? AND rowid = ?";
constexpr const char* kAllDocuments =
    "SELECT docId, sessionId FROM sessionSearchDocument WHERE sessionId IS NOT NULL AND stale = 0";
// A text at or after a point, found through the rowid: no scan of the table.
constexpr const char* kLastText = "SELECT max(textId) FROM sessionSearchText";
constexpr const char* kTextFrom =
    "SELECT textId, bytes, folded FROM sessionSearchText WHERE textId >= ? ORDER BY textId LIMIT 1";
// Documents that name a session the store no longer holds: a delete unlinks
// its document in the same transaction, so there are none.
constexpr const char* kUnlinkedDocuments =
    "SELECT count(*) FROM sessionSearchDocument d WHERE d.sessionId IS NOT NULL AND "
    "NOT EXISTS (SELECT 1 FROM session s WHERE s.id = d.sessionId)";
// FTS5's own records of the index's shape: its structure and its configuration.
constexpr const char* kStructure = "SELECT length(block) FROM sessionSearch_data WHERE id = 10";
constexpr const char* kConfigVersion = "SELECT v FROM sessionSearch_config WHERE k = 'version'";
constexpr const char* kUnindexedSessions =
    "SELECT rowid, id, payload FROM session WHERE rowid > ? AND NOT EXISTS "
    "(SELECT 1 FROM sessionSearchDocument WHERE sessionId = session.id) ORDER BY rowid LIMIT ?";
constexpr const char* kSessionExists = "SELECT 1 FROM session WHERE id = ?";
constexpr const char* kReadIndexMeta = "SELECT value FROM meta WHERE key = ?";
constexpr const char* kWriteIndexMeta = "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)";
constexpr const char* kDeleteIndexMeta = "DELETE FROM meta WHERE key = ?";

std::string_view utf8View(const QByteArray& bytes) { return {bytes.constData(), std::size_t(bytes.size())}; }

bool isCorruption(const sqlite::Error& e) {
    const int primary = e.code() & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT;
}

std::optional<QString> readMeta(sqlite::Connection& c, const char* key) {
    auto st = c.prepare(kReadIndexMeta);
    st.bindText(1, QString::fromLatin1(key));
    if (!st.step()) return std::nullopt;
    return st.text(0);
}

void writeFormat(sqlite::Connection& c) {
    c.prepare(kWriteIndexMeta)
        .bindText(1, QString::fromLatin1(SessionSearchIndex::kFormatKey))
        .bindText(2, SessionSearchIndex::formatSignature())
        .run();
}

// Three code points from the middle of what FTS5 indexed of a folded text, as an
// FTS5 string; nothing when that holds no trigram. The trigram tokenizer reads
// code points up to the first NUL.
std::optional<QByteArray> middleTrigram(const QByteArray& utf8) {
    const qsizetype nul = utf8.indexOf('\0');
    const QByteArray indexed = nul < 0 ? utf8 : utf8.left(nul);
    // Where each code point starts: every byte that does not continue one.
    std::vector<qsizetype> starts;
    for (qsizetype i = 0; i < indexed.size(); ++i)
        if ((uchar(indexed[i]) & 0xC0) != 0x80) starts.push_back(i);
    const auto n = qsizetype(starts.size());
    if (n < 3) return std::nullopt;
    starts.push_back(indexed.size());
    const auto first = std::size_t((n - 3) / 2);
    QByteArray trigram = indexed.mid(starts[first], starts[first + 3] - starts[first]);
    return '"' + trigram.replace('"', "\"\"") + '"';
}

}  // namespace

void SessionSearchIndex::createSchema(sqlite::Connection& c) {
    c.execute(kCreateTables);
    writeFormat(c);
}

QString SessionSearchIndex::formatSignature() {
    // The folding comes from ICU's data: another ICU may fold some text differently.
    return QStringLiteral("trigram-4 icu-%1 unicode-%2")
        .arg(QString::fromLatin1(U_ICU_VERSION), QString::fromLatin1(U_UNICODE_VERSION));
}

SessionSearchIndex::SessionSearchIndex(sqlite::DatabaseQueue& db, QString databasePath)
    : db_(db),
      databasePath_(std::move(databasePath)) {}

SessionSearchIndex::~SessionSearchIndex() {
    // A long check or read stops at once; the worker then finds nothing to do.
    stopping_ = true;
    std::lock_guard lock(readerMutex_);
    if (reader_) reader_->interrupt();
}

void SessionSearchIndex::start() {
    worker_.async([this] { launch(); });
}

void SessionSearchIndex::waitUntilIdle() {
    worker_.sync([] {});
}

// ---- Database-queue side ---------------------------------------------------------

std::optional<SessionSearchIndex::Document> SessionSearchIndex::findDocument(sqlite::Connection& c,
                                                                             const QString& sessionId) {
    auto st = c.cached(kFindDocument);
    st.bindText(1, sessionId);
    if (!st.step()) return std::nullopt;
    return readDocument(c, st.int64(0), st.int64(1) != 0);
}

SessionSearchIndex::Document SessionSearchIndex::readDocument(sqlite::Connection& c, qint64 docId, bool stale) {
    Document doc{docId, stale, {}, {}};
    auto st = c.cached(kDocumentTexts);
    st.bindInt64(1, docId * kRowsPerDocument).bindInt64(2, docId * kRowsPerDocument + kRowsPerDocument - 1);
    while (st.step()) {
        const qint64 kind = st.int64(0) - docId * kRowsPerDocument;
        if (kind >= SessionSearchFields::kCount) continue;
        const auto digest = st.blob(1);
        doc.digest[std::size_t(kind)] = QByteArray(digest.data(), qsizetype(digest.size()));
        doc.bytes[std::size_t(kind)] = st.int64(2);
    }
    return doc;
}

QByteArray SessionSearchIndex::readFolded(sqlite::Connection& c, qint64 textId) {
    auto st = c.cached(kReadText);
    st.bindInt64(1, textId);
    if (!st.step()) throw std::runtime_error("a search text is missing");
    const qint64 bytes = st.int64(0);
    const auto blob = st.blob(1);
    const auto folded = SessionSearchFields::unpack(QByteArray(blob.data(), qsizetype(blob.size())));
    if (!folded || folded->size() != bytes) throw std::runtime_error("a search text does not unpack");
    return *folded;
}

template <class F>
void SessionSearchIndex::guarded(sqlite::Connection& c, F&& work) {
    if (!writable_) return;
    try {
        c.executeCached("SAVEPOINT searchIndex");
    } catch (const sqlite::Error& e) {
        noteDamage(&c, e.description());
        return;
    }
    try {
        work();
        c.executeCached("RELEASE searchIndex");
    } catch (const std::exception& e) {
        try {
            c.execute("ROLLBACK TO searchIndex; RELEASE searchIndex");
        } catch (const sqlite::Error&) {
            // The whole transaction is gone; its commit fails and reports it.
        }
        noteDamage(&c, QString::fromUtf8(e.what()));
    }
}

unsigned SessionSearchIndex::changedKinds(const std::optional<Document>& doc, const SessionSearchFields& fields) {
    unsigned changed = 0;
    for (int k = 0; k < SessionSearchFields::kCount; ++k) {
        const QByteArray& before = doc ? doc->digest[std::size_t(k)] : QByteArray();
        if (before != fields.digest[std::size_t(k)]) changed |= 1u << unsigned(k);
    }
    return changed;
}

void SessionSearchIndex::putSession(sqlite::Connection& c, const QString& sessionId, SessionSearchFields& fields) {
    guarded(c, [&] {
        const auto doc = findDocument(c, sessionId);
        const unsigned changed = changedKinds(doc, fields);
        fields.fold(changed);
        if (doc && changed == 0) {
            // The rows already hold this text: nothing for FTS5 to do.
            if (doc->stale) {
                c.cached(kSetStale).bindInt64(1, 0).bindInt64(2, doc->docId).run();
                pending_.push_back({doc->docId, sessionId});
            }
            return;
        }
        // The text FTS5 must tokenize: what leaves the index and what enters it.
        // A kind the caller left unfolded is a long one.
        qsizetype work = 0;
        for (int k = 0; k < SessionSearchFields::kCount; ++k) {
            if (!(changed & (1u << unsigned(k)))) continue;
            if (!(fields.foldedKinds & (1u << unsigned(k)))) work = kInlineTextBytes + 1;
            work += (doc ? doc->bytes[std::size_t(k)] : 0) + fields.folded[std::size_t(k)].size();
        }
        if (work <= kInlineTextBytes) {
            indexNow(c, doc, sessionId, fields, changed);
            return;
        }
        // A long transcript would hold the save up for several milliseconds: the
        // document is marked stale instead, the session is scanned until the
        // worker has brought its rows up to date.
        if (doc) {
            if (!doc->stale) c.cached(kSetStale).bindInt64(1, 1).bindInt64(2, doc->docId).run();
            pending_.push_back({doc->docId, QString()});
        } else {
            auto st = c.cached(kAddDocument);
            st.bindText(1, sessionId).bindInt64(2, 1);
            if (!st.step()) throw std::runtime_error("no document id");
            st.run();
        }
        deferred_ = true;
    });
}

void SessionSearchIndex::indexNow(sqlite::Connection& c, const std::optional<Document>& doc, const QString& sessionId,
                                  const SessionSearchFields& fields, unsigned changed) {
    qint64 docId = 0;
    if (doc) {
        docId = doc->docId;
        if (doc->stale) c.cached(kSetStale).bindInt64(1, 0).bindInt64(2, docId).run();
    } else {
        auto st = c.cached(kAddDocument);
        st.bindText(1, sessionId).bindInt64(2, 0);
        if (!st.step()) throw std::runtime_error("no document id");
        docId = st.int64(0);
        st.run();
    }
    // Only the field kinds whose text changed are rewritten: a renamed meeting
    // neither reads nor re-indexes its transcript.
    for (int k = 0; k < SessionSearchFields::kCount; ++k) {
        if (!(changed & (1u << unsigned(k)))) continue;
        if (!(fields.foldedKinds & (1u << unsigned(k)))) throw std::logic_error("a changed search text is not folded");
        wroteRows_ = true;
        const qint64 textId = docId * kRowsPerDocument + k;
        if (doc && doc->bytes[std::size_t(k)] > 0)
            c.cached(kDeleteRow).bindInt64(1, textId).bindUtf8(2, utf8View(readFolded(c, textId))).run();
        const QByteArray& now = fields.folded[std::size_t(k)];
        if (!now.isEmpty()) c.cached(kInsertRow).bindInt64(1, textId).bindUtf8(2, utf8View(now)).run();
        const QByteArray& digest = fields.digest[std::size_t(k)];
        if (digest.isEmpty()) {
            c.cached(kDropText).bindInt64(1, textId).run();
        } else {
            c.cached(kWriteText)
                .bindInt64(1, textId)
                .bindBlob(2, utf8View(digest))
                .bindInt64(3, now.size())
                .bindBlob(4, utf8View(fields.packed[std::size_t(k)]))
                .run();
        }
    }
    pending_.push_back({docId, sessionId});
}

void SessionSearchIndex::dropDocument(sqlite::Connection& c, const Document& doc) {
    wroteRows_ = true;
    for (int k = 0; k < SessionSearchFields::kCount; ++k) {
        if (doc.bytes[std::size_t(k)] <= 0) continue;
        const qint64 textId = doc.docId * kRowsPerDocument + k;
        c.cached(kDeleteRow).bindInt64(1, textId).bindUtf8(2, utf8View(readFolded(c, textId))).run();
    }
    c.cached(kDropTexts)
        .bindInt64(1, doc.docId * kRowsPerDocument)
        .bindInt64(2, doc.docId * kRowsPerDocument + kRowsPerDocument - 1)
        .run();
    c.cached(kDropDocument).bindInt64(1, doc.docId).run();
    pending_.push_back({doc.docId, QString()});
}

void SessionSearchIndex::removeSession(sqlite::Connection& c, const QString& sessionId) {
    guarded(c, [&] {
        const auto doc = findDocument(c, sessionId);
        if (!doc) return;
        qint64 work = 0;
        for (const qint64 bytes : doc->bytes) work += bytes;
        if (work <= kInlineTextBytes) {
            dropDocument(c, *doc);
            return;
        }
        // The rows stay until the worker takes them out; the document no longer
        // names the session, so they never answer for it.
        c.cached(kOrphanDocument).bindInt64(1, doc->docId).run();
        pending_.push_back({doc->docId, QString()});
        deferred_ = true;
    });
}

void SessionSearchIndex::noteDamage(sqlite::Connection* inTransaction, const QString& why) {
    core::Log::store().error(QStringLiteral("the session search index failed and will be rebuilt: ") + why);
    writable_ = false;
    pending_.clear();
    state_ = State::rebuilding;
    // Remembered with the row's write, so a quit before the rebuild still leads to one.
    if (inTransaction) {
        try {
            inTransaction->prepare(kWriteIndexMeta)
                .bindText(1, QString::fromLatin1(kDamagedKey))
                .bindText(2, QStringLiteral("1"))
                .run();
        } catch (const sqlite::Error&) {}
        damagedInTransaction_ = true;
    } else {
        scheduleRebuild();
    }
}

void SessionSearchIndex::finishTransaction(bool committed) {
    if (committed) {
        for (const auto& change : pending_) {
            if (change.sessionId.isEmpty()) {
                indexedSessions_.remove(sessionOfDocument_.take(change.docId));
            } else {
                sessionOfDocument_.insert(change.docId, change.sessionId);
                indexedSessions_.insert(change.sessionId);
            }
        }
    }
    pending_.clear();
    const bool deferred = std::exchange(deferred_, false);
    if (std::exchange(wroteRows_, false) && committed) ++unmergedSegments_;
    if (std::exchange(damagedInTransaction_, false))
        scheduleRebuild();
    else if (deferred && committed)
        scheduleCatchUp();
    else if (unmergedSegments_ >= kSegmentsBeforeMerge)
        scheduleMerge();
}

void SessionSearchIndex::loadDocuments(sqlite::Connection& c) {
    sessionOfDocument_.clear();
    indexedSessions_.clear();
    auto st = c.prepare(kAllDocuments);
    while (st.step()) {
        const QString id = st.text(1);
        sessionOfDocument_.insert(st.int64(0), id);
        indexedSessions_.insert(id);
    }
}

std::optional<SessionSearchCandidates> SessionSearchIndex::candidates(const QString& trimmedQuery) {
    if (state_ != State::ready) return std::nullopt;
    const auto phrase = searchIndexQuery(trimmedQuery);
    if (!phrase) return std::nullopt;
    return db_.read([&](sqlite::Connection& c) -> std::optional<SessionSearchCandidates> {
        if (!writable_) return std::nullopt;
        SessionSearchCandidates answer;
        try {
            auto st = c.prepare(kMatch);
            st.bindUtf8(1, utf8View(*phrase));
            while (st.step()) {
                const qint64 rowid = st.int64(0);
                const auto it = sessionOfDocument_.constFind(rowid / kRowsPerDocument);
                if (it != sessionOfDocument_.cend()) answer.matching[*it] |= 1u << unsigned(rowid % kRowsPerDocument);
            }
        } catch (const sqlite::Error& e) {
            const bool damaged = isCorruption(e);
            if (damaged)
                noteDamage(nullptr, e.description());
            else
                core::Log::store().error(QStringLiteral("session search fell back to a scan: ") + e.description());
            // Damage is rebuilt; another failure has the next launch read the whole index.
            try {
                c.inTransaction([damaged](sqlite::Connection& t) {
                    t.prepare(kWriteIndexMeta)
                        .bindText(1, QString::fromLatin1(damaged ? kDamagedKey : kFullCheckKey))
                        .bindText(2, QStringLiteral("1"))
                        .run();
                });
            } catch (const sqlite::Error&) {}
            return std::nullopt;
        }
        answer.indexed = indexedSessions_;
        return answer;
    });
}

std::optional<SessionSearchRanking> SessionSearchIndex::ranked(const QStringList& trimmedQueries, unsigned kinds,
                                                               int limit) {
    if (state_ != State::ready || trimmedQueries.isEmpty()) return std::nullopt;
    QByteArray expression;
    for (const QString& query : trimmedQueries) {
        const auto phrase = searchIndexQuery(query);
        if (!phrase) return std::nullopt;
        if (!expression.isEmpty()) expression += " OR ";
        expression += *phrase;
    }
    return db_.read([&](sqlite::Connection& c) -> std::optional<SessionSearchRanking> {
        if (!writable_) return std::nullopt;
        SessionSearchRanking answer;
        QSet<QString> seen;
        try {
            auto st = c.prepare(kRankedMatch);
            st.bindUtf8(1, utf8View(expression));
            while (int(answer.best.size()) < limit && st.step()) {
                const qint64 rowid = st.int64(0);
                if ((kinds & (1u << unsigned(rowid % kRowsPerDocument))) == 0) continue;
                const auto it = sessionOfDocument_.constFind(rowid / kRowsPerDocument);
                if (it == sessionOfDocument_.cend() || seen.contains(*it)) continue;
                seen.insert(*it);
                answer.best.push_back(*it);
            }
        } catch (const sqlite::Error& e) {
            // A damaged index is noted by the next candidates() call; this only ranks.
            core::Log::store().error(QStringLiteral("session ranking fell back to a scan: ") + e.description());
            return std::nullopt;
        }
        answer.indexed = indexedSessions_;
        return answer;
    });
}

// ---- Worker side -----------------------------------------------------------------

void SessionSearchIndex::withReader(const std::function<void(sqlite::Connection&)>& work) {
    if (stopping_) return;
    try {
        sqlite::Connection reader(databasePath_);
        {
            std::lock_guard lock(readerMutex_);
            reader_ = &reader;
        }
        try {
            work(reader);
        } catch (...) {
            std::lock_guard lock(readerMutex_);
            reader_ = nullptr;
            throw;
        }
        std::lock_guard lock(readerMutex_);
        reader_ = nullptr;
    } catch (const sqlite::Error& e) {
        if (!stopping_)
            core::Log::store().error(QStringLiteral("could not index sessions for search: ") + e.description());
    }
}

void SessionSearchIndex::scheduleRebuild() {
    if (stopping_) return;
    worker_.async([this] {
        withReader([&](sqlite::Connection& reader) {
            if (stopping_ || !rebuild()) return;
            catchUp(reader, generation_);
        });
    });
}

void SessionSearchIndex::holdBackgroundWrites() {
    std::lock_guard lock(holdMutex_);
    held_ = true;
}

void SessionSearchIndex::releaseBackgroundWrites() {
    bool catchUp = false;
    bool merge = false;
    {
        std::lock_guard lock(holdMutex_);
        held_ = false;
        catchUp = std::exchange(heldCatchUp_, false);
        merge = std::exchange(heldMerge_, false);
    }
    if (catchUp) scheduleCatchUp();
    if (merge) scheduleMerge();
}

bool SessionSearchIndex::heldBack(bool& wanted) {
    std::lock_guard lock(holdMutex_);
    if (held_) wanted = true;
    return held_;
}

void SessionSearchIndex::scheduleCatchUp() {
    if (heldBack(heldCatchUp_)) return;
    if (stopping_ || catchUpQueued_.exchange(true)) return;
    worker_.async([this] {
        // Writes deferred from now on queue another round.
        catchUpQueued_ = false;
        withReader([&](sqlite::Connection& reader) { catchUp(reader, generation_); });
    });
}

void SessionSearchIndex::scheduleMerge() {
    if (heldBack(heldMerge_)) return;
    if (stopping_ || mergeQueued_.exchange(true)) return;
    worker_.async([this] {
        mergeQueued_ = false;
        mergeSegments(generation_);
    });
}

void SessionSearchIndex::mergeSegments(int generation) {
    bool more = true;
    while (more && !stopping_ && generation_ == generation) {
        try {
            more = write([&](sqlite::Connection& c) {
                if (!writable_ || generation_ != generation) return false;
                unmergedSegments_ = 0;
                bool merged = false;
                guarded(c, [&] {
                    auto changes = c.prepare(kTotalChanges);
                    changes.step();
                    const qint64 before = changes.int64(0);
                    c.prepare(kMergeStep).bindInt64(1, kMergePages).run();
                    auto after = c.prepare(kTotalChanges);
                    after.step();
                    // FTS5's own measure: fewer than two changes, nothing was left to merge.
                    merged = after.int64(0) - before >= 2;
                });
                return merged;
            });
        } catch (const sqlite::Error& e) {
            if (!stopping_)
                core::Log::store().error(QStringLiteral("could not merge the session search index: ") +
                                         e.description());
            return;
        }
    }
}

void SessionSearchIndex::launch() {
    withReader([&](sqlite::Connection& reader) {
        const bool sound = isSound(reader);
        // An interrupted check says nothing about the index.
        if (stopping_) return;
        launchVerdict_ = sound ? Verdict::sound : Verdict::unsound;
        if (sound) {
            db_.read([&](sqlite::Connection& c) {
                loadDocuments(c);
                if (writable_) state_ = State::ready;
            });
        } else {
            state_ = State::rebuilding;
            if (!rebuild()) return;
        }
        catchUp(reader, generation_);
    });
}

bool SessionSearchIndex::isSound(sqlite::Connection& reader) {
    try {
        if (readMeta(reader, kFormatKey) != formatSignature()) {
            core::Log::store().emit(QStringLiteral("the session search index was built with other text folding"));
            return false;
        }
        if (readMeta(reader, kDamagedKey)) return false;
        // Reading every page of the index (about a gigabyte at ten thousand
        // one-hour meetings) waits for a reason: a failure noted earlier.
        if (readMeta(reader, kFullCheckKey) && !passesFullCheck(reader)) {
            core::Log::store().error(QStringLiteral("the session search index fails its integrity check"));
            return false;
        }
        // FTS5's own records are there, and each document names a stored session.
        auto structure = reader.prepare(kStructure);
        auto version = reader.prepare(kConfigVersion);
        auto unlinked = reader.prepare(kUnlinkedDocuments);
        if (!structure.step() || structure.int64(0) <= 0 || !version.step() || !unlinked.step() ||
            unlinked.int64(0) != 0) {
            core::Log::store().error(QStringLiteral("the session search index does not match the sessions"));
            return false;
        }
        // A few texts, picked at random, must be found by a stretch of their own text.
        auto last = reader.prepare(kLastText);
        const qint64 lastText = last.step() && !last.isNull(0) ? last.int64(0) : -1;
        std::mt19937_64 pick{std::random_device{}()};
        for (int i = 0; lastText >= 0 && i < kCheckedTexts; ++i) {
            auto sample = reader.prepare(kTextFrom);
            sample.bindInt64(1, std::uniform_int_distribution<qint64>(0, lastText)(pick));
            if (!sample.step()) continue;
            const qint64 textId = sample.int64(0);
            const auto blob = sample.blob(2);
            const auto folded = SessionSearchFields::unpack(QByteArray(blob.data(), qsizetype(blob.size())));
            if (!folded || folded->size() != sample.int64(1)) return false;
            const auto trigram = middleTrigram(*folded);
            if (!trigram) continue;
            auto st = reader.prepare(kMatchRow);
            st.bindUtf8(1, utf8View(*trigram)).bindInt64(2, textId);
            if (!st.step()) {
                core::Log::store().error(QStringLiteral("the session search index lost a session's rows"));
                return false;
            }
        }
        return true;
    } catch (const sqlite::Error& e) {
        // The store closing interrupts the check: nothing went wrong.
        if (stopping_) {
            core::Log::store().debug(QStringLiteral("the session search index check stopped: the store is closing"));
            return false;
        }
        core::Log::store().error(QStringLiteral("the session search index cannot be read: ") + e.description());
        return false;
    }
}

bool SessionSearchIndex::passesFullCheck(sqlite::Connection& reader) {
    for (const char* table : kIndexTables) {
        auto st = reader.prepare("PRAGMA quick_check(" + std::string(table) + ")");
        if (!st.step() || st.text(0) != QLatin1String("ok")) return false;
    }
    // Passed: the next launch checks lightly again.
    db_.read([&](sqlite::Connection& c) {
        c.prepare(kDeleteIndexMeta).bindText(1, QString::fromLatin1(kFullCheckKey)).run();
    });
    return true;
}

bool SessionSearchIndex::rebuild() {
    try {
        db_.read([&](sqlite::Connection& c) {
            c.inTransaction([](sqlite::Connection& t) {
                t.execute(kDropTables);
                createSchema(t);
                // A new index needs no full check either.
                for (const char* key : {kDamagedKey, kFullCheckKey})
                    t.prepare(kDeleteIndexMeta).bindText(1, QString::fromLatin1(key)).run();
            });
            sessionOfDocument_.clear();
            indexedSessions_.clear();
            pending_.clear();
            writable_ = true;
            ++generation_;
            state_ = State::ready;
        });
        core::Log::store().emit(QStringLiteral("the session search index was emptied and is being rebuilt"));
        return true;
    } catch (const sqlite::Error& e) {
        state_ = State::unusable;
        core::Log::store().error(QStringLiteral("could not rebuild the session search index: ") + e.description());
        return false;
    }
}

void SessionSearchIndex::catchUp(sqlite::Connection& reader, int generation) {
    dropOrphans(generation);
    refreshStale(reader, generation);
    fillMissing(reader, generation);
    mergeSegments(generation);
}

void SessionSearchIndex::dropOrphans(int generation) {
    // One document per transaction: each may be a long transcript.
    bool more = true;
    while (more && !stopping_ && generation_ == generation) {
        more = write([&](sqlite::Connection& c) {
            if (!writable_ || generation_ != generation) return false;
            auto st = c.prepare(kFirstOrphan);
            if (!st.step()) return false;
            const qint64 docId = st.int64(0);
            guarded(c, [&] { dropDocument(c, readDocument(c, docId, true)); });
            return writable_;
        });
    }
}

std::optional<std::vector<SessionSearchIndex::Prepared>> SessionSearchIndex::readBatch(sqlite::Connection& reader,
                                                                                       const char* sql, qint64& after) {
    // Read and fold off the database queue; only the writes wait on it.
    std::vector<Prepared> batch;
    bool any = false;
    auto st = reader.prepare(sql);
    st.bindInt64(1, after).bindInt64(2, kFillBatch);
    while (st.step()) {
        any = true;
        after = st.int64(0);
        if (st.isNull(2)) continue;
        try {
            const auto payload = st.blob(2);
            batch.push_back({st.text(1), SessionSearchFields::of(Session::fromJsonText(payload)),
                             QByteArray(payload.data(), qsizetype(payload.size()))});
        } catch (const std::exception&) {
            // Undecodable rows are not loaded either: nothing to find.
        }
    }
    if (!any) return std::nullopt;
    return batch;
}

void SessionSearchIndex::refreshStale(sqlite::Connection& reader, int generation) {
    qint64 after = 0;
    while (!stopping_ && generation_ == generation) {
        const auto batch = readBatch(reader, kStaleDocuments, after);
        if (!batch) break;
        // A session saved again since it was read is left stale: that save
        // queued another round.
        const bool kept = write([&](sqlite::Connection& c) {
            if (!writable_ || generation_ != generation) return false;
            for (const auto& item : *batch) {
                if (!c.prepare(kPayloadUnchanged)
                         .bindText(1, item.sessionId)
                         .bindBlob(2, utf8View(item.payload))
                         .step())
                    continue;
                guarded(c, [&] {
                    const auto doc = findDocument(c, item.sessionId);
                    if (doc && doc->stale)
                        indexNow(c, doc, item.sessionId, item.fields, changedKinds(doc, item.fields));
                });
            }
            return true;
        });
        if (!kept) return;
        // Merged as the rows come, so that no level of segments grows big
        // enough for FTS5 to merge it all at once.
        mergeSegments(generation);
    }
}

void SessionSearchIndex::fillMissing(sqlite::Connection& reader, int generation) {
    qint64 after = 0;
    int added = 0;
    while (!stopping_ && generation_ == generation) {
        const auto batch = readBatch(reader, kUnindexedSessions, after);
        if (!batch) break;
        if (batch->empty()) continue;
        // A session saved or deleted since it was read has been indexed or
        // dropped by that write: only rows still without a document are added.
        const bool kept = write([&](sqlite::Connection& c) {
            if (!writable_ || generation_ != generation) return false;
            for (const auto& item : *batch) {
                if (!c.prepare(kSessionExists).bindText(1, item.sessionId).step()) continue;
                if (c.cached(kFindDocument).bindText(1, item.sessionId).step()) continue;
                guarded(c, [&] {
                    indexNow(c, std::nullopt, item.sessionId, item.fields, changedKinds(std::nullopt, item.fields));
                });
                ++added;
            }
            return true;
        });
        if (!kept) return;
        // Merged as the rows come, so that no level of segments grows big
        // enough for FTS5 to merge it all at once.
        mergeSegments(generation);
    }
    if (added > 0) core::Log::store().emit(QStringLiteral("indexed %1 session(s) for search").arg(added));
}

}  // namespace sessions
