// The small window shown while the user signs in with Google in the browser.
#include "ui/account/SignInWaitingDialog.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace {

TEST(SignInWaitingDialog, CancelAndClosingTheWindowCancelOnce) {
    ui::SignInWaitingDialog dialog;
    int cancels = 0;
    int reopens = 0;
    dialog.showWaiting([&] { ++cancels; }, [&] { ++reopens; });
    EXPECT_TRUE(dialog.isVisible());
    dialog.reopenButton()->click();
    EXPECT_EQ(reopens, 1);
    dialog.cancelButton()->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(dialog.isVisible());

    // Closed by the attempt itself: no cancel.
    dialog.showWaiting([&] { ++cancels; }, [] {});
    dialog.closeWaiting();
    dialog.reject();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
