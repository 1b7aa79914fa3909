/*
 * Builds all its widgets once in the constructor and afterwards only changes their text and
 * visibility. Clicks on the buttons go to the Google connection or the calendar manager and touch
 * no widget; the change signals of the calendar and account managers then lead to refresh(), which
 * redraws the whole card from their current values. The chooser's entries differ: each click
 * changes the selection and queues a refresh() itself. The constructor does not call refresh(), so
 * the rows show no real state until it first runs.
 */
#include "ui/settings/CalendarsSettingsCard.h"

#include "account/AccountManager.h"
#include "app/GoogleCalendarConnection.h"
#include "core/Clock.h"
#include "meetings/CalendarManager.h"
#include "meetings/CalendarSelection.h"
#include "ui/common/Look.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace ui::settings {

CalendarsSettingsCard::CalendarsSettingsCard(meetings::CalendarManager& calendar,
                                             app::GoogleCalendarConnection& connection,
                                             account::AccountManager& account, core::Clock& clock)
    : SettingsPageCard(QStringLiteral("Calendars")),
      calendar_(calendar),
      account_(account),
      clock_(clock) {
    SettingsCard* card = this->card();
    connect_ = new SettingsButton(QStringLiteral("Connect\u2026"));
    disconnect_ =
        new SettingsButton(QStringLiteral("Disconnect"), core::theme::palette::accent, SettingsButton::Style::link);
    googleRow_ = card->add(
        new SettingsRow(QStringLiteral("calendar.badge.plus"), QStringLiteral("Google Calendar"), {}, connect_));
    // Both buttons sit in the same row; refresh() shows exactly one of them, by whether Google is
    // connected.
    googleRow_->controls()->addWidget(disconnect_);
    connectError_ = card->add(new Footnote({}, Footnote::Tone::warning));
    fetchError_ = card->add(new Footnote({}, Footnote::Tone::warning));

    // A widget of its own holds the text and the link, so one setVisible() hides or shows both.
    nudge_ = card->add(new QWidget);
    auto* nudgeLine = new QHBoxLayout(nudge_);
    nudgeLine->setContentsMargins(42, 0, 0, 10);
    nudgeLine->setSpacing(8);
    auto* nudgeText = new ToneLabel(QStringLiteral("Quillmere no longer reads a calendar on this computer. Connect "
                                                   "Google Calendar to see your meetings again."),
                                    11, QFont::Normal, core::theme::palette::mutedText);
    nudgeText->setWordWrap(true);
    auto* dismiss =
        new SettingsButton(QStringLiteral("Dismiss"), core::theme::palette::accent, SettingsButton::Style::link);
    dismiss->setFont(ui::common::uiFont(11));
    nudgeLine->addWidget(nudgeText, 1, Qt::AlignTop);
    nudgeLine->addWidget(dismiss, 0, Qt::AlignTop);

    chooserDivider_ = card->add(rowDivider());
    chooser_ = new QToolButton;
    chooser_->setPopupMode(QToolButton::InstantPopup);
    chooser_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    chooser_->setAccessibleDescription(QStringLiteral("Calendars shown"));
    // The menu is made once and belongs to the button. rebuildCalendarMenu() refills it through
    // chooser_->menu(), so it must be set before the first refresh().
    chooser_->setMenu(new QMenu(chooser_));
    chooserRow_ = card->add(
        new SettingsRow(QStringLiteral("line.3.horizontal.decrease.circle"), QStringLiteral("Calendars shown"),
                        QStringLiteral("Choose which calendars feed the Coming up list."), chooser_));

    // The connection is not kept as a member. The two lambdas hold this plain pointer, so the
    // connection must outlive the card.
    app::GoogleCalendarConnection* google = &connection;
    connect(connect_, &QPushButton::clicked, this, [google] { google->connectGoogleCalendar(); });
    connect(disconnect_, &QPushButton::clicked, this, [google] { google->disconnectGoogleCalendar(); });
    connect(dismiss, &QPushButton::clicked, this, [this] { calendar_.dismissCloudCalendarNudge(); });
    // The loop needs these signals to share one signature, since the list deduces a single
    // member-pointer type. A signal with other arguments needs its own connect().
    for (auto signal :
         {&meetings::CalendarManager::isGoogleConnectedChanged, &meetings::CalendarManager::googleErrorChanged,
          &meetings::CalendarManager::showsCloudCalendarNudgeChanged,
          &meetings::CalendarManager::availableCalendarsChanged})
        connect(&calendar_, signal, this, &CalendarsSettingsCard::refresh);
    connect(&account_, &account::AccountManager::calendarConnectErrorChanged, this, &CalendarsSettingsCard::refresh);
}

void CalendarsSettingsCard::refresh() {
    meetings::CalendarManager& calendar = calendar_;
    const bool google = calendar.isGoogleConnected();
    googleRow_->setDescription(google ? QStringLiteral("Connected.")
                                      : QStringLiteral("List today's meetings and name notes after them. Read-only."));
    connect_->setVisible(!google);
    disconnect_->setVisible(google);
    connectError_->setVisible(account_.calendarConnectError().has_value());
    connectError_->setText(account_.calendarConnectErrorText());
    fetchError_->setVisible(calendar.googleError().has_value());
    fetchError_->setText(calendar.googleErrorText());
    nudge_->setVisible(calendar.showsCloudCalendarNudge());
    // With no calendars the divider goes along with the row. The menu is still rebuilt below,
    // which drops entries left from an earlier list.
    const bool choices = !calendar.availableCalendars().empty();
    chooserDivider_->setVisible(choices);
    chooserRow_->setVisible(choices);
    rebuildCalendarMenu();
}

void CalendarsSettingsCard::rebuildCalendarMenu() {
    meetings::CalendarManager& calendar = calendar_;
    const std::vector<meetings::CalendarChoice>& choices = calendar.availableCalendars();
    // With five calendars of which enabledIDs() returns three, the button reads "3 of 5".
    const QString summary = QString::number(calendar.selection().enabledIDs(choices).size()) + QStringLiteral(" of ") +
                            QString::number(choices.size());
    chooser_->setText(summary);
    chooser_->setAccessibleName(summary);
    QMenu* menu = chooser_->menu();
    // clear() also deletes the actions the menu owns, and their connections with them, so repeated
    // rebuilds do not pile up handlers.
    menu->clear();
    for (const meetings::CalendarChoice& choice : choices) {
        QAction* entry = menu->addAction(choice.title + QStringLiteral(" \u00B7 ") + choice.sourceName);
        entry->setCheckable(true);
        // The selection is kept as exclusions, so a calendar it has never heard of starts out
        // checked.
        entry->setChecked(!calendar.selection().excluded().contains(choice.id));
        const QString id = choice.id;
        connect(entry, &QAction::triggered, this, [this, id] {
            // The click flips the stored state, not the tick: an id found among the excluded gives
            // true and is enabled, any other gives false and is excluded.
            const bool excluded = calendar_.selection().excluded().contains(id);
            calendar_.selection().setEnabled(excluded, id);
            // This is the manager's refresh, not the card's. It comes after setEnabled() so that
            // it runs with the new selection.
            calendar_.refresh(clock_.now());
            // A menu entry must not go while its own signal runs.
            QMetaObject::invokeMethod(this, &CalendarsSettingsCard::refresh, Qt::QueuedConnection);
        });
    }
}

}  // namespace ui::settings
