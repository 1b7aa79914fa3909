#pragma once
// An application that holds meetings, as a detection names it.
#include <QString>

#include <optional>

namespace meetings {

// Chooses the title of a detection prompt.
enum class DetectionKind { huddle, call, meeting };

QString rawValue(DetectionKind kind);
std::optional<DetectionKind> detectionKindFromRaw(const QString& raw);

struct MeetingApp {
    QString bundleID;  // empty when none is known
    QString displayName;
    DetectionKind kind = DetectionKind::meeting;
    friend bool operator==(const MeetingApp&, const MeetingApp&) = default;
};

}  // namespace meetings
