#pragma once
// How a prompt becomes an org.freedesktop.Notifications Notify call, and how
// the server's action keys map back. Pure functions, no bus.
#include "app/notifications/PanelNotification.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace app::desktopnotify {

inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
inline const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

inline const QString kDefaultAction = QStringLiteral("default");
inline const QString kAcceptAction = QStringLiteral("accept");
inline const QString kOpenAction = QStringLiteral("open");
inline const QString kMeetingEndedStop = QStringLiteral("ai.quillmere.meeting-ended.stop");
inline const QString kMeetingEndedKeep = QStringLiteral("ai.quillmere.meeting-ended.keep");

// Why the server says a notification closed (the NotificationClosed reason).
constexpr uint kClosedExpired = 1;
constexpr uint kClosedDismissed = 2;
constexpr uint kClosedByCall = 3;

struct NotifyArguments {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;  // key, label, key, label, …
    QVariantMap hints;
    int expireTimeout = -1;

    QVariantList toList() const;
};

// The themed icon name for a prompt's symbol; empty for symbols we have none for.
QString iconName(const QString& symbol);

// `&`, `<` and `>` as entities, for servers that read the body as markup.
QString escapeBodyMarkup(const QString& text);

// The action list of a prompt's kind, "default" first.
QStringList actionsFor(const PanelNotification& notification);

NotifyArguments notifyArguments(const PanelNotification& notification, uint replacesId, bool bodyMarkup,
                                bool withActions);

}  // namespace app::desktopnotify
