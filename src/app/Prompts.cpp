// Detection prompts: what a detection or an idle report does to the one
// pending prompt, the answers to it, the calendar check that offers a
// scheduled meeting nobody's microphone announced, and whether prompts can
// reach the user.
#include "app/Prompts.h"

#include "app/AppStateCallbacks.h"
#include "app/LiveMeeting.h"
#include "app/WindowRequests.h"
#include "app/notifications/NotificationRouter.h"
#include "capture/SystemAudioTapTarget.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/SettingKeys.h"
#include "core/Settings.h"
#include "meetings/CalendarManager.h"
#include "meetings/CalendarPrompt.h"
#include "meetings/DetectionSlot.h"
#include "meetings/MeetingAppCatalog.h"
#include "meetings/MeetingDetector.h"

#include <QMetaObject>
#include <QPointer>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace app {

namespace {

using meetings::CalendarEvent;
using meetings::DetectedMeeting;
using meetings::MeetingAppCatalog;

// How long a prompt without a calendar event stays fresh, counted from its detection. A stale
// prompt may be replaced.
constexpr double kDetectionFreshSeconds = 600;
// With an event, freshness is counted from the event's start instead: from 60 seconds before it to
// 600 after.
constexpr double kEventFreshBeforeSeconds = 60;
constexpr double kEventFreshAfterSeconds = 600;
// A repeated detection this soon after a post leaves the prompt alone even if it is no longer seen
// on screen.
constexpr double kRecentlyPostedSeconds = 3;

QString detectionFlag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The detector's class name without its namespace, for the start line.
QString detectorTypeName(const meetings::MeetingDetector& detector) {
    const char* mangled = typeid(detector).name();
    int status = 0;
    // The demangler allocates its result with malloc, so it must be released with free, not
    // delete. When it fails, the mangled name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
    // Keeps what follows the last "::", so "a::b::C" gives "C"; a name without one stays whole.
    const qsizetype cut = name.lastIndexOf(QStringLiteral("::"));
    return cut < 0 ? name : name.mid(cut + 2);
}

// The application an event's meeting link opens, when it names one.
std::optional<QString> detectionLinkedApp(const CalendarEvent& event) {
    if (!event.meetingURL) return std::nullopt;
    return MeetingAppCatalog::bundleID(*event.meetingURL);
}

bool detectionIsBrowser(const QString& bundleID) { return MeetingAppCatalog::browserBundleID(bundleID).has_value(); }

}  // namespace

// The router over the desktop's notifications on the given bus; there is no
// card panel yet. Made with its answers installed.
Prompts::Prompts(const Services& services, const QDBusConnection& notificationBus)
    : settings_(services.settings),
      clock_(services.clock),
      detector_(services.detector),
      windows_(services.windows),
      live_(services.live),
      notifications_(std::make_unique<NotificationRouter>(notificationBus)) {
    installPromptAnswers(*notifications_);
}

Prompts::~Prompts() = default;

// ---- setters with their change rules

void Prompts::setDetectionEnabled(bool on) {
    // The flag is true from construction, so switching it on in a new object changes nothing and
    // starts nothing: the first start has to come from startDetection() itself.
    if (!assignProperty(this, isDetectionEnabled_, on, &Prompts::isDetectionEnabledChanged)) return;
    if (on) {
        startDetection();
    } else {
        if (detector_) detector_->stop();
        setPendingDetection(std::nullopt);
    }
}

void Prompts::setMutedAppBundleIDs(QSet<QString> ids) {
    assignProperty(this, mutedAppBundleIDs_, std::move(ids), &Prompts::mutedAppBundleIDsChanged);
}

void Prompts::setPendingDetection(OptionalDetection detection) {
    assignProperty(this, pendingDetection_, std::move(detection), &Prompts::pendingDetectionChanged);
}

void Prompts::setPromptAtEventStart(bool on) {
    // Stored the other way round, as an opt-out: switching the prompt off writes true. An
    // unchanged value is not written.
    if (assignProperty(this, promptAtEventStart_, on, &Prompts::promptAtEventStartChanged))
        settings_.set(core::setting::promptAtEventStartOptOut, !on);
}

void Prompts::setNotificationsEverAsked(bool asked) {
    assignProperty(this, notificationsEverAsked_, asked, &Prompts::notificationsEverAskedChanged);
}

void Prompts::setDeclinedPrompts(meetings::DeclinedPrompts prompts) {
    declinedPrompts_ = std::move(prompts);
    // United rather than replaced, because eventRecorded() adds identifiers to the set that the
    // declines record does not hold.
    answeredCalendarEventIDs_.unite(declinedPrompts_.answeredEvents(clock_.now()));
}

