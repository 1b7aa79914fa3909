#pragma once
// The General card: open at login, the version, and the developer unlock
// behind five clicks on the version row.
#include "ui/settings/SettingsPageCard.h"
#include "ui/settings/VersionUnlock.h"

#include <functional>

namespace account {
class AccountManager;
struct SessionUser;
}  // namespace account
namespace app {
class AppState;
}

namespace ui::settings {

class GeneralSettingsCard final : public SettingsPageCard {
    Q_OBJECT
public:
    // `developer` tells whether an account may open the developer page.
    GeneralSettingsCard(app::AppState& state, account::AccountManager& account,
                        std::function<bool(const account::SessionUser&)> developer);

    static QString versionLine();
    void refresh() override;
    void versionRowClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    app::AppState& state_;
    account::AccountManager& account_;
    std::function<bool(const account::SessionUser&)> developer_;
    SettingsRow* loginRow_ = nullptr;
    SettingsToggle* login_ = nullptr;
    QWidget* loginDivider_ = nullptr;
    SettingsRow* versionRow_ = nullptr;
    VersionUnlock unlock_;
};

}  // namespace ui::settings
