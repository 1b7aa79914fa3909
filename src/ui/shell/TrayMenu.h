#pragma once
// The tray menu, from top to bottom: the next meeting of today, the others
// coming up, the "Meeting ended?" prompt, the recording controls and their
// health lines, devices asking for access, the calendar nudge, the version,
// and the fixed commands with Settings. Rebuilt from the state
// object on every change and each time it opens. Tray menus travel over D-Bus
// as one-line labels, so a meeting row is "title — subtitle", and a text line
// or heading is a disabled item.
#include "core/Date.h"

#include <QString>

#include <functional>
#include <vector>

class QMenu;

namespace app {
class AppState;
}
namespace meetings {
class CalendarManager;
struct CalendarEvent;
}  // namespace meetings

namespace ui::shell {

struct TrayMenu {
    TrayMenu() = delete;

    struct Item {
        enum class Kind { text, button, separator };
        Kind kind = Kind::text;
        QString text;  // as shown (outside text in it is plain: "&" is doubled when it is made an action)
        bool enabled = false;
        std::function<void()> action;
        friend bool operator==(const Item& a, const Item& b) {
            return a.kind == b.kind && a.text == b.text && a.enabled == b.enabled;
        }
    };

    // What the menu does besides calling the state object.
    struct Actions {
        std::function<void()> showMainWindow;
        std::function<void()> quit;
        std::function<void(const QUrl&)> openLink;  // only http and https links reach it
    };

    static std::vector<Item> build(app::AppState& state, const meetings::CalendarManager& calendar, core::Date now,
                                   const Actions& actions);
    // Replaces the menu's items with these.
    static void fill(QMenu& menu, const std::vector<Item>& items);

    // "Quillmere v0.1.0".
    static QString versionLabel();
    // The Linux wording of the health lines.
    static const QString kMicrophoneDenied;
    static const QString kMeetingAudioSilent;
};

}  // namespace ui::shell
