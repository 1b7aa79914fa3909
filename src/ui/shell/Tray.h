#pragma once
// The tray icon: the brand mark, with the next meeting in its tooltip and the
// menu of TrayMenu. A StatusNotifierItem host is looked for only once, when
// the icon is made, so the icon waits for the desktop's watcher
// (org.kde.StatusNotifierWatcher) to appear, or 10 s for a tray of the older
// kind; a watcher that appears later gets a new icon. Without any tray, the
// main window is the way in.
#include "core/Clock.h"
#include "ui/shell/TrayMenu.h"

#include <QDBusConnection>
#include <QObject>

#include <memory>
#include <optional>

class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;

namespace ui::shell {

class Tray final : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kHostWaitMs = 10000;
    static constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";

    Tray(app::AppState& state, TrayMenu::Actions actions, QDBusConnection bus, QObject* parent = nullptr);
    ~Tray() override;

    // Made once a tray host is there (or the wait is over); none before.
    QSystemTrayIcon* icon() const { return icon_.get(); }
    QMenu* menu() const { return menu_.get(); }
    // The tooltip: "Quillmere", or "Quillmere · " and the next meeting's line.
    QString label() const { return label_; }
    static QString labelFor(const std::optional<QString>& statusLine);
    // Whether the desktop shows tray icons at all (decided once the wait is over).
    std::optional<bool> hostAvailable() const { return hostAvailable_; }

    // Rebuilds the menu now (it is also rebuilt as it opens).
    void rebuildMenu();

Q_SIGNALS:
    // The wait is over and there is no tray to show the icon in.
    void noTrayHost();

private:
    void makeIcon();
    void refreshLabel();

    app::AppState& state_;
    TrayMenu::Actions actions_;
    QDBusConnection bus_;
    QDBusServiceWatcher* watcher_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QString label_;
    std::optional<core::Clock::TimerId> hostWait_;
    std::optional<core::Clock::TimerId> rollover_;
    std::optional<bool> hostAvailable_;
    bool rebuildQueued_ = false;
};

}  // namespace ui::shell
