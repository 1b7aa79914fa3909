#pragma once
// The thread the directory client and the account linker run on,
// "ai.quillmere.people", with an event loop: their JSON work, requests and
// cache writes never run on the main thread (platform/script/ActorThread.h).
#include "platform/script/ActorThread.h"

namespace people {

class PeopleThread : public platform::script::ActorThread {
public:
    static constexpr const char* kName = "ai.quillmere.people";
    PeopleThread() : ActorThread(kName) {}
};

}  // namespace people
