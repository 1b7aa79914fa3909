#pragma once
// The process-wide calendar state: the attached Google source, whether Google
// Calendar is connected, and the fetched events and meetings, refreshed when
// a source is attached and every 60 s on the clock. A newer refresh overtakes
// an older one; a failed fetch keeps the current lists. Main thread only.
#include "core/Clock.h"
#include "core/Settings.h"
#include "meetings/CalendarCache.h"
#include "meetings/CalendarEvent.h"
#include "meetings/CalendarSelection.h"
#include "meetings/GoogleCalendarSource.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace meetings {

class CalendarManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::vector<meetings::CalendarEvent> todaysEvents READ todaysEvents NOTIFY todaysEventsChanged)
    Q_PROPERTY(std::vector<meetings::CalendarEvent> todaysMeetings READ todaysMeetings NOTIFY todaysMeetingsChanged)
    Q_PROPERTY(std::vector<meetings::CalendarChoice> availableCalendars READ availableCalendars NOTIFY
                   availableCalendarsChanged)
    Q_PROPERTY(bool isGoogleConnected READ isGoogleConnected NOTIFY isGoogleConnectedChanged)
    Q_PROPERTY(QString googleError READ googleErrorText NOTIFY googleErrorChanged)
    Q_PROPERTY(QVariant googleFetchedCount READ googleFetchedCountValue NOTIFY googleFetchedCountChanged)
    Q_PROPERTY(bool showsCloudCalendarNudge READ showsCloudCalendarNudge NOTIFY showsCloudCalendarNudgeChanged)

public:
    static constexpr std::int64_t kRefreshIntervalMs = 60000;
    static constexpr int kComingUpCount = 5;

    // The one manager: the shared settings, the system clock, the user's time zone.
    static CalendarManager& shared();
    CalendarManager(core::Settings& defaults, core::Clock& clock, DayZone zone = nullptr, QObject* parent = nullptr);
    ~CalendarManager() override;

    const std::vector<CalendarEvent>& todaysEvents() const { return todaysEvents_; }
    const std::vector<CalendarEvent>& todaysMeetings() const { return todaysMeetings_; }
    const std::vector<CalendarChoice>& availableCalendars() const { return availableCalendars_; }
    bool isGoogleConnected() const { return isGoogleConnected_; }
    const std::optional<QString>& googleError() const { return googleError_; }
    QString googleErrorText() const { return googleError_.value_or(QString()); }
    const std::optional<qsizetype>& googleFetchedCount() const { return googleFetchedCount_; }
    QVariant googleFetchedCountValue() const;  // null when none
    bool showsCloudCalendarNudge() const { return showsCloudCalendarNudge_; }

    // The first five of today's meetings.
    std::vector<CalendarEvent> comingUp() const;
    // The first event in progress at `at`, else the first one starting later that day.
    std::optional<CalendarEvent> nextMeetingToday(core::Date at) const;

    // Events not yet ended at `now`, by start (stable); and those with a join link.
    static std::vector<CalendarEvent> upcoming(const std::vector<CalendarEvent>& events, core::Date now);
    static std::vector<CalendarEvent> present(const std::vector<CalendarEvent>& events, core::Date now);

    // Attaches a source (refreshing now and every 60 s) or, with none, detaches.
    void attachGoogleSource(std::shared_ptr<GoogleCalendarSource> source);
    const std::shared_ptr<GoogleCalendarSource>& google() const { return google_; }
    // Starts a refresh; the result lands later, unless a newer refresh overtook it.
    void refresh(core::Date now);
    std::uint64_t refreshGeneration() const { return refreshGeneration_; }
    bool isRefreshTimerRunning() const { return refreshTimer_ != 0; }

    // Once at start-up, after the source was restored: an earlier calendar
    // setting that was on becomes a nudge to connect Google Calendar.
    void migrateLegacyMacCalendarSetting();
    void dismissCloudCalendarNudge();

    CalendarSelection& selection() { return selection_; }
    // Called after each completed refresh that published lists.
    std::function<void()> onRefresh;

Q_SIGNALS:
    void todaysEventsChanged();
    void todaysMeetingsChanged();
    void availableCalendarsChanged();
    void isGoogleConnectedChanged();
    void googleErrorChanged();
    void googleFetchedCountChanged();
    void showsCloudCalendarNudgeChanged();

private:
    bool holdsRefreshToken() const;
    bool isPrimaryExcluded() const;
    void scheduleRefresh();
    void stopRefreshTimer();
    void refreshAvailableCalendars();
    QCoro::Task<> fetch(std::shared_ptr<GoogleCalendarSource> source, std::uint64_t generation, core::Date now);
    void completeFetch(std::uint64_t generation, core::Date now, std::vector<CalendarEvent> events);
    void failFetch(std::uint64_t generation, const std::exception_ptr& error);

    void setTodaysEvents(std::vector<CalendarEvent> events);
    void setTodaysMeetings(std::vector<CalendarEvent> events);
    void setAvailableCalendars(std::vector<CalendarChoice> choices);
    void setGoogleConnected(bool connected);
    void setGoogleError(std::optional<QString> error);
    void setGoogleFetchedCount(std::optional<qsizetype> count);
    void setShowsCloudCalendarNudge(bool shows);

    core::Settings& defaults_;
    core::Clock& clock_;
    DayZone zone_;
    CalendarSelection selection_;

    std::vector<CalendarEvent> todaysEvents_;
    std::vector<CalendarEvent> todaysMeetings_;
    std::vector<CalendarChoice> availableCalendars_;
    bool isGoogleConnected_ = false;
    std::optional<QString> googleError_;
    std::optional<qsizetype> googleFetchedCount_;
    bool showsCloudCalendarNudge_ = false;

    std::optional<QString> lastPublishedShape_;
    std::shared_ptr<GoogleCalendarSource> google_;
    core::Clock::TimerId refreshTimer_ = 0;
    std::uint64_t refreshGeneration_ = 0;
};

}  // namespace meetings
