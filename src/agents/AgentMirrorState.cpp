/*
 * Converts the mirror's bookkeeping to and from JSON and keeps it in one file. Reading is all or
 * nothing: load() goes through decode() and fromJson(), where one wrong part rejects the whole
 * text, and load() then falls back to the default state. Saving goes through encoded() and
 * toJson() and replaces the file.
 */
#include "agents/AgentMirrorState.h"

#include "core/AtomicFile.h"
#include "core/Log.h"
#include "sessions/SessionStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace agents {

namespace {

core::Json mirrorStampMap(const QMap<QString, QString>& map) {
    core::Json out = core::Json::object();
    for (auto it = map.cbegin(); it != map.cend(); ++it) out[it.key().toStdString()] = it.value();
    return out;
}

std::optional<QMap<QString, QString>> mirrorStampMapFrom(const core::Json& json) {
    if (!json.is_object()) return std::nullopt;
    QMap<QString, QString> out;
    for (auto it = json.begin(); it != json.end(); ++it) {
        // One value of the wrong type rejects the map, and with it the whole state. An empty
        // object is valid and gives an empty map, which is why failure needs nullopt.
        if (!it->is_string()) return std::nullopt;
        out.insert(core::toQString(it.key()), core::toQString(it->get_ref<const std::string&>()));
    }
    return out;
}

}  // namespace

core::Json AgentMirrorState::toJson() const {
    QStringList deletes(pendingDeletes.cbegin(), pendingDeletes.cend());
    // A QSet has no defined iteration order, so without sorting the same deletions could give
    // different text from one launch to the next.
    std::sort(deletes.begin(), deletes.end());
    core::Json pending = core::Json::array();
    for (const QString& id : deletes) pending.push_back(id);
    core::Json out = core::Json::object();
    out["enabled"] = enabled;
    out["pendingDeletes"] = std::move(pending);
    out["rejected"] = mirrorStampMap(rejected);
    out["uploaded"] = mirrorStampMap(uploaded);
    return out;
}

std::optional<AgentMirrorState> AgentMirrorState::fromJson(const core::Json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto enabled = json.find("enabled");
    const auto pending = json.find("pendingDeletes");
    const auto rejected = json.find("rejected");
    const auto uploaded = json.find("uploaded");
    // The types are checked before the values are read below; the two maps get their object check
    // in mirrorStampMapFrom().
    if (enabled == json.end() || !enabled->is_boolean() || pending == json.end() || !pending->is_array() ||
        rejected == json.end() || uploaded == json.end())
        return std::nullopt;
    AgentMirrorState state;
    state.enabled = enabled->get<bool>();
    for (const core::Json& id : *pending) {
        if (!id.is_string()) return std::nullopt;
        state.pendingDeletes.insert(core::toQString(id.get_ref<const std::string&>()));
    }
    std::optional<QMap<QString, QString>> rejectedMap = mirrorStampMapFrom(*rejected);
    std::optional<QMap<QString, QString>> uploadedMap = mirrorStampMapFrom(*uploaded);
    if (!rejectedMap || !uploadedMap) return std::nullopt;
    state.rejected = std::move(*rejectedMap);
    state.uploaded = std::move(*uploadedMap);
    return state;
}

QByteArray AgentMirrorState::encoded() const {
    const std::string text = core::json::dumpCompact(toJson());
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::optional<AgentMirrorState> AgentMirrorState::decode(const QByteArray& text) {
    // The view borrows the bytes of `text` with an explicit length, so nothing is copied before
    // parsing.
    const core::Json json = core::json::parseOrDiscarded(std::string_view(text.constData(), std::size_t(text.size())));
    if (json.is_discarded()) return std::nullopt;
    return fromJson(json);
}

FileAgentMirrorStateStore::FileAgentMirrorStateStore(QString directory, QString fileURL)
    : fileURL_(std::move(fileURL)),
      directory_(std::move(directory)) {}

FileAgentMirrorStateStore::FileAgentMirrorStateStore(const QString& baseDirectory)
    : FileAgentMirrorStateStore(sessions::SessionStore::applicationFolder(baseDirectory), QString()) {
    // Set in the body because fileURL_ is declared, and so initialized, before directory_, on
    // which the path depends.
    fileURL_ = QDir(directory_).filePath(QString::fromLatin1(kFileName));
}

FileAgentMirrorStateStore FileAgentMirrorStateStore::atFile(const QString& filePath) {
    // The folder is made absolute, while the file path is kept as it was given.
    return FileAgentMirrorStateStore(QFileInfo(filePath).absolutePath(), filePath);
}

AgentMirrorState FileAgentMirrorStateStore::load() const {
    QFile file(fileURL_);
    // A file that is missing or cannot be opened gives the same default as a damaged one: enabled,
    // with empty maps and no pending deletions. Notes then count as not uploaded yet.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return AgentMirrorState::decode(file.readAll()).value_or(AgentMirrorState{});
}

void FileAgentMirrorStateStore::save(const AgentMirrorState& state) {
    // The folder is made private (0700), the file 0600, replaced whole or not at all.
    QString error;
    // The caller gets no result, so the log entry is the only trace of a failed write.
    if (core::writeFileAtomically(fileURL_, state.encoded(), &error)) return;
    core::Log::mirror().error(QStringLiteral("state write failed: ") + error);
}

}  // namespace agents
