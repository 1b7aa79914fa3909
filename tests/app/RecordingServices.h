/*
 * Several recorders built over one QStringList log into it together, so a test can compare the
 * order of calls across services with a single list. The calls with empty bodies, such as start
 * and forgetAccount, leave no trace there. Deletion times are kept apart from the text.
 */
#pragma once
// Sync, agent mirror and chat doubles that write what they hear, in order, to
// one list: "sync.change", "sync.deleted <id>", "mirror.run",
// "mirror.run forced", "mirror.deleted <id>", "chat.clear".
#include "app/ServiceInterfaces.h"

#include <QStringList>

namespace apptest {

class SyncRecorder final : public app::SyncService {
public:
    // Holds a reference, not a copy: the caller's list must outlive the recorder.
    explicit SyncRecorder(QStringList& heard) : heard_(heard) {}
    void start(const QString&) override {}
    void forgetAccount() override {}
    void localChange() override { heard_.append(QStringLiteral("sync.change")); }
    void recordDeletedLocally(const QString& id, core::Date at) override {
        heard_.append(QStringLiteral("sync.deleted ") + id);
        // The text entry carries only the id; the nth date here belongs to this recorder's nth
        // "sync.deleted" entry.
        deletedAt.append(at);
    }
    QList<core::Date> deletedAt;

private:
    QStringList& heard_;
};

class MirrorRecorder final : public app::AgentMirrorService {
public:
    explicit MirrorRecorder(QStringList& heard) : heard_(heard) {}
    void start() override {}
    void forgetAccount() override {}
    void scheduleRun(bool force) override {
        heard_.append(force ? QStringLiteral("mirror.run forced") : QStringLiteral("mirror.run"));
    }
    void recordDeletedLocally(const QString& id) override { heard_.append(QStringLiteral("mirror.deleted ") + id); }

private:
    QStringList& heard_;
};

class ChatRecorder final : public app::ChatConversationService {
public:
    explicit ChatRecorder(QStringList& heard) : heard_(heard) {}
    void stopInFlight(const QString&) override {}
    void clear() override { heard_.append(QStringLiteral("chat.clear")); }

private:
    QStringList& heard_;
};

}  // namespace apptest
