/*
 * Shows the stored theme in a combo box and writes the user's choice back. The settings object is
 * the only link between the two directions: a choice is stored, and its change signal leads back
 * to refresh(), which also picks up changes made elsewhere.
 */
#include "ui/settings/AppearanceSettingsCard.h"

#include "core/Settings.h"
#include "core/ThemePreference.h"

#include <QComboBox>

namespace ui::settings {

AppearanceSettingsCard::AppearanceSettingsCard(core::Settings& settings)
    : SettingsPageCard(QStringLiteral("Appearance")),
      settings_(settings) {
    theme_ = new QComboBox;
    theme_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    theme_->setAccessibleDescription(QStringLiteral("Theme"));
    // Each item carries its raw value, so storing and finding a theme depend on neither label nor
    // position.
    for (core::ThemePreference preference : core::kThemePreferences)
        theme_->addItem(core::label(preference), core::rawValue(preference));
    card()->add(new SettingsRow(QStringLiteral("circle.lefthalf.filled"), QStringLiteral("Theme"),
                                QStringLiteral("Light, dark, or follow the system."), theme_));
    // Only a choice stores and applies: the application's appearance follows the stored value.
    connect(theme_, &QComboBox::activated, this, [this](int index) {
        if (std::optional<core::ThemePreference> chosen =
                core::themePreferenceFromRaw(theme_->itemData(index).toString()))
            core::storeThemePreference(settings_, *chosen);
    });
    connect(&settings_, &core::Settings::changed, this, [this](const QString& key) {
        if (key == core::setting::themePreference.key) refresh();
    });
}

// Blocking the signals keeps this from looking like a change by the user. findData() gives -1 for
// a value not listed, which leaves nothing selected.
void AppearanceSettingsCard::refresh() {
    const QSignalBlocker quiet(theme_);
    theme_->setCurrentIndex(theme_->findData(core::rawValue(core::storedThemePreference(settings_))));
}

}  // namespace ui::settings
