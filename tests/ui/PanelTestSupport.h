#pragma once
// What the card panel's tests share: a detection prompt and a bus connection
// of its own that nobody answers on.
#include "app/notifications/PanelNotification.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QString>

namespace paneltest {

inline app::PanelNotification panelPrompt(const QString& id,
                                          const QString& title = QStringLiteral("Meeting detected")) {
    using app::PanelNotification;
    PanelNotification n;
    n.id = id;
    n.kind = PanelNotification::Kind::detection;
    n.title = title;
    n.message = QStringLiteral("Zoom");
    n.bannerMessage = QStringLiteral("Zoom - take notes?");
    n.symbol = QStringLiteral("video.fill");
    n.actions = {{QStringLiteral("Take notes"), PanelNotification::Answer::accept, true}};
    n.bodyAnswer = PanelNotification::Answer::accept;
    n.closeAnswer = PanelNotification::Answer::decline;
    return n;
}

// A connection of its own on a bus where nothing is, so a panel's watchers
// hear nothing (not even a stand-in of a test running beside).
inline QDBusConnection quietBus() {
    // Left to end with the test program (its daemon follows it).
    static auto* const bus = new testsupport::PrivateBus;
    static int serial = 0;
    return bus->connect(QStringLiteral("panel-quiet-bus-%1").arg(++serial));
}

}  // namespace paneltest
