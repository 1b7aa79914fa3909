// The Sync card on the settings page over a real sync coordinator and the
// loopback sync server: when the card is there, what its buttons do (one
// vault however often "Enable sync" is pressed, failures written under the
// rows that caused them), this computer's key in the awaiting footnote, and
// the three sheets it opens.
#include "SyncSettingsTestBed.h"
#include "app/AgentConnectionsServiceAdapter.h"
#include "app/AgentMirrorServiceAdapter.h"
#include "fakes/FakeAgentServer.h"
#include "support/PrintQString.h"
#include "ui/settings/AiConnectionsCard.h"
#include "ui/settings/SettingsParts.h"
#include "ui/settings/SyncCard.h"
#include "ui/settings/SyncDevicesView.h"
#include "ui/settings/SyncRecoverView.h"
#include "ui/settings/SyncRecoverySettingsView.h"

#include <QPushButton>

#include <gtest/gtest.h>

using SyncKind = syncing::SyncStatus::Kind;
using testsupport::runTask;
using testsupport::waitUntil;

namespace {

// Presses the card's buttons and then checks the rows on show, the card's model and the requests
// the fake server recorded. The work behind a button is asynchronous, so a test opens the page,
// then waits with reads() for a title before it goes on; going on earlier would race with the
// action still running. Periodic checks are brought on by moving the bed's clock, not by waiting
// for real time. Other devices are TestDevice objects on the same server and account, and the id
// here tells this computer's requests and records from theirs.
const QString kPageDevice = QStringLiteral("DEVICE-A");

struct SyncCardOnPage : ::testing::Test, uitest::SyncSettingsTestBed {
    fakes::FakeSyncServer server;

