#pragma once
// The settings page's work that outlives a wait: a task started by a button
// runs to its end, and touches the page only while the page still exists.
#include "sync/SyncEngine.h"
#include "ui/settings/SettingsView.h"

#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace ui::settings {

struct SettingsPageTasks {
    SettingsPageTasks() = delete;
    // Asks for the portal's link, opens it when it is https, and reports the failure's sentence, if any.
    static QCoro::Task<> portal(QPointer<SettingsView> page, std::shared_ptr<app::PeopleSourcesService> sources,
                                SettingsView::PortalFetch fetch, std::function<void(const QUrl&)> open);
    static QCoro::Task<> probe(QPointer<SettingsView> page, capture::SystemAudioProbe::Services services);

    // The Sync card's actions: `work` runs to its end; the page, when still
    // there, clears the action's busy flag and writes the failure's sentence
    // (or none) to `error`, when the action has one.
    static QCoro::Task<> syncAction(QPointer<SettingsView> page, QCoro::Task<> work, bool SyncCardModel::Busy::*busy,
                                    std::optional<QString> SettingsView::*error);
    // Another device that wants sync, from the account's device list.
    static QCoro::Task<> wantsSyncLookup(QPointer<SettingsView> page, app::AppState& state, std::uint64_t epoch);
    static QCoro::Task<> ownFingerprint(QPointer<SettingsView> page, std::shared_ptr<syncing::SyncEngine> engine);
    // The devices sheet's list; the recovery sheet's knowledge of a passphrase.
    static QCoro::Task<> loadSyncDevices(QPointer<SettingsView> page, app::AppState& state);
    static QCoro::Task<> loadRecoveryConfigured(QPointer<SettingsView> page, app::AppState& state);
    // The recover sheet's unlock (a failure reaches the sheet); the sheet closes after success.
    static QCoro::Task<> recover(QPointer<SettingsView> page, QCoro::Task<> work);
    // A recovery sheet's operation (thrown failures reach the sheet); after
    // success the page learns `configuredAfter` and, when asked, closes the sheet.
    static QCoro::Task<> recoveryStep(QPointer<SettingsView> page, QCoro::Task<> work,
                                      std::optional<bool> configuredAfter, bool closeAfter);
};

}  // namespace ui::settings
