// The Meetings card (detection, the calendar prompt, the system-audio test)
// and the Calendars card (Google Calendar, its errors, the nudge, the
// calendars shown).
#include "account/AccountManager.h"
#include "app/AppState.h"
#include "meetings/CalendarManager.h"
#include "meetings/CalendarSelection.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/Look.h"
#include "ui/settings/SettingsPageTasks.h"
#include "ui/settings/SettingsParts.h"
#include "ui/settings/SettingsView.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace ui::settings {

namespace {

// The line under the system-audio test for its outcome, and whether it warns.
std::pair<QString, Footnote::Tone> probeLineFor(const capture::SystemAudioProbeOutcome& outcome) {
    using Kind = capture::SystemAudioProbeOutcome::Kind;
    // The tone splits by failure: confirmed and opened are muted, blocked and timedOut warn.
    // Without a default label, a compiler that checks enum switches can point out a kind added
    // later.
    switch (outcome.kind) {
    case Kind::confirmed: return {QStringLiteral("Heard audio \u2014 system audio is working."), Footnote::Tone::muted};
    case Kind::opened:
        return {QStringLiteral("The tap opened. Play some audio and test again to confirm Quillmere can actually "
                               "hear it."),
                Footnote::Tone::muted};
    case Kind::blocked:
        return {QStringLiteral("Couldn't listen to this computer's output. Check that PulseAudio or PipeWire is "
                               "running with an output device, then test again."),
                Footnote::Tone::warning};
    case Kind::timedOut:
        return {QStringLiteral("The sound server did not answer in time. Test again."), Footnote::Tone::warning};
    }
    // A kind that matches no case ends here with an empty text.
    return {};
}

}  // namespace

// Makes the widgets and wires them but sets no state. refreshMeetingsCard() uses these pointers
// unchecked, so it may run only after this method, and it has to run once before the card shows
// real values.
void SettingsView::buildMeetingsCard() {
    auto* section = new SettingsSection(QStringLiteral("Meetings"));
    sections_.append(section);
    SettingsCard* card = section->card();
    detect_ = new SettingsToggle(QStringLiteral("Detect meetings"));
    card->add(new SettingsRow(
        QStringLiteral("waveform.badge.mic"), QStringLiteral("Detect meetings"),
        QStringLiteral("Offer to take notes when a meeting app or browser starts using the microphone."), detect_));
    // Held so that it can hide with the offer row, which shows only while Google is connected.
    // Otherwise two dividers would meet.
    offerDivider_ = card->add(rowDivider());
    offer_ = new SettingsToggle(QStringLiteral("Offer scheduled meetings"));
    offerRow_ = card->add(new SettingsRow(
        QStringLiteral("calendar.badge.clock"), QStringLiteral("Offer scheduled meetings"),
        QStringLiteral("Ask a minute before a calendar meeting starts, even if no app grabs the mic (joined muted, "
                       "or in a browser tab). The card stays until you answer it."),
        offer_));
    card->add(rowDivider());
    test_ = new SettingsButton(QStringLiteral("Test"), core::theme::palette::accent);
    probeSpinner_ = new ui::common::BusyIndicator(14);
    auto* testRow = card->add(new SettingsRow(
        QStringLiteral("speaker.wave.2"), QStringLiteral("Test system audio"),
        QStringLiteral("Checks that Quillmere can hear the other participants. Play something first \u2014 a tap "
                       "with nothing playing is silent even when it works."),
        probeSpinner_));
    // The row was built with the spinner as its control, and the button joins it there. Only one
    // of the two is visible at a time.
    testRow->controls()->addWidget(test_);
    probeLine_ = card->add(new Footnote);

    // The handlers only pass the new value on; the prompts object's signals, connected below,
    // bring the refresh.
    connect(detect_, &QAbstractButton::toggled, this, [this](bool on) { state_.prompts().setDetectionEnabled(on); });
    connect(offer_, &QAbstractButton::toggled, this, [this](bool on) { state_.prompts().setPromptAtEventStart(on); });
    connect(test_, &QPushButton::clicked, this, &SettingsView::testSystemAudio);
    // Both signals must have the same signature to stand in one list, as the loop variable takes a
    // single type.
    for (auto signal : {&app::Prompts::isDetectionEnabledChanged, &app::Prompts::promptAtEventStartChanged})
        connect(&state_.prompts(), signal, this, &SettingsView::refreshMeetingsCard);
    // The connection state decides whether the offer row is there, so this card has to follow the
    // calendar manager as well.
    connect(&state_.calendar(), &meetings::CalendarManager::isGoogleConnectedChanged, this,
            &SettingsView::refreshMeetingsCard);
}