// Sets the fields directly: no signal goes out, nothing is written back to the settings, and the
// answered events are replaced, where setDeclinedPrompts() would add to them.
void Prompts::restoreAtLaunch(bool promptAtEventStart, meetings::DeclinedPrompts declined, core::Date now) {
    promptAtEventStart_ = promptAtEventStart;
    declinedPrompts_ = std::move(declined);
    answeredCalendarEventIDs_ = declinedPrompts_.answeredEvents(now);
}

void Prompts::eventRecorded(const CalendarEvent& event) {
    // Kept in memory only, the stored record is not touched. From here on neither a detection nor
    // the calendar check picks this event.
    answeredCalendarEventIDs_.insert(event.id);
    if (pendingDetection_ && pendingDetection_->calendarEvent && pendingDetection_->calendarEvent->id == event.id) {
        // Withdrawn without a line: the recording answers it.
        withdrawPrompt(pendingDetection_->id());
        setPendingDetection(std::nullopt);
    }
}

void Prompts::forgetAnsweredEvent(const QString& eventID) { answeredCalendarEventIDs_.remove(eventID); }

// ---- starting

void Prompts::startDetection() {
    // The detector is built later than this object, and the member refers to the owner's pointer,
    // so this sees whatever is there at the time of the call. With none, nothing starts and
    // nothing is logged.
    if (!detector_) return;
    core::Log::detect().emit(QStringLiteral("detection started — ") + detectorTypeName(*detector_));
    // The detector is shared and can outlive this object; its handlers then find the pointer null
    // and do nothing.
    QPointer<Prompts> self(this);
    detector_->start([self](const DetectedMeeting& detection) {
        if (self) self->handleDetection(detection);
    });
    detector_->watchSourceIdle([self](const QString& bundleID) {
        if (self) self->detectionSourceWentIdle(bundleID);
    });
}

// ---- detections

void Prompts::handleDetection(const DetectedMeeting& detection) {
    const QString& b = detection.app.bundleID;
    const core::Log::Area& log = core::Log::detect();
    const bool muted = mutedAppBundleIDs_.contains(b);
    log.emit(QStringLiteral("handleDetection ") + b + QStringLiteral(" — detectionEnabled=") +
             detectionFlag(isDetectionEnabled_) + QStringLiteral(" activeSession=") +
             detectionFlag(live_.activeSession() != nullptr) + QStringLiteral(" muted=") + detectionFlag(muted) +
             QStringLiteral(" wasAlreadyCapturing=") + detectionFlag(detection.wasAlreadyCapturing));

    const core::Date now = clock_.now();
    // A decline counts only against an application that was already capturing when it was
    // detected. If it takes the microphone afresh, the user is asked again, whatever was declined
    // before.
    const bool declinedInProgress = detection.wasAlreadyCapturing && declinedPrompts_.suppresses(b, now);
    // Each of the four cases drops the detection; their order only decides which reason is logged
    // when several hold.
    QString dropped;
    if (!isDetectionEnabled_)
        dropped = QStringLiteral("detection disabled");
    else if (live_.activeSession())
        dropped = QStringLiteral("session already active");
    else if (declinedInProgress)
        dropped = QStringLiteral("already declined this in-progress meeting");
    else if (muted)
        dropped = QStringLiteral("app muted");
    if (!dropped.isEmpty()) {
        log.emit(QStringLiteral("dropped detection of ") + b + QStringLiteral(" (") + dropped + QStringLiteral(")"));
        return;
    }

    DetectedMeeting incoming = detection;
    // Attached before the slot decides, which is given the incoming detection together with its
    // event.
    incoming.calendarEvent = eventForDetection(b, now);

    if (pendingDetection_) {
        const bool fresh = isPendingPromptFresh(now);
        switch (meetings::DetectionSlot::decide(incoming, pendingDetection_, fresh)) {
        // The prompt on show already covers this meeting, so it is at most posted again. With the
        // last post at 10:00:00, a detection at 10:00:02 leaves it alone; one at 10:00:05 posts it
        // again unless it is still on screen.
        case meetings::DetectionSlot::sameMeeting: {
            const bool recentlyPosted =
                lastDetectionPostAt_ && now.secondsSince(*lastDetectionPostAt_) < kRecentlyPostedSeconds;
            const bool persisting = isPromptPersisting(pendingDetection_->id());
            if (recentlyPosted || persisting) {
                log.emit(QStringLiteral("rejoined ") + b +
                         QStringLiteral(" — prompt already up, leaving it (persists: ") + detectionFlag(persisting) +
                         QStringLiteral(")"));
                return;
            }
            log.emit(QStringLiteral("re-posting the prompt for ") + b + QStringLiteral(" (rejoined)"));
            // Posts the pending detection, not the incoming one, so the prompt keeps the
            // identifier that its answers are compared with.
            postDetectionPrompt(*pendingDetection_);
            lastDetectionPostAt_ = now;
            return;
        }
        case meetings::DetectionSlot::keepPending:
            log.emit(QStringLiteral("dropped detection of ") + b + QStringLiteral(" (prompt already pending)"));
            return;
        // The stale prompt goes without being recorded as accepted or declined, and the incoming
        // detection carries on below. The answered check there can still drop it, and then no
        // prompt is left.
        case meetings::DetectionSlot::showIncoming: {
            log.emit(QStringLiteral("superseding the stale prompt for ") + pendingDetection_->app.bundleID);
            const QString staleID = pendingDetection_->id();
            withdrawPrompt(staleID);
            setPendingDetection(std::nullopt);
            break;
        }
        }
    }

    // Needed only without an event: one found by eventForDetection() is known to be unanswered.
    if (!incoming.calendarEvent && meetingAlreadyAnswered(b, now)) {
        log.emit(QStringLiteral("dropped detection of ") + b + QStringLiteral(" (its meeting was already answered)"));
        return;
    }
    // Stored before it is posted, so the pending detection is already in place when the router
    // takes the prompt.
    setPendingDetection(incoming);
    postDetectionPrompt(incoming);
    lastDetectionPostAt_ = now;
}

