// One account on two (and three) computers, each a real state object over its
// own data folder, SQLite store and keyring, with the real coordinator, all
// against the loopback sync server: notes go out after the debounce and come
// in at the periodic check, only the user lets a device in, recovery with the
// passphrase, removal, signing out and in, and a record nobody can read.
// Timers run on one virtual clock.
#include "SyncComputer.h"

#include "app/notifications/NotificationRouter.h"
#include "core/DescribedError.h"
#include "core/Json.h"
#include "fakes/FakeNotificationServer.h"
#include "support/LogLines.h"
#include "support/PrintQString.h"
#include "sync/SyncTestSupport.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

using app::AppState;
using testsupport::runTask;
using TwoKind = syncing::SyncStatus::Kind;

namespace {

const QString kTwoUid = QStringLiteral("U-two");
const QString kTwoPassphrase = QStringLiteral("harbour maple quartz 17");
using synctwo::kVaultKeyItem;
using synctwo::SyncComputer;

std::optional<QByteArray> fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}
struct TwoAppStatesSync : ::testing::Test {
    fakes::FakeSyncServer server;
    fakes::FakeNotificationServer notifications;
    core::VirtualClock clock;
    platform::ManualSleepWakeSignals wake;
    std::unique_ptr<SyncComputer> a, b, c;

    void SetUp() override {
        ASSERT_TRUE(notifications.start());
        // Signing in: the token server maps Google's identity token to the user.
        server.http().route("POST", QStringLiteral("/api/auth/google"), [this](const fakes::RecordedRequest&) {
            const account::AuthResponse answer{apptest::sessionTokenFor(kTwoUid, clock.now().unixSeconds()),
                                               account::SessionUser{kTwoUid, kTwoUid + QStringLiteral("@example.com"),
                                                                    std::nullopt, std::nullopt, std::nullopt},
                                               std::nullopt};
            return fakes::FakeResponse::json(200, QByteArray::fromStdString(core::json::dumpCompact(answer.toJson())));
        });
    }

    std::unique_ptr<SyncComputer> computer(const char* id, bool secretService = false) {
        auto made =
            std::make_unique<SyncComputer>(server.baseUrl(), clock, wake, QString::fromLatin1(id), secretService);
        made->notificationBus = notifications.clientConnection(QStringLiteral("computer-%1").arg(QLatin1String(id)));
        server.addAccount(made->syncToken, kTwoUid);
        return made;
    }

    // Lets the work a timer started finish, without moving the clock.
    static void drain(int ms = 300) {
        QElapsedTimer t;
        t.start();
        testsupport::waitUntil([&] { return t.elapsed() >= ms; }, ms + 1000);
    }
    static bool settles(const std::function<bool()>& done) { return testsupport::waitUntil(done, 30000); }
    // Moves the clock 5 s at a time until `done`, for at most `seconds`.
    bool tickUntil(const std::function<bool()>& done, int seconds) {
        for (int i = 0; i < seconds && !done(); i += 5) {
            clock.advance(5000);
            testsupport::waitUntil(done, 200);
        }
        return settles(done);
    }
    // Notifications with this summary the server was asked to show.
    std::vector<fakes::NotifyCall> shown(const QString& summary) const {
        std::vector<fakes::NotifyCall> out;
        for (const fakes::NotifyCall& call : notifications.notifies())
            if (call.summary == summary) out.push_back(call);
        return out;
    }

