#pragma once
// The card with no heading at the page's end: "Sign out", with its
// confirmation (sign out, or sign out and erase this computer's notes).
// Present while the account is signed in.
#include "ui/settings/SettingsPageCard.h"

#include <QMessageBox>
#include <QPointer>

namespace account {
class AccountManager;
}
namespace app {
class AppState;
}

namespace ui::settings {

class SignOutSettingsCard final : public SettingsPageCard {
    Q_OBJECT
public:
    // The confirmation opens over `page`.
    SignOutSettingsCard(account::AccountManager& account, app::AppState& state, QWidget& page);

    void refresh() override;
    void confirmSignOut();
    QMessageBox* confirmation() const { return box_; }

private:
    account::AccountManager& account_;
    app::AppState& state_;
    QWidget& page_;
    QPointer<QMessageBox> box_;
};

}  // namespace ui::settings
