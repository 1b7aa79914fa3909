#pragma once
// A volatile store: what is saved is lost at quit. Used, empty, when the
// database that already took over from the JSON file will not open.
#include "sessions/SessionStore.h"

#include <QHash>

#include <mutex>

namespace sessions {

class InMemorySessionStore final : public SessionStore {
public:
    // Of two seed sessions with the same id the later one stays.
    explicit InMemorySessionStore(const std::vector<Session>& seed = {});

    std::vector<Session> loadAllThrowing() const override;  // newest first; never throws
    std::optional<Session> load(const QString& id) const override;
    std::vector<Session> load(const QStringList& ids) const override;
    std::vector<SyncStamp> syncStamps() const override;
    StampedWrite saveIfStamp(const Session& session, std::optional<core::Date> expected) override;
    StampedWrite deleteIfStamp(const QString& id, std::optional<core::Date> expected) override;
    bool save(const Session& session) override;
    bool deleteSession(const QString& id) override;
    bool isDurable() const override { return false; }

private:
    bool saveLocked(const Session& session);
    mutable std::mutex mutex_;
    QHash<QString, Session> sessions_;
};

}  // namespace sessions
