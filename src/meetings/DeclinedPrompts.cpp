/*
 * Keeps two maps from id to time and turns them to and from one compact JSON settings value.
 * Loading decodes and then drops stale entries; recording stores the current time and prunes both
 * maps in the same call. The query methods test freshness themselves, so a stale entry still in a
 * map has no effect. Changes stay in memory until save is called.
 */
#include "meetings/DeclinedPrompts.h"

#include "core/Json.h"
#include "core/SettingKeys.h"

namespace meetings {
namespace {

core::Json datesToJson(const QHash<QString, core::Date>& map) {
    core::Json j = core::Json::object();
    for (auto it = map.begin(); it != map.end(); ++it) j[it.key().toStdString()] = core::json::number(it->seconds);
    return j;
}

// Both keys are required: a record that holds only one of the two maps fails to decode, and load
// then returns an empty record.
QHash<QString, core::Date> datesFromJson(const core::Json& j, const char* key) {
    const core::Json* object = core::json::field(j, key);
    if (!object) throw core::JsonDecodeError(key, "missing required key");
    if (!object->is_object()) throw core::JsonDecodeError(key, "expected an object");
    QHash<QString, core::Date> map;
    for (auto it = object->begin(); it != object->end(); ++it)
        map.insert(core::toQString(it.key()), core::Date(core::json::as<double>(it.value(), key)));
    return map;
}

// erase returns the iterator after the removed entry, so each pass advances exactly once; stepping
// from an erased iterator would be undefined.
void pruneMap(QHash<QString, core::Date>& map, core::Date now) {
    for (auto it = map.begin(); it != map.end();)
        it = DeclinedPrompts::isFresh(*it, now) ? std::next(it) : map.erase(it);
}

}  // namespace

// The limit itself is stale: an entry 7199 seconds old is fresh, one of 7200 seconds is not.
bool DeclinedPrompts::isFresh(core::Date entry, core::Date now) {
    return entry > now || now.secondsSince(entry) < kFreshSeconds;
}

QByteArray DeclinedPrompts::encoded() const {
    core::Json j = {{"declinedAt", datesToJson(declinedAt)}, {"answeredEventIDs", datesToJson(answeredEventIDs)}};
    return QByteArray::fromStdString(core::json::dumpCompact(j));
}

DeclinedPrompts DeclinedPrompts::decode(const QByteArray& bytes) {
    const core::Json j = core::json::parse(bytes);
    DeclinedPrompts record;
    record.declinedAt = datesFromJson(j, "declinedAt");
    record.answeredEventIDs = datesFromJson(j, "answeredEventIDs");
    return record;
}

DeclinedPrompts DeclinedPrompts::load(const core::Settings& settings, core::Date now) {
    if (!settings.isStored(core::setting::declinedDetectionPrompts)) return {};
    DeclinedPrompts record;
    try {
        record = decode(settings.get(core::setting::declinedDetectionPrompts));
    } catch (const core::JsonDecodeError&) {
        return {};
    }
    record.prune(now);
    return record;
}

void DeclinedPrompts::save(core::Settings& settings) const {
    settings.set(core::setting::declinedDetectionPrompts, encoded());
}

void DeclinedPrompts::record(const QString& bundleID, core::Date now) {
    // An empty id is not stored, so applications without one cannot silence each other; suppresses
    // makes the same check.
    if (bundleID.isEmpty()) return;
    declinedAt.insert(bundleID, now);
    prune(now);
}

void DeclinedPrompts::recordAnswered(const QString& eventID, core::Date now) {
    if (eventID.isEmpty()) return;
    answeredEventIDs.insert(eventID, now);
    prune(now);
}

void DeclinedPrompts::prune(core::Date now) {
    pruneMap(declinedAt, now);
    pruneMap(answeredEventIDs, now);
}

bool DeclinedPrompts::suppresses(const QString& bundleID, core::Date now) const {
    if (bundleID.isEmpty()) return false;
    auto it = declinedAt.find(bundleID);
    return it != declinedAt.end() && isFresh(*it, now);
}

QSet<QString> DeclinedPrompts::answeredEvents(core::Date now) const {
    QSet<QString> fresh;
    for (auto it = answeredEventIDs.begin(); it != answeredEventIDs.end(); ++it)
        if (isFresh(*it, now)) fresh.insert(it.key());
    return fresh;
}

}  // namespace meetings
