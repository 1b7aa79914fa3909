/*
 * Turns the sync state into compact JSON and back, and keeps it in one file. Saving runs from
 * FileSyncStateStore::save through toJson to an atomic write; loading reads the whole file and
 * passes it to fromJson, which gives either a complete state or nothing. The helpers at the top
 * throw on a missing or mistyped member, and fromJson turns those exceptions into an empty result,
 * so one bad entry rejects the whole file. Writer and reader must change together: a member left
 * out when empty on one side has to be accepted as absent on the other.
 */
#include "sync/SyncState.h"

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>

namespace syncing {

namespace json = core::json;

namespace {

// JSONValue reads from a text reader and not from a parsed tree, so the value is written out as
// text again and read back from that.
JSONValue stateValueFromJson(const core::Json& value) {
    const std::string text = json::dumpCompact(value);
    json::Reader r(text);
    return JSONValue::read(r);
}

// Throws when the key is absent, so callers reading a member that toJson may leave out check
// json::field first. An empty object is valid and gives an empty map.
template <class T>
std::map<QString, T> stateMap(const core::Json& object, const char* key) {
    const core::Json* v = json::field(object, key);
    if (!v) throw core::JsonDecodeError(key, "missing required key");
    if (!v->is_object()) throw core::JsonDecodeError(key, "expected an object");
    std::map<QString, T> out;
    for (auto it = v->begin(); it != v->end(); ++it) out.emplace(core::toQString(it.key()), json::as<T>(*it, key));
    return out;
}

// The members of the object under `key`; an error unless it is an object.
const core::Json& stateObject(const core::Json& object, const char* key) {
    // The result refers into the parsed document and is no copy, so it must not outlive it.
    const core::Json* v = json::field(object, key);
    if (!v) throw core::JsonDecodeError(key, "missing required key");
    if (!v->is_object()) throw core::JsonDecodeError(key, "expected an object");
    return *v;
}

// Like stateValueFromJson, goes through text, here so that the record type's own decoder does the
// work.
template <class Record>
Record stateRecord(const core::Json& value) {
    const std::string text = json::dumpCompact(value);
    return json::fromText<Record>(text);
}

// Members left empty are left out.
void writeTrust(json::Writer& w, const DeviceTrust& trust) {
    // The members are written in sorted order by hand, here and within a device, so a new one
    // belongs at its alphabetical place. Trust with nothing in it still comes out as {}, which is
    // not the same as no trust at all.
    w.beginObject();
    if (!trust.devices.empty()) {
        w.key("devices");
        w.beginObject();
        for (const auto& [id, t] : trust.devices) {
            w.key(id);
            w.beginObject();
            json::member(w, "ed25519Pub", t.keys.ed25519Pub);
            json::member(w, "how", t.how);
            json::member(w, "since", t.since);
            json::member(w, "x25519Pub", t.keys.x25519Pub);
            w.endObject();
        }
        w.endObject();
    }
    if (!trust.endorsements.empty()) json::member(w, "endorsements", trust.endorsements);
    if (!trust.refused.isEmpty()) json::member(w, "refused", trust.refused);
    if (!trust.removed.empty()) {
        w.key("removed");
        w.beginObject();
        for (const auto& [id, at] : trust.removed) json::member(w, id.toStdString(), at);
        w.endObject();
    }
    if (!trust.rotations.empty()) json::member(w, "rotations", trust.rotations);
    w.endObject();
}

// The counterpart of writeTrust: each member is optional, but a listed device must have both keys
// and "how". A device without one of them throws, and fromJson then gives up the whole state.
DeviceTrust readTrust(const core::Json& j) {
    if (!j.is_object()) throw core::JsonDecodeError("trust", "expected an object");
    DeviceTrust trust;
    // A named object, because `devices` is bound to it by reference when the member is absent; the
    // loop then runs zero times.
    const core::Json none = core::Json::object();
    const core::Json& devices = json::field(j, "devices") ? stateObject(j, "devices") : none;
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        const core::Json& value = *it;
        const QString id = core::toQString(it.key());
        DeviceTrust::Trusted t;
        t.keys.x25519Pub = json::required<QString>(value, "x25519Pub");
        t.keys.ed25519Pub = json::required<QString>(value, "ed25519Pub");
        t.how = json::required<QString>(value, "how");
        // A missing time stamp is tolerated and becomes an empty string.
        t.since = json::valueOr<QString>(value, "since", QString());
        trust.devices.emplace(id, std::move(t));
    }
    if (json::field(j, "removed")) trust.removed = stateMap<QString>(j, "removed");
    if (const core::Json* refused = json::array(j, "refused", false))
        for (const core::Json& key : *refused) trust.refused.append(json::as<QString>(key, "refused"));
    if (const core::Json* list = json::array(j, "endorsements", false))
        for (const core::Json& e : *list) trust.endorsements.push_back(stateRecord<Endorsement>(e));
    if (const core::Json* list = json::array(j, "rotations", false))
        for (const core::Json& n : *list) trust.rotations.push_back(stateRecord<RotationNote>(n));
    return trust;
}

}  // namespace

