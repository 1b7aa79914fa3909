#pragma once
// The single entry through which prompts are raised, withdrawn and answered.
// Each prompt goes to the card panel when it can draw, else to a desktop
// notification when those can appear, else nowhere (logged and reported), and
// yields at most one answer from whichever surface answers first.
#include "app/notifications/NativeNotifying.h"
#include "app/notifications/NotificationDelivery.h"
#include "app/notifications/PanelNotification.h"
#include "app/notifications/PanelPresenting.h"

#include <QDBusConnection>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace app {

enum class NotificationRoute { panel, native, nowhere };

QString rawValue(NotificationRoute route);  // the case name

namespace NotificationRouting {
// "nothing shown — panel: …; banner: …"; no panel at all reads "no card panel".
QString unreachableReason(const std::optional<PanelVisibility>& panel, NotificationDelivery native);
}  // namespace NotificationRouting

class NotificationRouter {
public:
    struct Delivered {
        PanelNotification notification;
        NotificationRoute route = NotificationRoute::nowhere;
    };

    // A missing `native` becomes a NotificationManager on the session bus. The
    // panel is not owned and may be null (then nothing is ever drawn until one
    // is attached).
    explicit NotificationRouter(std::unique_ptr<NativeNotifying> native = nullptr, PanelPresenting* panel = nullptr);
    // A NotificationManager on `bus`, no panel.
    explicit NotificationRouter(const QDBusConnection& bus);
    ~NotificationRouter();
    NotificationRouter(const NotificationRouter&) = delete;
    NotificationRouter& operator=(const NotificationRouter&) = delete;

    std::function<void(const QString& id)> onActivate;            // a detection prompt was accepted
    std::function<void(const QString& id)> onDetectionDismissed;  // declined or ignored
    std::function<void()> onMeetingEndStop;
    std::function<void()> onMeetingEndKeep;
    std::function<void()> onMeetingEndActivate;
    std::function<void()> onSyncDeviceRequest;
    std::function<void(const QString& reason)> onPostFailure;

    // Takes the panel the shell made (not owned; it must outlive the router or
    // be detached with null), installs its answer and visibility callbacks and
    // moves prompts that fell back onto it when it can draw.
    void attachPanel(PanelPresenting* panel);

    NativeNotifying& native() const { return *native_; }
    PanelPresenting* panel() const { return panel_; }
    const std::map<QString, Delivered>& pending() const { return pending_; }
    const QSet<QString>& answered() const { return answered_; }

    NotificationDelivery nativeDelivery() const { return nativeDelivery_; }
    void setNativeDelivery(NotificationDelivery delivery) { nativeDelivery_ = delivery; }

    // The ids of the cards on the panel; empty without a panel.
    QStringList presentedIDs() const;

    void post(const PanelNotification& notification);
    // Takes back a prompt that no longer applies, without answering it; logs
    // "resolved <id> — <reason>" when there was something to take back.
    void resolve(const QString& id, const QString& reason);
    void resolveAll(PanelNotification::Kind kind, const QSet<QString>& keeping, const QString& reason);
    // Takes back a prompt silently: drops its record and removes it from both
    // surfaces (a stale prompt superseded by a newer one).
    void withdraw(const QString& id);

private:
    void wire();
    void wirePanel();
    void answer(const QString& id, PanelNotification::Answer answer);
    void movePendingToPanel();
    std::optional<PanelVisibility> visibility() const;

    std::unique_ptr<NativeNotifying> native_;
    PanelPresenting* panel_ = nullptr;
    std::map<QString, Delivered> pending_;
    QSet<QString> answered_;
    NotificationDelivery nativeDelivery_ = NotificationDelivery::ok;
};

}  // namespace app
