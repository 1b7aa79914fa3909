/*
 * Decides where each prompt appears, on the app's own panel or as a desktop notification, and
 * brings the answers from both back to one place. post chooses the surface and records the prompt
 * in pending_; wire and wirePanel lead the callbacks of both sides into answer, which removes the
 * prompt everywhere and calls the matching callback of the router. answered_ remembers answered
 * ids so that a second answer is ignored until the id is posted again. When the panel becomes
 * visible, prompts that are pending elsewhere move onto it.
 */
#include "app/notifications/NotificationRouter.h"

#include "app/notifications/NotificationManager.h"
#include "core/Log.h"

#include <vector>

namespace app {

using Answer = PanelNotification::Answer;
using Kind = PanelNotification::Kind;

QString rawValue(NotificationRoute route) {
    switch (route) {
    case NotificationRoute::panel: return QStringLiteral("panel");
    case NotificationRoute::native: return QStringLiteral("native");
    case NotificationRoute::nowhere: return QStringLiteral("nowhere");
    }
    return {};
}

QString NotificationRouting::unreachableReason(const std::optional<PanelVisibility>& panel,
                                               NotificationDelivery native) {
    QString panelPart;
    // The first matching test names the cause. On a supported, unlocked display with onConsole
    // true and hasScreen false, the result is "no screen attached"; a locked screen is reported
    // before either of those is looked at.
    if (!panel)
        panelPart = QStringLiteral("no card panel");
    else if (!panel->displaySupportsPanel)
        panelPart = QStringLiteral("panel unavailable on this display server");
    else if (panel->screenLocked)
        panelPart = QStringLiteral("screen locked");
    else if (panel->onConsole && panel->hasScreen)
        panelPart = QStringLiteral("panel available");
    else if (panel->onConsole)
        panelPart = QStringLiteral("no screen attached");
    else
        panelPart = QStringLiteral("another user is on the display");

    QString bannerPart;
    switch (native) {
    case NotificationDelivery::ok: bannerPart = QStringLiteral("banner available"); break;
    case NotificationDelivery::panelOnly: bannerPart = QStringLiteral("panel is the only surface"); break;
    case NotificationDelivery::unavailable:
        bannerPart = QStringLiteral("no notification service, so no banners");
        break;
    case NotificationDelivery::denied: bannerPart = QStringLiteral("notifications are off for Quillmere"); break;
    case NotificationDelivery::bannersOff: bannerPart = QStringLiteral("Quillmere's banners are off"); break;
    case NotificationDelivery::scheduledSummary:
        bannerPart = QStringLiteral("Scheduled Summary is holding banners");
        break;
    }
    // Both parts are always present. Without a panel and with delivery unavailable, the text reads
    // "nothing shown — panel: no card panel; banner: no notification service, so no banners".
    return QStringLiteral("nothing shown — panel: ") + panelPart + QStringLiteral("; banner: ") + bannerPart;
}

NotificationRouter::NotificationRouter(std::unique_ptr<NativeNotifying> native, PanelPresenting* panel)
    : native_(native ? std::move(native) : std::make_unique<NotificationManager>()),
      panel_(panel) {
    wire();
}

NotificationRouter::NotificationRouter(const QDBusConnection& bus)
    : NotificationRouter(std::make_unique<NotificationManager>(bus), nullptr) {}

NotificationRouter::~NotificationRouter() {
    // The panel outlives us; its callbacks must not reach a router that is gone.
    if (panel_) {
        panel_->onAnswer = nullptr;
        panel_->onBecameVisible = nullptr;
    }
}

void NotificationRouter::attachPanel(PanelPresenting* panel) {
    if (panel == panel_) return;
    // The old panel must still exist at this point, because its callbacks are cleared through the
    // pointer.
    if (panel_) {
        panel_->onAnswer = nullptr;
        panel_->onBecameVisible = nullptr;
    }
    panel_ = panel;
    wirePanel();
    // A panel that can already draw takes over the pending prompts now instead of waiting for its
    // next onBecameVisible.
    if (panel_ && panel_->visibility().canDraw()) movePendingToPanel();
}

void NotificationRouter::wire() {
    // The native side is owned, so its callbacks die with the router.
    native_->onPostFailure = [this](const QString& text) {
        // The router's callback is looked up at the time of the failure, so its owner may set it
        // after construction.
        if (onPostFailure) onPostFailure(text);
    };
    // Native events become the same Answer values that the panel uses, so one method handles both
    // sides.
    native_->onActivate = [this](const QString& id) { answer(id, Answer::accept); };
    native_->onDetectionDismissed = [this](const QString& id) { answer(id, Answer::decline); };
    native_->onMeetingEndStop = [this] { answer(PanelNotification::kMeetingEndedID, Answer::stop); };
    native_->onMeetingEndKeep = [this] { answer(PanelNotification::kMeetingEndedID, Answer::keepRecording); };
    native_->onMeetingEndActivate = [this] { answer(PanelNotification::kMeetingEndedID, Answer::open); };
    native_->onSyncDeviceRequest = [this](const QString& id) { answer(id, Answer::open); };
    wirePanel();
}

void NotificationRouter::wirePanel() {
    if (panel_) {
        // Only the id is passed on; answer takes the kind from its own record.
        panel_->onAnswer = [this](const PanelNotification& notification, Answer a) { answer(notification.id, a); };
        panel_->onBecameVisible = [this] { movePendingToPanel(); };
    }
}

std::optional<PanelVisibility> NotificationRouter::visibility() const {
    // No panel is kept apart from a panel that cannot draw, and unreachableReason words the two
    // differently.
    if (!panel_) return std::nullopt;
    return panel_->visibility();
}

QStringList NotificationRouter::presentedIDs() const { return panel_ ? panel_->presentedIDs() : QStringList(); }

void NotificationRouter::post(const PanelNotification& notification) {
    const std::optional<PanelVisibility> seen = visibility();
    // A prompt posted again under a used id is a new question, and without this its answer would
    // be dropped as a second one.
    answered_.remove(notification.id);

    NotificationRoute route = NotificationRoute::nowhere;
    // The panel wins whenever it can draw; the native side is used only when its last known state
    // is ok.
    if (seen && seen->canDraw())
        route = NotificationRoute::panel;
    else if (nativeDelivery_ == NotificationDelivery::ok)
        route = NotificationRoute::native;

    // The id may still be showing on the other surface from an earlier post, so it is removed
    // there to avoid two copies.
    if (route == NotificationRoute::panel)
        native_->withdraw(notification.id);
    else if (route == NotificationRoute::native && panel_)
        panel_->withdraw(notification.id);

    // Recorded before the prompt is shown, so an answer that comes back at once finds its record.
    // Prompts that went nowhere are recorded too, which lets movePendingToPanel show them later.
    pending_.insert_or_assign(notification.id, Delivered{notification, route});

    const QString kind = rawValue(notification.kind);
    switch (route) {
    case NotificationRoute::nowhere: {
        const QString reason = NotificationRouting::unreachableReason(visibility(), nativeDelivery_);
        core::Log::notify().error(kind + QStringLiteral(": ") + reason);
        if (onPostFailure) onPostFailure(reason);
        break;
    }
    case NotificationRoute::native: {
        const QString reason = NotificationRouting::unreachableReason(visibility(), nativeDelivery_);
        core::Log::notify().emit(kind + QStringLiteral(" → banner (") + notification.id + QStringLiteral(") — ") +
                                 reason);
        native_->post(notification);
        break;
    }
    case NotificationRoute::panel:
        core::Log::notify().emit(kind + QStringLiteral(" → panel (") + notification.id + QStringLiteral(")"));
        // panel_ cannot be null here, since this route is chosen only when visibility returned a
        // value.
        panel_->present(notification);
        break;
    }
}

void NotificationRouter::answer(const QString& id, Answer a) {
    core::Log::notify().emit(QStringLiteral("answered ") + id + QStringLiteral(" → ") + answerName(a));
    // The record is moved out before it is erased because its kind is needed further down.
    std::optional<Delivered> record;
    if (auto it = pending_.find(id); it != pending_.end()) {
        record = std::move(it->second);
        pending_.erase(it);
    }
    if (answered_.contains(id)) {
        core::Log::notify().emit(QStringLiteral("ignoring a second answer for ") + id);
        return;
    }
    // The id is marked before the withdrawals, so an answer they might trigger ends at the check
    // above.
    answered_.insert(id);
    if (panel_) panel_->withdraw(id);
    native_->withdraw(id);

    // Without a record, the kind is worked out from the id; an id that matches neither special
    // form counts as a detection.
    Kind kind = Kind::detection;
    if (record)
        kind = record->notification.kind;
    else if (id == PanelNotification::kMeetingEndedID)
        kind = Kind::meetingEnd;
    else if (id.startsWith(PanelNotification::kSyncDevicePrefix))
        kind = Kind::syncDevice;

    switch (kind) {
    case Kind::detection:
        if (a == Answer::accept) {
            if (onActivate) onActivate(id);
        } else if (a == Answer::decline || a == Answer::ignore) {
            if (onDetectionDismissed) onDetectionDismissed(id);
        }
        break;
    case Kind::meetingEnd:
        if (a == Answer::stop) {
            if (onMeetingEndStop) onMeetingEndStop();
        } else if (a == Answer::keepRecording) {
            if (onMeetingEndKeep) onMeetingEndKeep();
        } else if (a == Answer::open) {
            if (onMeetingEndActivate) onMeetingEndActivate();
        }
        break;
    case Kind::syncDevice:
        // Accepting and opening mean the same for this kind; after any other answer the prompt
        // just disappears.
        if (a == Answer::open || a == Answer::accept) {
            if (onSyncDeviceRequest) onSyncDeviceRequest();
        }
        break;
    }
}

void NotificationRouter::movePendingToPanel() {
    if (!panel_) return;
    // The loop runs over a copy because the withdraw and present calls may lead back into the
    // router and change pending_. Prompts move in the order of their ids, not in the order they
    // were posted.
    const std::map<QString, Delivered> snapshot = pending_;
    for (const auto& [id, record] : snapshot) {
        if (record.route == NotificationRoute::panel) continue;
        if (record.route == NotificationRoute::native) native_->withdraw(id);
        panel_->present(record.notification);
        // The record is looked up again, as it may have been removed during present. Setting the
        // route makes the next call skip this prompt.
        if (auto it = pending_.find(id); it != pending_.end()) it->second.route = NotificationRoute::panel;
    }
}

void NotificationRouter::resolve(const QString& id, const QString& reason) {
    // The panel is asked as well, because it may show a card for which there is no pending record.
    if (!pending_.contains(id) && !presentedIDs().contains(id)) return;
    core::Log::notify().emit(QStringLiteral("resolved ") + id + QStringLiteral(" — ") + reason);
    withdraw(id);
}

void NotificationRouter::resolveAll(Kind kind, const QSet<QString>& keeping, const QString& reason) {
    // The ids are collected first, since resolve erases from pending_ and would break a loop over
    // it. With a, b and c pending for this kind and b in `keeping`, a and c are resolved.
    std::vector<QString> ids;
    for (const auto& [id, record] : pending_)
        if (record.notification.kind == kind && !keeping.contains(id)) ids.push_back(id);
    for (const QString& id : ids) resolve(id, reason);
}

void NotificationRouter::withdraw(const QString& id) {
    // Takes the prompt off both surfaces whatever its route was, without calling an answer
    // callback or marking the id as answered.
    pending_.erase(id);
    if (panel_) panel_->withdraw(id);
    native_->withdraw(id);
}

}  // namespace app
