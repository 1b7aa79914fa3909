/*
 * Works out where the program's data lives from the environment, unless an override is set, and
 * creates the product folder when asked for it. The override is shared between threads, so one
 * mutex guards it.
 */
#include "core/Paths.h"

#include "core/AtomicFile.h"

#include <QDir>

#include <mutex>

namespace core::paths {
namespace {
std::mutex overrideMutex;
QString overridePath;
}  // namespace

QString applicationSupportDirectory() {
    // A relative XDG_DATA_HOME is invalid and ignored, as the XDG rules say.
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (QDir::isAbsolutePath(xdg)) return QDir::cleanPath(xdg);
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home)) return QDir::cleanPath(home + QStringLiteral("/.local/share"));
    return QDir::tempPath();
}

QString productDirectory() {
    QString path;
    {
        // Copied under the lock, which is released before the folder is created.
        std::lock_guard lock(overrideMutex);
        path = overridePath;
    }
    if (path.isEmpty()) path = applicationSupportDirectory() + QStringLiteral("/Quillmere");
    ensurePrivateDirectory(path);
    return path;
}

void setProductDirectoryOverride(const QString& path) {
    std::lock_guard lock(overrideMutex);
    overridePath = path;
}

}  // namespace core::paths