    // The coordinator is put in place before start(), whose second argument says whether an
    // account is signed in.
    void openSignedIn() {
        useSync(server, kPageDevice);
        start({}, true);
        open().show();
    }
    // With the agent mirror and connections over their own loopback server too.
    void openSignedInWithAgents(fakes::FakeAgentServer& agents) {
        app::CoordinatorFactories::Dependencies f;
        // The address is copied into the closure now, so the environment can be built later
        // without touching the server object.
        f.environment = [url = agents.baseUrl().toString()] {
            account::Environment env;
            env.insert(QStringLiteral("QUILLMERE_TOKEN_SERVER_URL"), url);
            return env;
        };
        f.token = [] { return std::optional<QString>(QStringLiteral("tok")); };
        // The same id as the sync coordinator uses, so both services speak for one computer.
        f.deviceId = [] { return kPageDevice; };
        f.baseDirectory = dir.path();
        // Both adapters are set before start(), like the coordinator. Each gets its own factories,
        // made from the same dependencies.
        agentMirror = std::make_shared<app::AgentMirrorServiceAdapter>(store, app::CoordinatorFactories(f), clock);
        agentConnections = std::make_shared<app::AgentConnectionsServiceAdapter>(app::CoordinatorFactories(f));
        useSync(server, kPageDevice);
        start({}, true);
        open().show();
    }
    // Empty when the card has no status row, so a wait for a title just goes on instead of failing
    // on a null row.
    QString statusTitle() const {
        ui::settings::SettingsRow* row = view->sync()->syncCard()->statusRow();
        return row ? row->title() : QString();
    }
    // The card shows `title` and no action of it runs any more.
    bool reads(const QString& title) {
        // Both halves are needed: the title can already match while an action is still finishing,
        // and the next press would then meet a busy card. Returns false if that never happens in
        // time, which is why callers print statusTitle().
        return waitUntil(
            [&] {
                const ui::settings::SyncCardModel::Busy& busy = view->sync()->syncCard()->model().busy;
                return statusTitle() == title && !busy.syncNow && !busy.turnOn && !busy.createVault &&
                       !busy.requestAccess && !busy.requestAccessAgain && !busy.answerApprover && !busy.setUpAgain;
            },
            30000);
    }
    QStringList lines() const { return view->sync()->syncCard()->lines(); }
    // The button of that name on show, if any.
    QPushButton* shown(const QString& name) const {
        // Matched by accessible name, and visibility is judged relative to the page, so a button
        // counts even if the page itself is hidden. Gives null when no button matches; callers
        // that dereference it at once rely on the title they waited for.
        for (QPushButton* b : view->findChildren<QPushButton*>())
            if (b->accessibleName() == name && b->isVisibleTo(view.get())) return b;
        return nullptr;
    }
    // More than one row has a button named "Manage", so the accessible description, which holds
    // the row's title, picks the right one.
    QPushButton* manage(const QString& row) const {
        for (QPushButton* b : view->findChildren<QPushButton*>())
            if (b->accessibleName() == "Manage" && b->accessibleDescription() == row && b->isVisibleTo(view.get()))
                return b;
        return nullptr;
    }
    // Other devices pull from the same server, so requests are told apart by their device header.
    // The count runs from the start of the test; callers compare it with an earlier value.
    int pullsOf(const QString& deviceId) {
        int n = 0;
        for (const fakes::RecordedRequest& r : server.http().requests("GET", "/sync/records"))
            if (r.header("X-Device-Id") == deviceId.toUtf8()) ++n;
        return n;
    }
    // Counts the requests to create a vault, not the vaults the server holds, so a second request
    // would show even if the server turned it down.
    int vaultsCreated() { return int(server.http().requests("POST", "/sync/vault").size()); }
};

TEST_F(SyncCardOnPage, ThereOnlyWithACoordinatorAndASignedInAccount) {
    struct Case {
        bool coordinator;
        bool signedIn;
        bool present;
    };
    for (const Case c : {Case{false, true, false}, Case{true, false, false}, Case{true, true, true}}) {
        SCOPED_TRACE(testing::Message() << "coordinator " << c.coordinator << ", signed in " << c.signedIn);
        // A fresh bed for each case, so that no coordinator or account carries over from the one
        // before; the fixture lends only its server.
        uitest::SyncSettingsTestBed bed;
        if (c.coordinator) bed.useSync(server, kPageDevice);
        bed.start({}, c.signedIn);
        bed.open();
        EXPECT_EQ(bed.view->presentSections().contains("Sync"), c.present);
        if (c.present) {
            const QStringList sections = bed.view->presentSections();
            // Directly after Account: with Account at index 0, Sync has to be at 1.
            EXPECT_EQ(sections.indexOf("Sync"), sections.indexOf("Account") + 1) << sections.join(", ").toStdString();
        }
    }
}

TEST_F(SyncCardOnPage, EnableSyncPressedTwiceMakesOneVault) {
    openSignedIn();
    ASSERT_TRUE(reads("Sync isn't set up"));
    EXPECT_EQ(lines(), (QStringList{"Sync isn't set up",
                                    "Checking again every few seconds - if you set sync up elsewhere, this will "
                                    "catch up on its own.",
                                    "Use a recovery passphrase instead"}));
    QPushButton* enable = shown("Enable sync");
    ASSERT_TRUE(enable);
    enable->click();
    // The button gives way at once; neither a second press nor a second call starts anything.
    EXPECT_FALSE(enable->isEnabled());
    // A click on a disabled button does nothing; the direct call below goes round the button, so
    // the page's own guard is tested as well.
    enable->click();
    view->sync()->enableSyncHere();
    EXPECT_TRUE(view->sync()->syncCard()->model().busy.createVault);

    ASSERT_TRUE(reads("Notes are synced"));
    // One request after two presses and one direct call.
    EXPECT_EQ(vaultsCreated(), 1);
    EXPECT_FALSE(view->sync()->syncCard()->model().busy.createVault);
    EXPECT_EQ(lines(), (QStringList{"Notes are synced", "Devices", "Recovery passphrase"}));
    EXPECT_EQ(view->sync()->syncCard()->statusRow()->description(), "Last checked now.");
}

// Sync never turned on, and the server not reached on the first look: the
// card says sync is not set up (and checks again), not that a sync will retry.
TEST_F(SyncCardOnPage, SyncNeverTurnedOnReadsNotSetUpWhileTheServerIsOutOfReach) {
    // Refuses 1000 requests in a row, so that repeated checks during the test keep failing too.
    server.refuseNext("GET", "/sync/vault", fakes::FakeResponse::json(503, R"({"error":"unavailable"})"), 1000);
    openSignedIn();
    // The coordinator must really be retrying first; otherwise the title below could be right
    // merely because nothing had failed yet.
    ASSERT_TRUE(waitUntil(
        [&] { return state->syncSetup().syncCoordinator()->status().kind == syncing::SyncStatus::Kind::retrying; },
        30000));
    EXPECT_TRUE(waitUntil([&] { return statusTitle() == QStringLiteral("Sync isn't set up"); }, 5000))
        << statusTitle().toStdString();
    EXPECT_FALSE(lines().contains(QStringLiteral("Sync will retry")));
}

TEST_F(SyncCardOnPage, AFailedEnableIsShownAndTheNextSuccessClearsIt) {
    openSignedIn();
    ASSERT_TRUE(reads("Sync isn't set up"));
    // One refusal only: the second press further down has to get through.
    server.refuseNext("POST", "/sync/vault", fakes::FakeResponse::json(400, R"({"error":"bad request"})"));
    shown("Enable sync")->click();
    // The title stays the same after a failure, so the wait is for the error itself.
    ASSERT_TRUE(waitUntil([&] { return view->sync()->syncCard()->model().enableError.has_value(); }, 30000));
    // The error takes the second line, where the note about checking again stood. value() gives an
    // empty string if the line is missing, so the comparison fails rather than crashes.
    EXPECT_EQ(lines().value(1), *view->sync()->syncCard()->model().enableError);
    QPushButton* again = shown("Enable sync");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isEnabled());

