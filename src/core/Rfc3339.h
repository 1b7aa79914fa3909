#pragma once
// Internet date-times as web services send them (RFC 3339 section 5.6):
// "2024-05-01T14:00:00+02:00", "2024-05-01T12:00:00.250Z".
#include "core/Date.h"

#include <QStringView>

#include <optional>

namespace core {

// Strict: a four-digit year, two-digit month, day, hour, minute and second in ASCII
// digits, an upper-case "T", an optional fraction of 1 to 9 digits, then "Z" or an
// offset "+hh:mm" / "-hh:mm" (hours up to 23). No spaces, no lower-case "t" or "z",
// no leap second, no offset without its colon. The result is the instant the text
// denotes; the offset itself is not kept ("-00:00" reads as UTC).
std::optional<Date> parseRfc3339(QStringView text);

}  // namespace core
