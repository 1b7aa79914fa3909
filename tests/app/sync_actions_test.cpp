// The state object's sync actions over a real coordinator and real engines
// against the loopback server: the waiting devices and their cards, this
// device's flags, the banner and its dismissal, the one-time offer, the
// sign-out reset, and what happens without a coordinator.
#include "account/AccountManager.h"
#include "app/SyncServiceAdapter.h"
#include "app/notifications/NotificationRouter.h"
#include "core/Http.h"
#include "platform/SleepWakeSignals.h"
#include "support/AppStateTestSupport.h"
#include "support/PrintQString.h"
#include "sync/SyncTestSupport.h"

#include <gtest/gtest.h>

using app::AppState;
using syncing::SyncError;
using testsupport::runTask;
using SyncStatusKind = syncing::SyncStatus::Kind;

namespace {

// launch() signs this uid in and each TestDevice is made for it, so they all belong to one account
// on the fake server.
const QString kActionsUid = QStringLiteral("U1");
const QString kActionsDevice = QStringLiteral("DEVICE-A");

// Members are destroyed in reverse order, so the state object goes first, then the adapter, and
// only later the account manager, keychain and wake signals they were given as raw pointers. Keep
// a new member above whatever holds a pointer to it. The clock, settings, store and directory come
// from the test bed base, which outlives all of these members.
struct SyncActionsTest : ::testing::Test, apptest::AppStateTestBed {
    fakes::FakeSyncServer server;
    // The constructor registers this value on the server and launch() hands the same value to the
    // coordinator; the two must match for its requests to count as kActionsUid's.
    const QString token = QStringLiteral("tok-actions-") + core::text::uuidText(QUuid::createUuid());
    core::HttpClient http{clock};
    platform::ManualSleepWakeSignals wake;
    std::shared_ptr<account::InMemoryTokenStore> tokens = std::make_shared<account::InMemoryTokenStore>();
    std::unique_ptr<account::AccountManager> account;
    account::QuillmereKeychain keychain{std::make_unique<platform::keychain::MemorySecretBackend>(),
                                        std::make_unique<platform::keychain::MemorySecretBackend>(), settings};
    std::shared_ptr<app::SyncServiceAdapter> sync;
    std::unique_ptr<AppState> state;

    SyncActionsTest() { server.addAccount(token, kActionsUid); }

    // This computer, signed in at launch, with its coordinator.
    void launch() {
        // Written before the account manager is built over the same store, so the session is there
        // whenever the manager first reads it.
        tokens->write(apptest::sessionTokenFor(kActionsUid, clock.now().unixSeconds()));
        account::AccountManager::Dependencies a;
        a.clock = &clock;
        a.wakeWatcher = &wake;
        a.flushCrashReport = [](const QString&) {};
        // The account manager talks to a closed port, so its own token requests fail at once and
        // stay off the fake sync server. Sync traffic takes the separate URL set in f.environment
        // below.
        const account::TokenServerConfig config{
            QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(testsupport::closedLoopbackPort())),
            QStringLiteral("client"), QStringLiteral("1.0")};
        account = std::make_unique<account::AccountManager>(tokens, account::TokenServerClient(config, http), a);

        app::CoordinatorFactories::Dependencies f;
        // The factories may call these closures after launch() has returned, so the URL and token
        // are captured by value.
        f.environment = [url = server.baseUrl().toString()] {
            account::Environment env;
            env.insert(QStringLiteral("QUILLMERE_TOKEN_SERVER_URL"), url);
            return env;
        };
        f.token = [t = token] { return std::optional<QString>(t); };
        f.deviceId = [] { return kActionsDevice; };
        f.baseDirectory = dir.path();
        f.keychain = &keychain;
        f.keychainService = QStringLiteral("ai.quillmere.test.actions");
        // The fixture keeps its own share of the adapter, which lets coordinator() reach the
        // engine behind the state object's back.
        sync = std::make_shared<app::SyncServiceAdapter>(store, app::CoordinatorFactories(f), clock, &wake);

        // Starts from the test bed's plain dependencies and adds account, sync and wake signals.
        // The last test uses the plain set unchanged, which is how it comes to have no
        // coordinator.
        AppState::Dependencies d = dependencies();
        d.account = account.get();
        d.sync = sync;
        d.wakeWatcher = &wake;
        state = build(std::move(d));
        state->wireSync();
    }

