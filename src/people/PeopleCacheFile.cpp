/*
 * Writes a JSON value as a cache file and reads it back, where a failed write ends as a log line
 * and a file that can't be used counts as absent.
 */
#include "people/PeopleCacheFile.h"

#include "core/AtomicFile.h"
#include "core/Log.h"

#include <QFile>

namespace people {

void PeopleCacheFile::saveJson(const core::Json& value, const QString& path) {
    // nlohmann's json keeps object keys in a sorted map, at every level.
    const std::string text = core::json::dumpCompact(value);
    QString error;
    if (!core::writeFileAtomically(path, QByteArray(text.data(), qsizetype(text.size())), &error))
        core::Log::people().error(QStringLiteral("cache write failed: ") + error);
}

std::optional<core::Json> PeopleCacheFile::loadJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    core::Json j = core::json::parseOrDiscarded(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    // A file cut short, or with something other than an object at the top, gives nothing, so the
    // load() template hands T::fromJson() objects only.
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

}  // namespace people
