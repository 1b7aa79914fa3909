#pragma once
// What sync and the agent mirror hear of the finished notes changed here: a
// save queued, a save landed in the store, a deletion. Each only when present.
// Main thread.
#include <QString>

namespace core {
class Clock;
}

namespace app {

class AgentMirrorService;
class SyncService;

class LocalChanges final {
public:
    LocalChanges(core::Clock& clock, SyncService* sync);
    // The mirror, once it is built.
    void setAgentMirror(AgentMirrorService* mirror) { mirror_ = mirror; }

    // A finished note was saved here: sync pushes.
    void saved();
    // That save was reported stored: the mirror uploads what the store now holds.
    void stored();
    // A finished note was deleted here: sync and the mirror hear of it.
    void deleted(const QString& sessionID);

private:
    core::Clock& clock_;
    SyncService* sync_;
    AgentMirrorService* mirror_ = nullptr;
};

}  // namespace app