    // 1. A signs in, creates the vault with a passphrase and finishes two
    // notes; they go out 2 s after their save.
    void enrolA() {
        a = computer("DEVICE-A", synctest::hasSecretService());
        a->launch(kTwoUid);
        ASSERT_TRUE(settles([&] { return a->kind() == TwoKind::pendingEnrollment; }));
        runTask(a->state->syncSetup().createSyncVault(kTwoPassphrase), 30000);
        ASSERT_TRUE(settles([&] { return a->kind() == TwoKind::upToDate; }));
        // The loop armed while A waited for a vault runs its last short check.
        clock.advance(5000);
        drain();
        ASSERT_TRUE(settles([&] { return a->kind() == TwoKind::upToDate; }));

        a->recordNote(QStringLiteral("Roadmap"));
        clock.advance(1000);
        drain();
        a->recordNote(QStringLiteral("Hiring"));
        EXPECT_EQ(server.recordCount(kTwoUid), 0u);
        clock.advance(1999);
        drain();
        EXPECT_EQ(server.recordCount(kTwoUid), 0u);
        clock.advance(1);
        ASSERT_TRUE(settles([&] { return server.recordCount(kTwoUid) == 2u && a->kind() == TwoKind::upToDate; }));
    }

    // 2.–4. B signs in and asks through the offer; A's check raises the card
    // on the desktop; the user approves B from A; B's 5 s check takes it in.
    void joinB() {
        b = computer("DEVICE-B");
        b->launch(kTwoUid);
        ASSERT_TRUE(settles([&] { return b->kind() == TwoKind::awaitingApproval; }));
        ASSERT_TRUE(settles([&] { return b->state->syncSetup().syncOffer().has_value(); }));
        EXPECT_EQ(b->state->syncSetup().syncOffer()->situation, app::SyncSituation::needsRequest);
        EXPECT_EQ(b->state->syncSetup().syncOffer()->peerLabel, "your other computer");
        runTask(b->state->syncSetup().acceptSyncOffer(), 30000);
        EXPECT_EQ(b->state->syncSetup().syncOfferError(), std::nullopt);
        EXPECT_TRUE(b->state->windows().takeSettingsRequest());
        EXPECT_TRUE(b->state->syncSetup().hasAskedForSyncAccess());

        const QString wantsAccess = QStringLiteral("A device wants access to your notes");
        ASSERT_TRUE(tickUntil([&] { return !shown(wantsAccess).empty(); }, 130));
        EXPECT_EQ(a->state->syncSetup().pendingSyncDevices(), QStringList{b->deviceId});
        const fakes::NotifyCall card = shown(wantsAccess).back();
        // With both fingerprints: B's, as B shows it, and A's own.
        const QString bPrint = runTask(b->coordinator().engine()->ownFingerprint());
        const QString aPrint = runTask(a->coordinator().engine()->ownFingerprint());
        EXPECT_EQ(card.body, "Approve it to let it read and sync your notes. Its fingerprint: " + bPrint +
                                 ". This computer's: " + aPrint + ".");
        // Nobody let B in by itself meanwhile.
        EXPECT_EQ(b->kind(), TwoKind::awaitingApproval);
        EXPECT_FALSE(server.wrap(kTwoUid, b->deviceId, 1));

        a->state->windows().takeMainWindowRequest();
        notifications.invokeAction(card.id, QStringLiteral("default"));
        ASSERT_TRUE(settles([&] { return a->state->windows().settingsRequestPending(); }));
        EXPECT_TRUE(a->state->windows().mainWindowRequestPending());
        runTask(a->state->syncSetup().approveSyncDevice(b->deviceId, bPrint), 30000);
        EXPECT_TRUE(a->state->syncSetup().pendingSyncDevices().isEmpty());

        // B's check finds the key and shows A's fingerprint; the user says it matches.
        clock.advance(5000);
        ASSERT_TRUE(
            settles([&] { return b->coordinator().wait().reason == syncing::SyncWait::Reason::confirmApprover; }));
        EXPECT_EQ(b->kind(), TwoKind::awaitingApproval);
        EXPECT_EQ(b->coordinator().wait().fingerprint, aPrint);
        EXPECT_FALSE(b->coordinator().enrolled());
        runTask(b->state->syncSetup().confirmSyncApprover(a->deviceId, aPrint), 30000);
        ASSERT_TRUE(settles([&] { return b->kind() == TwoKind::upToDate && b->listed().size() == 2; }));
        EXPECT_TRUE(b->coordinator().enrolled());
        EXPECT_EQ(b->synced(), a->synced());
    }
};

