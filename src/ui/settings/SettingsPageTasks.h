#pragma once
// The settings page's work that outlives a wait: a task started by a button
// runs to its end, and touches the page only while the page still exists.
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
};

}  // namespace ui::settings