    again->click();
    ASSERT_TRUE(reads("Notes are synced"));
    EXPECT_FALSE(view->sync()->syncCard()->model().enableError);
}

TEST_F(SyncCardOnPage, AwaitingApprovalNamesThisComputersKeyAndShowsAFailedRequest) {
    // Another device set sync up first.
    synctest::TestDevice other(server, uitest::kSignedInUid);
    other.bootstrap();
    // The vault now exists for this account without this computer in it, which is why the card
    // asks a different question than "Sync isn't set up".
    runTask(other.engine().createVault(std::nullopt), 30000);

    openSignedIn();
    ASSERT_TRUE(reads("Sync this computer's notes too?"));
    const QString print = runTask(coordinator().engine()->ownFingerprint(), 30000);
    ASSERT_FALSE(print.isEmpty());
    const QString footnote = "This computer is " + kPageDevice + " (key " + print + ").";
    // Waited for separately, since the title alone does not promise that the key has been read
    // yet.
    ASSERT_TRUE(waitUntil([&] { return lines().contains(footnote); }, 30000)) << lines().join(" | ").toStdString();
    EXPECT_TRUE(lines().contains("Use a recovery passphrase instead"));

    // With a vault already there, "Enable sync" asks for access instead of creating one, so this
    // is the request to refuse.
    server.refuseNext("POST", "/sync/devices/request-access",
                      fakes::FakeResponse::json(400, R"({"error":"bad request"})"));
    shown("Enable sync")->click();
    ASSERT_TRUE(waitUntil([&] { return view->sync()->syncCard()->model().enableError.has_value(); }, 30000));
    // A refused request leaves the computer where it was, with the question still on offer.
    EXPECT_EQ(statusTitle(), "Sync this computer's notes too?");
    EXPECT_TRUE(lines().contains(*view->sync()->syncCard()->model().enableError));

    shown("Enable sync")->click();
    ASSERT_TRUE(reads("Syncing shortly…"));
    EXPECT_FALSE(view->sync()->syncCard()->model().enableError);
}

