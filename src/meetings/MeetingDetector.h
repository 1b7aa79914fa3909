#pragma once
// What notices meetings: detections when a meeting application starts using
// the microphone, idle reports when it stops, and the end watch while a
// session records. Every callback runs on the main thread.
#include "meetings/DetectedMeeting.h"

#include <QString>

#include <functional>

namespace meetings {

class MeetingDetector {
public:
    using DetectHandler = std::function<void(const DetectedMeeting&)>;
    using IdleHandler = std::function<void(const QString& bundleID)>;
    using DiagnosticHandler = std::function<void(const QString& sentence)>;

    virtual ~MeetingDetector() = default;

    // Begins watching; a start while watching does nothing.
    virtual void start(DetectHandler onDetect) = 0;
    // Stops watching and forgets what was learned; the end watch goes on.
    virtual void stop() = 0;
    // Receives the bundle id of an application whose microphone use ended.
    virtual void watchSourceIdle(IdleHandler onSourceIdle) = 0;
    // Arms the end watch, replacing one that is armed.
    virtual void watchEnd(DiagnosticHandler onDiagnostic, std::function<void()> onEnded,
                          std::function<void()> onResumed) = 0;
    virtual void stopWatchingEnd() = 0;
};

}  // namespace meetings
