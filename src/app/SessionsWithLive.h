#pragma once
// The stored notes with the live one first, kept until either side changes so
// that a read is one shared copy of the list. The library and the live meeting
// drop it before they change a note, so the kept copy never counts as a
// holder of a snapshot they would change in place. Main thread.
#include "app/StateTypes.h"

#include <optional>

namespace app {

class Library;
class LiveMeeting;

class SessionsWithLive final {
public:
    // The live note first when no stored note has its identifier.
    SessionList read(const Library& library, const LiveMeeting& live) const;
    void drop() const { kept_.reset(); }

private:
    mutable std::optional<SessionList> kept_;
};

}  // namespace app
