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

bool InMemorySessionStore::save(const Session& session) {
    std::lock_guard lock(mutex_);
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
