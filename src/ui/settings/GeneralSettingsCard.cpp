/*
 * Links a switch to the login item and a row of version text to the developer window. Toggling the
 * switch flips the login item, and refresh() then sets the switch from the state read back. Mouse
 * releases on the version row arrive through an event filter and must pass the sign-in, account
 * and click checks in turn before the window is requested.
 */
#include "ui/settings/GeneralSettingsCard.h"

#include "account/AccountManager.h"
#include "app/AppState.h"

#include <QApplication>
#include <QEvent>

namespace ui::settings {

GeneralSettingsCard::GeneralSettingsCard(app::AppState& state, account::AccountManager& account,
                                         std::function<bool(const account::SessionUser&)> developer)
    : SettingsPageCard(QStringLiteral("General")),
      state_(state),
      account_(account),
      developer_(std::move(developer)) {
    SettingsCard* card = this->card();
    login_ = new SettingsToggle(QStringLiteral("Open at Login"));
    loginRow_ = card->add(new SettingsRow(QStringLiteral("power"), QStringLiteral("Open at Login"),
                                          QStringLiteral("Start Quillmere automatically when you log in."), login_));
    loginDivider_ = card->add(rowDivider());
    versionRow_ =
        card->add(new SettingsRow(QStringLiteral("info.circle"), QStringLiteral("Version"), versionLine(), nullptr));
    versionRow_->setObjectName(QStringLiteral("versionRow"));
    versionRow_->installEventFilter(this);
    // Whatever the switch shows, a click flips the entry and the row shows what is read back.
    connect(login_, &QAbstractButton::toggled, this, [this] {
        state_.loginItem().toggleLoginItem();
        refresh();
    });
    connect(&state_.loginItem(), &app::LoginItem::loginItemStateChanged, this, &GeneralSettingsCard::refresh);
}

QString GeneralSettingsCard::versionLine() {
    const QString version = QApplication::applicationVersion();
    // A version of "1.4.0" gives "Quillmere v1.4.0."; an empty one would leave a bare "v", hence
    // the separate text.
    if (version.isEmpty()) return QStringLiteral("Development build.");
    return QStringLiteral("Quillmere v") + version + QStringLiteral(".");
}

void GeneralSettingsCard::refresh() {
    // With no updater the version row is always there, and so is the card.
    const app::LoginItemState login = state_.loginItem().loginItemState();
    // Only the unavailable state hides the row; any other state but enabled shows it with the
    // switch off.
    const bool loginRow = login != app::LoginItemState::unavailable;
    loginRow_->setVisible(loginRow);
    loginDivider_->setVisible(loginRow);
    login_->setOn(login == app::LoginItemState::enabled);
}

void GeneralSettingsCard::versionRowClicked() {
    // These checks come before unlock_.click(), so clicks made while signed out, or by an account
    // without the right, do not count towards the unlock.
    if (!account_.isSignedIn() || !account_.state().user) return;
    if (!developer_(*account_.state().user)) return;
    if (unlock_.click(state_.clock().monotonicMs())) state_.windows().requestDeveloperWindow();
}

bool GeneralSettingsCard::eventFilter(QObject* watched, QEvent* event) {
    // A release of any mouse button counts. The event is not consumed here; the base class still
    // decides what becomes of it.
    if (watched == versionRow_ && event->type() == QEvent::MouseButtonRelease) versionRowClicked();
    return SettingsPageCard::eventFilter(watched, event);
}

}  // namespace ui::settings
