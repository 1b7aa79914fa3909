#pragma once
// The Appearance card: the theme. Only a choice stores; the card shows the
// stored preference as it changes.
#include "ui/settings/SettingsPageCard.h"

class QComboBox;

namespace core {
class Settings;
}

namespace ui::settings {

class AppearanceSettingsCard final : public SettingsPageCard {
    Q_OBJECT
public:
    explicit AppearanceSettingsCard(core::Settings& settings);

    void refresh() override;

private:
    core::Settings& settings_;
    QComboBox* theme_ = nullptr;
};

}  // namespace ui::settings
