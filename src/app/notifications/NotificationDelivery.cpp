/*
 * Turns a delivery state into text: its case name, an optional line for the menu and an optional
 * message for settings. The three functions are separate lookups that share no state and have no
 * side effects. Each switch names every enumerator and has no default, so a compiler that checks
 * switches can point out a newly added state in all three places.
 */
#include "app/notifications/NotificationDelivery.h"

namespace app {

QString rawValue(NotificationDelivery delivery) {
    switch (delivery) {
    case NotificationDelivery::ok: return QStringLiteral("ok");
    case NotificationDelivery::panelOnly: return QStringLiteral("panelOnly");
    case NotificationDelivery::unavailable: return QStringLiteral("unavailable");
    case NotificationDelivery::denied: return QStringLiteral("denied");
    case NotificationDelivery::bannersOff: return QStringLiteral("bannersOff");
    case NotificationDelivery::scheduledSummary: return QStringLiteral("scheduledSummary");
    }
    // Reached only by a value outside the enumeration, which gives a null string.
    return {};
}

std::optional<QString> menuBarLine(NotificationDelivery delivery) {
    switch (delivery) {
    case NotificationDelivery::denied:
        return QStringLiteral("Notifications are off - no meeting banners (Settings ▸ Notifications)");
    case NotificationDelivery::bannersOff:
        return QStringLiteral("Notification banners are off for Quillmere - meetings won't pop up (Settings ▸ "
                              "Notifications ▸ Quillmere)");
    case NotificationDelivery::scheduledSummary:
        return QStringLiteral("Scheduled Summary is on - meeting banners are held for the digest instead of appearing");
    // These states end in nullopt rather than an empty string, so a caller can tell that there is
    // no line to show at all.
    case NotificationDelivery::ok:
    case NotificationDelivery::panelOnly:
    case NotificationDelivery::unavailable: break;
    }
    return std::nullopt;
}

std::optional<QString> settingsMessage(NotificationDelivery delivery) {
    switch (delivery) {
    // The one state that has a settings message but no menu line: menuBarLine gives nullopt for
    // panelOnly, while the text here explains what turning on system notifications would add.
    case NotificationDelivery::panelOnly:
        return QStringLiteral(
            "Quillmere shows meeting prompts in its own panel, so detection works without system notifications. "
            "Turning them on in Settings ▸ Notifications only adds the fallback: a prompt that fires while your "
            "computer is locked waits for you in the notification list instead of being missed.");
    case NotificationDelivery::denied:
        return QStringLiteral(
            "Notifications are off for Quillmere, so meetings and access requests won't produce a banner - turn them "
            "on in Settings ▸ Notifications.");
    case NotificationDelivery::bannersOff:
        return QStringLiteral(
            "Quillmere may send notifications, but its banners are turned off - they go straight to the notification "
            "list without appearing. Set the alert style to Banners or Alerts in Settings ▸ Notifications ▸ "
            "Quillmere.");
    case NotificationDelivery::scheduledSummary:
        return QStringLiteral(
            "Scheduled Summary is holding notifications for a digest, so a meeting banner won't appear when the "
            "meeting starts. Allow Quillmere to deliver immediately in Settings ▸ Notifications ▸ Scheduled "
            "Summary.");
    // Both states leave the switch without a text and so reach the nullopt below it.
    case NotificationDelivery::ok:
    case NotificationDelivery::unavailable: break;
    }
    return std::nullopt;
}

}  // namespace app
