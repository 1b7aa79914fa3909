#pragma once
// The card panel as the router sees it. The shell makes the panel and
// attaches it to the router; without one, nothing is ever drawn.
#include "app/notifications/PanelNotification.h"

#include <QStringList>

#include <functional>

namespace app {

struct PanelVisibility {
    bool screenLocked = false;
    bool onConsole = true;
    bool hasScreen = true;
    // False on a display server where a window cannot place itself (Wayland).
    bool displaySupportsPanel = true;

    bool canDraw() const { return !screenLocked && onConsole && hasScreen && displaySupportsPanel; }
    friend bool operator==(const PanelVisibility&, const PanelVisibility&) = default;
};

class PanelPresenting {
public:
    virtual ~PanelPresenting() = default;

    virtual PanelVisibility visibility() const = 0;
    std::function<void(const PanelNotification& notification, PanelNotification::Answer answer)> onAnswer;
    std::function<void()> onBecameVisible;  // turned from unable to able to draw

    virtual void present(const PanelNotification& notification) = 0;  // add or replace by id
    virtual void withdraw(const QString& id) = 0;                     // every card with that id
    virtual QStringList presentedIDs() const = 0;
};

}  // namespace app
