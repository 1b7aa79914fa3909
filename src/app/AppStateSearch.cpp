// The search field's results over the central list of sessions, and the
// developer launch route.
#include "app/AppState.h"
#include "app/DevLaunchRoute.h"
#include "app/NoteStorage.h"

#include "core/SettingKeys.h"
#include "sessions/SessionSearch.h"

#include <QHash>

#include <utility>

namespace app {

// A search works on a snapshot: the session list, the ids to scan regardless and the store handle
// are copied out of AppState first, and the search then uses those alone. It hands the filter
// plain pointers and maps the hits back to the shared entries of the same list. The short overload
// has no cancel check and dereferences the result unconditionally. The launch route is separate: a
// pending request is taken once and resolved against the library's list.
SessionList AppState::SearchSnapshot::run(const QString& query) const { return *run(query, nullptr, nullptr); }

std::optional<SessionList> AppState::SearchSnapshot::run(const QString& query, const std::function<bool()>& cancelled,
                                                         const std::function<void(SessionList)>& partial) const {
    std::vector<const sessions::Session*> list;
    list.reserve(std::size_t(sessions.size()));
    // Maps each pointer back to its index, so a hit on the fifth session returns the shared entry
    // sessions[4], not a copy. An unknown pointer would look up as 0, so the filter must return
    // only pointers from this list.
    QHash<const sessions::Session*, qsizetype> position;
    position.reserve(sessions.size());
    for (qsizetype i = 0; i < sessions.size(); ++i) {
        list.push_back(sessions[i].get());
        position.insert(sessions[i].get(), i);
    }
    const auto shared = [&](const std::vector<const sessions::Session*>& found) {
        SessionList results;
        results.reserve(qsizetype(found.size()));
        for (const sessions::Session* session : found) results.append(sessions[position.value(session)]);
        return results;
    };
    sessions::SessionSearch::Progress progress;
    progress.cancelled = cancelled;
    if (partial) progress.partial = [&](const std::vector<const sessions::Session*>& first) { partial(shared(first)); };
    const auto found = sessions::SessionSearch::filter(list, query, *store, scanAlways, progress);
    // No result is passed on as such, distinct from an empty list, which means nothing matched.
    if (!found) return std::nullopt;
    return shared(*found);
}

AppState::SearchSnapshot AppState::searchSnapshot(bool withLive) const {
    SearchSnapshot snapshot;
    snapshot.sessions = withLive ? sessionsIncludingLive() : library_->sessionsWithTexts();
    // The live session's stored row, if any, lags behind what is being recorded.
    if (const SessionSnapshot& live = live_->activeSession()) snapshot.scanAlways.insert(live->id);
    // So does the index of a note whose save is still queued.
    for (const QString& id : storage_->beingStored()) snapshot.scanAlways.insert(id);
    snapshot.store = storage_->store();
    return snapshot;
}

SessionList AppState::searchResults(const QString& query) const { return searchSnapshot(true).run(query); }

std::optional<Route> AppState::consumePendingDevRoute() {
    if (!devRouteRequest_) return std::nullopt;
    // Taking the request empties the member, so a second call returns nothing.
    const OptionalText request = std::exchange(devRouteRequest_, std::nullopt);
    const QString lastOpen = settings_.get(core::setting::devLastOpenNote);
    return DevLaunchRoute::resolve(request, library_->sessionsWithTexts(),
                                   lastOpen.isEmpty() ? std::nullopt : OptionalText(lastOpen));
}

}  // namespace app