// Copies into a fresh state instead of clearing fields one by one, so a field added to SyncState
// later is dropped by a reset unless it is copied here too. The key epoch goes back to 0, and
// trust that was none stays none.
SyncState SyncState::afterVaultReset() const {
    SyncState fresh;
    fresh.trust = trust;
    fresh.retiredKeys = retiredKeys;
    return fresh;
}

QByteArray SyncState::toJson() const {
    // Written straight, without a DOM: a push saves the state after every
    // batch, and `pushed` names every note of the library. Keys are written in
    // sorted order at every level (the maps are sorted, the top level by hand).
    json::Writer w;
    const auto stringMap = [&w](std::string_view key, const std::map<QString, QString>& map) {
        w.key(key);
        w.beginObject();
        for (const auto& [id, value] : map) {
            w.key(id);
            w.string(value);
        }
        w.endObject();
    };
    w.beginObject();
    json::member(w, "cursor", cursor);
    // Epochs are integers in memory but object keys must be text, so epoch 3 is written under "3"
    // and fromJson parses it back.
    if (!epochStarts.empty()) {
        w.key("epochStarts");
        w.beginObject();
        for (const auto& [epoch, at] : epochStarts) json::member(w, std::to_string(epoch), at);
        w.endObject();
    }
    // Written even when empty, as are pendingTombstones, pushed and undecryptable, because
    // fromJson rejects a file that lacks one of them.
    w.key("extras");
    w.beginObject();
    for (const auto& [id, fields] : extras) {
        w.key(id);
        w.beginObject();
        for (const auto& [name, value] : fields) {
            w.key(name);
            value.write(w);
        }
        w.endObject();
    }
    w.endObject();
    json::member(w, "keyEpoch", keyEpoch);
    if (!pendingRotation.isEmpty()) json::member(w, "pendingRotation", pendingRotation);
    stringMap("pendingTombstones", pendingTombstones);
    stringMap("pushed", pushed);
    json::member(w, "recoveredEpoch", recoveredEpoch);
    json::member(w, "rerequestedAccess", rerequestedAccess);
    if (!retiredKeys.isEmpty()) json::member(w, "retiredKeys", retiredKeys);
    if (!tombstones.empty()) {
        w.key("tombstones");
        w.beginObject();
        for (const auto& [id, t] : tombstones) {
            w.key(id);
            w.beginObject();
            json::member(w, "at", t.at);
            json::member(w, "device", t.device);
            w.endObject();
        }
        w.endObject();
    }
    if (!tooLarge.empty()) stringMap("tooLarge", tooLarge);
    // Absent trust and empty trust stay distinct across a save: none writes no key and reads back
    // as none, while an empty DeviceTrust writes "trust":{} and reads back as empty.
    if (trust) {
        w.key("trust");
        writeTrust(w, *trust);
    }
    w.key("undecryptable");
    w.beginObject();
    for (const auto& [id, epoch] : undecryptable) json::member(w, id.toStdString(), epoch);
    w.endObject();
    w.endObject();
    return QByteArray::fromStdString(w.take());
}

