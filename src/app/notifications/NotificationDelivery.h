#pragma once
// How prompts can reach the user. The desktop notification side produces
// `ok` or `unavailable`; `panelOnly` is derived by the state object, and the
// other cases exist for settings and menu texts but never occur on Linux.
#include <QString>

#include <optional>

namespace app {

enum class NotificationDelivery { ok, panelOnly, unavailable, denied, bannersOff, scheduledSummary };

QString rawValue(NotificationDelivery delivery);  // the case name, for logs and tests

// The menu line and the settings text of a delivery state; none where the table has none.
std::optional<QString> menuBarLine(NotificationDelivery delivery);
std::optional<QString> settingsMessage(NotificationDelivery delivery);

// The diagnostic the state object records when there are no desktop notifications.
inline const QString kNotificationsUnavailableDiagnostic =
    QStringLiteral("Notifications unavailable — no notification service on the desktop session");

}  // namespace app
