/*
 * Converts a detection kind to a lower-case word and back; the way back matches exactly, so "Call"
 * or an empty text gives nullopt instead of falling back to meeting.
 */
#include "meetings/MeetingApp.h"

namespace meetings {

QString rawValue(DetectionKind kind) {
    switch (kind) {
    case DetectionKind::huddle: return QStringLiteral("huddle");
    case DetectionKind::call: return QStringLiteral("call");
    case DetectionKind::meeting: break;
    }
    return QStringLiteral("meeting");
}

std::optional<DetectionKind> detectionKindFromRaw(const QString& raw) {
    if (raw == QLatin1String("huddle")) return DetectionKind::huddle;
    if (raw == QLatin1String("call")) return DetectionKind::call;
    if (raw == QLatin1String("meeting")) return DetectionKind::meeting;
    return std::nullopt;
}

}  // namespace meetings
