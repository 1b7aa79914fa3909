#pragma once
// One card of the settings page: its heading and frame, built once over the
// part of the state it edits, then brought up to date from what it shows.
// Each card follows its own sources' change signals; the page asks every
// card again when the account or the services change.
#include "ui/settings/SettingsParts.h"

namespace ui::settings {

class SettingsPageCard : public SettingsSection {
    Q_OBJECT
public:
    using SettingsSection::SettingsSection;
    // Shows, hides and relabels the card's rows (and the card) from what it shows.
    virtual void refresh() = 0;
};

}  // namespace ui::settings