// Fills a local state that is returned only once everything has decoded, so a caller never sees a
// half-read one.
std::optional<SyncState> SyncState::fromJson(const QByteArray& bytes) {
    try {
        const core::Json j = json::parse(bytes);
        if (!j.is_object()) return std::nullopt;
        SyncState s;
        s.cursor = json::optional<QString>(j, "cursor");
        s.keyEpoch = json::required<std::int64_t>(j, "keyEpoch");
        s.pushed = stateMap<QString>(j, "pushed");
        const core::Json* extras = json::field(j, "extras");
        if (!extras || !extras->is_object()) return std::nullopt;
        for (auto it = extras->begin(); it != extras->end(); ++it) {
            if (!it->is_object()) return std::nullopt;
            // Creates the entry before its fields are read, so a session with an empty object
            // keeps its entry.
            auto& fields = s.extras[core::toQString(it.key())];
            for (auto f = it->begin(); f != it->end(); ++f)
                fields.emplace(core::toQString(f.key()), stateValueFromJson(*f));
        }
        s.pendingTombstones = stateMap<QString>(j, "pendingTombstones");
        s.undecryptable = stateMap<std::int64_t>(j, "undecryptable");
        s.recoveredEpoch = json::optional<std::int64_t>(j, "recoveredEpoch");
        s.rerequestedAccess = json::optional<bool>(j, "rerequestedAccess");
        if (const core::Json* ids = json::array(j, "pendingRotation", false))
            for (const core::Json& id : *ids) s.pendingRotation.append(json::as<QString>(id, "pendingRotation"));
        if (json::field(j, "tooLarge")) s.tooLarge = stateMap<QString>(j, "tooLarge");
        if (json::field(j, "tombstones")) {
            const core::Json& kept = stateObject(j, "tombstones");
            for (auto it = kept.begin(); it != kept.end(); ++it)
                s.tombstones.emplace(core::toQString(it.key()), Tombstone{json::required<QString>(*it, "at"),
                                                                          json::required<QString>(*it, "device")});
        }
        if (json::field(j, "epochStarts"))
            for (const auto& [epoch, at] : stateMap<QString>(j, "epochStarts")) {
                bool ok = false;
                const std::int64_t n = epoch.toLongLong(&ok);
                // A key that is not a whole number is skipped, not treated as an error: "3" gives
                // epoch 3, "x" gives nothing.
                if (ok) s.epochStarts.emplace(n, at);
            }
        if (const core::Json* keys = json::array(j, "retiredKeys", false))
            for (const core::Json& key : *keys) s.retiredKeys.append(json::as<QString>(key, "retiredKeys"));
        // A file without trust was written before it was recorded; an
        // enrolled computer's engine then records what it can prove.
        s.trust.reset();
        // The reset just before is needed because a new SyncState starts with an empty
        // DeviceTrust; without it, a file lacking this key would read as empty trust instead of
        // none.
        if (const core::Json* trust = json::field(j, "trust")) s.trust = readTrust(*trust);
        return s;
    } catch (const core::JsonDecodeError&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

FileSyncStateStore::FileSyncStateStore(const QString& productFolder)
    : filePath_(QDir(productFolder).filePath(QString::fromLatin1(kFileName))) {}

// A missing, unopenable or undecodable file gives the default state without telling the caller
// which it was. That state has key epoch 0 and empty trust, not the absent trust of an older file.
SyncState FileSyncStateStore::load() {
    QFile file(filePath_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return SyncState::fromJson(file.readAll()).value_or(SyncState{});
}

// The caller learns nothing of a failed write, so the state in memory may be ahead of the file
// until a later save succeeds.
void FileSyncStateStore::save(const SyncState& state) {
    QString error;
    if (!core::writeFileAtomically(filePath_, state.toJson(), &error))
        core::Log::sync().error(QStringLiteral("state write failed: ") + error);
}

}  // namespace syncing
