#include "sync/SyncState.h"

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>

namespace syncing {

namespace json = core::json;

namespace {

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
    if (!tooLarge.empty()) stringMap("tooLarge", tooLarge);
    w.key("undecryptable");
    w.beginObject();
    for (const auto& [id, epoch] : undecryptable) json::member(w, id.toStdString(), epoch);
    w.endObject();
    w.endObject();
    return QByteArray::fromStdString(w.take());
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
