/*
 * Shows the sign-in state as one settings row and, below it, a row for creating an organisation or
 * connecting its directory. Everything visible is derived in refresh() from the account state, the
 * people sources and two fields, orgBusy_ and orgError_. Both buttons lead to openPortal(), which
 * sets the busy flag and starts the portal() coroutine; that fetches a link, opens it and reports
 * back through portalFinished(). A new organisation takes a detour first, through a dialog that
 * asks for its name.
 */
#include "ui/settings/AccountSettingsCard.h"

#include "account/AccountManager.h"
#include "app/AppState.h"
#include "app/ServiceInterfaces.h"
#include "core/DescribedError.h"
#include "people/DirectoryRecords.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/Look.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui::settings {

namespace palette = core::theme::palette;

// Builds the rows without filling them in: titles, visibility and enabled state come from the
// first refresh(). Changes in the people sources trigger a refresh only if that service already
// exists here.
AccountSettingsCard::AccountSettingsCard(account::AccountManager& account, app::AppState& state,
                                         std::function<void(const QUrl&)> openUrl, QWidget& page)
    : SettingsPageCard(QStringLiteral("Account")),
      account_(account),
      state_(state),
      openUrl_(std::move(openUrl)),
      page_(page) {
    SettingsCard* card = this->card();
    signingInSpinner_ = new ui::common::BusyIndicator(14);
    accountRow_ = card->add(
        new SettingsRow(QStringLiteral("person.crop.circle"), QStringLiteral("Account"), {}, signingInSpinner_));
    accountError_ = card->add(new Footnote({}, Footnote::Tone::warning));
    orgDivider_ = card->add(rowDivider());
    orgSetUp_ = new SettingsButton(QStringLiteral("Set up"), palette::accent);
    orgConnect_ = new SettingsButton(QStringLiteral("Connect"), palette::accent);
    orgRow_ = card->add(new SettingsRow(QStringLiteral("building.2"), {}, {}, orgSetUp_));
    // Both buttons share one row, and refresh() shows at most one of them, since each needs a
    // different organisation kind.
    orgRow_->controls()->addWidget(orgConnect_);
    orgFootnote_ = card->add(new Footnote({}, Footnote::Tone::warning));
    connect(orgSetUp_, &QPushButton::clicked, this, &AccountSettingsCard::askOrganisationName);
    connect(orgConnect_, &QPushButton::clicked, this, &AccountSettingsCard::connectOrganisationDirectory);
    if (const auto& people = state_.peopleSources())
        connect(people.get(), &app::PeopleSourcesService::changed, this, &AccountSettingsCard::refresh);
}

// Takes its arguments by value because it outlives the call that starts it: the shared pointer
// keeps the service alive across the wait, and the QPointer turns null if the card is destroyed
// meanwhile.
QCoro::Task<> AccountSettingsCard::portal(QPointer<AccountSettingsCard> card,
                                          std::shared_ptr<app::PeopleSourcesService> sources, PortalFetch fetch,
                                          std::function<void(const QUrl&)> open) {
    std::optional<QString> failure;
    QUrl link;
    try {
        link = co_await fetch(*sources);
    } catch (...) {
        // A failed fetch becomes text here, so no exception from it leaves the coroutine and the
        // busy flag still gets cleared below.
        failure = core::describe(std::current_exception());
    }
    // Only a secure link goes to the browser.
    if (!failure && link.scheme() == QStringLiteral("https")) open(link);
    // The card may have gone during the wait. The link is opened either way, as that needs only
    // the copied callback.
    if (card) card->portalFinished(failure);
}