void SettingsView::refreshMeetingsCard() {
    const app::Prompts& prompts = state_.prompts();
    detect_->setOn(prompts.isDetectionEnabled());
    const bool google = state_.calendar().isGoogleConnected();
    offerDivider_->setVisible(google);
    offerRow_->setVisible(google);
    offer_->setOn(prompts.promptAtEventStart());
    // The offer depends on detection: with detection off the switch is greyed out, yet keeps
    // showing its stored value.
    offer_->setEnabled(prompts.isDetectionEnabled());
    test_->setVisible(!probing_);
    probeSpinner_->setVisible(probing_);
    probeLine_->setVisible(probeOutcome_.has_value());
    // The outcome is empty until a first test ends, and the line stays hidden until then. During a
    // later test the old text remains, next to the spinner.
    if (probeOutcome_) {
        const auto [text, tone] = probeLineFor(*probeOutcome_);
        probeLine_->setText(text);
        probeLine_->setTone(tone);
    }
}

void SettingsView::testSystemAudio() {
    // One test at a time: a call made during a run does nothing, so two runs cannot overwrite each
    // other's outcome.
    if (probing_) return;
    probing_ = true;  // the last outcome stays until the new one replaces it
    refreshMeetingsCard();
    // Comes after the flag and the redraw, so an outcome delivered during this very call is not
    // undone by them. The QPointer turns null if the view is deleted, which lets the task notice
    // that there is nobody left to tell.
    SettingsPageTasks::probe(QPointer<SettingsView>(this), options_.probe);
}

// Ends the run that testSystemAudio() began. Outcome and flag are both set before the redraw, or
// it would show the new state only in part.
void SettingsView::probeFinished(capture::SystemAudioProbeOutcome outcome) {
    probeOutcome_ = std::move(outcome);
    probing_ = false;
    refreshMeetingsCard();
}

// Wires buttons to actions and manager signals to refreshCalendarsCard(), so a click changes the
// card only once a manager reports the change. As with the Meetings card, the refresh must not run
// before this has made the widgets.
void SettingsView::buildCalendarsCard() {
    auto* section = new SettingsSection(QStringLiteral("Calendars"));
    sections_.append(section);
    SettingsCard* card = section->card();
    connect_ = new SettingsButton(QStringLiteral("Connect\u2026"));
    disconnect_ =
        new SettingsButton(QStringLiteral("Disconnect"), core::theme::palette::accent, SettingsButton::Style::link);
    googleRow_ = card->add(
        new SettingsRow(QStringLiteral("calendar.badge.plus"), QStringLiteral("Google Calendar"), {}, connect_));
    // Disconnect is added beside Connect in the same row; the refresh shows one and hides the
    // other.
    googleRow_->controls()->addWidget(disconnect_);
    // Two separate lines, because the errors have different sources: the account manager reports
    // failed connects, the calendar manager its own Google errors. Both can show at once.
    connectError_ = card->add(new Footnote({}, Footnote::Tone::warning));
    fetchError_ = card->add(new Footnote({}, Footnote::Tone::warning));

    // Text and link live in one plain widget, so the nudge appears and goes as a whole.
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
    // The stretch of 1 gives the text all spare width to wrap in, while the link with 0 keeps its
    // own size.
    nudgeLine->addWidget(nudgeText, 1, Qt::AlignTop);
    nudgeLine->addWidget(dismiss, 0, Qt::AlignTop);

    chooserDivider_ = card->add(rowDivider());
    chooser_ = new QToolButton;
    chooser_->setPopupMode(QToolButton::InstantPopup);
    chooser_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    chooser_->setAccessibleDescription(QStringLiteral("Calendars shown"));
    // The button owns this one menu for its whole life; later rebuilds change only the entries.
    chooser_->setMenu(new QMenu(chooser_));
    chooserRow_ = card->add(
        new SettingsRow(QStringLiteral("line.3.horizontal.decrease.circle"), QStringLiteral("Calendars shown"),
                        QStringLiteral("Choose which calendars feed the Coming up list."), chooser_));

    // The lambdas capture this pointer instead of asking state_ on each click, so the connection
    // object must stay the same and outlive the view.
    app::GoogleCalendarConnection* connection = &state_.calendarConnection();
    connect(connect_, &QPushButton::clicked, this, [connection] { connection->connectGoogleCalendar(); });
    connect(disconnect_, &QPushButton::clicked, this, [connection] { connection->disconnectGoogleCalendar(); });
    connect(dismiss, &QPushButton::clicked, this, [this] { state_.calendar().dismissCloudCalendarNudge(); });
    meetings::CalendarManager& calendar = state_.calendar();
    for (auto signal :
         {&meetings::CalendarManager::isGoogleConnectedChanged, &meetings::CalendarManager::googleErrorChanged,
          &meetings::CalendarManager::showsCloudCalendarNudgeChanged,
          &meetings::CalendarManager::availableCalendarsChanged})
        connect(&calendar, signal, this, &SettingsView::refreshCalendarsCard);
    // A failed connect is known to the account manager, not the calendar manager, so it needs a
    // connection of its own.
    connect(&account_, &account::AccountManager::calendarConnectErrorChanged, this,
            &SettingsView::refreshCalendarsCard);
}