    // Valid only after launch(): both the adapter and its coordinator are dereferenced unchecked.
    syncing::SyncCoordinator& coordinator() { return *sync->coordinator(); }
    bool settlesAt(SyncStatusKind kind) {
        // Gives false after 30 s without the wanted kind, so callers assert on the result.
        return testsupport::waitUntil([&] { return coordinator().status().kind == kind; }, 30000);
    }
    // Runs one refresh to its end instead of waiting for the poll. The poll that launch() started
    // may still run its own refresh around the same time.
    void refresh() { runTask(state->syncSetup().refreshPendingSyncDevices(std::nullopt), 30000); }
    // Looks the card up by the id it was posted under, prefix plus device id. The result is a
    // copy, so it stays usable after a later refresh withdraws the card.
    std::optional<app::PanelNotification> card(const QString& deviceId) const {
        const auto& pending = state->prompts().notifications().pending();
        const auto found = pending.find(app::PanelNotification::kSyncDevicePrefix + deviceId);
        if (found == pending.end()) return std::nullopt;
        return found->second.notification;
    }
    // Counts by kind and not by id, so a second card for one device, or a card for this computer
    // itself, would show up here.
    int cardCount() const {
        int n = 0;
        for (const auto& [id, delivered] : state->prompts().notifications().pending())
            if (delivered.notification.kind == app::PanelNotification::Kind::syncDevice) ++n;
        return n;
    }
    // This computer creates the vault and is up to date.
    void enrolHere() {
        // The coordinator must first have found that the account has no vault. A failed ASSERT
        // leaves only this helper, and the calling test runs on.
        ASSERT_TRUE(settlesAt(SyncStatusKind::pendingEnrollment));
        runTask(state->syncSetup().createSyncVault(std::nullopt), 30000);
        ASSERT_TRUE(settlesAt(SyncStatusKind::upToDate));
    }
};

TEST_F(SyncActionsTest, OneCardPerNewlyWaitingDeviceWithdrawnWhenAnsweredElsewhere) {
    launch();
    // B asks before the account has a vault: its request asks to sync.
    synctest::TestDevice b(server, kActionsUid);
    b.bootstrap();
    runTask(b.engine().requestSyncAccess(), 30000);
    enrolHere();
    EXPECT_TRUE(state->syncSetup().canApproveSyncRequests());

    refresh();
    EXPECT_EQ(state->syncSetup().pendingSyncDevices(), QStringList{b.id()});
    // The launch's own poll may be the refresh that finds B first; its card
    // follows once that refresh has this computer's fingerprint.
    ASSERT_TRUE(testsupport::waitUntil([&] { return card(b.id()).has_value(); }, 30000));
    const std::optional<app::PanelNotification> c = card(b.id());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->title, "A device wants to sync your notes");
    // Both fingerprints, as the asking device and this computer show them.
    const QString bPrint = runTask(b.engine().ownFingerprint());
    const QString ownPrint = runTask(coordinator().engine()->ownFingerprint());
    // B asked before there was a vault, and its card has the wording for that case even though
    // enrolHere() has created one since. Compare the removed device's card in the next test.
    EXPECT_EQ(c->message, "Turn sync on here to set up the vault and let it in. Its fingerprint: " + bPrint +
                              ". This computer's: " + ownPrint + ".");
    EXPECT_EQ(c->bannerMessage, c->message);
    EXPECT_EQ(c->symbol, "laptopcomputer");
    ASSERT_EQ(c->actions.size(), 1u);
    EXPECT_EQ(c->actions[0].title, "Review");
    EXPECT_EQ(c->actions[0].answer, app::PanelNotification::Answer::open);
    EXPECT_EQ(c->closeAnswer, app::PanelNotification::Answer::ignore);

    // B is still waiting, so a further refresh finds it again and must not post a second card.
    refresh();
    EXPECT_EQ(cardCount(), 1);

    // Approved without this state object (as from another device): the card goes.
    runTask(coordinator().engine()->approveDevice(b.id(), bPrint), 30000);
    // The state object took no part in the approval, so its list and its card change only when a
    // refresh reads the devices again.
    refresh();
    EXPECT_TRUE(state->syncSetup().pendingSyncDevices().isEmpty());
    EXPECT_FALSE(card(b.id()));
}

