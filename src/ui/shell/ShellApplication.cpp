#include "ui/shell/ShellApplication.h"

#include "app/AfterFirstFrame.h"
#include "app/AppState.h"
#include "app/notifications/NotificationRouter.h"
#include "core/Log.h"
#include "core/TextZoom.h"
#include "ui/main/MainWindow.h"
#include "ui/sessiondetail/NotesEditorConfiguration.h"
#include "ui/shell/NotificationPanel.h"
#include "ui/shell/Tray.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace ui::shell {

ShellApplication::ShellApplication(app::AppState& state, Options options, QObject* parent)
    : QObject(parent),
      state_(state),
      options_(std::move(options)),
      zoom_(std::make_unique<core::TextZoom>(state.settings())) {
    QuitFlow::Ask ask = options_.ask ? options_.ask : [this] { return askWhileRecording(); };
    quit_ = std::make_unique<QuitFlow>(state_, std::move(ask), [] {
        core::Log::app().emit(QStringLiteral("quitting from the menu"));
        QCoreApplication::quit();
    });
    if (options_.cardPanel) {
        // The router lives in the state object, which cannot make a view: the
        // panel is made here and handed over, and the delivery is asked again
        // now that a surface of our own can show prompts.
        panel_ = std::make_unique<NotificationPanel>();
        state_.prompts().notifications().attachPanel(panel_.get());
        state_.prompts().refreshNotificationDelivery();
    }
    connect(&state_.windows(), &app::WindowRequests::mainWindowRequested, this,
            &ShellApplication::honourMainWindowRequest);
    // Becoming active again re-reads whether notifications can reach the user.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive) state_.prompts().refreshNotificationDelivery();
    });
}

ShellApplication::~ShellApplication() {
    if (panel_) state_.prompts().notifications().attachPanel(nullptr);
}

void ShellApplication::start() {
    if (options_.tray) {
        TrayMenu::Actions actions;
        actions.showMainWindow = [this] { showMainWindow(); };
        // The alert is never run inside the menu's own handling of the click.
        actions.quit = [this] { QTimer::singleShot(0, this, [this] { quit_->request(); }); };
        actions.openLink = [](const QUrl& link) { QDesktopServices::openUrl(link); };
        tray_ = std::make_unique<Tray>(state_, std::move(actions), QDBusConnection::sessionBus());
        // No tray to come back through: the window is the way in.
        connect(tray_.get(), &Tray::noTrayHost, this, [this] {
            if (!window_ || !window_->isVisible()) showMainWindow();
        });
    }
    // A launch at login starts with the tray alone.
    if (!options_.launchedAtLogin) state_.windows().requestMainWindow();
    honourMainWindowRequest();
}

void ShellApplication::honourMainWindowRequest() {
    if (state_.windows().takeMainWindowRequest()) showMainWindow();
}

void ShellApplication::showMainWindow() {
    state_.windows().takeMainWindowRequest();
    if (!window_) {
        window_ = std::make_unique<ui::main::MainWindow>(state_, *zoom_);
        connect(window_.get(), &ui::main::MainWindow::quitRequested, this, [this] {
            core::Log::app().emit(QStringLiteral("quitting on Ctrl+Q"));
            quit_->request();
        });
        // Once the window has drawn, idle: the first note opened finds the
        // editor's fonts and tables loaded.
        app::runAfterFirstFrame(this, [this] { sessiondetail::warmNotesEditor(zoom_->factor()); });
    }
    window_->bringToFront();
}

QuitFlow::Answer ShellApplication::askWhileRecording() {
    showMainWindow();
    QMessageBox box(QMessageBox::Warning, QuitFlow::kAlertTitle, QuitFlow::kAlertTitle, QMessageBox::NoButton,
                    window_.get());
    box.setObjectName(QStringLiteral("quitWhileRecording"));
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QuitFlow::kAlertText);
    QPushButton* stop = box.addButton(QuitFlow::kStopAndQuit, QMessageBox::AcceptRole);
    QPushButton* keep = box.addButton(QuitFlow::kKeepRecording, QMessageBox::RejectRole);
    box.setDefaultButton(stop);
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == stop ? QuitFlow::Answer::stopAndQuit : QuitFlow::Answer::keepRecording;
}

}  // namespace ui::shell

#include "moc_ShellApplication.cpp"  // meta-object code, compiled with this file
