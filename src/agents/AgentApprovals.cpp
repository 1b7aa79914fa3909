/*
 * Keeps the allowed grant ids in a small JSON file. save() encodes the whole set and replaces the
 * file; load() reads it back, and a missing file gives the same empty set as a damaged one.
 */
#include "agents/AgentApprovals.h"

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/Log.h"

#include <QFile>
#include <QStringList>

#include <algorithm>

namespace agents {

QByteArray FileAgentApprovalStore::encode(const QSet<QString>& grantIds) {
    QStringList sorted(grantIds.cbegin(), grantIds.cend());
    // A QSet has no fixed order, so sorting gives equal sets equal bytes: b and a are written as
    // {"allowedGrants":["a","b"]}.
    std::sort(sorted.begin(), sorted.end());
    core::Json ids = core::Json::array();
    for (const QString& id : sorted) ids.push_back(id);
    core::Json out = core::Json::object();
    out["allowedGrants"] = std::move(ids);
    const std::string text = core::json::dumpCompact(out);
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::optional<QSet<QString>> FileAgentApprovalStore::decode(const QByteArray& text) {
    const core::Json json = core::json::parseOrDiscarded(std::string_view(text.constData(), std::size_t(text.size())));
    if (!json.is_object()) return std::nullopt;
    const auto ids = json.find("allowedGrants");
    if (ids == json.end() || !ids->is_array()) return std::nullopt;
    QSet<QString> out;
    for (const core::Json& id : *ids) {
        // One entry that is not a string refuses the whole list, so a damaged file never counts in
        // part.
        if (!id.is_string()) return std::nullopt;
        out.insert(core::toQString(id.get_ref<const std::string&>()));
    }
    return out;
}

QSet<QString> FileAgentApprovalStore::load() const {
    QFile file(filePath_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // A file that does not read allows nothing: uploads wait for a new yes.
    return decode(file.readAll()).value_or(QSet<QString>());
}

void FileAgentApprovalStore::save(const QSet<QString>& grantIds) {
    QString error;
    // Failure is only logged, so the file may then hold an older set than the caller.
    if (core::writeFileAtomically(filePath_, encode(grantIds), &error)) return;
    core::Log::agents().error(QStringLiteral("approvals write failed: ") + error);
}

}  // namespace agents
