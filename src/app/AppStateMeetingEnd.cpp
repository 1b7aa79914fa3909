// Watching for the end of the live meeting.
#include "app/AppState.h"

namespace app {

void AppState::armMeetingEndWatch(const QString& sessionTitle) {
    // Without a detector nothing watches; the recording runs until stopped.
    if (watchMeetingEnd) watchMeetingEnd(sessionTitle);
}

void AppState::endMeetingWatch() {
    if (stopWatchingEnd) stopWatchingEnd();
    setEndWatchLabel(std::nullopt);
    setPendingMeetingEnd(std::nullopt);
}

}  // namespace app