// Prefers the first unanswered event in its prompt window whose link opens the detected
// application, and otherwise takes the calendar's general choice, whatever its link. Of two
// meetings at 10:00, the one linked to the detected application wins even when it is listed
// second.
std::optional<CalendarEvent> Prompts::eventForDetection(const QString& bundleID, core::Date now) const {
    const std::vector<CalendarEvent>& meetings = calendar_->todaysMeetings();
    for (const CalendarEvent& event : meetings) {
        if (answeredCalendarEventIDs_.contains(event.id) || !meetings::CalendarPrompt::isInPromptWindow(event, now))
            continue;
        const std::optional<QString> linked = detectionLinkedApp(event);
        if (linked && MeetingAppCatalog::sameApp(*linked, bundleID)) return event;
    }
    return meetings::CalendarPrompt::eventToPrompt(meetings, now, answeredCalendarEventIDs_);
}

// Whether an answered meeting under way claims a detection without an event:
// its link opens the same application, or it names none and a browser took
// the microphone.
bool Prompts::meetingAlreadyAnswered(const QString& bundleID, core::Date now) const {
    for (const CalendarEvent& event : calendar_->todaysMeetings()) {
        if (!answeredCalendarEventIDs_.contains(event.id) || !meetings::CalendarPrompt::isInPromptWindow(event, now))
            continue;
        const std::optional<QString> linked = detectionLinkedApp(event);
        // An answered meeting without a link therefore silences a browser's detection but not that
        // of another application, which may be a different meeting.
        if (linked ? MeetingAppCatalog::sameApp(*linked, bundleID) : detectionIsBrowser(bundleID)) return true;
    }
    return false;
}

void Prompts::detectionSourceWentIdle(const QString& bundleID) {
    if (!pendingDetection_) return;
    const QString& pendingApp = pendingDetection_->app.bundleID;
    // A calendar offer whose link names no known application has an empty identifier; any browser
    // going idle then ends it. Otherwise the idle application must be the pending one.
    if (pendingApp.isEmpty() ? !detectionIsBrowser(bundleID) : !MeetingAppCatalog::sameApp(pendingApp, bundleID))
        return;
    live_.appendDiagnostic(QStringLiteral("prompt withdrawn — ") + bundleID + QStringLiteral(" stopped capturing"));
    // Copied first, as clearing the slot destroys the detection it comes from. No answer is
    // recorded, so the same meeting can raise a prompt again.
    const QString id = pendingDetection_->id();
    setPendingDetection(std::nullopt);
    notifications_->resolve(id, QStringLiteral("the meeting ended"));
}

