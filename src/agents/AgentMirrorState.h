#pragma once
// What the mirror remembers between passes and launches: which version of each
// note the server holds, which version it refused for good, and which records
// still have to be deleted there.
#include "core/Json.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace agents {

struct AgentMirrorState {
    bool enabled = true;
    QMap<QString, QString> uploaded;  // session id -> edit stamp the server holds
    QMap<QString, QString> rejected;  // session id -> edit stamp the server refused
    QSet<QString> pendingDeletes;

    friend bool operator==(const AgentMirrorState&, const AgentMirrorState&) = default;

    // {"enabled", "pendingDeletes", "rejected", "uploaded"}; all four are
    // required when reading, other keys are ignored.
    core::Json toJson() const;
    static std::optional<AgentMirrorState> fromJson(const core::Json& json);
    QByteArray encoded() const;  // compact, keys sorted, deletions in order
    static std::optional<AgentMirrorState> decode(const QByteArray& text);
};

class AgentMirrorStateStore {
public:
    virtual ~AgentMirrorStateStore() = default;
    // The stored state; the default one when nothing usable is stored.
    virtual AgentMirrorState load() const = 0;
    // Never fails towards the caller: a failure is logged and the caller keeps
    // its state in memory for the next save.
    virtual void save(const AgentMirrorState& state) = 0;
};

// "agent-mirror-state.json" in the product folder, beside the session store.
class FileAgentMirrorStateStore final : public AgentMirrorStateStore {
public:
    static constexpr const char* kFileName = "agent-mirror-state.json";

    // Nothing is read or created until the first load or save.
    explicit FileAgentMirrorStateStore(const QString& baseDirectory);
    // The same store at a file given whole.
    static FileAgentMirrorStateStore atFile(const QString& filePath);

    const QString& fileURL() const { return fileURL_; }
    const QString& directory() const { return directory_; }

    AgentMirrorState load() const override;
    void save(const AgentMirrorState& state) override;

private:
    FileAgentMirrorStateStore(QString directory, QString fileURL);
    QString fileURL_;
    QString directory_;
};

// Starts with the default state.
class InMemoryAgentMirrorStateStore final : public AgentMirrorStateStore {
public:
    AgentMirrorState load() const override { return state_; }
    void save(const AgentMirrorState& state) override { state_ = state; }

private:
    AgentMirrorState state_;
};

}  // namespace agents