void AccountSettingsCard::refresh() {
    using Kind = account::AccountManager::State::Kind;
    const account::AccountManager::State& s = account_.state();
    signingInSpinner_->setVisible(s.kind == Kind::signingIn);
    accountError_->setVisible(s.kind == Kind::error);
    switch (s.kind) {
    case Kind::signedIn: {
        const account::SessionUser user = s.user.value_or(account::SessionUser{});
        // The first value present wins: name, handle, email, then "Account". With only an email,
        // the email becomes the title and the description stays empty, so it isn't shown twice.
        const QString title = user.name.value_or(user.handle.value_or(user.email.value_or(QStringLiteral("Account"))));
        accountRow_->setTitle(title);
        accountRow_->setDescription(user.email && *user.email != title ? *user.email : QString());
        break;
    }
    case Kind::signingIn:
        accountRow_->setTitle(QStringLiteral("Signing in\u2026"));
        accountRow_->setDescription({});
        break;
    case Kind::signedOut:
    case Kind::error:
        accountRow_->setTitle(QStringLiteral("Not signed in"));
        accountRow_->setDescription(QStringLiteral("Quillmere needs an account."));
        // Both kinds set the text, but the footnote is visible only for the error kind, as decided
        // above.
        accountError_->setText(s.message);
        break;
    }

    // The organisation rows: signed in, with people sources that know of an organisation or its absence.
    people::OrgDirectoryStatus org;
    if (s.kind == Kind::signedIn && state_.peopleSources()) org = state_.peopleSources()->org();
    using Org = people::OrgDirectoryStatus::Kind;
    // Any other status hides the whole section, including an error left from an earlier attempt.
    const bool rows = org.kind == Org::noOrg || org.kind == Org::connected;
    orgDivider_->setVisible(rows);
    orgRow_->setVisible(rows);
    orgFootnote_->setVisible(rows && orgError_.has_value());
    orgFootnote_->setText(orgError_.value_or(QString()));
    orgSetUp_->setVisible(org.kind == Org::noOrg);
    // Once a directory is connected neither button shows, and the row gives the head count
    // instead: 1 reads "1 person", 0 reads "0 people".
    orgConnect_->setVisible(org.kind == Org::connected && org.org && !org.org->directoryId);
    orgSetUp_->setEnabled(!orgBusy_);
    orgConnect_->setEnabled(!orgBusy_);
    if (org.kind == Org::noOrg) {
        orgRow_->setTitle(QStringLiteral("Set up a company directory"));
        orgRow_->setDescription(QStringLiteral(
            "Brings in your coworkers' names, titles and teams from Rippling, Okta, Google Workspace and others, "
            "for People, mentions and naming speakers."));
    } else if (org.kind == Org::connected && org.org) {
        orgRow_->setTitle(QStringLiteral("Company directory: ") + org.org->name);
        orgRow_->setDescription(org.org->directoryId
                                    ? QString::number(org.people) +
                                          (org.people == 1 ? QStringLiteral(" person") : QStringLiteral(" people"))
                                    : QStringLiteral("No directory connected yet."));
    }
}

// Marks the card busy and drops the previous error before the request starts, so the buttons are
// already disabled while it runs. QCoro starts the task at once and lets it run on after the
// returned object is discarded; portalFinished() ends the busy state.
void AccountSettingsCard::openPortal(PortalFetch fetch) {
    std::shared_ptr<app::PeopleSourcesService> sources = state_.peopleSources();
    if (!sources) return;
    orgBusy_ = true;
    orgError_.reset();
    refresh();
    portal(QPointer<AccountSettingsCard>(this), std::move(sources), std::move(fetch), openUrl_);
}

// An empty failure means success and clears the error footnote.
void AccountSettingsCard::portalFinished(const std::optional<QString>& failure) {
    orgBusy_ = false;
    orgError_ = failure;
    refresh();
}

void AccountSettingsCard::connectOrganisationDirectory() {
    if (orgBusy_) return;
    openPortal([](app::PeopleSourcesService& sources) { return sources.portalLink(); });
}

void AccountSettingsCard::askOrganisationName() {
    // One request at a time: a second one would share the same busy flag and error.
    if (orgBusy_) return;
    if (orgPrompt_) orgPrompt_->deleteLater();
    auto* prompt = new QDialog(&page_);
    orgPrompt_ = prompt;
    prompt->setObjectName(QStringLiteral("organisationPrompt"));
    // The dialog deletes itself once closed, whether by Continue or Cancel.
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt->setWindowModality(Qt::WindowModal);
    prompt->setWindowTitle(QStringLiteral("Name your organisation"));
    prompt->setAccessibleName(QStringLiteral("Name your organisation"));
    auto* layout = new QVBoxLayout(prompt);
    auto* title = new QLabel(QStringLiteral("Name your organisation"));
    title->setFont(ui::common::uiFont(14, QFont::DemiBold));
    auto* message = new QLabel(
        QStringLiteral("Then your browser opens to connect your company's directory. Only an admin of your HR or "
                       "identity system can finish that step."));
    message->setWordWrap(true);
    auto* field = new QLineEdit;
    orgField_ = field;
    field->setPlaceholderText(QStringLiteral("Acme Inc."));
    field->setAccessibleName(QStringLiteral("Organisation name"));
    auto* buttons = new QDialogButtonBox;
    QPushButton* go = buttons->addButton(QStringLiteral("Continue"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    go->setObjectName(QStringLiteral("continue"));
    go->setAccessibleName(go->text());
    cancel->setAccessibleName(cancel->text());
    // Pressing Enter in the name field triggers Continue.
    go->setDefault(true);
    layout->addWidget(title);
    layout->addWidget(message);
    layout->addWidget(field);
    layout->addWidget(buttons);
    prompt->setMinimumWidth(360);
    connect(buttons, &QDialogButtonBox::rejected, prompt, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, prompt, [this, prompt, field] {
        // The name is copied out before accept(), which closes the dialog and so leads to the
        // field's deletion. Input of spaces only trims to nothing: the dialog closes and no
        // request is made.
        const QString name = field->text().trimmed();
        prompt->accept();
        if (name.isEmpty()) return;
        // The people sources cut it to its first 100 characters, never inside one.
        openPortal([name](app::PeopleSourcesService& sources) { return sources.createOrg(name); });
    });
    // open() returns at once instead of running a nested event loop, so the answer arrives through
    // the connections above.
    prompt->open();
    field->setFocus();
}

}  // namespace ui::settings
