#include "app/RecoveryFiles.h"

#include "core/AtomicFile.h"
#include "core/Log.h"
#include "sessions/SessionStore.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace app {

RecoveryFiles::RecoveryFiles(const QString& baseDirectory)
    : directory_(QDir(sessions::SessionStore::applicationFolder(baseDirectory)).filePath(QStringLiteral("recovery"))) {}

bool RecoveryFiles::isFileID(const QString& id) { return !QUuid::fromString(id).isNull() && id.size() == 36; }

QString RecoveryFiles::pathFor(const QString& id) const {
    return QDir(directory_).filePath(id.toUpper() + QStringLiteral(".json"));
}

bool RecoveryFiles::write(const sessions::Session& session) const {
    if (!isFileID(session.id)) return false;
    std::string text;
    try {
        text = session.toJsonText(core::json::Layout::prettySorted);
    } catch (const std::exception&) {
        return false;
    }
    return core::writeFileAtomically(pathFor(session.id), QByteArray::fromStdString(text));
}

void RecoveryFiles::remove(const QString& id) const {
    if (isFileID(id)) QFile::remove(pathFor(id));
}

std::vector<sessions::Session> RecoveryFiles::loadAll() const {
    std::vector<sessions::Session> found;
    const QStringList names = QDir(directory_).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString id = name.chopped(5);
        if (!isFileID(id)) continue;
        QFile file(QDir(directory_).filePath(name));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = file.readAll();
        try {
            sessions::Session s =
                sessions::Session::fromJsonText(std::string_view(bytes.constData(), std::size_t(bytes.size())));
            if (s.id.compare(id, Qt::CaseInsensitive) == 0) found.push_back(std::move(s));
        } catch (const std::exception&) {
            core::Log::store().error(QStringLiteral("unreadable recovery file ") + name +
                                     QStringLiteral(" left alone"));
        }
    }
    return found;
}

}  // namespace app
