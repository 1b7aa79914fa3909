#include "core/Paths.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QStandardPaths>

#include <mutex>

namespace core::paths {
namespace {
std::mutex overrideMutex;
QString overridePath;
}  // namespace

QString applicationSupportDirectory() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) base = QDir::tempPath();
    return base;
}

QString productDirectory() {
    QString path;
    {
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