void SettingsView::refreshCalendarsCard() {
    meetings::CalendarManager& calendar = state_.calendar();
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
    // An empty list hides the chooser and its divider together, so no line is left at the end of
    // the card.
    const bool choices = !calendar.availableCalendars().empty();
    chooserDivider_->setVisible(choices);
    chooserRow_->setVisible(choices);
    // Runs even while the chooser is hidden, so the menu never keeps calendars that are gone from
    // the list.
    rebuildCalendarMenu();
}

void SettingsView::rebuildCalendarMenu() {
    meetings::CalendarManager& calendar = state_.calendar();
    const std::vector<meetings::CalendarChoice>& choices = calendar.availableCalendars();
    // Counts the enabled ones among the calendars on offer: two enabled out of four reads "2 of
    // 4". The same text serves as the accessible name.
    const QString summary = QString::number(calendar.selection().enabledIDs(choices).size()) + QStringLiteral(" of ") +
                            QString::number(choices.size());
    chooser_->setText(summary);
    chooser_->setAccessibleName(summary);
    QMenu* menu = chooser_->menu();
    // Deletes the old entries, which the menu owns, together with their handlers. This is why a
    // rebuild must not run inside an entry's own triggered signal.
    menu->clear();
    for (const meetings::CalendarChoice& choice : choices) {
        QAction* entry = menu->addAction(choice.title + QStringLiteral(" \u00B7 ") + choice.sourceName);
        entry->setCheckable(true);
        // Ticked means not excluded, so a newly found calendar is shown until the user turns it
        // off.
        entry->setChecked(!calendar.selection().excluded().contains(choice.id));
        // The handler runs long after the loop, so it captures its own copy of the id and not the
        // reference to the choice.
        const QString id = choice.id;
        connect(entry, &QAction::triggered, this, [this, id] {
            meetings::CalendarManager& manager = state_.calendar();
            // Reads the stored state at the time of the click. An excluded id yields true and is
            // enabled again; one not excluded yields false and becomes excluded.
            const bool excluded = manager.selection().excluded().contains(id);
            manager.selection().setEnabled(excluded, id);
            // Follows the change of selection, so the manager refreshes with the new set.
            manager.refresh(state_.clock().now());
            // A menu entry must not go while its own signal runs.
            QMetaObject::invokeMethod(this, &SettingsView::refreshCalendarsCard, Qt::QueuedConnection);
        });
    }
}

}  // namespace ui::settings
