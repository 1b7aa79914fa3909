#pragma once
// Desktop notifications over org.freedesktop.Notifications. Every call is
// asynchronous, so the main thread never waits on the notification server.
//
// Server ids are per-server counters: a withdraw that comes before Notify's
// answer closes the notification once its id arrives; a change of the name's
// owner (the server restarted) forgets every id held; signals for ids we do
// not hold are ignored.
#include "app/notifications/NativeNotifying.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QDBusServiceWatcher;

namespace app {

class NotificationManager : public QObject, public NativeNotifying {
    Q_OBJECT
public:
    explicit NotificationManager(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~NotificationManager() override;

    bool promptsPersistOnScreen() const override { return false; }  // Linux cannot tell

    void post(const PanelNotification& notification) override;
    void withdraw(const QString& id) override;

    // GetCapabilities answered within a second gives `ok`, else `unavailable`.
    QCoro::Task<NotificationDelivery> deliveryStatus() override;
    // There is no permission step: both are true when the server answers.
    QCoro::Task<bool> requestAuthorizationAwaitingAnswer() override;
    QCoro::Task<bool> hasBeenAsked() override;

    static constexpr int kCapabilitiesTimeoutMs = 1000;

private Q_SLOTS:
    void handleActionInvoked(uint serverId, const QString& actionKey);
    void handleNotificationClosed(uint serverId, uint reason);

private:
    struct Held {
        PanelNotification::Kind kind = PanelNotification::Kind::detection;
        uint serverId = 0;                             // 0 until Notify answers
        bool inFlight = false;                         // a Notify is waiting for its answer
        bool closeWhenKnown = false;                   // withdrawn while in flight
        std::optional<PanelNotification> repostAfter;  // posted again while in flight
    };

    void whenCapabilitiesKnown(std::function<void()> step);
    void queryCapabilities();
    void sendNotify(const PanelNotification& notification);
    void notifyAnswered(const QString& promptId, uint replaced, const QDBusMessage& reply);
    bool fromCurrentServer(const QDBusMessage& reply);
    void sendClose(uint serverId);
    void forgetServerId(uint serverId);
    void serverChanged(const QString& newOwner);
    QCoro::Task<bool> serverAnswers();

    QDBusConnection bus_;
    QDBusServiceWatcher* ownerWatch_ = nullptr;
    QString owner_;  // the server's unique bus name, once seen
    std::optional<QStringList> capabilities_;
    bool capabilitiesInFlight_ = false;
    std::vector<std::function<void()>> waitingForCapabilities_;
    std::map<QString, Held> held_;            // by prompt id
    std::map<uint, QString> promptByServer_;  // server id → prompt id
    bool loggedNoButtons_ = false;
};

}  // namespace app
