// The AI Connections card: its texts case by case, the card drawn from a
// model, and the page's card over the real agent coordinators talking to the
// loopback agent server (presence, the agent list, "Disconnect").
#include "SettingsTestBed.h"
#include "app/AgentConnectionsServiceAdapter.h"
#include "app/AgentMirrorServiceAdapter.h"
#include "app/CoordinatorFactories.h"
#include "fakes/FakeAgentServer.h"
#include "support/PrintQString.h"
#include "ui/common/Divider.h"
#include "ui/settings/AiConnectionsCard.h"
#include "ui/settings/SettingsParts.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

using agents::AgentGrant;
using agents::AgentMirrorStatus;
using fakes::FakeAgentServer;
using fakes::FakeResponse;
using ui::settings::AiConnectionsCard;
using ui::settings::AiConnectionsCardModel;
using ui::settings::Footnote;
using ui::settings::SettingsButton;
using ui::settings::SettingsRow;
using ui::settings::SettingsSection;

// The text that mirrorBlockedBySync() must return for a device awaiting approval. The card tests
// also feed it in as the block, so one constant ties the wording to where it is shown.
const QString kAwaitingSentence =
    QStringLiteral("Finish setting up sync on this computer first - only a device that can read your notes may "
                   "upload them.");

// The visible rows' titles and footnotes' texts of a card, top to bottom.
QStringList aiCardLines(const QWidget& card) {
    // The order of the result is the order in which findChildren() walks the widget tree, parents
    // before their children, so it matches the screen as long as the card's children are kept in
    // the order they are drawn.
    QStringList out;
    for (QWidget* w : card.findChildren<QWidget*>()) {
        // isVisibleTo() asks whether the widget would show if the card did. That lets the model
        // tests read a card that was never put on screen, where isVisible() would be false
        // throughout.
        if (!w->isVisibleTo(&card)) continue;
        if (auto* row = qobject_cast<SettingsRow*>(w)) out.append(row->title());
        if (auto* note = qobject_cast<Footnote*>(w)) out.append(note->text());
    }
    return out;
}