bool Prompts::isPendingPromptFresh(core::Date now) const {
    // Nothing pending counts as not fresh, which lets the calendar check go on.
    if (!pendingDetection_) return false;
    if (!pendingDetection_->calendarEvent)
        return now.secondsSince(pendingDetection_->detectedAt) <= kDetectionFreshSeconds;
    const CalendarEvent& event = *pendingDetection_->calendarEvent;
    // The end of the event overrides the start window. A meeting from 10:00 to 10:05 is fresh from
    // 9:59:00 until just before 10:05:00, one lasting an hour until 10:10:00 inclusive.
    if (event.end <= now) return false;
    const double sinceStart = now.secondsSince(event.start);
    return sinceStart >= -kEventFreshBeforeSeconds && sinceStart <= kEventFreshAfterSeconds;
}

// ---- the prompt on the router

void Prompts::postDetectionPrompt(const DetectedMeeting& detection) {
    notifications_->post(PanelNotification::detection(detection));
}

// Still on the panel, or shown by notifications that stay until answered.
bool Prompts::isPromptPersisting(const QString& id) const {
    return notifications_->presentedIDs().contains(id) || notifications_->native().promptsPersistOnScreen();
}

void Prompts::withdrawPrompt(const QString& id) { notifications_->withdraw(id); }

// ---- answers

void Prompts::recordPromptAnswer(const DetectedMeeting& detection, bool declined) {
    const core::Date now = clock_.now();
    // Changed as a copy, so the save and the setter both work from the finished record.
    meetings::DeclinedPrompts record = declinedPrompts_;
    if (detection.calendarEvent) {
        // Either answer settles the event: a declined meeting is not offered again by the calendar
        // check, nor is an accepted one.
        answeredCalendarEventIDs_.insert(detection.calendarEvent->id);
        record.recordAnswered(detection.calendarEvent->id, now);
    }
    // Accepting removes the application's earlier decline, so it no longer counts against later
    // detections.
    if (declined)
        record.record(detection.app.bundleID, now);
    else
        record.declinedAt.remove(detection.app.bundleID);
    // Saved before the next line moves the record away.
    record.save(settings_);
    setDeclinedPrompts(std::move(record));
}

void Prompts::acceptDetection(const std::optional<QString>& id, bool openWindow) {
    // Answers arrive in a later turn of the main loop, when another prompt may have taken the
    // slot; the identifier keeps them from hitting the wrong one. Without an identifier the answer
    // is for whatever is pending.
    if (!pendingDetection_ || (id && *id != pendingDetection_->id())) return;
    // A copy, because the next line empties the slot and the detection is still needed below.
    const DetectedMeeting detection = *pendingDetection_;
    // Emptied before the recording starts, so a second answer to the same prompt returns at the
    // check above and starts no second recording.
    setPendingDetection(std::nullopt);
    recordPromptAnswer(detection, false);

    const QString& bundleID = detection.app.bundleID;
    // An empty identifier, as in a calendar offer without a known application, is passed on as
    // none.
    const std::optional<QString> detected = bundleID.isEmpty() ? std::nullopt : std::optional<QString>(bundleID);
    if (detection.calendarEvent)
        live_.startSession(*detection.calendarEvent, detected);
    else
        live_.startSession(detection.app.displayName, capture::SystemAudioTapTarget::systemWide(), detected,
                           std::nullopt, false);
    if (openWindow) windows_.requestMainWindow();
}

void Prompts::dismissDetection(const std::optional<QString>& id) {
    if (!pendingDetection_ || (id && *id != pendingDetection_->id())) return;
    const DetectedMeeting detection = *pendingDetection_;
    // Unlike accepting, this records the answer while the detection is still pending and clears
    // the slot last.
    recordPromptAnswer(detection, true);
    // The prompt is already gone from view; nothing to withdraw.
    setPendingDetection(std::nullopt);
}

void Prompts::answerSyncDeviceRequest() {
    windows_.requestMainWindow();
    windows_.requestSettings();
    // Nothing to wait for: the device list is refreshed by sync, which does not exist yet.
}

// ---- the calendar check

void Prompts::checkCalendarForPrompt(core::Date now) {
    // A fresh prompt is left on show, while a stale one does not block the offer and is replaced
    // below.
    if (!promptAtEventStart_ || !isDetectionEnabled_ || isPendingPromptFresh(now) || live_.activeSession()) return;
    const std::optional<CalendarEvent> event =
        meetings::CalendarPrompt::eventToPrompt(calendar_->todaysMeetings(), now, answeredCalendarEventIDs_);
    if (!event) return;
    const core::Log::Area& log = core::Log::calendar();
    if (pendingDetection_) {
        log.emit(QStringLiteral("superseding the stale prompt for ") + pendingDetection_->app.bundleID);
        // The slot is not emptied here: it passes straight from the stale detection to the new
        // offer.
        withdrawPrompt(pendingDetection_->id());
    }

    // The fallback is an empty identifier with the event's title as the name. It stays when the
    // event has no link, the link names no application, or the catalogue has no row for it.
    meetings::MeetingApp app{QString(), event->title, meetings::DetectionKind::meeting};
    if (const std::optional<QString> linked = detectionLinkedApp(*event)) {
        for (const MeetingAppCatalog::Row& row : MeetingAppCatalog::known())
            if (row.app.bundleID == *linked) {
                app = row.app;
                break;
            }
    }
    DetectedMeeting offer{app, now, event, false};
    log.emit(QStringLiteral("offering scheduled meeting ") + event->id + QStringLiteral(" with no detection"));
    setPendingDetection(offer);
    postDetectionPrompt(offer);
}

