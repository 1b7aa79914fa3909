/*
 * Plays a fixed list of three apps as detections, driven by timers on the given clock. Each tick
 * schedules the next before it reports, so one pending timer keeps the cycle alive. The end watch
 * has a separate timer, so stopping detection leaves an armed watch running.
 */
#include "meetings/SimulatedMeetingDetector.h"

#include "meetings/MeetingAppCatalog.h"

namespace meetings {

SimulatedMeetingDetector::SimulatedMeetingDetector(core::Clock& clock) : clock_(clock) {}

SimulatedMeetingDetector::~SimulatedMeetingDetector() {
    stop();
    stopWatchingEnd();
}

bool SimulatedMeetingDetector::isRequested() { return qEnvironmentVariableIsSet(kEnvironmentVariable); }

const std::vector<MeetingApp>& SimulatedMeetingDetector::script() {
    static const std::vector<MeetingApp> apps = [] {
        std::vector<MeetingApp> out;
        // Each id must be one the catalog knows, because the lookup's result is dereferenced
        // unchecked.
        for (const char* id : {"us.zoom.xos", "com.tinyspeck.slackmacgap", "com.apple.FaceTime"})
            out.push_back(*MeetingAppCatalog::knownApp(QString::fromLatin1(id)));
        return out;
    }();
    return apps;
}

void SimulatedMeetingDetector::start(DetectHandler onDetect) {
    if (timer_) return;
    onDetect_ = std::move(onDetect);
    // Scheduled first, so a handler that stops the detector stops it for good.
    scheduleNext();
    raise();
}

void SimulatedMeetingDetector::scheduleNext() {
    timer_ = clock_.schedule(kDetectionIntervalMs, this, [this] {
        scheduleNext();
        raise();
    });
}

void SimulatedMeetingDetector::raise() {
    // The index outlives stop(): after one detection it is 1, so a restart raises the Slack entry,
    // and index 3 wraps to 0.
    const MeetingApp& app = script()[std::size_t(index_ % int(script().size()))];
    ++index_;
    if (onDetect_) onDetect_(DetectedMeeting{app, clock_.now(), std::nullopt, false});
}

void SimulatedMeetingDetector::stop() {
    if (timer_) clock_.cancel(*timer_);
    timer_.reset();
}

void SimulatedMeetingDetector::watchEnd(DiagnosticHandler, std::function<void()> onEnded, std::function<void()>) {
    stopWatchingEnd();
    endTimer_ = clock_.schedule(kEndAfterMs, this, [this, onEnded = std::move(onEnded)] {
        // Cleared before the callback, so a handler that arms the watch again keeps its new timer
        // id.
        endTimer_.reset();
        if (onEnded) onEnded();
    });
}

void SimulatedMeetingDetector::stopWatchingEnd() {
    if (endTimer_) clock_.cancel(*endTimer_);
    endTimer_.reset();
}

}  // namespace meetings
