#include "sync/SyncState.h"

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>

namespace syncing {

namespace json = core::json;

namespace {

// JSONValue keeps numbers as doubles and writes integral ones as integers;
// going through its own text keeps that form in the file.
core::Json stateValueToJson(const JSONValue& value) {
    json::Writer w;
    value.write(w);
    return json::parse(w.take());
}

JSONValue stateValueFromJson(const core::Json& value) {
    const std::string text = json::dumpCompact(value);
    json::Reader r(text);
    return JSONValue::read(r);
}

template <class T>
std::map<QString, T> stateMap(const core::Json& object, const char* key) {
    const core::Json* v = json::field(object, key);
    if (!v) throw core::JsonDecodeError(key, "missing required key");
    if (!v->is_object()) throw core::JsonDecodeError(key, "expected an object");
    std::map<QString, T> out;
    for (auto it = v->begin(); it != v->end(); ++it) out.emplace(core::toQString(it.key()), json::as<T>(*it, key));
    return out;
}

}  // namespace

QByteArray SyncState::toJson() const {
    core::Json j = core::Json::object();  // std::map underneath: keys sorted at every level
    if (cursor) j["cursor"] = cursor->toStdString();
    j["keyEpoch"] = keyEpoch;
    j["pushed"] = core::Json::object();
    for (const auto& [id, stamp] : pushed) j["pushed"][id.toStdString()] = stamp.toStdString();
    j["extras"] = core::Json::object();
    for (const auto& [id, fields] : extras) {
        core::Json& session = j["extras"][id.toStdString()] = core::Json::object();
        for (const auto& [name, value] : fields) session[name.toStdString()] = stateValueToJson(value);
    }
    j["pendingTombstones"] = core::Json::object();
    for (const auto& [id, stamp] : pendingTombstones) j["pendingTombstones"][id.toStdString()] = stamp.toStdString();
    j["undecryptable"] = core::Json::object();
    for (const auto& [id, epoch] : undecryptable) j["undecryptable"][id.toStdString()] = epoch;
    if (recoveredEpoch) j["recoveredEpoch"] = *recoveredEpoch;
    if (rerequestedAccess) j["rerequestedAccess"] = *rerequestedAccess;
    if (!pendingRotation.isEmpty()) {
        core::Json ids = core::Json::array();
        for (const QString& id : pendingRotation) ids.push_back(id.toStdString());
        j["pendingRotation"] = std::move(ids);
    }
    if (!tooLarge.empty()) {
        j["tooLarge"] = core::Json::object();
        for (const auto& [id, stamp] : tooLarge) j["tooLarge"][id.toStdString()] = stamp.toStdString();
    }
    return QByteArray::fromStdString(json::dumpCompact(j));
}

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
        return s;
    } catch (const core::JsonDecodeError&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

FileSyncStateStore::FileSyncStateStore(const QString& productFolder)
    : filePath_(QDir(productFolder).filePath(QString::fromLatin1(kFileName))) {}

SyncState FileSyncStateStore::load() {
    QFile file(filePath_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return SyncState::fromJson(file.readAll()).value_or(SyncState{});
}

void FileSyncStateStore::save(const SyncState& state) {
    QString error;
    if (!core::writeFileAtomically(filePath_, state.toJson(), &error))
        core::Log::sync().error(QStringLiteral("state write failed: ") + error);
}

}  // namespace syncing
