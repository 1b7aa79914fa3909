#include "sessions/SessionGrouping.h"

#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

namespace sessions {
namespace {

UDate toUDate(core::Date date) { return date.unixSeconds() * 1000.0; }
core::Date fromUDate(UDate ms) { return core::Date::fromUnix(ms / 1000.0); }

QString fromIcu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

// Works on its own copy of the caller's calendar.
class DayCalendar {
public:
    explicit DayCalendar(const icu::Calendar& calendar) : calendar_(calendar.clone()) {
        // A day that begins inside a repeated hour begins at its first occurrence;
        // one whose midnight is skipped begins when the clock jumps.
        calendar_->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
        calendar_->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    }

    const icu::Calendar& calendar() const { return *calendar_; }

    UDate startOfDay(UDate moment) {
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(moment, status);
        calendar_->set(UCAL_HOUR_OF_DAY, 0);
        calendar_->set(UCAL_MINUTE, 0);
        calendar_->set(UCAL_SECOND, 0);
        calendar_->set(UCAL_MILLISECOND, 0);
        UDate start = calendar_->getTime(status);
        return U_SUCCESS(status) ? start : moment;
    }

    // The day before, by calendar arithmetic (not 24 hours back).
    std::optional<UDate> previousDay(UDate startOfDay) {
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(startOfDay, status);
        calendar_->add(UCAL_DATE, -1, status);
        UDate moment = calendar_->getTime(status);
        if (U_FAILURE(status)) return std::nullopt;
        return this->startOfDay(moment);
    }

    std::pair<int32_t, int32_t> eraAndYear(UDate moment) {
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(moment, status);
        return {calendar_->get(UCAL_ERA, status), calendar_->get(UCAL_YEAR, status)};
    }

private:
    std::unique_ptr<icu::Calendar> calendar_;
};

class DayFormatter {
public:
    DayFormatter(const icu::Calendar& calendar, const icu::Locale& locale) : calendar_(calendar), locale_(locale) {}

    QString format(UDate day, bool withYear) {
        auto& formatter = withYear ? withYear_ : withoutYear_;
        if (!formatter) formatter = make(withYear ? u"dMMMyyyy" : u"EEEdMMM");
        if (!formatter) return {};
        icu::UnicodeString out;
        formatter->format(day, out);
        return fromIcu(out);
    }

private:
    std::unique_ptr<icu::SimpleDateFormat> make(const char16_t* skeleton) {
        UErrorCode status = U_ZERO_ERROR;
        if (!generator_) generator_.reset(icu::DateTimePatternGenerator::createInstance(locale_, status));
        if (!generator_ || U_FAILURE(status)) return nullptr;
        icu::UnicodeString pattern = generator_->getBestPattern(icu::UnicodeString(skeleton), status);
        auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale_, status);
        if (U_FAILURE(status)) return nullptr;
        formatter->setCalendar(calendar_);
        formatter->setTimeZone(calendar_.getTimeZone());
        return formatter;
    }

    const icu::Calendar& calendar_;
    const icu::Locale& locale_;
    std::unique_ptr<icu::DateTimePatternGenerator> generator_;
    std::unique_ptr<icu::SimpleDateFormat> withYear_, withoutYear_;
};

}  // namespace

std::vector<SessionGrouping::Day> SessionGrouping::byDay(const std::vector<Session>& sessions, core::Date now,
                                                         const icu::Calendar& calendar, const icu::Locale& locale) {
    if (sessions.empty()) return {};
    DayCalendar days(calendar);
    std::map<UDate, std::vector<const Session*>> groups;
    for (const auto& session : sessions) groups[days.startOfDay(toUDate(session.createdAt))].push_back(&session);

    const UDate today = days.startOfDay(toUDate(now));
    const std::optional<UDate> yesterday = days.previousDay(today);
    const auto thisYear = days.eraAndYear(toUDate(now));
    DayFormatter formatter(days.calendar(), locale);

    std::vector<Day> result;
    result.reserve(groups.size());
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        const UDate day = it->first;
        Day group;
        group.date = fromUDate(day);
        if (day == today)
            group.title = QStringLiteral("Today");
        else if (yesterday && day == *yesterday)
            group.title = QStringLiteral("Yesterday");
        else
            group.title = formatter.format(day, days.eraAndYear(day) != thisYear);

        std::vector<const Session*> members = std::move(it->second);
        std::stable_sort(members.begin(), members.end(),
                         [](const Session* a, const Session* b) { return a->createdAt > b->createdAt; });
        group.sessions.reserve(members.size());
        for (const Session* s : members) group.sessions.push_back(*s);
        result.push_back(std::move(group));
    }
    return result;
}

std::vector<SessionGrouping::Day> SessionGrouping::byDay(const std::vector<Session>& sessions, core::Date now) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
    if (!calendar || U_FAILURE(status)) {
        // Without the user's calendar the list is still shown, by UTC days.
        status = U_ZERO_ERROR;
        calendar = std::make_unique<icu::GregorianCalendar>(*icu::TimeZone::getGMT(), status);
    }
    return byDay(sessions, now, *calendar, icu::Locale::getDefault());
}

}  // namespace sessions
