/*
 * Passes requests about people on to the people sources it owns and joins their three change
 * signals into the service's `changed`. The base service answers the portal and organisation calls
 * with an error; the adapter replaces both. Creating an organisation first cleans the typed name
 * and refuses it when nothing is left.
 */
#include "app/PeopleSourcesAdapter.h"

#include "core/DescribedError.h"
#include "core/Graphemes.h"
#include "core/Text.h"
#include "people/PeopleSources.h"

namespace app {

QCoro::Task<QUrl> PeopleSourcesService::portalLink() {
    throw people::OrgDirectoryClient::OrgError::unavailable();
    // Never reached, but it makes this a coroutine: the error is kept in the task and thrown where
    // the task is awaited, not from the call itself.
    co_return QUrl();
}

QCoro::Task<QUrl> PeopleSourcesService::createOrg(QString) {
    throw people::OrgDirectoryClient::OrgError::unavailable();
    co_return QUrl();
}

PeopleSourcesAdapter::PeopleSourcesAdapter(std::unique_ptr<people::PeopleSources> sources)
    : sources_(std::move(sources)) {
    // One loop serves because the three signals have the same type.
    for (auto signal : {&people::PeopleSources::directoryChanged, &people::PeopleSources::orgChanged,
                        &people::PeopleSources::accountsChanged})
        connect(sources_.get(), signal, this, &PeopleSourcesService::changed);
}

PeopleSourcesAdapter::~PeopleSourcesAdapter() = default;

void PeopleSourcesAdapter::signedIn(const QString& userId) { sources_->signedIn(userId); }
void PeopleSourcesAdapter::signedOut() { sources_->signedOut(); }
void PeopleSourcesAdapter::peopleChanged(const QStringList& emails) { sources_->peopleChanged(emails); }
people::DirectoryList PeopleSourcesAdapter::directory() const { return sources_->directory(); }
people::AccountLinks PeopleSourcesAdapter::accounts() const { return sources_->accounts(); }
people::OrgDirectoryStatus PeopleSourcesAdapter::org() const { return sources_->org(); }

QCoro::Task<QUrl> PeopleSourcesAdapter::portalLink() {
    QCoro::Task<QUrl> pending = sources_->portalLink();
    co_return co_await pending;
}

std::optional<QString> PeopleSourcesAdapter::organisationName(const QString& typed) {
    const QString trimmed = core::text::trimmed(typed);
    // Cut after trimming, so outer spaces do not count: two spaces and then 130 characters give
    // the first 100.
    const QStringView cut = core::text::Graphemes::prefix(trimmed, kOrganisationNameLimit);
    const QString name = cut.isNull() ? trimmed : cut.toString();
    if (name.isEmpty()) return std::nullopt;
    return name;
}

QCoro::Task<QUrl> PeopleSourcesAdapter::createOrg(QString name) {
    const std::optional<QString> cleaned = organisationName(name);
    if (!cleaned) throw core::DescribedError(QStringLiteral("Enter a name for the organisation."));
    QCoro::Task<QUrl> pending = sources_->createOrg(*cleaned);
    co_return co_await pending;
}

}  // namespace app

#include "moc_PeopleSourcesAdapter.cpp"
