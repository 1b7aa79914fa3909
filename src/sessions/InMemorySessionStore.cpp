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

bool InMemorySessionStore::save(const Session& session) {
    std::lock_guard lock(mutex_);
    sessions_.insert(session.id, session);
    return true;
}

bool InMemorySessionStore::deleteSession(const QString& id) {
    std::lock_guard lock(mutex_);
    sessions_.remove(id);
    return true;
}

}  // namespace sessions