TEST_F(SyncActionsTest, ARemovedDeviceAskingAgainGetsItsCard) {
    launch();
    enrolHere();
    synctest::TestDevice b(server, kActionsUid);
    b.bootstrap();
    runTask(b.engine().requestSyncAccess(), 30000);
    // Needed for the approval below, and compared again at the end: B keeps the same fingerprint
    // through its removal and second request.
    const QString bPrint = runTask(b.engine().ownFingerprint());
    runTask(state->syncSetup().approveSyncDevice(b.id(), bPrint), 30000);
    // Approval alone does not let B in. Its engine now names the approver's device and fingerprint
    // in wait(), and B becomes ready only after confirming those two.
    EXPECT_EQ(b.bootstrap().kind, synctest::PhaseKind::awaitingApproval);
    runTask(b.engine().confirmApprover(b.engine().wait().deviceId, b.engine().wait().fingerprint), 30000);
    EXPECT_EQ(b.bootstrap().kind, synctest::PhaseKind::ready);
    runTask(state->syncSetup().revokeSyncDevice(b.id()), 30000);
    EXPECT_EQ(b.bootstrap().kind, synctest::PhaseKind::revoked);

    runTask(b.engine().requestAccessAgain(), 30000);
    refresh();
    const std::optional<app::PanelNotification> c = card(b.id());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->title, "A removed device is asking again");
    EXPECT_TRUE(c->message.startsWith("Approve it only if you removed it by mistake. Its fingerprint: " + bPrint));
    EXPECT_EQ(c->symbol, "exclamationmark.shield");
}

TEST_F(SyncActionsTest, AskingFromHereTheOfferTheBannerAndItsDismissal) {
    // B creates the vault before launch(), so this computer comes up awaiting approval rather than
    // pending enrolment, and the offer's situation is needsRequest.
    synctest::TestDevice b(server, kActionsUid);
    b.bootstrap();
    runTask(b.engine().createVault(std::nullopt), 30000);
    launch();
    ASSERT_TRUE(settlesAt(SyncStatusKind::awaitingApproval));
    ASSERT_TRUE(testsupport::waitUntil([&] { return state->syncSetup().syncOffer().has_value(); }, 30000));
    EXPECT_EQ(state->syncSetup().syncOffer()->situation, app::SyncSituation::needsRequest);
    EXPECT_EQ(state->syncSetup().syncOffer()->peerLabel, "your other computer");
    // The flag is stored per user when the offer is made, before anyone answers it. The default
    // passed here is false, so true can only come from a stored value.
    EXPECT_TRUE(settings.get(core::Setting<bool>{app::SyncSetup::syncOfferedKey(kActionsUid), false}));
    EXPECT_TRUE(state->windows().takeMainWindowRequest());
    ASSERT_TRUE(testsupport::waitUntil([&] { return state->syncSetup().syncBanner().has_value(); }, 30000));
    // The false is peersArePlural: B is the only other device in the vault.
    EXPECT_EQ(*state->syncSetup().syncBanner(),
              (app::SyncBanner{"your other computer", false, app::SyncSituation::needsRequest}));

    // The dismissed banner stays hidden while its key stays.
    state->syncSetup().dismissSyncSetupBanner();
    // What is remembered is label and situation joined by a bar, not a plain "hidden" flag. A
    // change in either gives a different key, and the banner may show again.
    EXPECT_EQ(state->syncSetup().dismissedSyncBanner(), "your other computer|needsRequest");
    refresh();
    EXPECT_FALSE(state->syncSetup().syncBanner());

    // A second enrolled device changes the label: the banner returns.
    synctest::TestDevice c(server, kActionsUid);
    c.bootstrap();
    runTask(c.engine().requestSyncAccess(), 30000);
    EXPECT_EQ(synctest::letIn(b, c, false).kind, synctest::PhaseKind::ready);
    refresh();
    // The label is now "your other devices", so the banner's key no longer equals the dismissed
    // "your other computer|needsRequest".
    ASSERT_TRUE(state->syncSetup().syncBanner());
    EXPECT_EQ(state->syncSetup().syncBanner()->peerLabel, "your other devices");
    EXPECT_TRUE(state->syncSetup().syncBanner()->peersArePlural);

    // Accepting asks for access; this device's own pending row is no card.
    runTask(state->syncSetup().acceptSyncOffer(), 30000);
    EXPECT_FALSE(state->syncSetup().syncOffer());
    EXPECT_EQ(state->syncSetup().syncOfferError(), std::nullopt);
    EXPECT_TRUE(state->windows().takeSettingsRequest());
    EXPECT_TRUE(state->syncSetup().hasAskedForSyncAccess());
    EXPECT_EQ(cardCount(), 0);
    EXPECT_TRUE(state->syncSetup().pendingSyncDevices().isEmpty());
    EXPECT_EQ(*state->syncSetup().syncBanner(),
              (app::SyncBanner{"your other devices", true, app::SyncSituation::waiting}));

    // The offer is made once per user.
    state->syncSetup().offerSyncOnceIfUnenrolled();
    // An offer that must not appear gives nothing to wait for, so the condition is never true and
    // the wait runs its full 300 ms, leaving time for a wrong one to turn up.
    testsupport::waitUntil([] { return false; }, 300);
    EXPECT_FALSE(state->syncSetup().syncOffer());
}

