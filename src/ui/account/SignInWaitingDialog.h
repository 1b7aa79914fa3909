#pragma once
// The small window shown while the user signs in with Google in the browser.
// Cancel (or closing the window) ends the attempt as cancelled.
#include "account/GoogleSignIn.h"

#include <QDialog>

#include <functional>

class QPushButton;

namespace ui {

class SignInWaitingDialog : public QDialog, public account::SignInWaitingUI {
    Q_OBJECT
public:
    explicit SignInWaitingDialog(QWidget* parent = nullptr);

    void showWaiting(std::function<void()> cancel, std::function<void()> reopen) override;
    void closeWaiting() override;

    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* reopenButton() const { return reopenButton_; }

    void reject() override;  // Cancel, Escape and the window's close button

private:
    std::function<void()> cancel_;
    std::function<void()> reopen_;
    QPushButton* cancelButton_;
    QPushButton* reopenButton_;
};

}  // namespace ui
