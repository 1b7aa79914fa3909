/*
 * Turns each creation time into the start of its calendar day and uses that moment as the key of
 * an ordered map, so one pass collects the notes of a day. The grouping itself works on pointers;
 * the overloads that take whole sessions build a DayKeys for the one call and copy the sessions
 * into the result. A caller that keeps a DayKeys between calls reuses the day starts found before.
 */
#include "sessions/SessionGrouping.h"

#include "core/CalendarDays.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

namespace sessions {
namespace {

using core::DayCalendar;
using core::fromUDate;
using core::toUDate;

// Each formatter is made on first use, so a list with only today and yesterday builds none. The
// calendar and locale are held by reference and must outlive this object.
class DayFormatter {
public:
    DayFormatter(const icu::Calendar& calendar, const icu::Locale& locale) : calendar_(calendar), locale_(locale) {}

    QString format(UDate day, bool withYear) {
        auto& formatter = withYear ? withYear_ : withoutYear_;
        // If no formatter can be made the title stays empty, and the next day that needs one tries
        // again.
        if (!formatter) formatter = core::skeletonFormatter(withYear ? u"dMMMyyyy" : u"EEEdMMM", calendar_, locale_);
        if (!formatter) return {};
        icu::UnicodeString out;
        formatter->format(day, out);
        return core::fromIcu(out);
    }

private:
    const icu::Calendar& calendar_;
    const icu::Locale& locale_;
    std::unique_ptr<icu::SimpleDateFormat> withYear_, withoutYear_;
};

}  // namespace

std::vector<SessionGrouping::Day> SessionGrouping::byDay(const std::vector<Session>& sessions, core::Date now,
                                                         const icu::Calendar& calendar, const icu::Locale& locale) {
    if (sessions.empty()) return {};
    std::vector<const Session*> held;
    held.reserve(sessions.size());
    for (const auto& session : sessions) held.push_back(&session);
    DayKeys keys(calendar, locale);
    std::vector<Day> result;
    // The groups point into `sessions`, which outlives them, so copying here is enough to make the
    // result independent.
    for (DayOfNotes& group : byDay(held, now, keys)) {
        Day day{group.date, std::move(group.title), {}};
        day.sessions.reserve(group.sessions.size());
        for (const Session* s : group.sessions) day.sessions.push_back(*s);
        result.push_back(std::move(day));
    }
    return result;
}

SessionGrouping::DayKeys::DayKeys(const icu::Calendar& calendar, const icu::Locale& locale)
    : days_(std::make_unique<DayCalendar>(calendar)),
      locale_(locale) {}

SessionGrouping::DayKeys::~DayKeys() = default;

// The cache is keyed by the exact creation time in seconds and only grows; an entry depends on the
// calendar given at construction.
UDate SessionGrouping::DayKeys::startOfDay(core::Date moment) {
    const double key = moment.seconds;
    if (auto it = starts_.constFind(key); it != starts_.cend()) return *it;
    const UDate start = days_->startOfDay(toUDate(moment));
    starts_.insert(key, start);
    return start;
}

std::vector<SessionGrouping::DayOfNotes> SessionGrouping::byDay(const std::vector<const Session*>& sessions,
                                                                core::Date now, DayKeys& keys) {
    if (sessions.empty()) return {};
    std::map<UDate, std::vector<const Session*>> groups;
    for (const Session* session : sessions) groups[keys.startOfDay(session->createdAt)].push_back(session);

    DayCalendar& days = keys.days();
    const UDate today = days.startOfDay(toUDate(now));
    // When there is no such day, the day before today gets a dated title.
    const std::optional<UDate> yesterday = days.addingDays(today, -1);
    // Era and year are compared together, because in some calendars year numbers start again with
    // each era.
    const auto thisYear = days.eraAndYear(toUDate(now));
    DayFormatter formatter(days.calendar(), keys.locale());

    std::vector<DayOfNotes> result;
    result.reserve(groups.size());
    // The map ascends by day start, so walking it backwards puts the newest day first.
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        const UDate day = it->first;
        DayOfNotes group;
        group.date = fromUDate(day);
        if (day == today)
            group.title = QStringLiteral("Today");
        else if (yesterday && day == *yesterday)
            group.title = QStringLiteral("Yesterday");
        else
            group.title = formatter.format(day, days.eraAndYear(day) != thisYear);
        group.sessions = std::move(it->second);
        // Notes created at the same moment keep their input order.
        std::stable_sort(group.sessions.begin(), group.sessions.end(),
                         [](const Session* a, const Session* b) { return a->createdAt > b->createdAt; });
        result.push_back(std::move(group));
    }
    return result;
}

std::vector<SessionGrouping::Day> SessionGrouping::byDay(const std::vector<Session>& sessions, core::Date now) {
    // Without the user's calendar the list is still shown, by UTC days.
    return byDay(sessions, now, *core::userCalendar(), icu::Locale::getDefault());
}

}  // namespace sessions
