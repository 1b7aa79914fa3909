/*
 * Turns a list of calendar events into JSON bytes under a single settings key and gives them back
 * only while they are fresh. store() runs encode() and then storeEncoded(), so the encoding can
 * also be done apart from the settings write. load() goes the other way: it decodes the bytes
 * through the field table, then checks the age and the calendar day. A missing, undecodable or
 * stale entry comes out as the same nullopt.
 */
#include "meetings/CalendarCache.h"

#include "core/CalendarDays.h"
#include "core/JsonFields.h"
#include "core/SettingKeys.h"

namespace meetings {

namespace json = core::json;

namespace {

struct CachePayload {
    core::Date storedAt;
    std::vector<CalendarEvent> events;
    static CachePayload read(json::Reader& r);
};

constexpr json::Field<CachePayload> kPayloadFields[] = {
    {"storedAt", json::Need::required, json::into<&CachePayload::storedAt>, nullptr},
    {"events", json::Need::required, json::into<&CachePayload::events>, nullptr},
};

CachePayload CachePayload::read(json::Reader& r) { return json::readRecord(r, kPayloadFields); }

}  // namespace

bool isSameCalendarDay(core::Date a, core::Date b, const DayZone& zone) {
    std::unique_ptr<icu::Calendar> own;
    const icu::Calendar* calendar = zone.get();
    if (!calendar) {
        own = core::userCalendar();
        calendar = own.get();
    }
    core::DayCalendar days(*calendar);
    return days.isSameDay(core::toUDate(a), core::toUDate(b));
}

CalendarCache::CalendarCache(core::Settings& defaults, DayZone zone) : defaults_(defaults), zone_(std::move(zone)) {}

std::string CalendarCache::encode(const std::vector<CalendarEvent>& events, core::Date storedAt) {
    // Written by hand so the events are not copied into a payload first.
    json::Writer w;
    // The member names must match kPayloadFields, which load() decodes with. Both are required
    // there, so renaming one here makes the whole entry unreadable.
    w.beginObject();
    json::member(w, "storedAt", storedAt);
    json::member(w, "events", events);
    w.endObject();
    return w.take();
}

void CalendarCache::store(const std::vector<CalendarEvent>& events, core::Date at) { storeEncoded(encode(events, at)); }

void CalendarCache::storeEncoded(const std::string& bytes) {
    defaults_.set(core::setting::googleCalendarCache, QByteArray(bytes.data(), qsizetype(bytes.size())));
}

std::optional<std::vector<CalendarEvent>> CalendarCache::load(core::Date now) const {
    if (!defaults_.isStored(core::setting::googleCalendarCache)) return std::nullopt;
    const QByteArray bytes = defaults_.get(core::setting::googleCalendarCache);
    CachePayload payload;
    try {
        payload = json::fromText<CachePayload>(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const core::JsonDecodeError&) {
        return std::nullopt;
    }
    // With a limit of 43200 s, an entry stored at 08:00 is refused from 20:00 on. One stored at
    // 23:00 passes here at 01:00 but fails the day check below.
    if (now.secondsSince(payload.storedAt) >= kMaxAgeSeconds) return std::nullopt;
    if (!isSameCalendarDay(payload.storedAt, now, zone_)) return std::nullopt;
    return std::move(payload.events);
}

void CalendarCache::remove() { defaults_.reset(core::setting::googleCalendarCache); }

}  // namespace meetings
