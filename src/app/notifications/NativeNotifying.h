#pragma once
// The desktop-notification side as the router holds it. Callbacks run on the
// main thread; the three awaitable checks never block it.
#include "app/notifications/NotificationDelivery.h"
#include "app/notifications/PanelNotification.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace app {

class NativeNotifying {
public:
    virtual ~NativeNotifying() = default;

    std::function<void(const QString& id)> onActivate;            // opened (any answer but dismissal)
    std::function<void(const QString& id)> onDetectionDismissed;  // a detection was dismissed
    std::function<void()> onMeetingEndStop;
    std::function<void()> onMeetingEndKeep;
    std::function<void()> onMeetingEndActivate;
    std::function<void(const QString& text)> onPostFailure;  // "Notification post failed: …"
    std::function<void(const QString& id)> onSyncDeviceRequest;

    // Whether shown notifications stay on screen until answered.
    virtual bool promptsPersistOnScreen() const = 0;

    virtual void post(const PanelNotification& notification) = 0;
    virtual void withdraw(const QString& id) = 0;

    virtual QCoro::Task<NotificationDelivery> deliveryStatus() = 0;
    virtual QCoro::Task<bool> requestAuthorizationAwaitingAnswer() = 0;
    virtual QCoro::Task<bool> hasBeenAsked() = 0;
};

}  // namespace app