// ---- answers from the router

namespace {

// An answer runs in a later turn of the main loop, once the router is done
// with it, and not at all when the state object is gone.
void answerPromptLater(Prompts* state, std::function<void(Prompts&)> answer) {
    // Guards the call itself: the object may go between the posting of the answer and its turn.
    QPointer<Prompts> self(state);
    QMetaObject::invokeMethod(
        state,
        [self, answer = std::move(answer)] {
            if (self) answer(*self);
        },
        Qt::QueuedConnection);
}

}  // namespace

void Prompts::wirePromptAnswers() { installPromptAnswers(*notifications_); }

// Each handler is assigned, so installing again replaces it instead of adding a second. The bare
// `this` they hold relies on the router being owned by this object.
void Prompts::installPromptAnswers(NotificationRouter& router) {
    router.onPostFailure = [this](const QString& reason) {
        answerPromptLater(this, [reason](Prompts& s) { s.live_.appendDiagnostic(reason); });
    };
    router.onActivate = [this](const QString& id) {
        // The identifier is copied into the queued answer, because the router's reference may be
        // gone by the time it runs.
        answerPromptLater(this, [id](Prompts& s) { s.acceptDetection(id, true); });
    };
    router.onDetectionDismissed = [this](const QString& id) {
        answerPromptLater(this, [id](Prompts& s) { s.dismissDetection(id); });
    };
    router.onSyncDeviceRequest = [this] { answerPromptLater(this, [](Prompts& s) { s.answerSyncDeviceRequest(); }); };
    // The meeting-end answers carry no identifier and go to the live meeting without a look at the
    // pending detection.
    router.onMeetingEndStop = [this] { answerPromptLater(this, [](Prompts& s) { s.live_.confirmMeetingEnd(false); }); };
    router.onMeetingEndKeep = [this] {
        answerPromptLater(this, [](Prompts& s) { s.live_.keepRecordingThroughMeetingEnd(); });
    };
    router.onMeetingEndActivate = [this] {
        answerPromptLater(this, [](Prompts& s) { s.live_.activateMeetingEndPrompt(); });
    };
}

// ---- how prompts reach the user

QCoro::Task<> Prompts::refreshNotificationDelivery() {
    // The object may be destroyed while either question is waiting for its reply, so the pointer
    // is checked after each wait before a member is touched.
    QPointer<Prompts> self(this);
    const bool asked = co_await notifications().native().hasBeenAsked();
    if (!self) co_return;
    setNotificationsEverAsked(asked);
    const NotificationDelivery status = co_await notifications().native().deliveryStatus();
    if (!self) co_return;
    // The router gets the desktop's own status; the value published below also takes the panel
    // into account.
    notifications().setNativeDelivery(status);

    const PanelPresenting* panel = notifications().panel();
    const bool panelVisible = panel && panel->visibility().canDraw();
    NotificationDelivery effective = status;
    // A visible panel turns every status but ok into panelOnly: with the desktop service
    // unavailable, prompts still reach the user there. Without one, the desktop's status stands.
    if (panelVisible)
        effective = status == NotificationDelivery::ok ? NotificationDelivery::ok : NotificationDelivery::panelOnly;
    // Signal and diagnostics come only with a change, so repeated checks do not repeat the line.
    // The value starts as ok, so a first check that finds ok is silent too.
    if (effective == notificationDelivery_) co_return;
    notificationDelivery_ = effective;
    Q_EMIT notificationDeliveryChanged();
    if (const std::optional<QString> line = menuBarLine(effective)) {
        live_.appendDiagnostic(*line);
    } else if (!panelVisible && status == NotificationDelivery::unavailable) {
        live_.appendDiagnostic(kNotificationsUnavailableDiagnostic);
    }
}

}  // namespace app

#include "moc_Prompts.cpp"  // meta-object code, compiled with this file