TEST_F(SyncCardOnPage, TheCardOpensTheThreeSheets) {
    openSignedIn();
    ASSERT_TRUE(reads("Sync isn't set up"));
    shown("Use a recovery passphrase instead")->click();
    EXPECT_TRUE(qobject_cast<ui::settings::SyncRecoverView*>(view->sync()->syncSheet()));
    // One sheet at a time.
    view->sync()->showSyncDevices();
    // The request for the devices sheet must have changed nothing: the cast gives null if another
    // kind of sheet took the place of this one.
    auto* recover = qobject_cast<ui::settings::SyncRecoverView*>(view->sync()->syncSheet());
    ASSERT_TRUE(recover);
    recover->cancelButton()->click();
    // The sheet goes away through the event loop, so its absence is waited for here and after each
    // of the other two.
    EXPECT_TRUE(waitUntil([&] { return !view->sync()->syncSheet(); }, 5000));

    shown("Enable sync")->click();
    ASSERT_TRUE(reads("Notes are synced"));
    // The two "Manage" rows come with a working vault, so sync is enabled first.
    manage("Devices")->click();
    auto* devices = qobject_cast<ui::settings::SyncDevicesView*>(view->sync()->syncSheet());
    ASSERT_TRUE(devices);
    // The sheet lists this computer once the list arrives.
    EXPECT_TRUE(waitUntil(
        [&] {
            for (QLabel* l : devices->findChildren<QLabel*>())
                if (l->text().contains(kPageDevice)) return true;
            return false;
        },
        30000));
    devices->reject();
    EXPECT_TRUE(waitUntil([&] { return !view->sync()->syncSheet(); }, 5000));

    manage("Recovery passphrase")->click();
    auto* recovery = qobject_cast<ui::settings::SyncRecoverySettingsView*>(view->sync()->syncSheet());
    ASSERT_TRUE(recovery);
    // Whether a passphrase is set is asked of the server when the sheet opens.
    ASSERT_TRUE(waitUntil([&] { return recovery->addButton()->isVisibleTo(recovery); }, 30000));
    recovery->passphraseField()->setText("violet harbour 71 lantern");
    recovery->confirmationField()->setText("violet harbour 71 lantern");
    ASSERT_TRUE(recovery->addButton()->isEnabled());
    recovery->addButton()->click();
    // Asks the server whether the recovery entry arrived; the sheet switching to "remove" is
    // checked on its own afterwards.
    EXPECT_TRUE(waitUntil([&] { return server.recovery(uitest::kSignedInUid).has_value(); }, 30000))
        << recovery->error().value_or("no error").toStdString();
    EXPECT_TRUE(waitUntil([&] { return recovery->removeButton()->isVisibleTo(recovery); }, 30000));
    recovery->doneButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !view->sync()->syncSheet(); }, 5000));
}