TEST_F(SyncActionsTest, SigningOutResetsEverythingAndStopsThePoll) {
    synctest::TestDevice b(server, kActionsUid);
    b.bootstrap();
    runTask(b.engine().createVault(std::nullopt), 30000);
    launch();
    // Both must exist before signing out, or the checks that they are gone would prove nothing.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return state->syncSetup().syncOffer() && state->syncSetup().syncBanner(); }, 30000));
    EXPECT_TRUE(state->syncSetup().pendingSyncPollRunning());
    // The error and the dismissal are given values by hand for the same reason.
    state->syncSetup().setSyncOfferError(QStringLiteral("The vault could not be reached."));
    state->syncSetup().dismissSyncSetupBanner();

    account->signOut();
    // Checked straight after signOut() with no wait: the reset has to be complete when the call
    // returns. The dismissal is cleared as well, so it is not what keeps the banner away.
    EXPECT_FALSE(state->syncSetup().syncOffer());
    EXPECT_FALSE(state->syncSetup().syncBanner());
    EXPECT_EQ(state->syncSetup().syncOfferError(), std::nullopt);
    EXPECT_EQ(state->syncSetup().dismissedSyncBanner(), std::nullopt);
    EXPECT_FALSE(state->syncSetup().hasAskedForSyncAccess());
    EXPECT_FALSE(state->syncSetup().pendingSyncPollRunning());
    // The coordinator object survives the sign-out and reports off.
    EXPECT_EQ(coordinator().status().kind, SyncStatusKind::off);
}

TEST_F(SyncActionsTest, WithoutACoordinatorActionsAreNotReadyAndTheListIsEmpty) {
    // launch() is not called, so the fixture's sync and state stay null and coordinator() must not
    // be used in this test.
    auto harness = build(dependencies());
    harness->wireSync();
    const std::optional<SyncError> e = synctest::syncErrorOf(harness->syncSetup().createSyncVault(std::nullopt));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), SyncError::Kind::notReady);
    // Each lambda has a type of its own, while the braced list needs a single one. The unary plus
    // turns them into plain function pointers, which works only as long as they capture nothing.
    for (auto* run :
         {+[](AppState& s) { return s.syncSetup().requestSyncAccess(); },
          +[](AppState& s) { return s.syncSetup().approveSyncDevice(QStringLiteral("D"), QStringLiteral("F")); },
          +[](AppState& s) { return s.syncSetup().resetSyncVault(); },
          +[](AppState& s) { return s.syncSetup().setSyncRecoveryPassphrase(QStringLiteral("p")); }}) {
        const std::optional<SyncError> failure = synctest::syncErrorOf(run(*harness));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), SyncError::Kind::notReady);
    }
    // The two queries differ from the actions: without a coordinator they finish normally, with an
    // empty list and no value, instead of failing with notReady.
    EXPECT_TRUE(runTask(harness->syncSetup().listSyncDevices()).empty());
    EXPECT_EQ(runTask(harness->syncSetup().syncRecoveryConfigured()), std::nullopt);
}

}  // namespace
