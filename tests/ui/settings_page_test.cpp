// The settings page over the real state object: which cards are present in
// each account state and for each Summaries condition, the sign-out
// confirmation, and the organisation prompt against the people server.
#include "SettingsTestBed.h"
#include "account/GoogleSignIn.h"
#include "app/PeopleSourcesAdapter.h"
#include "core/Http.h"
#include "fakes/FakePeopleServer.h"
#include "llm/NoteTemplate.h"
#include "people/PeopleSources.h"
#include "support/PrintQString.h"
#include "support/TestGate.h"
#include "ui/settings/GeneralSettingsCard.h"
#include "ui/settings/SettingsParts.h"
#include "ui/settings/SettingsView.h"

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <QCoroSignal>

#include <gtest/gtest.h>

namespace {

using ui::settings::GeneralSettingsCard;
using ui::settings::SettingsRow;
using ui::settings::SettingsView;

// Section titles in page order. The tests compare the whole list, so a card that is added, dropped
// or moved fails them. Signed in, the expected list is this one plus the untitled sign-out card.
const QStringList kAlwaysPresent = {QStringLiteral("Account"),    QStringLiteral("Meetings"),
                                    QStringLiteral("Calendars"),  QStringLiteral("Transcription"),
                                    QStringLiteral("Appearance"), QStringLiteral("General")};

// A note with a spoken line on each side, as recorded.
sessions::Session spokenNote(const QString& title, double hoursAgo) {
    sessions::Session s = uitest::noteAt(title, hoursAgo);
    for (auto track : {sessions::Session::Track::you, sessions::Session::Track::them}) {
        sessions::Session::Segment line;
        line.track = track;
        line.text = QStringLiteral("We agreed on the launch date.");
        // "you" speaks from 0 to 2000 ms and "them" from 3000 to 5000 ms, so the two lines follow
        // each other without overlapping.
        line.startMs = track == sessions::Session::Track::you ? 0 : 3000;
        line.endMs = line.startMs + 2000;
        s.segments.push_back(line);
    }
    return s;
}

// A Google consent that never answers until `gate` fires, then is cancelled.
QCoro::Task<account::GoogleOAuth::TokenResponse> consentHeldBy(QPointer<testsupport::TestGate> gate) {
    // A gate that is already gone is not waited for, and the consent then counts as cancelled
    // right away. The QPointer is taken by value, so the coroutine keeps its own copy while it is
    // suspended.
    if (gate) co_await qCoro(gate.data(), &testsupport::TestGate::opened);
    throw account::GoogleSignIn::SignInError(account::GoogleSignIn::SignInError::Kind::cancelled);
}

QCoro::Task<account::GoogleOAuth::TokenResponse> consentDenied() {
    throw account::GoogleSignIn::SignInError(account::GoogleSignIn::SignInError::Kind::accessDenied);
    // Never reached, but it makes the function a coroutine. The error is therefore kept in the
    // returned task and raised where that is awaited, not thrown out of the call itself.
    co_return {};
}

struct SettingsPage : ::testing::Test, uitest::SettingsTestBed {
    // Searches the whole widget tree for an exact title and returns the first match, or null when
    // there is none. Hidden rows are found too, so the tests pass the result through shows() when
    // visibility matters.
    SettingsRow* rowTitled(const QString& title) const {
        for (SettingsRow* r : view->findChildren<SettingsRow*>())
            if (r->title() == title) return r;
        return nullptr;
    }
};

TEST_F(SettingsPage, CardsFollowTheAccountState) {
    // Signed out: no sign-out card, and the account row says so.
    start();
    open();
    EXPECT_EQ(view->presentSections(), kAlwaysPresent);
    EXPECT_TRUE(shows(rowTitled(QStringLiteral("Not signed in"))));
    EXPECT_EQ(rowTitled(QStringLiteral("Not signed in"))->description(), QStringLiteral("Quillmere needs an account."));
    EXPECT_EQ(GeneralSettingsCard::versionLine(), QStringLiteral("Development build."));
    EXPECT_TRUE(shows(rowTitled(QStringLiteral("Version"))));
    // The page is built over the state object, so it goes first. The same order is used wherever a
    // test starts a second time.
    view.reset();
    state.reset();

    // Signed in: the sign-out card closes the page; the account row shows the e-mail.
    start({}, true);
    open();
    QStringList signedIn = kAlwaysPresent;
    // The sign-out card has no title and therefore appears in the list as an empty string.
    signedIn.append(QString());
    EXPECT_EQ(view->presentSections(), signedIn);
    EXPECT_TRUE(shows(rowTitled(QStringLiteral("ana@example.com"))));
    EXPECT_EQ(rowTitled(QStringLiteral("ana@example.com"))->description(), QString());
    // Signing out takes the card away at once.
    account->signOut();
    // No event loop runs between the sign-out and this check, so the card has to be removed while
    // signOut() is still on the stack.
    EXPECT_EQ(view->presentSections(), kAlwaysPresent);
}

TEST_F(SettingsPage, SigningInAndAFailedSignInKeepTheSignedOutCards) {
    testsupport::TestGate gate;
    // The account manager is built by hand here instead of through start(), because the test needs
    // its own Google consent function in the dependencies.
    account::AccountManager::Dependencies ad;
    ad.clock = &clock;
    QPointer<testsupport::TestGate> held(&gate);
    bool deny = false;
    // `deny` is captured by reference and read on each consent request. One manager can thus serve
    // both halves of the test: the first sign-in is held by the gate, the second is refused.
    ad.googleGrant = [held, &deny](QString, bool) { return deny ? consentDenied() : consentHeldBy(held); };
    account = std::make_unique<account::AccountManager>(std::make_shared<account::InMemoryTokenStore>(),
                                                        account::TokenServerClient(account::TokenServerConfig{}), ad);
    app::AppState::Dependencies d = recordingDependencies();
    // The state object gets a bare pointer while the fixture keeps ownership, so the account has
    // to exist before build() and stay alive as long as the state uses it.
    d.account = account.get();
    state = build(std::move(d));
    open();
    auto calendarTokens =
        std::make_shared<account::GoogleCalendarTokenStore>(std::make_shared<account::InMemoryTokenStore>());

    // The consent is suspended on the gate from here on, which keeps the account in its signing-in
    // state for the checks below.
    account->signInWithCalendar(calendarTokens);
    EXPECT_EQ(view->presentSections(), kAlwaysPresent);
    ASSERT_TRUE(shows(rowTitled(QStringLiteral("Signing in\u2026"))));
    EXPECT_EQ(rowTitled(QStringLiteral("Signing in\u2026"))->description(), QString());
    gate.openSoon();  // the consent is cancelled: signed out again
    ASSERT_TRUE(testsupport::waitUntil([&] { return shows(rowTitled(QStringLiteral("Not signed in"))); }, 5000));

    deny = true;
    account->signInWithCalendar(calendarTokens);
    // The result of the wait is left unchecked because the assertion after it tests the same
    // condition and prints the actual state when it fails.
    testsupport::waitUntil([&] { return account->state().kind == account::AccountManager::State::Kind::error; }, 5000);
    ASSERT_EQ(account->state().kind, account::AccountManager::State::Kind::error);
    EXPECT_EQ(view->presentSections(), kAlwaysPresent);
    EXPECT_TRUE(shows(rowTitled(QStringLiteral("Not signed in"))));
    bool errorShown = false;
    // The message has to stand in a visible footnote. The check for empty text keeps a blank
    // footnote from matching a blank message.
    for (auto* f : view->findChildren<ui::settings::Footnote*>())
        errorShown = errorShown || (shows(f) && f->text() == account->state().message && !f->text().isEmpty());
    EXPECT_TRUE(errorShown);
}

TEST_F(SettingsPage, TheSummariesCardIsThereWhileSomethingCanBeRepaired) {
    // This note needs no repair: it has a summary, and its title is marked as edited, so it is not
    // a candidate for naming from the summary. It stays in the library throughout as the neutral
    // one.
    sessions::Session plain = uitest::noteAt(QStringLiteral("Planning"), 1);
    plain.summary = QStringLiteral("### Planning\nDone.");
    plain.titleEdited = true;
    start({plain});
    open();
    EXPECT_FALSE(view->presentSections().contains(QStringLiteral("Summaries")));

    // A note without a summary but with lines to summarise brings it.
    sessions::Session missing = spokenNote(QStringLiteral("Review"), 2);
    state->library().setSessions(
        {std::make_shared<const sessions::Session>(plain), std::make_shared<const sessions::Session>(missing)});
    EXPECT_TRUE(view->presentSections().contains(QStringLiteral("Summaries")));
    // Index 1 puts the card directly after "Account" and before "Meetings".
    EXPECT_EQ(view->presentSections().indexOf(QStringLiteral("Summaries")), 1);

    // A note that could be named from its summary brings it alone too.
    sessions::Session nameable = uitest::noteAt(QStringLiteral("Zoom meeting"), 3);
    // Unlike the first note, this one has a title that is not marked as edited, and its summary
    // starts with a heading that can serve as a name. No summary is missing, so the card appears
    // without the row that counts missing ones.
    nameable.summary = QStringLiteral("### Budget review\nNumbers.");
    state->library().setSessions(
        {std::make_shared<const sessions::Session>(plain), std::make_shared<const sessions::Session>(nameable)});
    EXPECT_TRUE(view->presentSections().contains(QStringLiteral("Summaries")));
    EXPECT_FALSE(shows(rowTitled(QStringLiteral("0 meetings have no summary"))));

    // A running backfill keeps it with nothing left to repair.
    state->library().setSessions({std::make_shared<const sessions::Session>(plain)});
    EXPECT_FALSE(view->presentSections().contains(QStringLiteral("Summaries")));
    state->library().setBackfillingSummaries(true);
    EXPECT_TRUE(view->presentSections().contains(QStringLiteral("Summaries")));
    // The counting row shows while the backfill runs even at zero, whereas with a merely nameable
    // note the same row stayed away.
    EXPECT_TRUE(shows(rowTitled(QStringLiteral("0 meetings have no summary"))));
    state->library().setBackfillingSummaries(false);
    EXPECT_FALSE(view->presentSections().contains(QStringLiteral("Summaries")));
}

TEST_F(SettingsPage, SignOutAloneKeepsTheNotesAndEraseSignsOutFirst) {
    struct Case {
        // The object name of the button in the confirmation box, not its label.
        const char* button;
        bool erases;
    };
    for (const Case& c : {Case{"signOut", false}, Case{"signOutAndErase", true}}) {
        SCOPED_TRACE(c.button);
        // On the first pass both are still empty. On the second they drop the page and state of
        // the previous case before start() builds new ones.
        view.reset();
        state.reset();
        start({uitest::noteAt(QStringLiteral("Standup"), 1)}, true);
        open();
        // The erase finds the account already signed out.
        std::vector<bool> signedInAtErase;
        // Connected after start(), so filling the library at the beginning is not recorded. The
        // view is the context object, which ends the connection together with the page.
        QObject::connect(&state->library(), &app::Library::sessionsReset, view.get(),
                         [&] { signedInAtErase.push_back(account->isSignedIn()); });

        auto* button = find<QPushButton>(QStringLiteral("Sign out"));
        ASSERT_TRUE(button);
        button->click();
        // The box is available as soon as click() returns, so it must be opened without blocking.
        // A nested exec() would hang the test here.
        QMessageBox* box = view->signOut()->confirmation();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QStringLiteral("Sign out?"));
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        QStringList labels;
        for (QAbstractButton* b : box->buttons()) labels.append(b->accessibleName());
        // The order of buttons in a message box depends on the platform, so the labels are sorted
        // before they are compared.
        labels.sort();
        EXPECT_EQ(labels, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Sign out"),
                                       QStringLiteral("Sign out & erase history")}));
        box->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
        EXPECT_FALSE(account->isSignedIn());
        EXPECT_EQ(state->library().sessions().size(), c.erases ? 0 : 1);
        // Erasing must reset the library exactly once, with the account already signed out at that
        // moment. Signing out alone must not reset it at all.
        EXPECT_EQ(signedInAtErase, c.erases ? std::vector<bool>{false} : std::vector<bool>{});
    }
    // Cancel does nothing.
    view.reset();
    state.reset();
    start({}, true);
    open();
    view->signOut()->confirmSignOut();
    // The escape button is the one that the Escape key triggers, so this covers dismissing the box
    // from the keyboard as well.
    view->signOut()->confirmation()->escapeButton()->click();
    EXPECT_TRUE(account->isSignedIn());
}

