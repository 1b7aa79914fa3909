#pragma once
// Encrypted sync as the state object sees it: the sync coordinator behind the
// service interface, with engines built over the pieces every coordinator of
// the account uses.
#include "app/CoordinatorFactories.h"
#include "app/ServiceInterfaces.h"
#include "sync/SyncCoordinator.h"

#include <memory>

namespace app {

class SyncServiceAdapter final : public SyncService {
    Q_OBJECT
public:
    // Each sign-in gets an engine over `store`, and the state file, keychain,
    // transport and device identifier of `factories`' pieces at that moment.
    SyncServiceAdapter(std::shared_ptr<sessions::SessionStore> store, CoordinatorFactories factories,
                       core::Clock& clock, platform::SleepWakeSignals* wake,
                       syncing::SyncCoordinator::Intervals intervals = {});

    // The engine factory the adapter gives its coordinator.
    static syncing::SyncCoordinator::MakeEngine engineFactory(std::shared_ptr<sessions::SessionStore> store,
                                                              CoordinatorFactories factories);

    syncing::SyncCoordinator* coordinator() override { return &coordinator_; }

    void start(const QString& uid) override { coordinator_.start(uid); }
    void forgetAccount() override { coordinator_.forgetAccount(); }
    void localChange() override { coordinator_.localChange(); }
    void recordDeletedLocally(const QString& id, core::Date at) override { coordinator_.recordDeleted(id, at); }

private:
    syncing::SyncCoordinator coordinator_;
};

}  // namespace app
