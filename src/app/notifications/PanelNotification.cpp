/*
 * Builds the prompt for a detected meeting and the one for a finished meeting, and turns kinds and
 * answers into text. Each builder settles the wording for card and banner, the buttons, and the
 * answers that stand for a click on the body or on close.
 */
#include "app/notifications/PanelNotification.h"

namespace app {

using Kind = PanelNotification::Kind;
using Answer = PanelNotification::Answer;

// The calendar event's title wins over the app's display name: an event "Standup" gives the card
// text "Standup" and the banner text "Standup - take notes?". The body gives the same answer as
// the button, while closing declines.
PanelNotification PanelNotification::detection(const meetings::DetectedMeeting& meeting) {
    QString title;
    switch (meeting.app.kind) {
    case meetings::DetectionKind::huddle: title = QStringLiteral("Huddle detected"); break;
    case meetings::DetectionKind::call: title = QStringLiteral("Call detected"); break;
    case meetings::DetectionKind::meeting: title = QStringLiteral("Meeting detected"); break;
    }
    const QString name = meeting.calendarEvent ? meeting.calendarEvent->title : meeting.app.displayName;
    // Designated initializers must keep the order in which the struct declares its fields.
    return PanelNotification{
        .id = meeting.id(),
        .kind = Kind::detection,
        .title = title,
        .message = name,
        .bannerMessage = name + QStringLiteral(" - take notes?"),
        .iconBundleID = meeting.app.bundleID,
        .symbol = QStringLiteral("video.fill"),
        .actions = {Action{QStringLiteral("Take notes"), Answer::accept, true}},
        .bodyAnswer = Answer::accept,
        .closeAnswer = Answer::decline,
        .countdownTo = std::nullopt,
    };
}

// autoStopAt feeds the countdown alone, and without it there is no countdown; the banner's wording
// is the same either way. Closing answers ignore, which is the answer of neither button.
PanelNotification PanelNotification::meetingEnded(const QString& sessionTitle,
                                                  const std::optional<core::Date>& autoStopAt) {
    const QString quoted = QChar(0x201C) + sessionTitle + QChar(0x201D);
    return PanelNotification{
        .id = kMeetingEndedID,
        .kind = Kind::meetingEnd,
        .title = QStringLiteral("Meeting ended?"),
        .message = quoted + QStringLiteral(" looks finished."),
        .bannerMessage =
            quoted +
            QStringLiteral(" looks finished - stopping & summarizing in about a minute unless you keep recording."),
        .iconBundleID = std::nullopt,
        .symbol = QStringLiteral("stop.circle"),
        .actions = {Action{QStringLiteral("Stop & summarize"), Answer::stop, true},
                    Action{QStringLiteral("Keep recording"), Answer::keepRecording, false}},
        .bodyAnswer = Answer::open,
        .closeAnswer = Answer::ignore,
        .countdownTo = autoStopAt,
    };
}

// Without a default case a compiler can warn about a kind that has no name here; a value outside
// the enum gives a null string.
QString rawValue(Kind kind) {
    switch (kind) {
    case Kind::detection: return QStringLiteral("detection");
    case Kind::meetingEnd: return QStringLiteral("meetingEnd");
    case Kind::syncDevice: return QStringLiteral("syncDevice");
    }
    return {};
}

// Compares against rawValue(), so the names are spelled once. The match is exact: "meetingend" or
// an empty string gives none. A new kind has to be added to this list as well.
std::optional<Kind> panelKindFromRaw(const QString& raw) {
    for (Kind kind : {Kind::detection, Kind::meetingEnd, Kind::syncDevice})
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

QString answerName(Answer answer) {
    switch (answer) {
    case Answer::accept: return QStringLiteral("accept");
    case Answer::decline: return QStringLiteral("decline");
    case Answer::stop: return QStringLiteral("stop");
    case Answer::keepRecording: return QStringLiteral("keepRecording");
    case Answer::open: return QStringLiteral("open");
    case Answer::ignore: return QStringLiteral("ignore");
    }
    return {};
}

}  // namespace app
