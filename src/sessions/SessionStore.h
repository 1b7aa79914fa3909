#pragma once
// The one interface every stored meeting lives behind.
#include "sessions/Session.h"
#include "sessions/SessionSearchCandidates.h"
#include "sessions/SessionSearchRanking.h"
#include "sessions/SyncStampsMark.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace core::text {
class InsensitiveQuery;
}

namespace sessions {

// Why a store could not be opened or read.
class SessionStoreError : public std::runtime_error {
public:
    enum class Code {
        folderUnavailable,  // the application's folder could not be created
        databaseFailed,     // SQLite could not open, migrate or read the database
        fileUnreadable,     // "sessions.json" exists but cannot be read
        fileUndecodable,    // "sessions.json" is not a list of sessions
    };
    SessionStoreError(Code code, const QString& description)
        : std::runtime_error(description.toStdString()),
          code_(code) {}
    Code code() const { return code_; }
    // The text that log lines quote as the error's description.
    QString description() const { return QString::fromUtf8(what()); }

private:
    Code code_;
};

// What a note is without any of its content: enough to tell which notes
// there are, what kind, and which version each is.
struct SessionListing {
    QString id;
    Session::SourceType sourceType = Session::SourceType::externalMeeting;
    bool incognito = false;
    core::Date createdAt;
    core::Date editedAt;
    friend bool operator==(const SessionListing&, const SessionListing&) = default;
};

// Which version of a note is stored, as sync compares versions.
struct SyncStamp {
    QString id;
    core::Date editedAt;
    QString editDeviceId;
    bool incognito = false;
    friend bool operator==(const SyncStamp&, const SyncStamp&) = default;
};

// The versions of the notes saved since a mark, or of every note.
struct SyncStampChanges {
    std::vector<SyncStamp> stamps;       // in loadAll()'s order
    bool complete = true;                // every note, not only the changed ones
    std::optional<SyncStampsMark> mark;  // where to ask from next; none: the store cannot say
};

// How a write conditional on the stored version went.
enum class StampedWrite { done, changedMeanwhile, failed };

class SessionStore {
public:
    virtual ~SessionStore() = default;

    // Every stored session, newest first; any failure yields an empty list.
    virtual std::vector<Session> loadAll() const;
    // Every stored session without its lines (Session::header()), in
    // loadAll()'s order; any failure yields an empty list.
    std::vector<Session> loadHeaders() const;
    // Like loadHeaders(), but a store that cannot be read throws SessionStoreError.
    virtual std::vector<Session> loadHeadersThrowing() const;
    // The headers as a list shows them at launch: like loadHeadersThrowing(),
    // but notes and summaries longer than `textLimit` are cut to their start
    // (cutListedTexts) as they are decoded, so their whole text is never held
    // at once; `cut` says how many headers were cut. A cut header is not the
    // stored note: it is never saved, and its texts are read again whole. By
    // default nothing is cut.
    virtual std::vector<Session> loadListedHeadersThrowing(qsizetype textLimit, std::size_t& cut) const;
    // Every stored session as a SessionListing, in loadAll()'s order; a store
    // that cannot be read throws SessionStoreError. Lighter than the headers:
    // a database answers from columns of its own.
    virtual std::vector<SessionListing> listingThrowing() const;
    // The whole stored session with this id, lines included; none when it is
    // not stored or cannot be read.
    virtual std::optional<Session> load(const QString& id) const;
    // Hands the stored sessions, whole, to `batch` a few at a time in the
    // store's order, holding no more than one batch; `batch` returns false to
    // stop. Throws SessionStoreError when the store cannot be read.
    virtual void forEachBatch(std::size_t batchSize, const std::function<bool(std::vector<Session>&)>& batch) const;
    // How many sessions the store holds (throws like loadAllThrowing).
    virtual std::size_t countThrowing() const;

    // Inserts the session or replaces the stored one with the same id. Returns
    // whether it was stored; a failure leaves the previous content. A session
    // without its lines (a header) keeps the lines stored under its id; it
    // fails when none are stored.
    virtual bool save(const Session& session) = 0;
    // Removes the session with that id, if any. Returns false only on failure.
    virtual bool deleteSession(const QString& id) = 0;
    // Removes every session with one of these ids; by default one by one, a
    // database in one transaction. Returns false when any failed.
    virtual bool deleteSessions(const QStringList& ids);
    // Like loadAll(), but a store that cannot be read throws SessionStoreError.
    virtual std::vector<Session> loadAllThrowing() const = 0;
    // ---- for sync: versions without contents, and writes that do not overwrite
    // an edit made meanwhile ----
    // Every stored session's version, in loadAll()'s order. Throws
    // SessionStoreError when the store cannot be read.
    virtual std::vector<SyncStamp> syncStamps() const;
    // The versions of the notes saved (inserted or changed) since `since`, when
    // the store can tell; otherwise, and without a mark, every note's, as
    // syncStamps(). Deletions are not listed. Throws like syncStamps().
    virtual SyncStampChanges syncStampsSince(std::optional<SyncStampsMark> since) const;
    // The whole stored sessions with these ids, in loadAll()'s order; ids not
    // stored are left out. Throws SessionStoreError when the store cannot be read.
    virtual std::vector<Session> load(const QStringList& ids) const;
    // Saves `session` only while the stored editedAt is still `expected`
    // (none: only while nothing is stored under its id).
    virtual StampedWrite saveIfStamp(const Session& session, std::optional<core::Date> expected);
    // Deletes the session only while its stored editedAt is still `expected`.
    virtual StampedWrite deleteIfStamp(const QString& id, std::optional<core::Date> expected);

    // Whether what is saved survives a restart.
    virtual bool isDurable() const = 0;
    // What the store's search index says about a trimmed query, or none when the
    // store has no index or it cannot answer (search then scans every session).
    virtual std::optional<SessionSearchCandidates> searchCandidates(const QString& trimmedQuery) const;
    // For search, any thread: which of the stored sessions `ids` hold the query
    // in the text of one of their lines, tested in the order given; `found(i)`
    // is called for each that does as soon as it is known. `cancelled`, asked
    // before each session, stops the search: then it returns false. A session
    // not stored, or that cannot be read, holds nothing.
    virtual bool findInLines(const std::vector<QString>& ids, const core::text::InsensitiveQuery& query,
                             const std::function<bool()>& cancelled,
                             const std::function<void(std::size_t)>& found) const;
    // The index's best `limit` sessions whose text of the field kinds `kinds`
    // (bits 1 << SessionSearch::Field) contains one of the trimmed queries, or
    // none when the store has no index or it cannot answer.
    virtual std::optional<SessionSearchRanking> rankedSearchCandidates(const QStringList& trimmedQueries,
                                                                       unsigned kinds, int limit) const;

    // The application's own folder inside a base folder: "<base>/Quillmere".
    static QString applicationFolder(const QString& baseDirectory);
};

// Sorts stably by createdAt, newest first.
void sortNewestFirst(std::vector<Session>& sessions);

// Cuts the notes and the summary to their first `limit` characters (never
// inside a surrogate pair) and frees the rest; whether either was longer.
bool cutListedTexts(Session& session, qsizetype limit);

}  // namespace sessions
