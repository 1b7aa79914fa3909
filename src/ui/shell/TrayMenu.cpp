/*
 * Describes the tray menu as a flat list of items and turns that list into Qt actions. build()
 * reads the state in a fixed order of sections, and an optional section brings its own closing
 * separator only when it has rows, so two separators do not meet. Clicks run closures stored in
 * the items; these hold the state by reference and copy the event, the time and the callbacks, so
 * the state must outlive the menu. fill() knows nothing about meetings and replaces the menu's
 * whole content.
 */
#include "ui/shell/TrayMenu.h"

#include "account/AccountManager.h"
#include "app/AppState.h"
#include "app/notifications/NotificationDelivery.h"
#include "core/CalendarDays.h"
#include "meetings/CalendarEvent.h"
#include "meetings/CalendarManager.h"
#include "meetings/NextMeeting.h"
#include "ui/common/Look.h"
#include "ui/sessiondetail/LiveStatusLines.h"

#include <QAction>
#include <QMenu>
#include <QUrl>

#include <unicode/locid.h>

#include <cmath>

namespace ui::shell {

const QString TrayMenu::kMicrophoneDenied = ui::sessiondetail::kMicrophoneUnreachable;
const QString TrayMenu::kMeetingAudioSilent = QStringLiteral("Meeting audio silent - check the sound output device");

namespace {

using Item = TrayMenu::Item;

// Text rows are disabled and carry no action, so they read as labels and cannot be clicked.
Item trayText(QString text) { return Item{Item::Kind::text, std::move(text), false, {}}; }
Item trayButton(QString text, std::function<void()> action, bool enabled = true) {
    return Item{Item::Kind::button, std::move(text), enabled, std::move(action)};
}
Item traySeparator() { return Item{Item::Kind::separator, {}, false, {}}; }

// The start belongs to the meeting and the end does not: 10:00 to 11:00 is under way at 10:00 but
// not at 11:00, so of two back-to-back meetings just one counts.
bool isInProgress(const meetings::CalendarEvent& e, core::Date now) { return e.start <= now && now < e.end; }

// Clicking a meeting: a note for it unless one is being recorded, and its
// link while it is under way.
std::function<void()> startMeeting(app::AppState& state, const meetings::CalendarEvent& event, core::Date now,
                                   const TrayMenu::Actions& actions) {
    // `now` is the moment the menu was built, and it decides about the link. Whether something is
    // being recorded is read at the click.
    return [&state, event, now, actions] {
        std::optional<QUrl> link;
        if (isInProgress(event, now)) link = event.meetingURL;
        // While a recording runs, the click starts no second session and leaves the window alone;
        // it can still open the link.
        if (!state.live().isTranscribing()) {
            state.live().startSession(event, std::nullopt);
            if (actions.showMainWindow) actions.showMainWindow();
        }
        // Only web links are passed on; with another scheme the click does no more than start the
        // note. QUrl keeps schemes in lower case, so plain comparison is enough.
        if (link && (link->scheme() == QLatin1String("https") || link->scheme() == QLatin1String("http")) &&
            actions.openLink)
            actions.openLink(*link);
    };
}

// The subtitle comes ready-made, because the next meeting shows a time range and the later ones a
// start time. Whether the row can be clicked depends on the recording state and the time.
Item meetingRow(app::AppState& state, const meetings::CalendarEvent& event, const QString& subtitle, core::Date now,
                const TrayMenu::Actions& actions) {
    const bool enabled = meetings::NextMeeting::isRowEnabled(event, state.live().isTranscribing(), now);
    return trayButton(meetings::NextMeeting::flatten(event.title) + QStringLiteral(" \u2014 ") + subtitle,
                      startMeeting(state, event, now, actions), enabled);
}

// The window first, then its settings page (a request the window takes when it comes up).
std::function<void()> openSettings(app::AppState& state, const TrayMenu::Actions& actions) {
    // The callbacks are copied, since the caller's Actions may be gone by the time of the click.
    // An empty showMainWindow is skipped and the settings request is still made.
    return [&state, actions] {
        if (actions.showMainWindow) actions.showMainWindow();
        state.windows().requestSettings();
    };
}

}  // namespace

// QUILLMERE_VERSION must be a string literal, as QStringLiteral accepts nothing else.
QString TrayMenu::versionLabel() { return QStringLiteral("Quillmere v") + QStringLiteral(QUILLMERE_VERSION); }

// Changes nothing itself; the state is altered only by the actions when they are clicked. `now` is
// passed in so that all sections judge the meetings by the same moment.
std::vector<TrayMenu::Item> TrayMenu::build(app::AppState& state, const meetings::CalendarManager& calendar,
                                            core::Date now, const Actions& actions) {
    std::vector<Item> items;
    const std::unique_ptr<icu::Calendar> userCalendar = core::userCalendar();
    const icu::Locale locale = icu::Locale::getDefault();
    app::LiveMeeting& live = state.live();
    // Read once, so that the recording section and the "New note" row below cannot disagree within
    // one menu.
    const bool transcribing = live.isTranscribing();

    // 1. The next meeting of today.
    const std::optional<meetings::CalendarEvent> next = calendar.nextMeetingToday(now);
    if (next) {
        items.push_back(trayText(meetings::NextMeeting::headline(*next, now)));
        const QString subtitle =
            meetings::NextMeeting::subtitleLine(meetings::NextMeeting::timeRange(*next, *userCalendar, locale),
                                                meetings::NextMeeting::place(next->location));
        items.push_back(meetingRow(state, *next, subtitle, now, actions));
        items.push_back(traySeparator());
    }
    // 2. The others coming up.
    std::vector<meetings::CalendarEvent> coming = calendar.comingUp();
    // The next meeting already has its own section, so it is taken out by id. If it was the only
    // one coming up, the list is now empty and the heading is left out too.
    if (next) std::erase_if(coming, [&](const meetings::CalendarEvent& e) { return e.id == next->id; });
    if (!coming.empty()) {
        items.push_back(trayText(QStringLiteral("Coming up")));
        const std::unique_ptr<icu::DateFormat> timeFormat = meetings::NextMeeting::timeFormatter(*userCalendar, locale);
        for (const meetings::CalendarEvent& e : coming) {
            icu::UnicodeString start;
            // Without a formatter the start stays empty, and the row appears without a time
            // instead of the build failing.
            if (timeFormat) timeFormat->format(core::toUDate(e.start), start);
            QString head = core::fromIcu(start);
            // A day label is put before the time: label D and start 14:00 give "D 14:00". Without
            // a label the time stands alone.
            if (std::optional<QString> day = meetings::ComingUp::dayLabel(e, now, *userCalendar, locale))
                head = *day + QLatin1Char(' ') + head;
            items.push_back(meetingRow(
                state, e, meetings::NextMeeting::subtitleLine(head, meetings::NextMeeting::place(e.location)), now,
                actions));
        }
        items.push_back(traySeparator());
    }
    // 3. The meeting looks finished.
    if (const app::OptionalMeetingEnd& ended = live.pendingMeetingEnd()) {
        items.push_back(trayText(QStringLiteral("Meeting ended?")));
        // Rounded to whole seconds and kept from going negative: 12.6 s left shows 13, and a stop
        // time 3 s in the past shows 0. The number is as of this build and does not count down by
        // itself.
        const double remaining = std::max(0.0, std::round(ended->autoStopAt.secondsSince(now)));
        items.push_back(
            trayText(QStringLiteral("\u201C") + ended->sessionTitle +
                     QStringLiteral("\u201D looks finished \u203A auto-stops in ~%1s").arg(qint64(remaining))));
        items.push_back(trayButton(QStringLiteral("Stop & summarize"), [&state, actions] {
            state.live().confirmMeetingEnd(false);
            if (actions.showMainWindow) actions.showMainWindow();
        }));
        // Leaves the window where it is, unlike stopping, which brings it up.
        items.push_back(
            trayButton(QStringLiteral("Keep recording"), [&state] { state.live().keepRecordingThroughMeetingEnd(); }));
        items.push_back(traySeparator());
    }
    // 4. Recording and its health.
    const std::optional<QString> deliveryLine = app::menuBarLine(state.prompts().notificationDelivery());
    const capture::CaptureStatus mic = live.micStatus();
    if (transcribing) {
        items.push_back(trayButton(QStringLiteral("Stop transcribing"), [&state] { state.live().stopSession(); }));
        // Needs both a model status and a message for it; a status without a message adds no row.
        if (const std::optional<transcription::SttModelStatus> model = live.liveModelStatus())
            if (std::optional<QString> line = model->userMessage()) items.push_back(trayText(*line));
        // Statuses not named here add no row, and because of the default a newly added one would
        // be passed over silently. The switch over the system audio below lists its values without
        // a default, so a compiler can warn about a new one.
        switch (mic) {
        case capture::CaptureStatus::micDenied: items.push_back(trayText(kMicrophoneDenied)); break;
        case capture::CaptureStatus::micUnavailable:
            items.push_back(trayText(QStringLiteral("No microphone input available")));
            break;
        case capture::CaptureStatus::quiet:
            items.push_back(trayText(QStringLiteral("Barely hearing ") +
                                     live.micDeviceName().value_or(QStringLiteral("your microphone"))));
            break;
        default: break;
        }
        if (deliveryLine) items.push_back(trayText(*deliveryLine));
        // No status yet and "capturing" look the same in the menu: neither adds a row.
        if (const app::OptionalSystemAudioStatus& audio = live.systemAudioStatus()) {
            switch (*audio) {
            case capture::SystemAudioStatus::unavailable:
                items.push_back(trayText(QStringLiteral("Meeting audio unavailable - mic only")));
                break;
            case capture::SystemAudioStatus::silent: items.push_back(trayText(kMeetingAudioSilent)); break;
            case capture::SystemAudioStatus::wentQuiet:
                items.push_back(trayText(QStringLiteral("Meeting audio went quiet - attempting to recover")));
                break;
            case capture::SystemAudioStatus::capturing: break;
            }
        }
        items.push_back(traySeparator());
    } else if (mic == capture::CaptureStatus::micDenied || deliveryLine) {
        if (mic == capture::CaptureStatus::micDenied) items.push_back(trayText(kMicrophoneDenied));
        if (deliveryLine) items.push_back(trayText(*deliveryLine));
        items.push_back(traySeparator());
    }
    // 5. Devices asking to join sync.
    if (const qsizetype waiting = state.syncSetup().pendingSyncDevices().size(); waiting > 0) {
        items.push_back(trayButton(waiting == 1 ? QStringLiteral("1 device wants access\u2026")
                                                : QStringLiteral("%1 devices want access\u2026").arg(waiting),
                                   openSettings(state, actions)));
        items.push_back(traySeparator());
    }
    const account::AccountManager* account = state.account();
    // A missing account manager counts as signed out, so the menu then offers the sign-in row.
    const bool signedIn = account && account->isSignedIn();
    // 6. No calendar connected yet.
    if (signedIn && calendar.showsCloudCalendarNudge()) {
        items.push_back(trayButton(QStringLiteral("Connect Google Calendar to see your meetings\u2026"),
                                   openSettings(state, actions)));
        items.push_back(traySeparator());
    }
    // 7. The version.
    items.push_back(trayText(versionLabel()));
    // 8. The account's commands.
    if (signedIn) {
        // The callback is handed over as it is; if it is empty, fill() connects nothing and the
        // row has no effect.
        items.push_back(trayButton(QStringLiteral("Open Quillmere"), actions.showMainWindow));
        // Left out while recording, where "Stop transcribing" is offered instead, so this row does
        // not start a session on top of a running one.
        if (!transcribing)
            items.push_back(trayButton(QStringLiteral("New note"), [&state, actions] {
                state.live().startSession(QStringLiteral("New note"), std::nullopt, std::nullopt, std::nullopt, false);
                if (actions.showMainWindow) actions.showMainWindow();
            }));
    } else {
        items.push_back(trayButton(QStringLiteral("Sign in to Quillmere"), actions.showMainWindow));
    }
    // 9. Settings; 10, the updater, does not exist here.
    items.push_back(trayButton(QStringLiteral("Settings"), openSettings(state, actions)));
    // 11, 12.
    items.push_back(traySeparator());
    items.push_back(trayButton(QStringLiteral("Quit"), actions.quit));
    return items;
}

void TrayMenu::fill(QMenu& menu, const std::vector<Item>& items) {
    // Deletes the actions the menu owns, and their connections with them, so repeated rebuilds do
    // not pile up rows or handlers.
    menu.clear();
    for (const Item& item : items) {
        if (item.kind == Item::Kind::separator) {
            menu.addSeparator();
            continue;
        }
        // Qt reads "&" in an action's text as a shortcut marker, which matters for labels such as
        // "Stop & summarize". The item keeps the plain text, and actionText() is applied only
        // here.
        QAction* action = menu.addAction(ui::common::actionText(item.text));
        action->setEnabled(item.enabled);
        // The connection stores its own copy of the closure, so the item list may be discarded
        // after this call. With the menu as context, it also ends when the menu is destroyed.
        if (item.action) QObject::connect(action, &QAction::triggered, &menu, item.action);
    }
}

}  // namespace ui::shell
