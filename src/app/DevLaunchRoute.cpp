/*
 * Maps the requested text to a page by trying four fixed words and then the note identifiers. The
 * words win, so a note whose identifier equals one of them cannot be opened that way.
 */
#include "app/DevLaunchRoute.h"

#include "sessions/Session.h"

namespace app {

std::optional<Route> DevLaunchRoute::resolve(const OptionalText& request, const SessionList& sessions,
                                             const OptionalText& lastOpen) {
    if (!request) return std::nullopt;
    const QString wanted = request->trimmed();
    if (wanted.isEmpty()) return std::nullopt;
    // Ignores case but returns the identifier as the note spells it.
    const auto noteWithID = [&sessions](const QString& id) -> std::optional<Route> {
        for (const SessionSnapshot& s : sessions)
            if (s && s->id.compare(id, Qt::CaseInsensitive) == 0) return Route::note(s->id);
        return std::nullopt;
    };
    const QString lower = wanted.toLower();
    // A remembered note that is no longer in the list gives none, with no fallback to the latest
    // one.
    if (lower == QLatin1String("resume")) return lastOpen ? noteWithID(*lastOpen) : std::nullopt;
    if (lower == QLatin1String("last")) {
        const sessions::Session* latest = nullptr;
        // Of notes created at the same moment, the first in the list wins.
        for (const SessionSnapshot& s : sessions)
            if (s && (!latest || s->createdAt > latest->createdAt)) latest = s.get();
        if (!latest) return std::nullopt;
        return Route::note(latest->id);
    }
    if (lower == QLatin1String("settings")) return Route::settings();
    if (lower == QLatin1String("list")) return Route::list();
    return noteWithID(wanted);
}

}  // namespace app
