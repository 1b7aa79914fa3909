// The notes typed into a meeting.
#include "app/AppState.h"

namespace app {

void AppState::flushPendingNotes() {}

}  // namespace app
