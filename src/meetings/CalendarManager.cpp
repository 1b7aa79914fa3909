/*
 * Keeps the published calendar state in step with the attached Google source. refresh() either
 * clears the lists, when there is no token or the primary calendar is switched off, or starts
 * fetch(), which awaits the source and hands over to completeFetch() or failFetch(). Each refresh
 * takes a new generation number, and a result that carries an older one changes no published
 * state. The state is written through setters that signal only a real change, and a self-renewing
 * clock timer calls refresh() again.
 */
#include "meetings/CalendarManager.h"

#include "core/CalendarDays.h"
#include "core/Log.h"
#include "core/SettingKeys.h"
#include "meetings/CalendarSourceError.h"
#include "meetings/NextMeeting.h"

#include <QPointer>

#include <algorithm>

namespace meetings {

CalendarManager& CalendarManager::shared() {
    // Never torn down while the program runs.
    static CalendarManager* manager = new CalendarManager(core::Settings::shared(), core::Clock::system());
    return *manager;
}

CalendarManager::CalendarManager(core::Settings& defaults, core::Clock& clock, DayZone zone, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      clock_(clock),
      zone_(std::move(zone)),
      selection_(defaults),
      showsCloudCalendarNudge_(defaults.get(core::setting::calendarCloudNudgePending)) {}

CalendarManager::~CalendarManager() { stopRefreshTimer(); }

QVariant CalendarManager::googleFetchedCountValue() const {
    return googleFetchedCount_ ? QVariant::fromValue(qint64(*googleFetchedCount_)) : QVariant();
}

std::vector<CalendarEvent> CalendarManager::comingUp() const {
    const auto n = std::min<std::size_t>(todaysMeetings_.size(), kComingUpCount);
    return {todaysMeetings_.begin(), todaysMeetings_.begin() + std::ptrdiff_t(n)};
}

std::optional<CalendarEvent> CalendarManager::nextMeetingToday(core::Date at) const {
    std::unique_ptr<icu::Calendar> own;
    const icu::Calendar* calendar = zone_.get();
    if (!calendar) {
        own = core::userCalendar();
        calendar = own.get();
    }
    const CalendarEvent* event = NextMeeting::meetingToShow(todaysEvents_, at, *calendar);
    if (!event) return std::nullopt;
    return *event;
}

std::vector<CalendarEvent> CalendarManager::upcoming(const std::vector<CalendarEvent>& events, core::Date now) {
    std::vector<CalendarEvent> out;
    // An event that ends exactly at now counts as over: at 10:00, one from 09:00 to 10:00 is
    // dropped, while one from 09:30 to 10:30 stays although it has begun.
    for (const CalendarEvent& e : events)
        if (e.end > now) out.push_back(e);
    std::stable_sort(out.begin(), out.end(),
                     [](const CalendarEvent& a, const CalendarEvent& b) { return a.start < b.start; });
    return out;
}

std::vector<CalendarEvent> CalendarManager::present(const std::vector<CalendarEvent>& events, core::Date now) {
    std::vector<CalendarEvent> out = upcoming(events, now);
    std::erase_if(out, [](const CalendarEvent& e) { return !e.meetingURL; });
    return out;
}

bool CalendarManager::holdsRefreshToken() const { return google_ && google_->holdsRefreshToken(); }

bool CalendarManager::isPrimaryExcluded() const {
    return selection_.excluded().contains(CalendarChoice::googlePrimary().id);
}

void CalendarManager::attachGoogleSource(std::shared_ptr<GoogleCalendarSource> source) {
    google_ = std::move(source);
    // A source without a refresh token is handled like no source: the timer stops and the lists
    // are emptied, though google_ still holds the source.
    const bool connected = holdsRefreshToken();
    setGoogleConnected(connected);
    if (connected) {
        // The constructor reads this flag from the settings, so the stored copy has to go too, or
        // the nudge would return at the next start.
        if (showsCloudCalendarNudge_) {
            setShowsCloudCalendarNudge(false);
            defaults_.reset(core::setting::calendarCloudNudgePending);
        }
        refresh(clock_.now());
        scheduleRefresh();
        return;
    }
    stopRefreshTimer();
    setTodaysEvents({});
    setTodaysMeetings({});
    refreshAvailableCalendars();
}

void CalendarManager::stopRefreshTimer() {
    if (refreshTimer_) clock_.cancel(refreshTimer_);
    refreshTimer_ = 0;
}

void CalendarManager::scheduleRefresh() {
    stopRefreshTimer();
    refreshTimer_ = clock_.schedule(kRefreshIntervalMs, this, [this] {
        // This timer has fired, so its id is cleared before scheduleRefresh() would try to cancel
        // it. Renewing before the refresh matters as well: if onRefresh detaches the source, the
        // new timer is stopped with it, whereas renewing afterwards would start it again.
        refreshTimer_ = 0;
        scheduleRefresh();
        refresh(clock_.now());
    });
}

void CalendarManager::refreshAvailableCalendars() {
    setAvailableCalendars(holdsRefreshToken() ? std::vector<CalendarChoice>{CalendarChoice::googlePrimary()}
                                              : std::vector<CalendarChoice>{});
}

void CalendarManager::refresh(core::Date now) {
    refreshAvailableCalendars();
    // Raised even when nothing is fetched, so that a fetch still in flight cannot refill the lists
    // cleared below.
    const std::uint64_t generation = ++refreshGeneration_;
    const bool holds = holdsRefreshToken();
    if (holds && !isPrimaryExcluded()) {
        fetch(google_, generation, now);
        return;
    }
    setTodaysEvents({});
    setTodaysMeetings({});
    setGoogleConnected(holds);
    setGoogleError(std::nullopt);
    setGoogleFetchedCount(std::nullopt);
    if (onRefresh) onRefresh();
}

QCoro::Task<> CalendarManager::fetch(std::shared_ptr<GoogleCalendarSource> source, std::uint64_t generation,
                                     core::Date now) {
    // The source lives as long as this fetch, even when it is detached meanwhile.
    QPointer<CalendarManager> self(this);
    std::vector<CalendarEvent> events;
    std::exception_ptr failure;
    try {
        // The manager may be destroyed while this waits, so no member may be touched afterwards
        // until self has been checked.
        events = co_await source->todaysEvents(now);
    } catch (...) {
        // Kept for later rather than handled here, so that the self check comes before either
        // outcome is applied.
        failure = std::current_exception();
    }
    // A closed source's fetch has nothing to tell, and may end while its owner goes.
    if (!self || (failure && core::isCancelledRequest(failure))) co_return;
    if (failure)
        failFetch(generation, failure);
    else
        completeFetch(generation, now, std::move(events));
}

void CalendarManager::completeFetch(std::uint64_t generation, core::Date now, std::vector<CalendarEvent> events) {
    // If fetch 7 is still waiting when a refresh raises the counter to 8, the result of 7 is
    // dropped here, even when it arrives last.
    if (generation != refreshGeneration_) return;
    // Asked again because the token or the selection may have changed during the wait without a
    // new refresh.
    const bool holds = holdsRefreshToken();
    if (!holds || isPrimaryExcluded()) {
        setGoogleConnected(holds);
        setTodaysEvents({});
        setTodaysMeetings({});
        return;
    }
    setGoogleConnected(true);
    setGoogleError(std::nullopt);
    setGoogleFetchedCount(qsizetype(events.size()));
    // Both lists are filtered with the time the refresh was given, not the time the answer came,
    // so an event that ended during the request stays listed until a later refresh.
    setTodaysEvents(upcoming(events, now));
    setTodaysMeetings(present(events, now));
    if (onRefresh) onRefresh();

    // The pair of counts, such as 6/2, decides whether to log, so that the refresh every 60 s does
    // not repeat the same line. A change that leaves both counts equal is not logged.
    const QString shape = QStringLiteral("%1/%2").arg(events.size()).arg(todaysMeetings_.size());
    if (shape != lastPublishedShape_) {
        lastPublishedShape_ = shape;
        core::Log::calendar().emit(QStringLiteral("Google returned %1 event(s); %2 shown after filtering "
                                                  "(join link required, declined/ended dropped)")
                                       .arg(events.size())
                                       .arg(todaysMeetings_.size()));
    }
}

void CalendarManager::failFetch(std::uint64_t generation, const std::exception_ptr& error) {
    // Logged before the generation check, so the failure of an overtaken fetch still appears in
    // the log although it changes nothing else.
    core::Log::calendar().error(QStringLiteral("Google fetch failed (") + GoogleCalendarSource::shortReason(error) +
                                QStringLiteral(") \u2014 keeping the current list"));
    if (generation != refreshGeneration_) return;
    QString sentence = QStringLiteral("Couldn't load Google Calendar.");
    // Rethrowing gives access to the type behind the pointer: a CalendarSourceError brings its own
    // sentence, and any other exception leaves the general one.
    try {
        std::rethrow_exception(error);
    } catch (const CalendarSourceError& e) {
        sentence = e.description();
    } catch (...) {}
    setGoogleError(sentence);
    // The flag follows the token and not the failure, so a failed request alone does not show the
    // calendar as disconnected.
    setGoogleConnected(holdsRefreshToken());
}

void CalendarManager::migrateLegacyMacCalendarSetting() {
    if (!defaults_.isStored(core::setting::calendarIntegrationEnabled)) return;
    const bool wasOn = defaults_.get(core::setting::calendarIntegrationEnabled);
    // The old key is removed whether it was on or off, so a second call returns at the isStored()
    // check.
    defaults_.reset(core::setting::calendarIntegrationEnabled);
    // Before attachGoogleSource() has run, the connected flag is still false, and a user who is
    // connected would be nudged.
    if (!wasOn || isGoogleConnected_) return;
    core::Log::calendar().emit(
        QStringLiteral("Earlier calendar setting was on with no Google Calendar; nudging to connect"));
    setShowsCloudCalendarNudge(true);
    defaults_.set(core::setting::calendarCloudNudgePending, true);
}

void CalendarManager::dismissCloudCalendarNudge() {
    setShowsCloudCalendarNudge(false);
    defaults_.reset(core::setting::calendarCloudNudgePending);
}

void CalendarManager::setTodaysEvents(std::vector<CalendarEvent> events) {
    // An equal list ends here without a signal. Otherwise the value is stored before the signal
    // goes out, so a slot that reads the property sees the new one. The setters below keep the
    // same order.
    if (events == todaysEvents_) return;
    todaysEvents_ = std::move(events);
    Q_EMIT todaysEventsChanged();
}

void CalendarManager::setTodaysMeetings(std::vector<CalendarEvent> events) {
    if (events == todaysMeetings_) return;
    todaysMeetings_ = std::move(events);
    Q_EMIT todaysMeetingsChanged();
}

void CalendarManager::setAvailableCalendars(std::vector<CalendarChoice> choices) {
    if (choices == availableCalendars_) return;
    availableCalendars_ = std::move(choices);
    Q_EMIT availableCalendarsChanged();
}

void CalendarManager::setGoogleConnected(bool connected) {
    if (connected == isGoogleConnected_) return;
    isGoogleConnected_ = connected;
    Q_EMIT isGoogleConnectedChanged();
}

void CalendarManager::setGoogleError(std::optional<QString> error) {
    if (error == googleError_) return;
    googleError_ = std::move(error);
    Q_EMIT googleErrorChanged();
}

void CalendarManager::setGoogleFetchedCount(std::optional<qsizetype> count) {
    if (count == googleFetchedCount_) return;
    googleFetchedCount_ = count;
    Q_EMIT googleFetchedCountChanged();
}

void CalendarManager::setShowsCloudCalendarNudge(bool shows) {
    if (shows == showsCloudCalendarNudge_) return;
    showsCloudCalendarNudge_ = shows;
    Q_EMIT showsCloudCalendarNudgeChanged();
}

}  // namespace meetings

#include "moc_CalendarManager.cpp"  // meta-object code, compiled with this file