TEST(AiConnectionsCardTexts, UploadLineFollowsTheMirror) {
    struct Case {
        bool enabled;
        AgentMirrorStatus status;
        std::optional<QString> line;
    };
    // A disabled mirror gives no line even with 4 sessions up to date. A backfill with a total of
    // 0 leaves the count out instead of reading "0 of 0". The messages inside blocked and retrying
    // ("No.", "Later.") do not reach this line. Only a count of 1 takes the singular, so 0 reads
    // "0 sessions".
    const Case cases[] = {
        {false, AgentMirrorStatus::upToDate(4), std::nullopt},
        {true, AgentMirrorStatus::backfilling(0, 0), QStringLiteral("Uploading…")},
        {true, AgentMirrorStatus::backfilling(3, 10), QStringLiteral("Uploading - 3 of 10.")},
        {true, AgentMirrorStatus::upToDate(1), QStringLiteral("1 session uploaded - up to date.")},
        {true, AgentMirrorStatus::upToDate(0), QStringLiteral("0 sessions uploaded - up to date.")},
        {true, AgentMirrorStatus::blocked(QStringLiteral("No.")), QStringLiteral("Uploads are paused.")},
        {true, AgentMirrorStatus::retrying(QStringLiteral("Later.")),
         QStringLiteral("Uploads are paused - they'll continue on their own.")},
        {true, AgentMirrorStatus::off(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::settings::uploadedLine(c.enabled, c.status), c.line);

    // No rejected notes means no line at all, not a line with a zero. From 1 to 2 the noun, the
    // verb and the closing pronoun all change.
    EXPECT_EQ(ui::settings::tooLargeLine(0), std::nullopt);
    EXPECT_EQ(ui::settings::tooLargeLine(1), QStringLiteral("1 note was too large to upload and agents won't see it."));
    EXPECT_EQ(ui::settings::tooLargeLine(2),
              QStringLiteral("2 notes were too large to upload and agents won't see them."));
}

TEST(AiConnectionsCardTexts, OnlyAwaitingApprovalAndRevokedBlockUploads) {
    using Status = ui::settings::SyncCardModel::Status;
    EXPECT_EQ(ui::settings::mirrorBlockedBySync(Status::awaitingApproval), kAwaitingSentence);
    EXPECT_EQ(ui::settings::mirrorBlockedBySync(Status::revoked),
              QStringLiteral("This computer was removed from your account, so it can't upload. Approve it again "
                             "from another device."));
    // A sync that is off, busy or retrying leaves uploads unblocked; blocking here would also
    // disable "Enter code" on the card.
    for (Status s : {Status::upToDate, Status::retrying, Status::off, Status::pendingEnrollment, Status::syncing})
        EXPECT_EQ(ui::settings::mirrorBlockedBySync(s), std::nullopt);
}

TEST(AiConnectionsCardTexts, GrantSubtitleJoinsWhatIsKnown) {
    // A fixed present makes the ages below exact, whatever the day the test runs.
    const core::Date now = core::Date::fromUnix(1773144000);
    // With neither date known, the subtitle falls back to one sentence about reading.
    AgentGrant grant{QStringLiteral("g"), QStringLiteral("Desk Agent"), {}, std::nullopt, std::nullopt};
    EXPECT_EQ(ui::settings::grantSubtitle(grant, now), "hasn't read anything yet");
    // Two minutes back. The checks look for the opening words and the digit 2 only, which leaves
    // the exact wording of the relative time open.
    grant.lastUsedAt = now.addingSeconds(-120);
    const QString read = ui::settings::grantSubtitle(grant, now);
    EXPECT_TRUE(read.startsWith("last read ")) << read.toStdString();
    EXPECT_TRUE(read.contains("2")) << read.toStdString();
    // Three days back. The connection part goes in front, and the reading part must follow the
    // separator exactly as it read before.
    grant.createdAt = now.addingSeconds(-3 * 86400);
    const QString both = ui::settings::grantSubtitle(grant, now);
    EXPECT_TRUE(both.startsWith("Connected ")) << both.toStdString();
    EXPECT_TRUE(both.endsWith(QStringLiteral(" · ") + read)) << both.toStdString();
}

// The card alone, drawn from models.
struct AiConnectionsCardModelTest : ::testing::Test {
    core::VirtualClock clock{core::Date::fromUnix(1773144000)};
    SettingsSection section{QStringLiteral("AI Connections")};
    int setups = 0;
    int approvals = 0;
    // Members are initialised in the order they are declared, so the section and the clock must
    // stay above the card that is built from them. The last two callbacks are empty because the
    // tests on this fixture press only "Show" and "Enter code".
    AiConnectionsCard card{section, clock, {[this] { ++setups; }, [this] { ++approvals; }, {}, {}}};

    // The common starting model: two sessions uploaded, and an agent list that is loaded but
    // empty. Each test changes only the fields it is about.
    AiConnectionsCardModel withConnections() {
        AiConnectionsCardModel m;
        m.mirrorEnabled = true;
        m.mirrorStatus = AgentMirrorStatus::upToDate(2);
        m.hasConnections = true;
        m.loaded = true;
        return m;
    }
};

TEST_F(AiConnectionsCardModelTest, SyncBlockDisablesEnterCodeAndStandsForTheBlockedSentence) {
    AiConnectionsCardModel m = withConnections();
    // A refusal by the server alone shows its own sentence but leaves "Enter code" usable; only a
    // block by sync disables it.
    m.mirrorStatus = AgentMirrorStatus::blocked(QStringLiteral("The server refused this account."));
    card.show(m);
    EXPECT_TRUE(aiCardLines(*section.card()).contains("The server refused this account."));
    EXPECT_TRUE(card.enterCodeButton()->isEnabled());

    // Both blocks now apply at once. The sync sentence takes the place of the server's, while
    // "Uploads are paused." stays because it comes from the mirror's status.
    m.blockedBySync = kAwaitingSentence;
    card.show(m);
    const QStringList lines = aiCardLines(*section.card());
    EXPECT_TRUE(lines.contains(kAwaitingSentence));
    EXPECT_TRUE(lines.contains("Uploads are paused."));
    EXPECT_FALSE(lines.contains("The server refused this account."));
    EXPECT_FALSE(card.enterCodeButton()->isEnabled());

    // With the mirror off there is no upload line; the other lines stay.
    m.mirrorEnabled = false;
    // The block and the rejected note do not depend on the mirror being on, so both lines must
    // survive switching it off.
    m.rejectedCount = 1;
    card.show(m);
    // Only the first three lines are compared; the rows for connecting agents follow them.
    EXPECT_EQ(aiCardLines(*section.card()).mid(0, 3),
              (QStringList{"Transcripts for AI agents", kAwaitingSentence,
                           "1 note was too large to upload and agents won't see it."}));
}

TEST_F(AiConnectionsCardModelTest, TheListShowsExactlyOneOfItsFormsThenTheError) {
    struct Case {
        bool loaded;
        bool loading;
        std::optional<QString> error;
        // The lines expected after the "Connect an agent" row, down to the end of the card.
        QStringList tail;
    };
    // When the list is neither loaded nor loading, the card says it can't check, with or without
    // an error. The error adds a line below that row and does not replace it.
    const Case cases[] = {
        {true, false, std::nullopt, {"No agents connected"}},
        {false, true, std::nullopt, {"Checking connected agents…"}},
        {false, false, std::nullopt, {"Can't check connected agents"}},
        {false,
         false,
         QStringLiteral("Couldn't reach Quillmere."),
         {"Can't check connected agents", "Couldn't reach Quillmere."}},
    };
    for (const Case& c : cases) {
        AiConnectionsCardModel m = withConnections();
        m.loaded = c.loaded;
        m.loadingGrants = c.loading;
        m.grantsError = c.error;
        // The same card is drawn again for each case, so a form left over from the previous case
        // would show up as an extra line.
        card.show(m);
        const QStringList lines = aiCardLines(*section.card());
        // If the row were missing, indexOf() would give -1 and mid(0) the whole card, which
        // matches none of the tails, so the check fails instead of passing by accident.
        EXPECT_EQ(lines.mid(lines.indexOf("Connect an agent") + 1), c.tail);
    }
}

TEST_F(AiConnectionsCardModelTest, ControlsAreNamedAfterTheirLabelsAndOpenTheSheets) {
    card.show(withConnections());
    EXPECT_EQ(card.showButton()->accessibleName(), "Show");
    EXPECT_EQ(card.enterCodeButton()->accessibleName(), "Enter code");
    QTest::mouseClick(card.showButton(), Qt::LeftButton);
    QTest::mouseClick(card.enterCodeButton(), Qt::LeftButton);
    // Each press reaches its own callback, and reaches it once.
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(approvals, 1);

    // Without the agent connections: the first row and its lines only.
    AiConnectionsCardModel m = withConnections();
    // Dropping the connections takes away the connect row, the code row and the agent list, and
    // leaves the mirror's own row with its upload line.
    m.hasConnections = false;
    card.show(m);
    EXPECT_EQ(aiCardLines(*section.card()),
              (QStringList{"Transcripts for AI agents", "2 sessions uploaded - up to date."}));
}

// The page over the real coordinators and the loopback agent server.
struct AiConnectionsCardTest : ::testing::Test, uitest::SettingsTestBed {
    FakeAgentServer server;

    // Builds factories whose requests go to the loopback server, with a fixed token and device and
    // the test's own folder for files. The two adapters in launch() each get their own set.
    app::CoordinatorFactories agentFactories() {
        app::CoordinatorFactories::Dependencies f;
        const QString url = server.baseUrl().toString();
        // The environment holds this one variable and nothing from the machine. The address is
        // captured by value, so the callback does not reach back into the fixture.
        f.environment = [url] {
            account::Environment env;
            env.insert(QStringLiteral("QUILLMERE_TOKEN_SERVER_URL"), url);
            return env;
        };
        f.token = [] { return std::optional<QString>(QStringLiteral("tok")); };
        f.deviceId = [] { return QStringLiteral("DEVICE"); };
        f.baseDirectory = dir.path();
        return app::CoordinatorFactories(f);
    }
    // Signed in with both agent services unless told otherwise.
    void launch(bool signedIn = true, bool withMirror = true) {
        // Both services are set before start(), so they are in place when the page is built.
        // Without the mirror neither is made, and both coordinator pointers stay null.
        if (withMirror) {
            auto mirror = std::make_shared<app::AgentMirrorServiceAdapter>(store, agentFactories(), clock);
            agentMirror = mirror;
            // The coordinators belong to the adapters, so these plain pointers are good only while
            // the adapters live.
            mirrorCoordinator = &mirror->coordinator();
            auto connections = std::make_shared<app::AgentConnectionsServiceAdapter>(agentFactories());
            agentConnections = connections;
            connectionsCoordinator = &connections->coordinator();
        }
        start({}, signedIn);
        state->wireSync();
        open();
        view->show();
    }
    AiConnectionsCard& card() { return *view->aiConnections()->aiConnectionsCard(); }
    QStringList lines() { return aiCardLines(*view->section(QStringLiteral("AI Connections"))->card()); }
    // Waits for a first load and then for any running one to end. After a disconnection loaded()
    // may still be true from before, and then the second wait is the one that counts. Needs
    // launch() with the mirror, since it follows connectionsCoordinator.
    bool listed() {
        return testsupport::waitUntil([&] { return connectionsCoordinator->loaded(); }) &&
               testsupport::waitUntil([&] { return !connectionsCoordinator->loadingGrants(); });
    }

    // Null until launch() runs with the mirror.
    agents::AgentMirrorCoordinator* mirrorCoordinator = nullptr;
    agents::AgentConnectionsCoordinator* connectionsCoordinator = nullptr;
};

TEST_F(AiConnectionsCardTest, TheCardNeedsASignedInAccountAndTheMirror) {
    // The services are there but nobody is signed in, which alone keeps the section off the page.
    launch(false, true);
    EXPECT_FALSE(view->presentSections().contains("AI Connections"));
}

TEST_F(AiConnectionsCardTest, NoMirrorNoCard) {
    // The opposite half: signed in, but without the services.
    launch(true, false);
    EXPECT_FALSE(view->presentSections().contains("AI Connections"));
}

TEST_F(AiConnectionsCardTest, ConnectedAgentsAreListedWithTheUploadAndDisconnectGoesRowByRow) {
    // Grants are added before launch(), so the first list the page reads already has them.
    server.addGrant(QStringLiteral("g-1"), QStringLiteral("Desk Agent"));
    server.addGrant(QStringLiteral("g-2"), QStringLiteral("Laptop Agent"));
    server.addGrant(QStringLiteral("g-3"), QStringLiteral("Build Agent"));
    launch();
    ASSERT_TRUE(listed());
    const QStringList sections = view->presentSections();
    ASSERT_TRUE(sections.contains("AI Connections"));
    // The section comes directly after "Account".
    EXPECT_EQ(sections.indexOf("AI Connections"), sections.indexOf("Account") + 1);
    // Agents first seen in the server's list: nothing goes up until the user
    // allows one on this computer, on the row that names it.
    testsupport::waitUntil([] { return false; }, 100);
    // The condition above never holds, so that wait lasts its full 100 ms and gives a mirror that
    // wrongly started time to show itself.
    EXPECT_FALSE(mirrorCoordinator->enabled());
    EXPECT_FALSE(lines().contains("0 sessions uploaded - up to date."));
    SettingsButton* allow = card().allowButton(QStringLiteral("g-1"));
    ASSERT_NE(allow, nullptr);
    EXPECT_EQ(allow->accessibleName(), "Allow on this computer");
    // The button reads the same on every row that has it, so its description carries the agent's
    // name.
    EXPECT_EQ(allow->accessibleDescription(), "Desk Agent");
    EXPECT_TRUE(card().grantRows()[0]->description().startsWith("Not allowed on this computer"));
    QTest::mouseClick(allow, Qt::LeftButton);
    // allowButton() gives null once the agent is allowed. The row changes as part of the press,
    // with no wait in between, and the g-2 row keeps its button.
    EXPECT_EQ(card().allowButton(QStringLiteral("g-1")), nullptr);
    EXPECT_NE(card().allowButton(QStringLiteral("g-2")), nullptr);
    EXPECT_TRUE(card().grantRows()[0]->description().startsWith("Connected "))
        << card().grantRows()[0]->description().toStdString();
    // The allowed agent starts the mirror, which reports what the server holds.
    ASSERT_TRUE(testsupport::waitUntil([&] { return lines().contains("0 sessions uploaded - up to date."); }));

    QList<SettingsRow*> rows = card().grantRows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->title(), "Desk Agent");
    EXPECT_EQ(rows[0]->accessibleName(), "Desk Agent");
    EXPECT_TRUE(rows[1]->description().startsWith("Not allowed on this computer"))
        << rows[1]->description().toStdString();
    int dividers = 0;
    // Only direct children of the rows' container are counted, and hidden dividers are left out.
    // Three rows need two dividers: one between each pair of neighbours and none at the ends.
    for (QWidget* w : rows[0]->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        dividers += dynamic_cast<ui::common::Divider*>(w) && w->isVisibleTo(view.get()) ? 1 : 0;
    EXPECT_EQ(dividers, 2);

    // Only the pressed row's button gives way to the spinner.
    SettingsButton* disconnect = card().disconnectButton(QStringLiteral("g-2"));
    ASSERT_NE(disconnect, nullptr);
    EXPECT_EQ(disconnect->accessibleName(), "Disconnect");
    QTest::mouseClick(disconnect, Qt::LeftButton);
    // Read straight after the press, without waiting, so the request cannot yet have changed the
    // list.
    EXPECT_EQ(card().disconnectButton(QStringLiteral("g-2")), nullptr);
    EXPECT_NE(card().disconnectButton(QStringLiteral("g-1")), nullptr);
    EXPECT_NE(card().disconnectButton(QStringLiteral("g-3")), nullptr);
    // An empty revoking() marks the end of the request; listed() then waits for any reload of the
    // list that follows it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return connectionsCoordinator->revoking().isEmpty(); }));
    ASSERT_TRUE(listed());
    // The rows are asked for again, since the card has one row fewer and the earlier pointers may
    // no longer be valid. With g-2 gone, g-3 moves up to index 1.
    rows = card().grantRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1]->title(), "Build Agent");

    // A refused disconnection brings the button back with the coordinator's sentence.
    server.answerRevoke(FakeResponse::json(500, R"({"error":"Server trouble."})"));
    QTest::mouseClick(card().disconnectButton(QStringLiteral("g-1")), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return connectionsCoordinator->revoking().isEmpty(); }));
    // Stops the test here if there is no error, because the last check dereferences it.
    ASSERT_TRUE(connectionsCoordinator->grantsError().has_value());
    EXPECT_NE(card().disconnectButton(QStringLiteral("g-1")), nullptr);
    EXPECT_EQ(card().grantRows().size(), 2);
    // The error stands below the agents, as the last line of the card.
    EXPECT_EQ(lines().last(), *connectionsCoordinator->grantsError());
}