TEST_F(SyncCardOnPage, AnotherDeviceAskingToSyncIsTurnedOnFromTheCard) {
    openSignedIn();
    ASSERT_TRUE(reads("Sync isn't set up"));
    // Before any vault exists, another device asks to sync.
    synctest::TestDevice other(server, uitest::kSignedInUid);
    other.bootstrap();
    runTask(other.engine().requestSyncAccess(), 30000);
    // The page's watch checks every 5 s; the next status looks the device up.
    clock.advance(5000);
    ASSERT_TRUE(reads("Turn on sync?")) << statusTitle().toStdString();
    EXPECT_EQ(lines().value(1), "It is " + other.id() + ".");

    // "Turn on" goes through the devices sheet: both fingerprints, then "Allow".
    shown("Turn on")->click();
    auto* sheet = qobject_cast<ui::settings::SyncDevicesView*>(view->sync()->syncSheet());
    ASSERT_TRUE(sheet);
    // The sheet opens directly on the question about the device that asked, not on its list.
    EXPECT_EQ(sheet->confirmingApproval(), other.id());
    // Pressing "Turn on" has not created anything yet; that waits for "Allow".
    EXPECT_EQ(vaultsCreated(), 0);
    const QString otherPrint = runTask(other.engine().ownFingerprint(), 30000);
    const QString ownPrint = runTask(coordinator().engine()->ownFingerprint(), 30000);
    // Set by the wait below and used after it, so the wait must not succeed without it.
    QPushButton* allow = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            bool compared = false;
            // Both fingerprints must stand in the same label, as the user has to compare them side
            // by side.
            for (QLabel* l : sheet->findChildren<QLabel*>())
                compared = compared || (l->accessibleName() == "Compare fingerprints" &&
                                        l->text().contains(otherPrint) && l->text().contains(ownPrint));
            // Cleared on every look, so that a button found earlier and since hidden or replaced
            // is not clicked.
            allow = nullptr;
            for (QPushButton* b : sheet->findChildren<QPushButton*>())
                if (b->text() == "Allow" && b->isVisibleTo(sheet)) allow = b;
            return compared && allow;
        },
        30000));
    allow->click();
    ASSERT_TRUE(reads("Notes are synced"));
    EXPECT_FALSE(sheet->error()) << sheet->error().value_or(QString()).toStdString();
    // The other device now shows this computer's fingerprint before it takes the key.
    EXPECT_EQ(other.bootstrap().kind, synctest::PhaseKind::awaitingApproval);
    // The approval alone does not finish the other device: it waits with this computer's
    // fingerprint, and becomes ready once that is confirmed.
    EXPECT_EQ(other.engine().wait().fingerprint, ownPrint);
    runTask(other.engine().confirmApprover(kPageDevice, ownPrint), 30000);
    EXPECT_EQ(other.bootstrap().kind, synctest::PhaseKind::ready);
}

TEST_F(SyncCardOnPage, ARemovedDeviceAskingAgainIsNeverOfferedOnTheCard) {
    openSignedIn();
    ASSERT_TRUE(reads("Sync isn't set up"));
    synctest::TestDevice other(server, uitest::kSignedInUid);
    other.bootstrap();
    runTask(other.engine().requestSyncAccess(), 30000);
    // The device's record is read back, marked as revoked before and stored again, which stands
    // for a removal without playing one through. The request above must come first, because the
    // record is dereferenced.
    auto removed = *server.device(uitest::kSignedInUid, other.id());
    removed.previouslyRevoked = true;
    server.putDevice(uitest::kSignedInUid, other.id(), removed);
    clock.advance(5000);
    // The lookup at the new status finds it, and does not offer it in one click.
    testsupport::waitUntil([] { return false; }, 1000);
    // Nothing signals that an offer was withheld, so the test first gives the lookup time to run
    // and then checks that the card did not change.
    EXPECT_EQ(statusTitle(), "Sync isn't set up");
    EXPECT_FALSE(shown("Turn on"));
}

TEST_F(SyncCardOnPage, AKeyFromAnUntrustedDeviceWaitsForTheUsersComparison) {
    // Another device set sync up and approved this computer; a server device
    // of its own would get the same question, and "They don't match" refuses it.
    synctest::TestDevice other(server, uitest::kSignedInUid);
    other.bootstrap();
    runTask(other.engine().createVault(std::nullopt), 30000);
    openSignedIn();
    ASSERT_TRUE(reads("Sync this computer's notes too?"));
    shown("Enable sync")->click();
    ASSERT_TRUE(reads("Syncing shortly…"));
    // Comes after this computer's request, and carries its fingerprint as the approving side would
    // have compared it.
    runTask(other.engine().approveDevice(kPageDevice, runTask(coordinator().engine()->ownFingerprint())), 30000);
    clock.advance(5000);
    ASSERT_TRUE(reads("Compare fingerprints")) << statusTitle().toStdString();
    const QString otherPrint = runTask(other.engine().ownFingerprint(), 30000);
    // The lines are joined because the fingerprint is part of a longer text, and a search for a
    // whole line would miss it.
    EXPECT_TRUE(waitUntil([&] { return lines().join(' ').contains(otherPrint); }, 30000))
        << lines().join(" | ").toStdString();
    // The key has been handed over, but the computer does not count as enrolled until the user
    // says the fingerprints match.
    EXPECT_FALSE(coordinator().enrolled());
    shown("They match")->click();
    ASSERT_TRUE(reads("Notes are synced"));
    EXPECT_TRUE(coordinator().enrolled());
}

