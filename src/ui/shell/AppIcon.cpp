/*
 * Finds an application's icon by turning its identifier into possible desktop file names, looking
 * for those files in the application folders and resolving the Icon= value of each. The first
 * usable icon is cached under the identifier. The cache and the lookup counter are process-wide
 * and have no lock, so calls belong on one thread.
 */
#include "ui/shell/AppIcon.h"

#include "app/RunningApps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <map>

namespace ui::shell {

namespace {

std::map<QString, QIcon>& iconCache() {
    static std::map<QString, QIcon> cache;
    return cache;
}

int& lookups() {
    static int count = 0;
    return count;
}

// Rejects slashes and a leading dot, so a candidate such as "../x" cannot point outside the folder
// it is joined to.
bool isSafeName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return pattern.match(name).hasMatch();
}

// The Icon= of the file's main section; empty when it has none.
QString iconEntry(const QString& desktopFile) {
    QFile file(desktopFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    bool inMain = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // Other sections, such as those for actions, may carry an Icon= of their own, which
            // must not be taken.
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (inMain && line.startsWith(QLatin1String("Icon="))) return line.mid(5).trimmed();
    }
    return {};
}

// An absolute path must name an existing file, a relative path is refused, and a bare name goes to
// the icon theme, which may give a null icon.
QIcon iconFromEntry(const QString& value) {
    if (value.isEmpty()) return {};
    if (QDir::isAbsolutePath(value)) return QFileInfo(value).isFile() ? QIcon(value) : QIcon();
    if (value.contains(u'/')) return {};
    return QIcon::fromTheme(value);
}

}  // namespace

QStringList AppIcon::candidates(const QString& id) {
    QStringList out;
    QStringList pieces = id.split(u'.', Qt::SkipEmptyParts);
    // Goes from the most specific name to the shortest with two parts: "com.example.app.helper"
    // gives itself, "com.example.app" and "com.example".
    while (pieces.size() >= 2) {
        out.append(pieces.join(u'.'));
        pieces.removeLast();
    }
    for (const QString& name : app::linuxIdentities(id))
        if (name != id && !out.contains(name)) out.append(name);
    // Filters last, so names from both sources are checked.
    out.removeIf([](const QString& name) { return !isSafeName(name); });
    return out;
}

QStringList AppIcon::applicationFolders() {
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    // Flatpak's exports, when the session did not put them on XDG_DATA_DIRS.
    for (const QString& exported :
         {QDir::homePath() + QStringLiteral("/.local/share/flatpak/exports/share/applications"),
          QStringLiteral("/var/lib/flatpak/exports/share/applications")})
        if (!folders.contains(exported)) folders.append(exported);
    return folders;
}

QIcon AppIcon::icon(const QString& id) {
    if (auto it = iconCache().find(id); it != iconCache().end()) return it->second;
    ++lookups();
    const QStringList folders = applicationFolders();
    // Names are the outer loop: a more specific name in a late folder wins over a shorter one in
    // an early folder.
    for (const QString& candidate : candidates(id)) {
        for (const QString& folder : folders) {
            const QString file = folder + u'/' + candidate + QStringLiteral(".desktop");
            if (!QFileInfo(file).isFile()) continue;
            const QIcon found = iconFromEntry(iconEntry(file));
            // An entry without a usable icon does not end the search.
            if (found.isNull()) continue;
            iconCache().emplace(id, found);
            return found;
        }
    }
    // A miss is not cached, so an application installed later can still be found.
    return {};
}

int AppIcon::lookupCount() { return lookups(); }

void AppIcon::resetForTests() {
    iconCache().clear();
    lookups() = 0;
}

}  // namespace ui::shell
