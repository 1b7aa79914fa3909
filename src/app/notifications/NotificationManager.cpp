/*
 * Sends prompts to the desktop notification server over D-Bus and turns the server's signals back
 * into callbacks for the router. A post first waits until the server's capabilities have been
 * asked for, then goes out as Notify; the answer brings the server id under which later signals
 * and the close call refer to it. Two maps carry this: held_ keeps the state of each prompt, and
 * promptByServer_ leads from a server id back to the prompt. Outside a running method, an entry of
 * held_ either waits for a Notify answer or has a nonzero server id. A change of server empties
 * the id map and the known capabilities.
 */
#include "app/notifications/NotificationManager.h"

#include "app/notifications/DesktopNotificationMapping.h"
#include "core/Log.h"

#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QPointer>

#include <utility>

namespace app {

namespace dn = desktopnotify;
using Kind = PanelNotification::Kind;

namespace {

QDBusMessage notificationsMethodCall(const QString& method) {
    return QDBusMessage::createMethodCall(dn::kService, dn::kPath, dn::kInterface, method);
}

// Runs `done` with the reply once the call has finished, on this thread.
void whenDBusReplied(QObject* context, const QDBusPendingCall& call, std::function<void(const QDBusMessage&)> done) {
    // The watcher is a child of the context, so if the manager is destroyed first, the watcher
    // goes with it and `done` never runs on a dead object.
    auto* watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, done = std::move(done)](QDBusPendingCallWatcher*) {
                         // deleteLater only takes effect back in the event loop, so the reply can
                         // still be read on the next line.
                         watcher->deleteLater();
                         done(watcher->reply());
                     });
}

QString dbusErrorText(const QDBusMessage& reply) {
    // A D-Bus error always has a name but need not carry a message, hence the fallback.
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

}  // namespace

