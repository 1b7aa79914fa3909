// Process entry. Until the application shell exists this opens the empty
// main window and quits when it is closed; it already keeps the crash
// handler, the running marker and the unclean-exit check of earlier runs.
#include "account/AccountManager.h"
#include "account/TokenServerConfig.h"
#include "core/Paths.h"
#include "diagnostics/CrashHandler.h"
#include "diagnostics/CrashSentinel.h"
#include "diagnostics/UncleanExitCheck.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
    // First, so a crash anywhere after this leaves a report for the next launch.
    diagnostics::CrashHandler::install(diagnostics::CrashHandler::defaultReportsDirectory());

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    QApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLMERE_VERSION));
    QApplication::setQuitOnLastWindowClosed(true);

    QWidget window;
    window.setObjectName(QStringLiteral("main"));
    window.setWindowTitle(QStringLiteral("Quillmere"));
    window.setMinimumSize(520, 420);
    window.resize(680, 760);
    window.show();

    // Platform plugins are loaded now; their frames get image names in reports.
    diagnostics::CrashHandler::refreshImages();

    const account::TokenServerConfig config = account::TokenServerConfig::fromEnvironment();
    auto* uncleanExit = new diagnostics::UncleanExitCheck(
        diagnostics::UncleanExitCheck::Options::standard({config.baseURL, config.appVersion},
                                                         [] { return account::AccountManager::currentToken(); }),
        &app);
    QTimer::singleShot(0, uncleanExit, [uncleanExit] { uncleanExit->run(); });

    const int status = app.exec();
    uncleanExit->cancel();
    diagnostics::CrashSentinel::noteCleanExit(core::paths::productDirectory());
    return status;
}
