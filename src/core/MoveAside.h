#pragma once
// Keeping a state file that no longer decodes: it is renamed beside itself
// rather than overwritten, so what the user had survives for a later look.
#include "core/Date.h"

#include <QString>

#include <optional>

namespace core {

// Renames `path` to "<path>.unreadable-<UTC yyyyMMddTHHmmssZ>" (with "-2",
// "-3"… when that name is taken), owner-only. The new path, or none when the
// rename failed and the file stays where it was.
std::optional<QString> moveAsideUnreadable(const QString& path, Date now);

}  // namespace core
