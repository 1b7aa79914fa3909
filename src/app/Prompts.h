#pragma once
// Asking whether to record: a meeting application taking the microphone, or a
// calendar meeting about to start, raises the one prompt on show; its answers
// start a recording or remember a decline. Also whether prompts can reach the
// user at all. Every prompt goes out and comes back through `notifications()`.
// Main thread.
#include "app/notifications/NotificationDelivery.h"
#include "core/Date.h"
#include "meetings/DeclinedPrompts.h"
#include "meetings/DetectedMeeting.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class QDBusConnection;
namespace core {
class Clock;
class Settings;
}  // namespace core
namespace meetings {
class CalendarManager;
class MeetingDetector;
struct CalendarEvent;
}  // namespace meetings

namespace app {

class LiveMeeting;
class NotificationRouter;
class WindowRequests;
using OptionalDetection = std::optional<meetings::DetectedMeeting>;

class Prompts final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDetectionEnabled READ isDetectionEnabled NOTIFY isDetectionEnabledChanged)
    Q_PROPERTY(QSet<QString> mutedAppBundleIDs READ mutedAppBundleIDs NOTIFY mutedAppBundleIDsChanged)
    Q_PROPERTY(app::OptionalDetection pendingDetection READ pendingDetection NOTIFY pendingDetectionChanged)
    Q_PROPERTY(bool promptAtEventStart READ promptAtEventStart NOTIFY promptAtEventStartChanged)
    Q_PROPERTY(bool notificationsEverAsked READ notificationsEverAsked NOTIFY notificationsEverAskedChanged)
    Q_PROPERTY(
        app::NotificationDelivery notificationDelivery READ notificationDelivery NOTIFY notificationDeliveryChanged)

public:
    // What the prompts are raised over and answered with. The detector is
    // read as it stands when used: the state object builds it later.
    struct Services {
        core::Settings& settings;
        core::Clock& clock;
        const std::shared_ptr<meetings::MeetingDetector>& detector;
        WindowRequests& windows;
        LiveMeeting& live;
    };
    // Prompts go out over the desktop's notifications on `notificationBus`.
    Prompts(const Services& services, const QDBusConnection& notificationBus);
    ~Prompts() override;
    // The calendar whose meetings the prompts offer, built after them; before
    // the first detection or calendar check.
    void setCalendar(meetings::CalendarManager& calendar) { calendar_ = &calendar; }

    // ---- observable values (a setter runs its change rule; the current value changes nothing)
    bool isDetectionEnabled() const { return isDetectionEnabled_; }
    // On: detection starts. Off: the detector stops and the pending prompt is forgotten.
    void setDetectionEnabled(bool on);
    const QSet<QString>& mutedAppBundleIDs() const { return mutedAppBundleIDs_; }
    void setMutedAppBundleIDs(QSet<QString> ids);
    // The detection whose prompt is on show.
    const OptionalDetection& pendingDetection() const { return pendingDetection_; }
    void setPendingDetection(OptionalDetection detection);
    bool promptAtEventStart() const { return promptAtEventStart_; }
    void setPromptAtEventStart(bool on);
    bool notificationsEverAsked() const { return notificationsEverAsked_; }
    void setNotificationsEverAsked(bool asked);
    NotificationDelivery notificationDelivery() const { return notificationDelivery_; }

    // ---- plain values
    const meetings::DeclinedPrompts& declinedPrompts() const { return declinedPrompts_; }
    // Adds the answered events still valid now; removes none.
    void setDeclinedPrompts(meetings::DeclinedPrompts prompts);
    const QSet<QString>& answeredCalendarEventIDs() const { return answeredCalendarEventIDs_; }
    const std::optional<core::Date>& lastDetectionPostAt() const { return lastDetectionPostAt_; }
    // At launch: the switch and the declines as stored, with the events answered still valid `now`.
    void restoreAtLaunch(bool promptAtEventStart, meetings::DeclinedPrompts declined, core::Date now);

    // ---- detection
    // Starts the detector with the detection and idle handlers.
    void startDetection();
    void handleDetection(const meetings::DetectedMeeting& detection);
    void detectionSourceWentIdle(const QString& bundleID);
    bool isPendingPromptFresh(core::Date now) const;
    // Offers the calendar meeting starting about now when nothing was detected.
    void checkCalendarForPrompt(core::Date now);

    // ---- what the live meeting reports
    // A recording of a calendar event answers it; its prompt is taken back without a line.
    void eventRecorded(const meetings::CalendarEvent& event);
    // A finished or discarded recording leaves its event to be offered again.
    void forgetAnsweredEvent(const QString& eventID);

    // ---- answers; an answer for another prompt than the pending one changes nothing
    void acceptDetection(const std::optional<QString>& id, bool openWindow);
    void dismissDetection(const std::optional<QString>& id);
    // Another device asks for sync access: opens the main window and the settings.
    void answerSyncDeviceRequest();

    // ---- delivery
    NotificationRouter& notifications() const { return *notifications_; }
    // Takes a prompt down without answering it and without a log line.
    void withdrawPrompt(const QString& id);
    // Installs the answers of every prompt kind, and the report of a prompt that
    // cannot be shown, on the router. The router is made with them installed;
    // installing them again changes nothing.
    void wirePromptAnswers();
    // How prompts reach the user, asked of the desktop's notification service.
    QCoro::Task<> refreshNotificationDelivery();

Q_SIGNALS:
    void isDetectionEnabledChanged();
    void mutedAppBundleIDsChanged();
    void pendingDetectionChanged();
    void promptAtEventStartChanged();
    void notificationsEverAskedChanged();
    void notificationDeliveryChanged();

private:
    std::optional<meetings::CalendarEvent> eventForDetection(const QString& bundleID, core::Date now) const;
    bool meetingAlreadyAnswered(const QString& bundleID, core::Date now) const;
    void postDetectionPrompt(const meetings::DetectedMeeting& detection);
    bool isPromptPersisting(const QString& id) const;
    void recordPromptAnswer(const meetings::DetectedMeeting& detection, bool declined);
    void installPromptAnswers(NotificationRouter& router);

    core::Settings& settings_;
    core::Clock& clock_;
    const std::shared_ptr<meetings::MeetingDetector>& detector_;
    WindowRequests& windows_;
    LiveMeeting& live_;
    meetings::CalendarManager* calendar_ = nullptr;
    std::unique_ptr<NotificationRouter> notifications_;
    bool isDetectionEnabled_ = true;
    QSet<QString> mutedAppBundleIDs_;
    meetings::DeclinedPrompts declinedPrompts_;
    OptionalDetection pendingDetection_;
    bool promptAtEventStart_ = true;
    QSet<QString> answeredCalendarEventIDs_;
    std::optional<core::Date> lastDetectionPostAt_;
    bool notificationsEverAsked_ = false;
    NotificationDelivery notificationDelivery_ = NotificationDelivery::ok;
};

}  // namespace app