// The organisation prompt against the real people sources on the people server.
struct SettingsPageOrganisation : SettingsPage {
    fakes::FakePeopleServer server;
    core::HttpClient http{clock};
    std::shared_ptr<app::PeopleSourcesAdapter> adapter;
    // Addresses the page asked to open, recorded here instead of being handed to a browser.
    QList<QUrl> opened;

    // The people sources are put in place before start() builds the state object. Directory
    // answers that a test wants served have to be queued on the server before this call.
    void startSignedInWithDirectory() {
        // A factory, not finished clients: each call makes a new linker and directory client that
        // share one transport. Their stores are files in the test's own directory.
        std::function<people::PeopleClients()> makeClients = [this] {
            auto transport = server.transport();
            return people::PeopleClients{
                std::make_shared<people::PeopleAccountLinker>(
                    transport, std::make_shared<people::FileAccountLinkStore>(dir.file("links.json")), clock),
                std::make_shared<people::OrgDirectoryClient>(
                    transport, std::make_shared<people::FileOrgDirectoryStore>(dir.file("directory.json")))};
        };
        adapter = std::make_shared<app::PeopleSourcesAdapter>(
            std::make_unique<people::PeopleSources>(std::move(makeClients), clock));
        peopleSources = adapter;
        start({}, true);
        state->wireSync();
        SettingsView::Options o;
        o.openUrl = [this](const QUrl& url) { opened.append(url); };
        open(std::move(o));
    }
    // The requests that would create an organisation, as the server recorded them.
    QList<fakes::RecordedRequest> creations() { return server.http().requests("POST", QStringLiteral("/org")); }
};

