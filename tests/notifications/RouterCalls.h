#pragma once
// Writes every router callback into `calls`, one line each, e.g.
// "activate us.zoom.xos", "stop", "failure <reason>".
#include "app/notifications/NotificationRouter.h"

#include <QStringList>

inline void recordRouterCalls(app::NotificationRouter& router, QStringList& calls) {
    router.onActivate = [&calls](const QString& id) { calls << "activate " + id; };
    router.onDetectionDismissed = [&calls](const QString& id) { calls << "dismiss " + id; };
    router.onMeetingEndStop = [&calls] { calls << "stop"; };
    router.onMeetingEndKeep = [&calls] { calls << "keep"; };
    router.onMeetingEndActivate = [&calls] { calls << "open"; };
    router.onSyncDeviceRequest = [&calls] { calls << "sync"; };
    router.onPostFailure = [&calls](const QString& reason) { calls << "failure " + reason; };
}
