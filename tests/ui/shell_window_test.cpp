// The main window as the shell holds it: closing it keeps the program
// running, a second launch brings it back, Ctrl+Q asks to quit.
#include "support/TestSupport.h"
#include "ui/shell/AppEntry.h"
#include "ui/shell/ShellWindow.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

constexpr int kEndedByTheTest = 7;

// The test program's application, configured as the shell configures it, for one test.
struct ConfiguredAsTheShell {
    const QString name = QCoreApplication::applicationName();
    const QString organization = QCoreApplication::organizationName();
    const QString version = QCoreApplication::applicationVersion();
    const bool quitOnLastWindowClosed = QApplication::quitOnLastWindowClosed();
    ConfiguredAsTheShell() { ui::configureApplication(); }
    ~ConfiguredAsTheShell() {
        QCoreApplication::setApplicationName(name);
        QCoreApplication::setOrganizationName(organization);
        QCoreApplication::setApplicationVersion(version);
        QApplication::setQuitOnLastWindowClosed(quitOnLastWindowClosed);
    }
};

TEST(ShellWindow, ClosingItKeepsTheProgramRunningAndItComesBackToTheFront) {
    const ConfiguredAsTheShell shell;
    ui::ShellWindow window;
    QSignalSpy quitRequested(&window, &ui::ShellWindow::quitRequested);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The application's own event loop, as in the program: closing the last
    // window would end it at once if the application quit on that.
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    QTimer::singleShot(300, &window, [] { QCoreApplication::exit(kEndedByTheTest); });
    EXPECT_EQ(QCoreApplication::exec(), kEndedByTheTest);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(quitRequested.count(), 0);

    window.showMinimized();
    window.bringToFront();  // what a second launch asks for
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
}

TEST(ShellWindow, CtrlQAsksToQuit) {
    ui::ShellWindow window;
    QSignalSpy quitRequested(&window, &ui::ShellWindow::quitRequested);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quitRequested.count(), 1);
    QTest::keyClick(&window, Qt::Key_Q);
    EXPECT_EQ(quitRequested.count(), 1);
}

}  // namespace
