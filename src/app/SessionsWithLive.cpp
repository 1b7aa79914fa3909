/*
 * Joins the recording to the stored notes on the first read and returns that same list until
 * drop() clears it.
 */
#include "app/SessionsWithLive.h"

#include "app/Library.h"
#include "app/LiveMeeting.h"

namespace app {

SessionList SessionsWithLive::read(const Library& library, const LiveMeeting& live) const {
    const SessionList& stored = library.sessionsWithTexts();
    const SessionSnapshot& recording = live.activeSession();
    if (!recording) return stored;
    if (!kept_) {
        // The recording is already among the stored notes, so prepending it would list it twice.
        if (library.rowOf(recording->id) >= 0) {
            kept_ = stored;
        } else {
            SessionList all;
            all.reserve(stored.size() + 1);
            all.append(recording);
            all.append(stored);
            kept_ = std::move(all);
        }
    }
    return *kept_;
}

}  // namespace app
