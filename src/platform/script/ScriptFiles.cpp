/*
 * Finds a script by trying the folders in order, each folder itself before its "Resources"
 * subfolder, and gives the URL form of a path.
 */
#include "platform/script/ScriptFiles.h"

#include <QFileInfo>
#include <QUrl>

namespace platform::script {

std::optional<QString> locateScript(const QString& name, const QStringList& folders) {
    const QString file = name + QStringLiteral(".js");
    for (const QString& folder : folders) {
        for (const QString& candidate : {folder + u'/' + file, folder + QStringLiteral("/Resources/") + file}) {
            if (QFileInfo(candidate).isFile()) return candidate;
        }
    }
    return std::nullopt;
}

QString scriptSourceUrl(const QString& path) {
    // A resource path such as ":/run/a.js" becomes "qrc:/run/a.js".
    if (path.startsWith(u':')) return QStringLiteral("qrc") + path;
    return QUrl::fromLocalFile(path).toString();
}

}  // namespace platform::script