TEST_F(SettingsPageOrganisation, BlankNamesCreateNothingAndLongOnesAreCut) {
    // This answer means that the account has no organisation yet, the condition under which the
    // row for setting one up is offered.
    server.queueDirectory({fakes::FakeResponse::json(404, R"({"code":"no_org"})")});
    startSignedInWithDirectory();
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return adapter->org().kind == people::OrgDirectoryStatus::Kind::noOrg; }, 5000));
    SettingsRow* setUp = rowTitled(QStringLiteral("Set up a company directory"));
    ASSERT_TRUE(shows(setUp));

    view->account()->askOrganisationName();
    ASSERT_TRUE(view->account()->organisationPrompt());
    EXPECT_EQ(view->account()->organisationField()->placeholderText(), QStringLiteral("Acme Inc."));
    // Nothing but spaces and a line break, so the name is blank once trimmed. The prompt can still
    // be confirmed, but no request may follow.
    view->account()->organisationField()->setText(QStringLiteral("   \n  "));
    view->account()->organisationPrompt()->findChild<QPushButton*>(QStringLiteral("continue"))->click();
    settle();
    EXPECT_FALSE(view->account()->isOrganisationBusy());
    EXPECT_TRUE(creations().isEmpty());

    const QString name = QString(150, QLatin1Char('a'));
    view->account()->askOrganisationName();
    view->account()->organisationField()->setText(QStringLiteral("  ") + name);
    view->account()->organisationPrompt()->findChild<QPushButton*>(QStringLiteral("continue"))->click();
    // Busy is set within the click itself, before the request has had a chance to finish.
    EXPECT_TRUE(view->account()->isOrganisationBusy());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !view->account()->isOrganisationBusy(); }, 5000));
    // One request in total, which also confirms that the blank attempt above sent none.
    ASSERT_EQ(creations().size(), 1);
    const core::Json body = core::json::parseOrDiscarded(creations().first().body.toStdString());
    // The name is trimmed before it is cut. The input is 2 spaces and 150 letters, and 100 letters
    // arrive; cutting first would leave 2 spaces and 98 letters.
    EXPECT_EQ(QString::fromStdString(body.value("name", std::string())), name.left(100));
    // The successful creation opens one address, and the blank attempt opened none.
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://portal.example.test/connect"))});
}

}  // namespace
