/*
 * Keeps a tray icon, its tooltip and its menu in step with the app's state. The constructor
 * connects the change signals, fills the menu and the label, and then lets makeIcon() run at once,
 * when the D-Bus watcher service appears, or when a wait ends. Menu and label therefore exist
 * before an icon does, and makeIcon() only picks them up. Menu changes pass through one queued
 * rebuild, while the label is refreshed directly and sets a timer for its own next change.
 */
#include "ui/shell/Tray.h"

#include "app/AppState.h"
#include "core/CalendarDays.h"
#include "core/Log.h"
#include "meetings/CalendarManager.h"
#include "meetings/NextMeeting.h"
#include "ui/common/Artwork.h"
#include "ui/common/Look.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace ui::shell {

Tray::Tray(app::AppState& state, TrayMenu::Actions actions, QDBusConnection bus, QObject* parent)
    : QObject(parent),
      state_(state),
      actions_(std::move(actions)),
      bus_(std::move(bus)),
      menu_(std::make_unique<QMenu>()) {
    menu_->setObjectName(QStringLiteral("trayMenu"));
    // Some rows depend on the time alone, such as the auto-stop countdown, and no signal announces
    // that; rebuilding on opening brings them up to date.
    connect(menu_.get(), &QMenu::aboutToShow, this, &Tray::rebuildMenu);

    // The menu follows every change it shows; changes in one turn rebuild it once.
    const auto changed = [this] {
        if (rebuildQueued_) return;
        rebuildQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the rebuild, so a change that arrives during it queues another one.
            rebuildQueued_ = false;
            rebuildMenu();
        });
    };
    app::LiveMeeting& live = state_.live();
    // The list works because these signals share one member-pointer type; a signal with other
    // parameters needs its own connect.
    for (auto signal : {&app::LiveMeeting::activeSessionChanged, &app::LiveMeeting::pendingMeetingEndChanged,
                        &app::LiveMeeting::micStatusChanged, &app::LiveMeeting::systemAudioStatusChanged,
                        &app::LiveMeeting::micDeviceNameChanged, &app::LiveMeeting::sttModelStatusChanged,
                        &app::LiveMeeting::liveFallbackTracksChanged})
        connect(&live, signal, this, changed);
    connect(&state_.prompts(), &app::Prompts::notificationDeliveryChanged, this, changed);
    connect(&state_.syncSetup(), &app::SyncSetup::pendingSyncDevicesChanged, this, changed);
    meetings::CalendarManager& calendar = state_.calendar();
    connect(&calendar, &meetings::CalendarManager::todaysEventsChanged, this, changed);
    connect(&calendar, &meetings::CalendarManager::todaysMeetingsChanged, this, changed);
    connect(&calendar, &meetings::CalendarManager::showsCloudCalendarNudgeChanged, this, changed);
    // A second connection for the same signal: the tooltip is refreshed at once, the menu in the
    // next turn of the event loop.
    connect(&calendar, &meetings::CalendarManager::todaysEventsChanged, this, &Tray::refreshLabel);
    if (state_.account()) connect(state_.account(), &account::AccountManager::stateChanged, this, changed);
    rebuildMenu();
    refreshLabel();

    // The tray host: now, when its watcher appears, or after the wait.
    QDBusConnectionInterface* busInterface = bus_.isConnected() ? bus_.interface() : nullptr;
    if (busInterface) {
        watcher_ = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), bus_,
                                           QDBusServiceWatcher::WatchForRegistration, this);
        // Also runs when the tray service restarts later; makeIcon() then replaces the icon
        // already there.
        connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] {
            core::Log::app().emit(QStringLiteral("the desktop's tray appeared"));
            makeIcon();
        });
        // Asked after the watcher is set up, so a service that registers in between is not missed.
        if (busInterface->isServiceRegistered(QString::fromLatin1(kWatcherService))) {
            makeIcon();
            return;
        }
    }
    hostWait_ = state_.clock().schedule(kHostWaitMs, this, [this] {
        // The timer has fired and its id is spent; makeIcon() would otherwise cancel it.
        hostWait_.reset();
        if (!icon_) makeIcon();
    });
}

// Both callbacks use this object, so pending timers are cancelled before its members go.
Tray::~Tray() {
    if (hostWait_) state_.clock().cancel(*hostWait_);
    if (rollover_) state_.clock().cancel(*rollover_);
}

QString Tray::labelFor(const std::optional<QString>& statusLine) {
    return statusLine ? QStringLiteral("Quillmere \u00B7 ") + *statusLine : QStringLiteral("Quillmere");
}

// Can run several times. The menu is not owned by the icon, so it survives the change; menu_ is
// declared before icon_, so at the end the icon is destroyed first.
void Tray::makeIcon() {
    if (hostWait_) state_.clock().cancel(*hostWait_);
    hostWait_.reset();
    // An icon made before the host appeared never shows: a new one replaces it.
    icon_ = std::make_unique<QSystemTrayIcon>();
    icon_->setIcon(ui::common::Artwork::brandIcon(ui::common::color(core::theme::palette::text)));
    icon_->setToolTip(label_);
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && actions_.showMainWindow) actions_.showMainWindow();
    });
    icon_->show();
    hostAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();
    // When this runs inside the constructor no receiver can be connected to the signal yet;
    // hostAvailable() holds the result for later callers.
    if (!*hostAvailable_) {
        core::Log::app().emit(QStringLiteral("no tray on this desktop — the window is the way in"));
        Q_EMIT noTrayHost();
    }
}

void Tray::rebuildMenu() {
    TrayMenu::fill(*menu_, TrayMenu::build(state_, state_.calendar(), state_.clock().now(), actions_));
}

void Tray::refreshLabel() {
    // One reading of the clock serves both the text and the search for its next change, so the two
    // agree.
    const core::Date now = state_.clock().now();
    const std::unique_ptr<icu::Calendar> calendar = core::userCalendar();
    const std::vector<meetings::CalendarEvent>& events = state_.calendar().todaysEvents();
    label_ = labelFor(meetings::NextMeeting::statusText(events, now, *calendar));
    if (icon_) icon_->setToolTip(label_);
    // The events may have changed before the timer fired. Dropping it first keeps at most one
    // pending.
    if (rollover_) state_.clock().cancel(*rollover_);
    rollover_.reset();
    const std::optional<core::Date> change = meetings::NextMeeting::nextChange(events, now, *calendar);
    if (!change) return;
    // The extra 50 ms put the wake-up just past the change: 90 s ahead gives 90050 ms. A change 2
    // s in the past gives -1950, raised to 50, so the refresh cannot spin without a pause.
    const std::int64_t delayMs = std::max<std::int64_t>(50, std::int64_t(change->secondsSince(now) * 1000) + 50);
    rollover_ = state_.clock().schedule(delayMs, this, [this] {
        rollover_.reset();
        refreshLabel();
    });
}

}  // namespace ui::shell

#include "moc_Tray.cpp"  // meta-object code, compiled with this file
