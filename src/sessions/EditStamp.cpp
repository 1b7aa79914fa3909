#include "sessions/EditStamp.h"

namespace sessions {

QString editStamp(core::Date editedAt) { return editedAt.iso8601(true); }

}  // namespace sessions
