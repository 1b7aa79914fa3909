#pragma once
// The small window shown while the user signs in with Google in the browser:
// what is happening, the sign-in address to copy into a browser when none
// opened ("Copy link"), "Open again", and Cancel. Cancel (or closing the
// window) ends the attempt as cancelled. When the browser cannot be opened
// the window says so at once and keeps waiting for the copied address.
#include "account/GoogleSignIn.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

class SignInWaitingDialog : public QDialog, public account::SignInWaitingUI {
    Q_OBJECT
public:
    explicit SignInWaitingDialog(QWidget* parent = nullptr);

    void showWaiting(const QUrl& address, int waitLimitMs, std::function<void()> cancel,
                     std::function<void()> reopen) override;
    void showOpenFailed(const QString& reason) override;
    void closeWaiting() override;

    QLabel* heading() const { return heading_; }
    QLabel* explanation() const { return explanation_; }
    QLineEdit* addressField() const { return address_; }
    QLabel* statusLine() const { return status_; }
    QPushButton* copyButton() const { return copyButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* reopenButton() const { return reopenButton_; }

    void reject() override;  // Cancel, Escape and the window's close button

private:
    void setExplanation(const QString& heading, const QString& text, bool warning);
    void placeOverAppWindow();

    std::function<void()> cancel_;
    std::function<void()> reopen_;
    QLabel* heading_;
    QLabel* explanation_;
    QLabel* addressLabel_;
    QLineEdit* address_;
    QLabel* status_;
    QPushButton* copyButton_;
    QPushButton* reopenButton_;
    QPushButton* cancelButton_;
    QString waitingLine_;
};

}  // namespace ui