TEST_F(TwoAppStatesSync, NotesTravelBothWaysOnceTheUserLetsTheSecondComputerIn) {
    enrolA();
    joinB();

    // A records meanwhile; B edits a note, which reaches A's list after the
    // debounce and A's check.
    a->state->live().startSession(QStringLiteral("Standup"), std::nullopt, std::nullopt, std::nullopt, false);
    const QString live = a->state->live().activeSession()->id;
    apptest::AppStateTestBed::feed(a->capture, sessions::Session::Track::you, 1.0);
    ASSERT_TRUE(settles([&] { return a->state->live().activeSession()->segments.size() == 1; }));
    const QString edited = b->listed().front();
    b->state->library().rename(edited, QStringLiteral("Roadmap, edited on B"));
    // The push reads the store: the save lands before the debounce can end.
    b->state->storage().waitForSaves();
    ASSERT_TRUE(tickUntil([&] { return a->titleOf(edited) == "Roadmap, edited on B"; }, 130));
    EXPECT_EQ(a->synced(), b->synced());
    ASSERT_TRUE(a->state->live().activeSession());
    EXPECT_EQ(a->state->live().activeSession()->id, live);
    EXPECT_FALSE(a->listed().contains(live));
    a->state->live().stopSession();
    ASSERT_TRUE(settles([&] { return !a->state->live().isFinalizing(); }));
    EXPECT_EQ(a->listed().count(live), 1);

    // A deletion on A travels to B.
    const QString gone = a->listed().back();
    ASSERT_TRUE(a->state->deleteSession(gone));
    ASSERT_TRUE(tickUntil([&] { return !b->listed().contains(gone) && b->listed().contains(live); }, 130));
    EXPECT_FALSE(b->store->load(gone));
    EXPECT_EQ(b->synced(), a->synced());
}

TEST_F(TwoAppStatesSync, AThirdRecoversWithThePassphraseAndIsRemovedAndAsksAgain) {
    enrolA();
    joinB();
    c = computer("DEVICE-C");
    c->launch(kTwoUid);
    ASSERT_TRUE(settles([&] { return c->kind() == TwoKind::awaitingApproval; }));

    // A wrong passphrase says so and changes nothing.
    const std::optional<QByteArray> stateBefore = fileBytes(c->stateFile());
    const std::exception_ptr wrong = synctest::failureOf(
        c->state->syncSetup().recoverSyncWithPassphrase(QStringLiteral("harbour maple quartz 18")), 30000);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(core::describe(wrong), "That recovery passphrase isn't right.");
    EXPECT_EQ(c->kind(), TwoKind::awaitingApproval);
    EXPECT_FALSE(c->keychain.read(c->keychainService, kVaultKeyItem));
    EXPECT_EQ(fileBytes(c->stateFile()), stateBefore);
    EXPECT_TRUE(c->listed().isEmpty());

    runTask(c->state->syncSetup().recoverSyncWithPassphrase(kTwoPassphrase), 30000);
    ASSERT_TRUE(settles([&] { return c->kind() == TwoKind::upToDate && c->listed().size() == 2; }));
    EXPECT_EQ(c->synced(), a->synced());

    // Removed from A: C finds out at its next check and shows the banner.
    runTask(a->state->syncSetup().revokeSyncDevice(c->deviceId), 30000);
    ASSERT_TRUE(tickUntil(
        [&] { return c->kind() == TwoKind::revoked && c->state->syncSetup().syncBanner().has_value(); }, 130));
    EXPECT_EQ(c->state->syncSetup().syncBanner()->situation, app::SyncSituation::removed);
    EXPECT_FALSE(c->coordinator().enrolled());

    // C asks again: A gets the card for a removed device.
    runTask(c->state->syncSetup().requestSyncAccessAgain(), 30000);
    EXPECT_TRUE(c->coordinator().askedForAccess());
    const QString askingAgain = QStringLiteral("A removed device is asking again");
    ASSERT_TRUE(tickUntil([&] { return !shown(askingAgain).empty(); }, 130));
    EXPECT_TRUE(
        shown(askingAgain).back().body.startsWith("Approve it only if you removed it by mistake. Its fingerprint: "));
    EXPECT_EQ(c->kind(), TwoKind::awaitingApproval);
}

