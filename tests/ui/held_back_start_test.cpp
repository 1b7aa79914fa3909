// A start that onboarding holds back is never silent: the main window comes
// forward with the page that blocks, and that page's way forward has the
// keyboard focus, whether the window was up already or not.
#include "support/OnboardingTestSupport.h"
#include "ui/main/MainWindow.h"
#include "ui/main/OnboardingGate.h"
#include "ui/onboarding/OnboardingParts.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/shell/ShellApplication.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

namespace {

using ui::shell::ShellApplication;

struct HeldBackStart : ::testing::Test, onboardingtest::OnboardingTestBed {
    std::unique_ptr<app::AppState> state;
    std::unique_ptr<ShellApplication> shell;

    ~HeldBackStart() override {
        shell.reset();
        state.reset();
    }
    // The program at login: no window until something asks for one.
    void launch(bool signedIn) {
        if (signedIn) signInBeforeLaunch();
        state = make();
        ShellApplication::Options options;
        options.launchedAtLogin = true;
        options.tray = false;
        shell = std::make_unique<ShellApplication>(*state, options);
        shell->start();
    }
    void startNote() {
        state->live().startSession(QStringLiteral("New note"), std::nullopt, std::nullopt, std::nullopt, false);
    }
    // The focused button on the screen; one on a page that is gone counts as none.
    QString focusedLabel() const {
        auto* button = qobject_cast<QAbstractButton*>(shell->mainWindow()->focusWidget());
        return button && button->isVisible() ? button->text() : QStringLiteral("(none)");
    }
};

TEST_F(HeldBackStart, TheWindowComesForwardWithTheBlockingPagesWayForwardFocused) {
    struct Case {
        const char* name;
        bool signedIn;
        QString page;
        QString action;
    };
    const Case cases[] = {
        {"signed out", false, QStringLiteral("Welcome to Quillmere"), QStringLiteral("Sign in with Google")},
        {"signed in, calendar not connected", true, QStringLiteral("Connect your calendar"),
         QStringLiteral("Connect Google Calendar")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::LogLines lines;
        launch(c.signedIn);
        ASSERT_FALSE(shell->mainWindow());

        // No window yet: the start brings it up with the page and its button focused.
        startNote();
        ASSERT_TRUE(shell->mainWindow());
        ui::main::MainWindow& window = *shell->mainWindow();
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(state->live().isTranscribing());
        auto* pages = qobject_cast<ui::onboarding::OnboardingView*>(window.gate()->currentWidget());
        ASSERT_TRUE(pages);
        EXPECT_EQ(pages->page()->findChild<QLabel*>(QStringLiteral("pageTitle"))->text(), c.page);
        EXPECT_EQ(focusedLabel(), c.action);

        // A status the page shows changes and the page is rebuilt under the focus: it stays on the way forward.
        Q_EMIT state->live().sttModelStatusChanged();
        QCoreApplication::processEvents();
        EXPECT_EQ(focusedLabel(), c.action);

        // The window is up with the focus elsewhere: the next held start brings it back.
        window.gate()->setFocus();
        window.showMinimized();
        EXPECT_EQ(focusedLabel(), QStringLiteral("(none)"));
        startNote();
        EXPECT_FALSE(window.isMinimized());
        EXPECT_EQ(focusedLabel(), c.action);
        EXPECT_EQ(lines.count(QStringLiteral("App"), QStringLiteral("recording held back: onboarding unfinished")), 2);

        shell.reset();
        state.reset();
        accounts.store->clear();
    }
}

}  // namespace