NotificationManager::NotificationManager(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {
    ownerWatch_ = new QDBusServiceWatcher(dn::kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(ownerWatch_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { serverChanged(newOwner); });
    // Naming the service makes the bus library accept these signals only from
    // the name's current owner.
    bus_.connect(dn::kService, dn::kPath, dn::kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(handleActionInvoked(uint, QString)));
    // SLOT signatures are matched as text at run time. Changing a handler's name or parameter
    // types without changing these strings still compiles, but the signal no longer arrives.
    bus_.connect(dn::kService, dn::kPath, dn::kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(handleNotificationClosed(uint, uint)));
}

NotificationManager::~NotificationManager() {
    // The arguments must be the same as those given to connect, since they identify the
    // subscription to remove.
    bus_.disconnect(dn::kService, dn::kPath, dn::kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(handleActionInvoked(uint, QString)));
    bus_.disconnect(dn::kService, dn::kPath, dn::kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(handleNotificationClosed(uint, uint)));
}

void NotificationManager::post(const PanelNotification& notification) {
    // The prompt is captured by value because the step may run long after the caller's object is
    // gone.
    whenCapabilitiesKnown([this, notification] { sendNotify(notification); });
}

void NotificationManager::withdraw(const QString& id) {
    // The lookup happens when the step runs, not when it is queued. With a post and a withdraw of
    // the same id both waiting, the post step runs first and creates the entry, and the withdraw
    // step then finds it in flight.
    auto step = [this, id] {
        auto it = held_.find(id);
        if (it == held_.end()) return;
        Held& held = it->second;
        // There is no final id to close yet, so notifyAnswered does the closing. Dropping
        // repostAfter keeps a prompt that was posted again earlier from reappearing after this
        // withdraw.
        if (held.inFlight) {
            held.closeWhenKnown = true;
            held.repostAfter.reset();
            return;
        }
        // The id is unmapped before the close is sent, so the NotificationClosed signal that
        // follows finds nothing and is not taken for an answer.
        promptByServer_.erase(held.serverId);
        sendClose(held.serverId);
        held_.erase(it);
    };
    // Behind any post still waiting for the capabilities, so the order holds.
    if (waitingForCapabilities_.empty())
        step();
    else
        waitingForCapabilities_.push_back(std::move(step));
}

void NotificationManager::whenCapabilitiesKnown(std::function<void()> step) {
    // serverAnswers can fill in the capabilities while older steps still wait. Checking the list
    // as well keeps a new step from overtaking them.
    if (capabilities_ && waitingForCapabilities_.empty()) {
        step();
        return;
    }
    waitingForCapabilities_.push_back(std::move(step));
    // One query serves all the steps that gather while it is out. After a failed query the
    // capabilities stay unset, so the next post asks again.
    if (!capabilitiesInFlight_) queryCapabilities();
}

void NotificationManager::queryCapabilities() {
    capabilitiesInFlight_ = true;
    whenDBusReplied(this,
                    bus_.asyncCall(notificationsMethodCall(QStringLiteral("GetCapabilities")), kCapabilitiesTimeoutMs),
                    [this](const QDBusMessage& reply) {
                        capabilitiesInFlight_ = false;
                        // The type is checked first because fromCurrentServer may adopt the sender
                        // as the owner, which must not happen with an error reply.
                        if (reply.type() == QDBusMessage::ReplyMessage && fromCurrentServer(reply))
                            capabilities_ = reply.arguments().value(0).toStringList();
                        // Without an answer the waiting steps go ahead all the same:
                        // Notify then reports the failure itself.
                        auto steps = std::exchange(waitingForCapabilities_, {});
                        // The member list was emptied before this loop, so a step queued from
                        // within a step goes to the new list and does not disturb the iteration.
                        for (auto& step : steps) step();
                    });
}

void NotificationManager::sendNotify(const PanelNotification& notification) {
    Held& held = held_[notification.id];
    held.kind = notification.kind;
    // Only the latest prompt is kept. If B and then C are posted under one id while A is in
    // flight, C overwrites B and B is never sent.
    if (held.inFlight) {
        // Replace the earlier one once its id is known.
        held.repostAfter = notification;
        // A new post overrules an earlier withdraw: after post, withdraw, post the prompt is
        // shown.
        held.closeWhenKnown = false;
        return;
    }
    // Used when the capabilities query gave no answer: the body goes out as plain text, and the
    // actions are sent anyway.
    bool bodyMarkup = false;
    bool withActions = true;
    if (capabilities_) {
        bodyMarkup = capabilities_->contains(QStringLiteral("body-markup"));
        withActions = capabilities_->contains(QStringLiteral("actions"));
        if (!withActions && !loggedNoButtons_) {
            loggedNoButtons_ = true;
            core::Log::notify().emit(
                QStringLiteral("notification server shows no buttons — answer prompts in Quillmere"));
        }
    }
    // 0 asks the server for a new notification; any other id asks it to replace that one in place.
    const uint replaced = held.serverId;
    const auto args = dn::notifyArguments(notification, replaced, bodyMarkup, withActions);
    QDBusMessage call = notificationsMethodCall(QStringLiteral("Notify"));
    call.setArguments(args.toList());
    held.inFlight = true;
    const QString promptId = notification.id;
    // The reply handler gets the prompt id rather than the Held reference, because the entry may
    // be gone or changed by the time the answer comes.
    whenDBusReplied(this, bus_.asyncCall(call), [this, promptId, replaced](const QDBusMessage& reply) {
        notifyAnswered(promptId, replaced, reply);
    });
}

void NotificationManager::notifyAnswered(const QString& promptId, uint replaced, const QDBusMessage& reply) {
    auto it = held_.find(promptId);
    if (it == held_.end()) return;
    Held& held = it->second;
    held.inFlight = false;

    // A failed call leaves serverId as it was. If this was a re-post, the earlier notification is
    // still tracked and can still be withdrawn.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QString text = dbusErrorText(reply);
        core::Log::notify().error(QStringLiteral("post failed: ") + text);
        if (onPostFailure) onPostFailure(QStringLiteral("Notification post failed: ") + text);
    } else if (!fromCurrentServer(reply)) {
        // The server that gave this id has gone; its numbers are not ours.
        held.serverId = 0;
    } else {
        // An answer without a usable number reads as 0 and counts as no id. Otherwise the new id
        // takes over: if 7 was to be replaced and the server answers 9, the entry for 7 is removed
        // and 9 leads to this prompt.
        const uint serverId = reply.arguments().value(0).toUInt();
        if (replaced != 0 && serverId != replaced) promptByServer_.erase(replaced);
        if (held.serverId != 0 && held.serverId != serverId) promptByServer_.erase(held.serverId);
        held.serverId = serverId;
        if (serverId != 0) promptByServer_[serverId] = promptId;
    }

    if (held.closeWhenKnown) {
        // After a failed re-post this is still the earlier id, so that notification gets closed.
        // It is 0 if no notification from the present server is known.
        if (held.serverId != 0) {
            promptByServer_.erase(held.serverId);
            sendClose(held.serverId);
        }
        held_.erase(it);
        return;
    }
    if (held.repostAfter) {
        // The stored prompt is taken out before sending; left in place, it would be sent again
        // after every answer. The new Notify carries the id just learned, so it replaces the
        // notification instead of adding a second one.
        const PanelNotification again = *std::exchange(held.repostAfter, std::nullopt);
        sendNotify(again);
        return;
    }
    // With no id there is nothing to close or to match signals against, so the entry is dropped.
    if (held.serverId == 0) held_.erase(it);
}

void NotificationManager::sendClose(uint serverId) {
    if (serverId == 0) return;
    QDBusMessage call = notificationsMethodCall(QStringLiteral("CloseNotification"));
    call.setArguments({serverId});
    whenDBusReplied(this, bus_.asyncCall(call), [](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage)
            core::Log::notify().debug(QStringLiteral("close failed: ") + dbusErrorText(reply));
    });
}

