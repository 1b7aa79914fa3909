#include "ui/shell/AppEntry.h"

#include "ui/main/MainWindow.h"

#include "account/AccountManager.h"
#include "account/TokenServerConfig.h"
#include "app/AppState.h"
#include "app/CoordinatorFactories.h"
#include "app/PeopleSourcesAdapter.h"
#include "capture/ThemAudioStore.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/QtMessages.h"
#include "diagnostics/CrashHandler.h"
#include "diagnostics/CrashSentinel.h"
#include "diagnostics/UncleanExitCheck.h"
#include "llm/NoteTemplateStore.h"
#include "people/PeopleSources.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/FileSessionStore.h"
#include "ui/account/SignInWaitingDialog.h"
#include "ui/common/Appearance.h"
#include "ui/shell/QuitSignals.h"
#include "ui/shell/ShellApplication.h"
#include "ui/shell/SingleInstance.h"
#include "ui/shell/StartupChecks.h"

#include <QApplication>
#include <QDBusConnection>
#include <QProcessEnvironment>
#include <QThreadPool>
#include <QTimer>

#include <memory>

namespace ui::shell {

namespace {

constexpr int kPoolJobsBoundMs = 10000;

std::unique_ptr<app::AppState> makeAppState() {
    app::AppState::Dependencies dependencies;
    dependencies.store = app::AppState::makeStore();
    dependencies.journal =
        std::make_shared<sessions::ActiveSessionJournal>(sessions::FileSessionStore::defaultBaseDirectory());
    dependencies.templateStore = std::make_shared<llm::NoteTemplateStore>(llm::NoteTemplateStore::inProductDirectory());
    dependencies.peopleSources = std::make_shared<app::PeopleSourcesAdapter>(people::PeopleSources::live());
    dependencies.sync = app::makeSyncCoordinator(dependencies.store, false);
    return std::make_unique<app::AppState>(std::move(dependencies), app::AppState::Options{});
}

}  // namespace

void configureApplication() {
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    QApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLMERE_VERSION));
    // Detection and prompts go on with the window closed; a second launch
    // brings it back, and Ctrl+Q or a quit signal ends the run.
    QApplication::setQuitOnLastWindowClosed(false);
}

int runApplication(int argc, char** argv) {
    // A launch that cannot show a window leaves nothing behind: the display is
    // checked before any folder is made.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (const std::optional<QString> problem = displayProblem(environment)) {
        printStartupFailure(*problem);
        return kStartupFailureStatus;
    }

    // The data folder next: nothing else may start in a folder we cannot use.
    const QString productDirectory = core::paths::productDirectory();
    if (const std::optional<QString> problem = dataFolderProblem(productDirectory)) {
        printStartupFailure(*problem);
        return kStartupFailureStatus;
    }

    // One instance, decided before anything touches the folder's files (the
    // running marker, crash reports, the log).
    SingleInstance instance(productDirectory);
    switch (instance.acquire()) {
    case SingleInstance::Outcome::first: break;
    case SingleInstance::Outcome::handedOver: return 0;
    case SingleInstance::Outcome::noAnswer:
        printStartupFailure(
            QStringLiteral("Quillmere is already running (process %1) but does not answer; quit it and try again.")
                .arg(instance.holderPid()));
        return kStartupFailureStatus;
    case SingleInstance::Outcome::lockFailed:
        printStartupFailure(
            QStringLiteral("Quillmere cannot use its data folder %1: %2.").arg(productDirectory, instance.errorText()));
        return kStartupFailureStatus;
    }

    // So a crash anywhere after this leaves a report for the next launch.
    diagnostics::CrashHandler::install(diagnostics::CrashHandler::defaultReportsDirectory());
    core::installQtMessageHandler();

    std::unique_ptr<QApplication> application;
    {
        const DisplayFailureGuard guard(displayFailure(environment));
        application = std::make_unique<QApplication>(argc, argv);
    }
    QApplication& app = *application;
    configureApplication();
    // Written by the autostart entry: a launch at login opens no window.
    const bool launchedAtLogin = QCoreApplication::arguments().contains(QStringLiteral("--autostart"));

    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::received, [](int signal) {
        core::Log::app().emit(QStringLiteral("quitting on %1").arg(QString::fromLatin1(QuitSignals::name(signal))));
    });

    // What a Google sign-in shows while the browser is out; it outlives the
    // state object, whose account manager's attempts point at it.
    auto signInWaiting = std::make_unique<ui::SignInWaitingDialog>();
    // The state object, before the window. The instance lock is ours, so the
    // journal found in the folder really was left by a run that ended.
    capture::ThemAudioStore::sweepAll(productDirectory);
    std::unique_ptr<app::AppState> state = makeAppState();
    if (account::AccountManager* account = state->account()) account->setSignInWaitingUI(signInWaiting.get());
    // The appearance, before any window.
    auto appearance = std::make_unique<ui::common::Appearance>(state->settings(), QDBusConnection::sessionBus());
    appearance->apply();
    // The window, the tray and quitting; they go before the state object does.
    auto shell = std::make_unique<ShellApplication>(*state, ShellApplication::Options{launchedAtLogin, true, {}, true});
    // Every way of quitting (a signal, Ctrl+Q) stores a title still being
    // typed and a meeting being recorded before the program ends.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, state.get(), [s = state.get(), sh = shell.get()] {
        if (ui::main::MainWindow* window = sh->mainWindow()) window->commitPendingEdits();
        s->finishBeforeQuit(app::AppState::kQuitSaveBoundMs);
        s->flushJournal();
    });
    QObject::connect(&instance, &SingleInstance::showRequested, shell.get(), [s = shell.get()] {
        core::Log::app().emit(QStringLiteral("another launch asked for the window"));
        s->showMainWindow();
    });
    if (!instance.listen())
        core::Log::app().error(QStringLiteral("later launches cannot reach this one: ") + instance.errorText());

    // Platform plugins are loaded now; their frames get image names in reports.
    diagnostics::CrashHandler::refreshImages();

    const account::TokenServerConfig config = account::TokenServerConfig::fromEnvironment();
    auto* uncleanExit = new diagnostics::UncleanExitCheck(
        diagnostics::UncleanExitCheck::Options::standard({config.baseURL, config.appVersion},
                                                         [] { return account::AccountManager::currentToken(); }),
        &app);
    shell->start();
    QTimer::singleShot(0, uncleanExit, [uncleanExit] {
        uncleanExit->run();  // arms the running marker for this run
        core::Log::app().emit(QStringLiteral("Quillmere %1 started").arg(QStringLiteral(QUILLMERE_VERSION)));
    });

    const int status = app.exec();
    shell.reset();
    appearance.reset();
    state.reset();
    // Jobs still running on the shared pool (a transcriber's drain, a model's
    // warm-up) may hold the last reference to what they work on and log as they
    // end: they finish while the log and the application still exist.
    if (!QThreadPool::globalInstance()->waitForDone(kPoolJobsBoundMs))
        core::Log::app().error(
            QStringLiteral("a background job did not end within %1 s of quitting").arg(kPoolJobsBoundMs / 1000));
    // The loop has stopped: a part's coroutine still waiting on it (a device
    // read, a fetch its owner cancelled) is resumed now and ends, seeing its
    // owner gone, instead of staying suspended to the end of the process.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    uncleanExit->cancel();
    instance.stopListening();
    diagnostics::CrashSentinel::noteCleanExit(productDirectory);
    return status;
}

}  // namespace ui::shell
