/*
 * Shows a sign-out row while an account is signed in and asks before acting on it. A click on the
 * row's button opens a window-modal box without blocking; its finished signal then carries out the
 * choice, either signing out or signing out and erasing the local history. Cancelling changes
 * nothing.
 */
#include "ui/settings/SignOutSettingsCard.h"

#include "account/AccountManager.h"
#include "app/AppState.h"

#include <QPushButton>

namespace ui::settings {

namespace {

const QString kSignOutMessage = QStringLiteral(
    "Your notes stay on this computer unless you choose to erase them. Erasing removes them here only - notes "
    "already synced to your other devices are untouched, and this computer stays signed up for sync, so they "
    "download again when you sign back in.");

}  // namespace

SignOutSettingsCard::SignOutSettingsCard(account::AccountManager& account, app::AppState& state, QWidget& page)
    : SettingsPageCard(QString()),
      account_(account),
      state_(state),
      page_(page) {
    auto* signOut = new SettingsButton(QStringLiteral("Sign out"), core::theme::palette::alert);
    card()->add(new SettingsRow(QStringLiteral("rectangle.portrait.and.arrow.right"), QStringLiteral("Sign out"),
                                QStringLiteral("Ends sync on this computer. Your notes stay here."), signOut));
    connect(signOut, &QPushButton::clicked, this, &SignOutSettingsCard::confirmSignOut);
}

void SignOutSettingsCard::refresh() { setVisible(account_.isSignedIn()); }

void SignOutSettingsCard::confirmSignOut() {
    // At most one confirmation is kept: a box still there from an earlier call is deleted once
    // control is back in the event loop.
    if (box_) box_->deleteLater();
    auto* box = new QMessageBox(&page_);
    box_ = box;
    box->setObjectName(QStringLiteral("signOutConfirmation"));
    // Closing deletes the box, and box_ is a QPointer, so confirmation() returns null afterwards.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Question);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QStringLiteral("Sign out?"));
    box->setText(QStringLiteral("Sign out?"));
    box->setInformativeText(kSignOutMessage);
    QPushButton* signOut = box->addButton(QStringLiteral("Sign out"), QMessageBox::AcceptRole);
    // "&&" shows one ampersand; a single one would mark a mnemonic.
    QPushButton* erase = box->addButton(QStringLiteral("Sign out && erase history"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    signOut->setObjectName(QStringLiteral("signOut"));
    erase->setObjectName(QStringLiteral("signOutAndErase"));
    signOut->setAccessibleName(signOut->text());
    erase->setAccessibleName(QStringLiteral("Sign out & erase history"));
    cancel->setAccessibleName(cancel->text());
    // Enter on the freshly opened box and Escape both choose Cancel.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The buttons are told apart by pointer rather than by the result code. Deletion on close is
    // deferred, so the box and its buttons still exist when this runs.
    connect(box, &QMessageBox::finished, this, [this, box, signOut, erase] {
        QAbstractButton* chosen = box->clickedButton();
        if (chosen == signOut) {
            account_.signOut();
        } else if (chosen == erase) {
            account_.signOut();
            state_.eraseLocalHistory();
        }
    });
    box->open();
}

}  // namespace ui::settings
