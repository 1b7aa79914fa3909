#include "ui/account/SignInWaitingDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

SignInWaitingDialog::SignInWaitingDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Sign in with Google"));
    setModal(false);

    auto* title = new QLabel(QStringLiteral("Continue in your browser"), this);
    QFont font = title->font();
    font.setBold(true);
    font.setPixelSize(15);
    title->setFont(font);

    auto* text = new QLabel(QStringLiteral("Google's sign-in page opened in your web browser. Finish signing in "
                                           "there; this window closes by itself when you are done."),
                            this);
    text->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(this);
    reopenButton_ = buttons->addButton(QStringLiteral("Open the Page Again"), QDialogButtonBox::ActionRole);
    cancelButton_ = buttons->addButton(QDialogButtonBox::Cancel);
    connect(reopenButton_, &QPushButton::clicked, this, [this] {
        if (reopen_) reopen_();
    });
    connect(cancelButton_, &QPushButton::clicked, this, &SignInWaitingDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addSpacing(8);
    layout->addWidget(buttons);
    setMinimumWidth(360);
}

void SignInWaitingDialog::showWaiting(std::function<void()> cancel, std::function<void()> reopen) {
    cancel_ = std::move(cancel);
    reopen_ = std::move(reopen);
    show();
    raise();
    activateWindow();
}

void SignInWaitingDialog::closeWaiting() {
    cancel_ = nullptr;
    reopen_ = nullptr;
    hide();
}

void SignInWaitingDialog::reject() {
    auto cancel = std::move(cancel_);
    cancel_ = nullptr;
    reopen_ = nullptr;
    QDialog::reject();
    if (cancel) cancel();
}

}  // namespace ui

#include "moc_SignInWaitingDialog.cpp"  // meta-object code, compiled with this file
