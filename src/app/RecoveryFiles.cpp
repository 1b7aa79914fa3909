/*
 * Stores each note as a JSON file named after its identifier and finds the notes again from the
 * file names alone. Writing, removing and listing share one identifier check, and no index is kept
 * besides the directory.
 */
#include "app/RecoveryFiles.h"

#include "core/AtomicFile.h"
#include "sessions/SessionStore.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace app {

RecoveryFiles::RecoveryFiles(const QString& baseDirectory)
    : directory_(QDir(sessions::SessionStore::applicationFolder(baseDirectory)).filePath(QStringLiteral("recovery"))) {}

// QUuid also parses the 38-character form in braces; the length check leaves only the bare one.
// The all-zero UUID is refused as null.
bool RecoveryFiles::isFileID(const QString& id) { return !QUuid::fromString(id).isNull() && id.size() == 36; }

QString RecoveryFiles::pathFor(const QString& id) const {
    // Upper case gives both spellings of an identifier one file, also where file names are
    // case-sensitive.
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

QStringList RecoveryFiles::fileIDs() const {
    QStringList ids;
    const QStringList names = QDir(directory_).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : names)
        if (isFileID(name.chopped(5))) ids.append(name.chopped(5));
    return ids;
}

}  // namespace app
