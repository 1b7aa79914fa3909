#include "core/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace core {

bool ensurePrivateDirectory(const QString& path) {
    const QString absolute = QDir(path).absolutePath();
    if (QFileInfo(absolute).isDir()) return true;
    // Create each missing level ourselves so every new folder is private.
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute && !ensurePrivateDirectory(parent)) return false;
    if (!QDir().mkdir(absolute) && !QFileInfo(absolute).isDir()) return false;
    QFile::setPermissions(absolute, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!ensurePrivateDirectory(folder)) {
        if (error) *error = QStringLiteral("could not create folder %1").arg(folder);
        return false;
    }
    QSaveFile file(path);
    // Unbuffered, so a short write is seen here: a buffered one is flushed at
    // commit, which then keeps a cut-off file and reports success.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error) *error = file.errorString();
        return false;
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.write(data) != data.size()) {
        if (error) *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace core