TEST_F(TwoAppStatesSync, SigningOutForgetsTheKeysKeepsTheNotesAndSigningInStartsOver) {
    enrolA();
    joinB();
    const QStringList notes = b->listed();
    ASSERT_TRUE(b->state->syncSetup().pendingSyncPollRunning());
    ASSERT_TRUE(b->keychain.read(b->keychainService, kVaultKeyItem));

    b->account->signOut();
    EXPECT_EQ(b->kind(), TwoKind::off);
    EXPECT_TRUE(settles([&] { return !b->keychain.read(b->keychainService, kVaultKeyItem); }));
    EXPECT_TRUE(settles([&] {
        const std::optional<QByteArray> stateFile = fileBytes(b->stateFile());
        return stateFile && syncing::SyncState::fromJson(*stateFile) == syncing::SyncState{};
    }));
    EXPECT_EQ(b->listed(), notes);
    EXPECT_FALSE(b->state->syncSetup().pendingSyncPollRunning());
    // Nothing of B's asks the server any more.
    const auto byB = [&] {
        int n = 0;
        for (const fakes::RecordedRequest& r : server.http().requests())
            if (QString::fromUtf8(r.header("x-device-id")) == b->deviceId) ++n;
        return n;
    };
    const int asked = byB();
    clock.advance(130000);
    drain();
    EXPECT_EQ(byB(), asked);

    // Signing in again starts from an empty state: B registers, trusts A again
    // once the user has compared its fingerprint, opens the wrap A made for it
    // and pulls everything again.
    auto calendar =
        std::make_shared<account::GoogleCalendarTokenStore>(std::make_shared<account::InMemoryTokenStore>());
    ASSERT_TRUE(runTask(b->account->signInWithCalendar(calendar), 30000));
    EXPECT_TRUE(b->state->syncSetup().pendingSyncPollRunning());
    ASSERT_TRUE(settles([&] { return b->coordinator().wait().reason == syncing::SyncWait::Reason::confirmApprover; }));
    runTask(b->state->syncSetup().confirmSyncApprover(a->deviceId, b->coordinator().wait().fingerprint), 30000);
    ASSERT_TRUE(settles([&] { return b->kind() == TwoKind::upToDate; }));
    EXPECT_TRUE(b->coordinator().enrolled());
    EXPECT_TRUE(b->keychain.read(b->keychainService, kVaultKeyItem));
    EXPECT_GT(byB(), asked);
    EXPECT_EQ(b->listed(), notes);
    EXPECT_EQ(b->synced(), a->synced());
}

TEST_F(TwoAppStatesSync, ARecordNobodyCanReadChangesNothingAndIsCounted) {
    enrolA();
    joinB();
    const QString spoiled = a->listed().front();
    const QStringList before = b->synced();
    a->state->library().rename(spoiled, QStringLiteral("Roadmap, spoiled on the way"));
    a->state->storage().waitForSaves();
    clock.advance(2000);
    ASSERT_TRUE(settles([&] { return a->kind() == TwoKind::upToDate; }));
    server.tamper(spoiled, fakes::FakeSyncServer::Tamper::flipCtByte);

    testsupport::LogLines log;
    ASSERT_TRUE(tickUntil([&] { return b->coordinator().unreadableRecords() == 1; }, 130));
    ASSERT_TRUE(settles([&] { return b->kind() == TwoKind::upToDate; }));
    EXPECT_EQ(b->synced(), before);
    EXPECT_EQ(log.countContaining(QStringLiteral("Sync"), QStringLiteral("record ") + spoiled +
                                                              QStringLiteral(" failed to decrypt under its own epoch")),
              1);
}

}  // namespace
