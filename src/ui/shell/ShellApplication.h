#pragma once
// What the application holds for its whole run besides the state object: the
// text zoom, the main window (made on the first request), the
// tray, the prompts' card panel and quitting. A request for the main window from anywhere (a launch,
// another launch, a prompt, the tray) comes through the state object's
// window requests and is honoured here, also one made before anything was up.
#include "ui/shell/QuitFlow.h"

#include <QObject>

#include <memory>

namespace app {
class AppState;
}
namespace core {
class TextZoom;
}
namespace ui::main {
class MainWindow;
}

namespace ui::shell {

class NotificationPanel;
class Tray;

class ShellApplication final : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool launchedAtLogin = false;  // --autostart: no window at launch
        bool tray = true;              // tests without a desktop leave it out
        QuitFlow::Ask ask;             // the alert of quitting while recording; a message box by default
        bool cardPanel = false;        // the prompts' card panel; tests without a desktop leave it out
    };

    ShellApplication(app::AppState& state, Options options, QObject* parent = nullptr);
    ~ShellApplication() override;

    // The launch's own steps, once the event loop is about to run.
    void start();

    // Made and shown on request; brought to the front when it is up.
    void showMainWindow();
    ui::main::MainWindow* mainWindow() const { return window_.get(); }
    Tray* tray() const { return tray_.get(); }
    NotificationPanel* cardPanel() const { return panel_.get(); }
    QuitFlow& quitFlow() { return *quit_; }
    core::TextZoom& zoom() { return *zoom_; }

private:
    QuitFlow::Answer askWhileRecording();
    void honourMainWindowRequest();

    app::AppState& state_;
    Options options_;
    std::unique_ptr<core::TextZoom> zoom_;
    std::unique_ptr<QuitFlow> quit_;
    std::unique_ptr<ui::main::MainWindow> window_;
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<NotificationPanel> panel_;
};

}  // namespace ui::shell
