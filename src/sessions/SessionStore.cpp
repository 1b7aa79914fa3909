#include "sessions/SessionStore.h"

#include <QDir>

#include <algorithm>

namespace sessions {

std::vector<Session> SessionStore::loadAll() const {
    try {
        return loadAllThrowing();
    } catch (const SessionStoreError&) {
        return {};
    }
}

std::optional<SessionSearchCandidates> SessionStore::searchCandidates(const QString&) const { return std::nullopt; }

bool SessionStore::deleteSessions(const QStringList& ids) {
    bool all = true;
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
