#pragma once
// The same-day fallback of the Google calendar: the last fetched events as
// JSON bytes under one settings key, used only on the day they were fetched
// and for 12 hours after.
#include "core/Date.h"
#include "core/Settings.h"
#include "meetings/CalendarEvent.h"

#include <QString>

#include <unicode/calendar.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meetings {

// The calendar and time zone that decide what "the same day" is; null means
// the user's own, looked up at each use.
using DayZone = std::shared_ptr<const icu::Calendar>;

class CalendarCache {
public:
    static constexpr double kMaxAgeSeconds = 43200;

    // Kept under core::setting::googleCalendarCache.
    explicit CalendarCache(core::Settings& defaults, DayZone zone = nullptr);

    core::Settings& defaults() const { return defaults_; }

    // Replaces the entry with these events, fetched at `at`.
    void store(const std::vector<CalendarEvent>& events, core::Date at);
    // Replaces the entry with bytes made by encode() (on any thread).
    void storeEncoded(const std::string& bytes);
    // The stored events when they were fetched less than 12 hours before `now`
    // and on the same calendar day; an empty list is a usable entry.
    std::optional<std::vector<CalendarEvent>> load(core::Date now) const;
    // Removes the entry (revoked grant, disconnect).
    void remove();

    // The entry's bytes: {"storedAt": seconds since 2001, "events": [...]}.
    static std::string encode(const std::vector<CalendarEvent>& events, core::Date storedAt);

private:
    core::Settings& defaults_;
    DayZone zone_;
};

// Whether two instants fall on the same day of `zone` (the user's when null).
bool isSameCalendarDay(core::Date a, core::Date b, const DayZone& zone);

}  // namespace meetings
