#include "app/LocalChanges.h"

#include "app/ServiceInterfaces.h"
#include "core/Clock.h"

namespace app {

LocalChanges::LocalChanges(core::Clock& clock, SyncService* sync) : clock_(clock), sync_(sync) {}

void LocalChanges::saved() {
    if (sync_) sync_->localChange();
}

void LocalChanges::stored() {
    // The mirror reads the store, so it hears of a save only once it landed.
    if (mirror_) mirror_->scheduleRun(false);
    // Sync heard of the change when it was queued; hearing again once it
    // landed moves its debounce past a slow save, so the push reads the new copy.
    if (sync_) sync_->localChange();
}

void LocalChanges::deleted(const QString& sessionID) {
    if (sync_) sync_->recordDeletedLocally(sessionID, clock_.now());
    if (mirror_) mirror_->recordDeletedLocally(sessionID);
}

}  // namespace app