TEST_F(SyncCardOnPage, AResetElsewhereWaitsForSetUpAgain) {
    openSignedIn();
    ASSERT_TRUE(reads("Sync isn't set up"));
    shown("Enable sync")->click();
    ASSERT_TRUE(reads("Notes are synced"));
    server.dropVault(uitest::kSignedInUid);
    // Two minutes, as long as the slower period of a hidden page, so a check is due whichever
    // period is in force.
    clock.advance(120000);
    ASSERT_TRUE(reads("Sync was reset on another device")) << statusTitle().toStdString();
    // Finding the reset does not clear the local key state: the epoch stays at 1 until "Set up
    // again" is pressed, and is 0 after it.
    EXPECT_EQ(coordinator().engine()->state().keyEpoch, 1);
    shown("Set up again")->click();
    ASSERT_TRUE(reads("Sync isn't set up")) << statusTitle().toStdString();
    EXPECT_EQ(coordinator().engine()->state().keyEpoch, 0);
}

TEST_F(SyncCardOnPage, ThePageWatchesTheCoordinatorCloselyOnlyWhileShown) {
    openSignedIn();
    ASSERT_TRUE(reads("Sync isn't set up"));
    shown("Enable sync")->click();
    ASSERT_TRUE(reads("Notes are synced"));
    // Shown: a check every 5 s.
    int before = pullsOf(kPageDevice);
    clock.advance(5000);
    // Exactly one more: a single 5 s step must not bring two passes.
    EXPECT_TRUE(waitUntil([&] { return pullsOf(kPageDevice) == before + 1; }, 30000));
    ASSERT_TRUE(reads("Notes are synced"));

    // Hidden: the 2-minute period again, once the wait armed while shown has passed.
    view->hide();
    // Counted again after hiding. The wait armed while the page was shown still runs out once, so
    // one more pass is expected before the slow period holds.
    before = pullsOf(kPageDevice);
    clock.advance(5000);
    ASSERT_TRUE(waitUntil([&] { return pullsOf(kPageDevice) > before; }, 30000));
    ASSERT_TRUE(reads("Notes are synced"));
    waitUntil([] { return false; }, 300);  // the pass's last requests
    // Taken after the pause, so late requests of that last pass are not mistaken for a new one.
    before = pullsOf(kPageDevice);
    // Three steps make 15 s: enough for three checks if the page were still watching, and far
    // short of the two-minute period.
    for (int i = 0; i < 3; ++i) {
        clock.advance(5000);
        settle();
    }
    // Has to wait its full time to succeed, as it looks for a pull that must not come.
    EXPECT_FALSE(waitUntil([&] { return pullsOf(kPageDevice) > before; }, 500));

    // Shown again: a new watch.
    view->show();
    clock.advance(5000);
    // Still measured against the count from the hidden stretch, so a pull here shows that the
    // short period is back.
    EXPECT_TRUE(waitUntil([&] { return pullsOf(kPageDevice) > before; }, 30000));
    ASSERT_TRUE(reads("Notes are synced"));

    // Closed while shown: its watch ends with it.
    view.reset();
    before = pullsOf(kPageDevice);
    clock.advance(5000);
    ASSERT_TRUE(waitUntil([&] { return pullsOf(kPageDevice) > before; }, 30000));
    // With the page gone there is no card to read, so the coordinator's own status is watched
    // instead.
    ASSERT_TRUE(settlesAt(SyncKind::upToDate));
    waitUntil([] { return false; }, 300);
    before = pullsOf(kPageDevice);
    for (int i = 0; i < 3; ++i) {
        clock.advance(5000);
        settle();
    }
    EXPECT_FALSE(waitUntil([&] { return pullsOf(kPageDevice) > before; }, 500));
}

