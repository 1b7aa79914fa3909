/*
 * Sessions live in a hash keyed by id, and after construction one mutex guards each access to it.
 * Reads copy what they need under the lock, and lists are sorted after it is released, because the
 * hash has no useful order of its own. Plain and stamp-checked saves both end in saveLocked(),
 * which expects the lock to be held: std::mutex is not recursive, so saveIfStamp() must not go
 * through save().
 */
#include "sessions/InMemorySessionStore.h"

namespace sessions {

InMemorySessionStore::InMemorySessionStore(const std::vector<Session>& seed) {
    for (const Session& s : seed) sessions_.insert(s.id, s);
}

std::vector<Session> InMemorySessionStore::loadAllThrowing() const {
    std::vector<Session> out;
    {
        std::lock_guard lock(mutex_);
        out.reserve(size_t(sessions_.size()));
        for (const Session& s : sessions_) out.push_back(s);
    }
    sortNewestFirst(out);
    return out;
}

std::optional<Session> InMemorySessionStore::load(const QString& id) const {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.constFind(id);
    if (it == sessions_.constEnd()) return std::nullopt;
    return *it;
}

// Ids that are not stored are passed over, and an id listed twice gives its session twice. The
// result follows the sort, not the order of `ids`.
std::vector<Session> InMemorySessionStore::load(const QStringList& ids) const {
    std::vector<Session> out;
    {
        std::lock_guard lock(mutex_);
        for (const QString& id : ids)
            if (const auto it = sessions_.constFind(id); it != sessions_.constEnd()) out.push_back(*it);
    }
    sortNewestFirst(out);
    return out;
}

std::vector<SyncStamp> InMemorySessionStore::syncStamps() const {
    std::vector<Session> headers;
    {
        std::lock_guard lock(mutex_);
        for (const Session& s : sessions_) headers.push_back(s.header());
    }
    sortNewestFirst(headers);
    std::vector<SyncStamp> stamps;
    stamps.reserve(headers.size());
    for (const Session& h : headers) stamps.push_back({h.id, h.editedAt, h.editDeviceId, h.incognito});
    return stamps;
}

StampedWrite InMemorySessionStore::saveIfStamp(const Session& session, std::optional<core::Date> expected) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.constFind(session.id);
    // A missing entry counts as nullopt, so expecting nullopt means "must not exist yet". The
    // comparison and the write share one lock, so no other save or delete can come between them.
    const std::optional<core::Date> stored =
        it == sessions_.constEnd() ? std::nullopt : std::optional<core::Date>(it->editedAt);
    if (stored != expected) return StampedWrite::changedMeanwhile;
    return saveLocked(session) ? StampedWrite::done : StampedWrite::failed;
}

StampedWrite InMemorySessionStore::deleteIfStamp(const QString& id, std::optional<core::Date> expected) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    const std::optional<core::Date> stored =
        it == sessions_.end() ? std::nullopt : std::optional<core::Date>(it->editedAt);
    if (stored != expected) return StampedWrite::changedMeanwhile;
    // With no entry this is reached only when nullopt was expected; there is nothing to erase, and
    // the answer is still done.
    if (it != sessions_.end()) sessions_.erase(it);
    return StampedWrite::done;
}

bool InMemorySessionStore::save(const Session& session) {
    std::lock_guard lock(mutex_);
    return saveLocked(session);
}

bool InMemorySessionStore::saveLocked(const Session& session) {
    // A session that comes without its transcript replaces everything but the stored segments,
    // which are carried over. With nothing stored under its id there are none to carry over, so
    // the save is refused.
    if (!session.hasTranscript()) {
        const auto it = sessions_.find(session.id);
        if (it == sessions_.end()) return false;
        Session whole = session;
        whole.segments = it->segments;
        *it = std::move(whole);
        return true;
    }
    sessions_.insert(session.id, session);
    return true;
}

bool InMemorySessionStore::deleteSession(const QString& id) {
    std::lock_guard lock(mutex_);
    sessions_.remove(id);
    return true;
}

}  // namespace sessions
