/*
 * Keeps references to the services and pointers to the widgets made in the constructor, but no
 * copy of any setting, so refresh() can redraw the card from the services at any time.
 */
#pragma once
// The Calendars card: Google Calendar (connect, disconnect, their errors),
// the nudge for an older install, and the calendars shown.
#include "ui/settings/SettingsPageCard.h"

class QToolButton;

namespace account {
class AccountManager;
}
namespace app {
class GoogleCalendarConnection;
}
namespace core {
class Clock;
}
namespace meetings {
class CalendarManager;
}

namespace ui::settings {

class CalendarsSettingsCard final : public SettingsPageCard {
    Q_OBJECT
public:
    CalendarsSettingsCard(meetings::CalendarManager& calendar, app::GoogleCalendarConnection& connection,
                          account::AccountManager& account, core::Clock& clock);

    void refresh() override;

private:
    // Runs at the end of each refresh(), and replaces the menu's entries, so no pointer to an
    // entry may be kept across it.
    void rebuildCalendarMenu();

    // Held by reference: these objects must outlive the card.
    meetings::CalendarManager& calendar_;
    account::AccountManager& account_;
    core::Clock& clock_;
    SettingsRow* googleRow_ = nullptr;
    SettingsButton* connect_ = nullptr;
    SettingsButton* disconnect_ = nullptr;
    Footnote* connectError_ = nullptr;
    Footnote* fetchError_ = nullptr;
    QWidget* nudge_ = nullptr;
    QWidget* chooserDivider_ = nullptr;
    SettingsRow* chooserRow_ = nullptr;
    QToolButton* chooser_ = nullptr;
};

}  // namespace ui::settings
