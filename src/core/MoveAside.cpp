/*
 * Sets a file aside by renaming it within its own folder, under a name stamped with the time.
 */
#include "core/MoveAside.h"

#include <QFile>
#include <QFileInfo>

namespace core {

std::optional<QString> moveAsideUnreadable(const QString& path, Date now) {
    const QString stamp = now.toQDateTime().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = path + QStringLiteral(".unreadable-") + stamp;
    // QFile::rename refuses an existing target, so a free name is sought first.
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".unreadable-") + stamp + QStringLiteral("-%1").arg(n);
    if (!QFile::rename(path, aside)) return std::nullopt;
    QFile::setPermissions(aside, QFile::ReadOwner | QFile::WriteOwner);
    return aside;
}

}  // namespace core
