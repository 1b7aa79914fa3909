/*
 * Derives a session store's default behaviour from one virtual read, loadAllThrowing(), and the
 * save and delete that each concrete store supplies. Headers, listings, sync stamps, batches and
 * lookups by id come from loading the sessions whole, then reducing or filtering them, so a store
 * with cheaper queries can override the virtual ones. Loading by a single id and the non-throwing
 * list reads turn SessionStoreError into an empty answer; the other reads mostly let it through.
 * The conditional writes compare the stored editedAt first and write only when it matches.
 */
#include "sessions/SessionStore.h"

#include "sessions/SessionSearch.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <iterator>

namespace sessions {

std::vector<Session> SessionStore::loadAll() const {
    try {
        return loadAllThrowing();
    } catch (const SessionStoreError&) {
        return {};
    }
}

std::vector<Session> SessionStore::loadHeaders() const {
    try {
        return loadHeadersThrowing();
    } catch (const SessionStoreError&) {
        return {};
    }
}

std::vector<Session> SessionStore::loadHeadersThrowing() const {
    std::vector<Session> headers = loadAllThrowing();
    sortNewestFirst(headers);  // loadAll()'s order, which a file keeps only on disk
    for (Session& s : headers) s = s.header();
    return headers;
}

std::vector<Session> SessionStore::loadListedHeadersThrowing(qsizetype, std::size_t& cut) const {
    cut = 0;
    return loadHeadersThrowing();
}

namespace {

bool cutText(QString& text, qsizetype limit) {
    if (text.size() <= limit) return false;
    // A cut may not separate a surrogate pair: with a limit of 5 and a pair at indices 4 and 5,
    // index 4 holds the high half, so the limit drops to 4 and the whole pair goes.
    if (limit > 0 && text.at(limit - 1).isHighSurrogate()) --limit;
    text.truncate(limit);
    text.squeeze();  // the freed rest is reused by the next header decoded
    return true;
}

}  // namespace

bool cutListedTexts(Session& session, qsizetype limit) {
    // Both cuts run before the results are combined; written as one || expression, a long notes
    // text would leave the summary uncut.
    const bool notes = cutText(session.notes, limit);
    const bool summary = session.summary && cutText(*session.summary, limit);
    return notes || summary;
}

std::vector<SessionListing> SessionStore::listingThrowing() const {
    std::vector<SessionListing> listing;
    for (const Session& h : loadHeadersThrowing())
        listing.push_back({h.id, h.sourceType, h.incognito, h.createdAt, h.editedAt});
    return listing;
}

std::vector<SyncStamp> SessionStore::syncStamps() const {
    std::vector<SyncStamp> stamps;
    for (const Session& h : loadHeadersThrowing()) stamps.push_back({h.id, h.editedAt, h.editDeviceId, h.incognito});
    return stamps;
}

// The mark is ignored and none is handed back, so each call lists every stamp and the caller has
// nothing to continue from.
SyncStampChanges SessionStore::syncStampsSince(std::optional<SyncStampsMark>) const { return {syncStamps(), true, {}}; }

std::vector<Session> SessionStore::load(const QStringList& ids) const {
    // As a set, an id given twice still yields its session once.
    const QSet<QString> wanted(ids.begin(), ids.end());
    std::vector<Session> found;
    for (Session& s : loadAllThrowing())
        if (wanted.contains(s.id)) found.push_back(std::move(s));
    sortNewestFirst(found);
    return found;
}

// A store without a lock of its own: the check and the write are two steps,
// which is all a store that only one thread writes needs.
StampedWrite SessionStore::saveIfStamp(const Session& session, std::optional<core::Date> expected) {
    const std::optional<Session> stored = load(session.id);
    // Two optionals are compared, so a missing session equals only an absent `expected`. A session
    // stored where none was expected, or gone where a date was expected, ends here without a
    // write.
    if ((stored ? std::optional<core::Date>(stored->editedAt) : std::nullopt) != expected)
        return StampedWrite::changedMeanwhile;
    return save(session) ? StampedWrite::done : StampedWrite::failed;
}

StampedWrite SessionStore::deleteIfStamp(const QString& id, std::optional<core::Date> expected) {
    const std::optional<Session> stored = load(id);
    // With nothing stored and none expected the check passes, and deleteSession() is still called
    // for the missing id.
    if ((stored ? std::optional<core::Date>(stored->editedAt) : std::nullopt) != expected)
        return StampedWrite::changedMeanwhile;
    return deleteSession(id) ? StampedWrite::done : StampedWrite::failed;
}

std::optional<Session> SessionStore::load(const QString& id) const {
    try {
        for (Session& s : loadAllThrowing())
            if (s.id == id) return std::move(s);
    } catch (const SessionStoreError&) {}
    return std::nullopt;
}

void SessionStore::forEachBatch(std::size_t batchSize, const std::function<bool(std::vector<Session>&)>& batch) const {
    std::vector<Session> all = loadAllThrowing();
    // Ten sessions in batches of 4 are handed over as [0, 4), [4, 8) and [8, 10). `batchSize` must
    // be at least 1, as it is what advances the loop.
    for (std::size_t first = 0; first < all.size(); first += batchSize) {
        const std::size_t last = std::min(all.size(), first + batchSize);
        std::vector<Session> some(std::make_move_iterator(all.begin() + std::ptrdiff_t(first)),
                                  std::make_move_iterator(all.begin() + std::ptrdiff_t(last)));
        if (!batch(some)) return;
    }
}

std::size_t SessionStore::countThrowing() const { return loadAllThrowing().size(); }

std::optional<SessionSearchCandidates> SessionStore::searchCandidates(const QString&) const { return std::nullopt; }

bool SessionStore::findInLines(const std::vector<QString>& ids, const core::text::InsensitiveQuery& query,
                               const std::function<bool()>& cancelled,
                               const std::function<void(std::size_t)>& found) const {
    if (ids.empty()) return true;
    // Read once: a store without its own index reads everything to find one.
    std::vector<Session> whole;
    try {
        whole = load(QStringList(ids.begin(), ids.end()));
    } catch (const SessionStoreError&) {
        // True means the search was not cancelled, so an unreadable store counts as a finished
        // search without finds.
        return true;
    }
    // The map points into `whole`, which must therefore stay unchanged until the loop ends.
    QHash<QString, const Session*> byId;
    for (const Session& s : whole) byId.insert(s.id, &s);
    // Only the transcript bit is set, so a match in another field of the session does not count.
    constexpr unsigned kLines = 1u << unsigned(SessionSearch::Field::transcript);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (cancelled && cancelled()) return false;
        const Session* s = byId.value(ids[i]);
        // An id that was not loaded gives a null pointer and is skipped. The index reported is the
        // position in `ids`, not in `whole`, whose order differs.
        if (s && SessionSearch::bestMatch(*s, query, kLines)) found(i);
    }
    return true;
}

std::optional<SessionSearchRanking> SessionStore::rankedSearchCandidates(const QStringList&, unsigned, int) const {
    return std::nullopt;
}

bool SessionStore::deleteSessions(const QStringList& ids) {
    bool all = true;
    // deleteSession() stands before && so that it runs for every id, even after an earlier one
    // failed.
    for (const QString& id : ids) all = deleteSession(id) && all;
    return all;
}

QString SessionStore::applicationFolder(const QString& baseDirectory) {
    return QDir(baseDirectory).filePath(QStringLiteral("Quillmere"));
}

void sortNewestFirst(std::vector<Session>& sessions) {
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const Session& a, const Session& b) { return a.createdAt > b.createdAt; });
}

}  // namespace sessions
