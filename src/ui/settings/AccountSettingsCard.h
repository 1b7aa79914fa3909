#pragma once
// The Account card: who is signed in, and the company-directory rows with
// their portal requests (the organisation prompt, the busy request and its
// failure are the card's own).
#include "ui/settings/SettingsPageCard.h"

#include <QCoroTask>

#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace account {
class AccountManager;
}
namespace app {
class AppState;
class PeopleSourcesService;
}  // namespace app
namespace ui::common {
class BusyIndicator;
}

namespace ui::settings {

class AccountSettingsCard final : public SettingsPageCard {
    Q_OBJECT
public:
    // A request for the directory portal's link.
    using PortalFetch = std::function<QCoro::Task<QUrl>(app::PeopleSourcesService&)>;

    // `state` gives the people sources, which may be replaced; prompts open over `page`.
    AccountSettingsCard(account::AccountManager& account, app::AppState& state,
                        std::function<void(const QUrl&)> openUrl, QWidget& page);

    void refresh() override;
    void askOrganisationName();
    void connectOrganisationDirectory();

    QDialog* organisationPrompt() const { return orgPrompt_; }
    QLineEdit* organisationField() const { return orgField_; }
    bool isOrganisationBusy() const { return orgBusy_; }

private:
    // Asks for the portal's link, opens it when it is https, and reports the failure's sentence, if any.
    static QCoro::Task<> portal(QPointer<AccountSettingsCard> card, std::shared_ptr<app::PeopleSourcesService> sources,
                                PortalFetch fetch, std::function<void(const QUrl&)> open);
    void openPortal(PortalFetch fetch);
    void portalFinished(const std::optional<QString>& failure);

    account::AccountManager& account_;
    app::AppState& state_;
    std::function<void(const QUrl&)> openUrl_;
    QWidget& page_;

    SettingsRow* accountRow_ = nullptr;
    ui::common::BusyIndicator* signingInSpinner_ = nullptr;
    Footnote* accountError_ = nullptr;
    QWidget* orgDivider_ = nullptr;
    SettingsRow* orgRow_ = nullptr;
    SettingsButton* orgSetUp_ = nullptr;
    SettingsButton* orgConnect_ = nullptr;
    Footnote* orgFootnote_ = nullptr;
    bool orgBusy_ = false;
    std::optional<QString> orgError_;
    QPointer<QDialog> orgPrompt_;
    QPointer<QLineEdit> orgField_;
};

}  // namespace ui::settings