// Called when the server reports a notification closed. An entry with a Notify in flight must
// stay, since notifyAnswered looks it up to store the next id.
void NotificationManager::forgetServerId(uint serverId) {
    auto byServer = promptByServer_.find(serverId);
    if (byServer == promptByServer_.end()) return;
    auto it = held_.find(byServer->second);
    promptByServer_.erase(byServer);
    if (it == held_.end()) return;
    if (it->second.inFlight)
        it->second.serverId = 0;  // a re-post is on its way; it will get a fresh id
    else
        held_.erase(it);
}

bool NotificationManager::fromCurrentServer(const QDBusMessage& reply) {
    // The service watcher reports changes, not the present owner, so the first good reply supplies
    // it.
    if (owner_.isEmpty()) owner_ = reply.service();
    return reply.service() == owner_;
}

void NotificationManager::serverChanged(const QString& newOwner) {
    owner_ = newOwner;
    // Another server counts its ids from its own start, so an old number could mean a different
    // notification there.
    promptByServer_.clear();
    // A Notify still out keeps its entry: its answer says which server took it.
    for (auto it = held_.begin(); it != held_.end();) {
        if (it->second.inFlight) {
            it->second.serverId = 0;
            ++it;
        } else {
            it = held_.erase(it);
        }
    }
    // The new server may support other features, so the next post queries again and a lack of
    // buttons is logged afresh.
    capabilities_.reset();
    loggedNoButtons_ = false;
}

void NotificationManager::handleActionInvoked(uint serverId, const QString& actionKey) {
    auto byServer = promptByServer_.find(serverId);
    if (byServer == promptByServer_.end()) return;
    // A copy is needed: the callbacks below lead the router to withdraw the prompt, which erases
    // this map entry while the id is still in use.
    const QString promptId = byServer->second;
    const auto it = held_.find(promptId);
    const Kind kind = it == held_.end() ? Kind::detection : it->second.kind;
    // The id stays held: the router withdraws what was answered, which also
    // closes a notification the server keeps on screen.
    if (promptId.startsWith(PanelNotification::kSyncDevicePrefix)) {
        if (onSyncDeviceRequest) onSyncDeviceRequest(promptId);
    } else if (kind == Kind::meetingEnd) {
        // Keys other than these three do nothing for a meeting-end prompt, whereas a detection
        // prompt counts every key as activation.
        if (actionKey == dn::kMeetingEndedStop) {
            if (onMeetingEndStop) onMeetingEndStop();
        } else if (actionKey == dn::kMeetingEndedKeep) {
            if (onMeetingEndKeep) onMeetingEndKeep();
        } else if (actionKey == dn::kDefaultAction) {
            if (onMeetingEndActivate) onMeetingEndActivate();
        }
    } else {
        if (onActivate) onActivate(promptId);
    }
}

void NotificationManager::handleNotificationClosed(uint serverId, uint reason) {
    auto byServer = promptByServer_.find(serverId);
    if (byServer == promptByServer_.end()) return;
    const QString promptId = byServer->second;
    const auto it = held_.find(promptId);
    // The kind is read before forgetServerId, which may erase the entry and make the iterator
    // invalid.
    const Kind kind = it == held_.end() ? Kind::detection : it->second.kind;
    forgetServerId(serverId);
    // Only the user's own dismissal is a decline; an expiry is not.
    if (reason == dn::kClosedDismissed && kind == Kind::detection &&
        !promptId.startsWith(PanelNotification::kSyncDevicePrefix)) {
        if (onDetectionDismissed) onDetectionDismissed(promptId);
    }
}

QCoro::Task<bool> NotificationManager::serverAnswers() {
    QPointer<NotificationManager> self(this);
    // This watcher has no parent, so it outlives a manager destroyed during the wait and is
    // deleted by hand below.
    auto* watcher = new QDBusPendingCallWatcher(
        bus_.asyncCall(notificationsMethodCall(QStringLiteral("GetCapabilities")), kCapabilitiesTimeoutMs));
    co_await qCoro(watcher, &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher->reply();
    watcher->deleteLater();
    // `self` is tested before any member is touched, because the manager may be gone when the
    // coroutine resumes.
    if (!self || reply.type() != QDBusMessage::ReplyMessage) co_return false;
    // A reply from a server that has since been replaced still counts as an answer, but its
    // capabilities are not stored.
    if (fromCurrentServer(reply)) capabilities_ = reply.arguments().value(0).toStringList();
    co_return true;
}

QCoro::Task<NotificationDelivery> NotificationManager::deliveryStatus() {
    const bool answers = co_await serverAnswers();
    co_return answers ? NotificationDelivery::ok : NotificationDelivery::unavailable;
}

QCoro::Task<bool> NotificationManager::requestAuthorizationAwaitingAnswer() { co_return co_await serverAnswers(); }

QCoro::Task<bool> NotificationManager::hasBeenAsked() { co_return co_await serverAnswers(); }

}  // namespace app

#include "moc_NotificationManager.cpp"  // meta-object code, compiled with this file
