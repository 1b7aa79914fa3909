// The Appearance card (the theme), the General card (open at login, the
// version and the developer unlock behind it) and the sign-out card.
#include "account/AccountManager.h"
#include "app/AppState.h"
#include "core/ThemePreference.h"
#include "ui/settings/SettingsParts.h"
#include "ui/settings/SettingsView.h"

#include <QComboBox>
#include <QPushButton>

namespace ui::settings {

void SettingsView::buildAppearanceCard() {
    auto* section = new SettingsSection(QStringLiteral("Appearance"));
    sections_.append(section);
    theme_ = new QComboBox;
    theme_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    theme_->setAccessibleDescription(QStringLiteral("Theme"));
    for (core::ThemePreference preference : core::kThemePreferences)
        theme_->addItem(core::label(preference), core::rawValue(preference));
    section->card()->add(new SettingsRow(QStringLiteral("circle.lefthalf.filled"), QStringLiteral("Theme"),
                                         QStringLiteral("Light, dark, or follow the system."), theme_));
    // Only a choice stores and applies: the application's appearance follows the stored value.
    connect(theme_, &QComboBox::activated, this, [this](int index) {
        if (std::optional<core::ThemePreference> chosen =
                core::themePreferenceFromRaw(theme_->itemData(index).toString()))
            core::storeThemePreference(state_.settings(), *chosen);
    });
    connect(&state_.settings(), &core::Settings::changed, this, [this](const QString& key) {
        if (key == core::setting::themePreference.key) refreshAppearanceCard();
    });
}

void SettingsView::refreshAppearanceCard() {
    const QSignalBlocker quiet(theme_);
    theme_->setCurrentIndex(theme_->findData(core::rawValue(core::storedThemePreference(state_.settings()))));
}

void SettingsView::buildGeneralCard() {
    generalSection_ = new SettingsSection(QStringLiteral("General"));
    sections_.append(generalSection_);
    SettingsCard* card = generalSection_->card();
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
        state_.toggleLoginItem();
        refreshGeneralCard();
    });
}

void SettingsView::refreshGeneralCard() {
    // With no updater the version row is always there, and so is the card.
    const app::LoginItemState login = state_.loginItemState();
    const bool loginRow = login != app::LoginItemState::unavailable;
    loginRow_->setVisible(loginRow);
    loginDivider_->setVisible(loginRow);
    login_->setOn(login == app::LoginItemState::enabled);
}

void SettingsView::buildSignOutCard() {
    signOutSection_ = new SettingsSection(QString());
    sections_.append(signOutSection_);
    auto* signOut = new SettingsButton(QStringLiteral("Sign out"), core::theme::palette::alert);
    signOutSection_->card()->add(
        new SettingsRow(QStringLiteral("rectangle.portrait.and.arrow.right"), QStringLiteral("Sign out"),
                        QStringLiteral("Ends sync on this computer. Your notes stay here."), signOut));
    connect(signOut, &QPushButton::clicked, this, &SettingsView::confirmSignOut);
}

}  // namespace ui::settings
