// The search field's results over the central list of sessions.
#include "app/AppState.h"
#include "app/NoteStorage.h"

#include "sessions/SessionSearch.h"

#include <QHash>

namespace app {

SessionList AppState::searchResults(const QString& query) const {
    const SessionList all = sessionsIncludingLive();
    std::vector<const sessions::Session*> list;
    list.reserve(std::size_t(all.size()));
    QHash<const sessions::Session*, qsizetype> position;
    position.reserve(all.size());
    for (qsizetype i = 0; i < all.size(); ++i) {
        list.push_back(all[i].get());
        position.insert(all[i].get(), i);
    }
    // The live session's stored row, if any, lags behind what is being recorded.
    QSet<QString> scanAlways;
    if (const SessionSnapshot& live = live_->activeSession()) scanAlways.insert(live->id);
    // So does the index of a note whose save is still queued.
    for (const QString& id : storage_->beingStored()) scanAlways.insert(id);
    SessionList results;
    const auto found = sessions::SessionSearch::filter(list, query, *storage_->store(), scanAlways);
    results.reserve(qsizetype(found.size()));
    for (const sessions::Session* session : found) results.append(all[position.value(session)]);
    return results;
}

}  // namespace app
