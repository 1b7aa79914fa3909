#pragma once
// The people sources as the state object and the settings use them.
#include "app/ServiceInterfaces.h"

#include <QString>

#include <memory>
#include <optional>

namespace people {
class PeopleSources;
}

namespace app {

class PeopleSourcesAdapter final : public PeopleSourcesService {
    Q_OBJECT
public:
    static constexpr int kOrganisationNameLimit = 100;  // user-perceived characters

    explicit PeopleSourcesAdapter(std::unique_ptr<people::PeopleSources> sources);
    ~PeopleSourcesAdapter() override;

    void signedIn(const QString& userId) override;
    void signedOut() override;
    void peopleChanged(const QStringList& emails) override;
    people::DirectoryList directory() const override;
    people::AccountLinks accounts() const override;
    people::OrgDirectoryStatus org() const override;
    QCoro::Task<QUrl> portalLink() override;
    QCoro::Task<QUrl> createOrg(QString name) override;

    people::PeopleSources& sources() { return *sources_; }

    // The name as typed, trimmed of white space and line breaks and cut to its
    // first 100 characters; none when nothing is left.
    static std::optional<QString> organisationName(const QString& typed);

private:
    std::unique_ptr<people::PeopleSources> sources_;
};

}  // namespace app
