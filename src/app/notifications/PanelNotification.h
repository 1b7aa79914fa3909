#pragma once
// The one model of every prompt the program raises: a meeting was detected, a
// meeting looks finished, another device asks for access. The same value is
// shown as a card or as a desktop notification; the router turns the user's
// reaction into one answer.
#include "core/Date.h"
#include "meetings/DetectedMeeting.h"

#include <QString>

#include <optional>
#include <vector>

namespace app {

struct PanelNotification {
    // Decides the notification's category and how an answer is dispatched.
    enum class Kind { detection, meetingEnd, syncDevice };

    // Printed as the case name.
    enum class Answer { accept, decline, stop, keepRecording, open, ignore };

    // A button of the card; identified by its title.
    struct Action {
        QString title;
        Answer answer = Answer::accept;
        bool isPrimary = false;

        const QString& id() const { return title; }
        friend bool operator==(const Action&, const Action&) = default;
    };

    QString id;  // posting the same id again replaces the earlier prompt
    Kind kind = Kind::detection;
    QString title;
    QString message;        // the card's text
    QString bannerMessage;  // the desktop notification's text
    std::optional<QString> iconBundleID;
    QString symbol;
    std::vector<Action> actions;  // in display order
    std::optional<Answer> bodyAnswer;
    Answer closeAnswer = Answer::decline;
    std::optional<core::Date> countdownTo;

    friend bool operator==(const PanelNotification&, const PanelNotification&) = default;

    static PanelNotification detection(const meetings::DetectedMeeting& meeting);
    static PanelNotification meetingEnded(const QString& sessionTitle, const std::optional<core::Date>& autoStopAt);

    // There is at most one meeting-end prompt; a new one replaces the old.
    static inline const QString kMeetingEndedID = QStringLiteral("ai.quillmere.meeting-ended.current");
    // Every device-access prompt's id begins with this.
    static inline const QString kSyncDevicePrefix = QStringLiteral("sync-device-request-");
};

QString rawValue(PanelNotification::Kind kind);  // "detection", "meetingEnd", "syncDevice"
std::optional<PanelNotification::Kind> panelKindFromRaw(const QString& raw);
QString answerName(PanelNotification::Answer answer);  // the case name, e.g. "keepRecording"

}  // namespace app
