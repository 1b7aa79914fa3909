// Watching for the end of the live meeting: the "Meeting ended?" prompt, its
// countdown to the automatic stop, and the prompt's answers.
#include "app/AppStateDependencies.h"
#include "app/LiveMeeting.h"
#include "app/WindowRequests.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "meetings/MeetingDetector.h"

#include <QPointer>

namespace app {

namespace {

// Watch reports are handled in their own turn of the main loop, so one that
// arrives while a stop is under way sees the state the stop left.
template <typename Fn>
void meetingEndOnMain(const QPointer<LiveMeeting>& self, Fn fn) {
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, fn = std::move(fn)]() mutable {
            if (self) fn(*self);
        },
        Qt::QueuedConnection);
}

}  // namespace

void LiveMeeting::armMeetingEndWatch(const QString& sessionTitle) {
    meetingEndSuppressed_ = false;
    setEndWatchLabel(QStringLiteral("any meeting app"));
    appendDiagnostic(QStringLiteral("end-watch armed: any meeting app"));
    // Without a detector nothing watches; the recording runs until stopped.
    if (!deps_.detector) return;
    QPointer<LiveMeeting> self(this);
    deps_.detector->watchEnd(
        [self](const QString& sentence) {
            meetingEndOnMain(self, [sentence](LiveMeeting& s) { s.appendDiagnostic(sentence); });
        },
        [self, sessionTitle] {
            meetingEndOnMain(self, [sessionTitle](LiveMeeting& s) { s.handleMeetingEnded(sessionTitle); });
        },
        [self] { meetingEndOnMain(self, [](LiveMeeting& s) { s.handleMeetingResumed(); }); });
}

void LiveMeeting::endMeetingWatch() {
    if (deps_.detector) deps_.detector->stopWatchingEnd();
    setEndWatchLabel(std::nullopt);
    clearMeetingEndPrompt();
    meetingEndSuppressed_ = false;
}

void LiveMeeting::handleMeetingEnded(const QString& sessionTitle) {
    if (!activeSession_ || isFinalizing_ || pendingMeetingEnd_ || meetingEndSuppressed_) return;
    appendDiagnostic(
        QStringLiteral("no meeting app holds the mic: auto-stop in %1s unless kept").arg(kMeetingEndAutoStopMs / 1000));
    const core::Date now = clock_.now();
    const MeetingEndPrompt prompt{now, now.addingSeconds(kMeetingEndAutoStopMs / 1000.0), sessionTitle};
    setPendingMeetingEnd(prompt);
    Q_EMIT meetingEndPromptRaised(prompt);

    if (meetingEndAutoStopTimer_) clock_.cancel(*meetingEndAutoStopTimer_);
    QPointer<LiveMeeting> self(this);
    meetingEndAutoStopTimer_ = clock_.schedule(kMeetingEndAutoStopMs, this, [self] {
        if (!self) return;
        self->meetingEndAutoStopTimer_.reset();
        self->confirmMeetingEnd(true);
    });
}

void LiveMeeting::handleMeetingResumed() {
    // Keeping the recording holds only until a meeting application takes the microphone again.
    meetingEndSuppressed_ = false;
    if (!pendingMeetingEnd_) return;
    appendDiagnostic(QStringLiteral("meeting app mic active again — cancelled auto-stop"));
    clearMeetingEndPrompt();
}

void LiveMeeting::confirmMeetingEnd(bool automatic) {
    if (!pendingMeetingEnd_) return;  // a late timer or a second answer
    appendDiagnostic(automatic ? QStringLiteral("auto-stop: meeting-end countdown elapsed")
                               : QStringLiteral("auto-stop: meeting end confirmed by user"));
    clearMeetingEndPrompt();
    stopSession();
}

void LiveMeeting::keepRecordingThroughMeetingEnd() {
    if (!pendingMeetingEnd_) return;
    appendDiagnostic(QStringLiteral("meeting-end prompt dismissed — keeping the recording"));
    meetingEndSuppressed_ = true;
    clearMeetingEndPrompt();
}

void LiveMeeting::activateMeetingEndPrompt() { windows_.requestMainWindow(); }

void LiveMeeting::clearMeetingEndPrompt() {
    if (meetingEndAutoStopTimer_) clock_.cancel(*meetingEndAutoStopTimer_);
    meetingEndAutoStopTimer_.reset();
    setPendingMeetingEnd(std::nullopt);
    Q_EMIT meetingEndPromptCleared();
}

}  // namespace app
