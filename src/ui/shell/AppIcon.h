#pragma once
// The icon of a meeting application, found through its desktop entry. The id
// comes from outside (the sound server's application id or a binary's name),
// so only ids of plain name characters are looked up; nothing else ever
// becomes part of a path. Found icons are cached for the process, under the
// id asked for; misses are not, so an application installed later is found.
#include <QIcon>
#include <QString>
#include <QStringList>

namespace ui::shell {

struct AppIcon {
    AppIcon() = delete;

    // The id, then the id with its last dotted pieces dropped while at least
    // two remain (none for an id of fewer than two pieces), then the
    // catalogue's other names of the application; only safe names.
    static QStringList candidates(const QString& id);
    // The icon of the first candidate with a desktop entry naming one; null when none.
    static QIcon icon(const QString& id);
    // The folders searched for "<candidate>.desktop", in order.
    static QStringList applicationFolders();

    // Tests: how many uncached lookups ran, and a fresh cache.
    static int lookupCount();
    static void resetForTests();
};

}  // namespace ui::shell
