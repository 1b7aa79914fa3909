/*
 * Runs two of the page's waits as coroutines that own their arguments, so neither needs the page
 * to stay alive; after the wait each one tests its QPointer before handing the result back.
 */
#include "ui/settings/SettingsPageTasks.h"

#include "app/ServiceInterfaces.h"
#include "core/DescribedError.h"

namespace ui::settings {

QCoro::Task<> SettingsPageTasks::portal(QPointer<SettingsView> page, std::shared_ptr<app::PeopleSourcesService> sources,
                                        SettingsView::PortalFetch fetch, std::function<void(const QUrl&)> open) {
    std::optional<QString> failure;
    QUrl link;
    try {
        link = co_await fetch(*sources);
    } catch (...) {
        failure = core::describe(std::current_exception());
    }
    // Only a secure link goes to the browser.
    if (!failure && link.scheme() == QStringLiteral("https")) open(link);
    // Called on success too, then with no failure sentence.
    if (page) page->portalFinished(failure);
}

QCoro::Task<> SettingsPageTasks::probe(QPointer<SettingsView> page, capture::SystemAudioProbe::Services services) {
    const capture::SystemAudioProbeOutcome outcome = co_await capture::SystemAudioProbe::run(std::move(services));
    if (page) page->probeFinished(outcome);
}

}  // namespace ui::settings