TEST_F(AiConnectionsCardTest, AListThatCannotBeReadSaysSo) {
    // Set before launch(), because the page starts reading the list as it opens.
    server.answerGrants(FakeResponse::json(500, R"({"error":"Server trouble."})"));
    launch();
    ASSERT_TRUE(testsupport::waitUntil([&] { return connectionsCoordinator->grantsError().has_value(); }));
    // The error and the end of loading are separate states, and the "can't check" row shows only
    // once loading is over.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !connectionsCoordinator->loadingGrants(); }));
    const QStringList all = lines();
    // The expected sentence is taken from the coordinator, so this pins where the error appears,
    // not how it is worded.
    EXPECT_EQ(all.mid(all.indexOf("Connect an agent") + 1),
              (QStringList{"Can't check connected agents", *connectionsCoordinator->grantsError()}));
}

TEST_F(AiConnectionsCardTest, BlockedBySyncReachesTheCardAndTheApprovalSheet) {
    launch();
    ASSERT_TRUE(listed());
    EXPECT_TRUE(card().enterCodeButton()->isEnabled());
    // The block is set on the page's controller, and the card must follow at once, as no wait
    // comes before the checks.
    view->aiConnections()->setMirrorBlockedBySync(kAwaitingSentence);
    EXPECT_TRUE(lines().contains(kAwaitingSentence));
    EXPECT_FALSE(card().enterCodeButton()->isEnabled());

    // Lifting the block must enable the button again, or the press below would open nothing.
    view->aiConnections()->setMirrorBlockedBySync(std::nullopt);
    QTest::mouseClick(card().enterCodeButton(), Qt::LeftButton);
    ASSERT_NE(view->aiConnections()->agentSheet(), nullptr);
    EXPECT_EQ(view->aiConnections()->agentSheet()->objectName(), "agentApproval");
    view->aiConnections()->agentSheet()->reject();
    // A rejected sheet may take a moment to go. Waiting for null makes sure that the sheet read
    // after the next press is a new one.
    ASSERT_TRUE(testsupport::waitUntil([&] { return view->aiConnections()->agentSheet() == nullptr; }));
    QTest::mouseClick(card().showButton(), Qt::LeftButton);
    ASSERT_NE(view->aiConnections()->agentSheet(), nullptr);
    EXPECT_EQ(view->aiConnections()->agentSheet()->objectName(), "agentSetupInstructions");
}

}  // namespace