TEST_F(SyncCardOnPage, TheAgentsCardHearsWhySyncKeepsThisComputerFromUploading) {
    fakes::FakeAgentServer agents;
    // The other device creates the vault before the page opens, so this computer starts out unable
    // to read the notes.
    synctest::TestDevice other(server, uitest::kSignedInUid);
    other.bootstrap();
    runTask(other.engine().createVault(std::nullopt), 30000);

    openSignedInWithAgents(agents);
    ASSERT_TRUE(reads("Sync this computer's notes too?"));
    ui::settings::AiConnectionsCard* card = view->aiConnections()->aiConnectionsCard();
    // The reason travels from the sync coordinator to a different card, so it is waited for even
    // though the Sync card has already settled.
    ASSERT_TRUE(waitUntil([&] { return card->model().blockedBySync.has_value(); }, 30000));
    EXPECT_EQ(*card->model().blockedBySync, "Finish setting up sync on this computer first - only a device that can "
                                            "read your notes may upload them.");
    EXPECT_FALSE(card->enterCodeButton()->isEnabled());
}

TEST_F(SyncCardOnPage, ARemovedComputerAsksAgainAfterAFailedRequest) {
    fakes::FakeAgentServer agents;
    openSignedInWithAgents(agents);
    ASSERT_TRUE(reads("Sync isn't set up"));
    shown("Enable sync")->click();
    ASSERT_TRUE(reads("Notes are synced"));

    // Removed from elsewhere: the next check finds out.
    server.removeDevice(uitest::kSignedInUid, kPageDevice);
    clock.advance(5000);
    ASSERT_TRUE(reads("This device was removed")) << statusTitle().toStdString();
    EXPECT_EQ(view->sync()->syncCard()->statusRow()->description(),
              "It stopped syncing. Your notes here are unchanged.");
    // Compared as an optional: if no reason were set, the check would fail instead of reading an
    // empty value.
    EXPECT_EQ(view->aiConnections()->aiConnectionsCard()->model().blockedBySync,
              "This computer was removed from your account, so it can't upload. Approve it again from another "
              "device.");

    // A removed computer asks through its own address, not the one a new device uses.
    server.refuseNext("POST", "/sync/devices/rerequest", fakes::FakeResponse::json(400, R"({"error":"bad request"})"));
    shown("Request access again")->click();
    ASSERT_TRUE(waitUntil([&] { return view->sync()->syncCard()->model().rerequestError.has_value(); }, 30000));
    // Exactly two lines: the error stands in place of the description below the title.
    EXPECT_EQ(lines(), (QStringList{"This device was removed", *view->sync()->syncCard()->model().rerequestError}));
    ASSERT_TRUE(shown("Request access again"));

    // Asked again: the coordinator awaits approval, and with the request standing the recovery link goes.
    shown("Request access again")->click();
    ASSERT_TRUE(reads("Sync this computer's notes too?")) << statusTitle().toStdString();
    // The title is the same as for a computer that has never asked, so this flag is what tells the
    // two apart and removes the recovery link.
    EXPECT_TRUE(view->sync()->syncCard()->model().askedForAccess);
    EXPECT_FALSE(lines().contains("Use a recovery passphrase instead"));
    EXPECT_FALSE(view->sync()->syncCard()->model().rerequestError);
    // The server's view of it: the new request is on record and waiting for approval.
    EXPECT_TRUE(server.device(uitest::kSignedInUid, kPageDevice)->pending);
}

TEST_F(SyncCardOnPage, SignedOutTakesTheCardAndItsSheetAway) {
    openSignedIn();
    ASSERT_TRUE(reads("Sync isn't set up"));
    // Opened through the page directly, so that a sheet is up at the moment of signing out.
    view->sync()->showSyncRecover();
    ASSERT_TRUE(view->sync()->syncSheet());
    account->signOut();
    // The section is gone as soon as signOut() returns, while the sheet may need the event loop to
    // close.
    EXPECT_FALSE(view->presentSections().contains("Sync"));
    EXPECT_TRUE(waitUntil([&] { return !view->sync()->syncSheet(); }, 5000));
}

}  // namespace
