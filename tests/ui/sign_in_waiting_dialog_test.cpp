// The small window shown while the user signs in with Google in the browser.
#include "ui/account/SignInWaitingDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

const QUrl kAddress(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth?client_id=c&state=s"));

TEST(SignInWaitingDialog, CancelAndClosingTheWindowCancelOnce) {
    ui::SignInWaitingDialog dialog;
    int cancels = 0;
    int reopens = 0;
    dialog.showWaiting(
        kAddress, 600000, [&] { ++cancels; }, [&] { ++reopens; });
    EXPECT_TRUE(dialog.isVisible());
    dialog.reopenButton()->click();
    EXPECT_EQ(reopens, 1);
    dialog.cancelButton()->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(dialog.isVisible());

    // Closed by the attempt itself: no cancel.
    dialog.showWaiting(
        kAddress, 600000, [&] { ++cancels; }, [] {});
    dialog.closeWaiting();
    dialog.reject();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(dialog.isVisible());
}

// What is happening, the address to copy, how long it waits; a browser that
// did not open is said at once, in place of "Continue in your browser".
TEST(SignInWaitingDialog, ShowsTheAddressToCopyAndABrowserThatDidNotOpen) {
    ui::SignInWaitingDialog dialog;
    dialog.showWaiting(
        kAddress, 600000, [] {}, [] {});
    EXPECT_EQ(dialog.heading()->text(), QStringLiteral("Continue in your browser"));
    EXPECT_EQ(dialog.addressField()->text(), QString::fromUtf8(kAddress.toEncoded()));
    EXPECT_TRUE(dialog.addressField()->isReadOnly());
    EXPECT_EQ(dialog.statusLine()->text(),
              QStringLiteral("Waiting for Google; sign-in stops by itself after 10 minutes."));
    for (QPushButton* button : {dialog.copyButton(), dialog.reopenButton(), dialog.cancelButton()})
        EXPECT_EQ(button->accessibleName(), button->text().remove(QLatin1Char('&')));
    EXPECT_EQ(dialog.copyButton()->text(), QStringLiteral("Copy link"));
    EXPECT_EQ(dialog.reopenButton()->text(), QStringLiteral("Open again"));

    dialog.copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8(kAddress.toEncoded()));

    dialog.showOpenFailed(QStringLiteral("no web browser was found on this computer"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.heading()->text(), QStringLiteral("Your browser didn't open"));
    EXPECT_TRUE(dialog.explanation()->text().contains(QStringLiteral("no web browser was found on this computer")));

    // The next attempt starts from "Continue in your browser" again.
    dialog.closeWaiting();
    dialog.showWaiting(
        kAddress, 600000, [] {}, [] {});
    EXPECT_EQ(dialog.heading()->text(), QStringLiteral("Continue in your browser"));
}

}  // namespace
