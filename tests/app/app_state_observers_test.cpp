// The state object's observers of the account and of the services that follow
// it, driven with recording services and a real account manager; and the
// open-at-login switch.
#include "account/AccountManager.h"
#include "app/LoginItemManager.h"
#include "app/ServiceInterfaces.h"
#include "core/Http.h"
#include "platform/SleepWakeSignals.h"
#include "support/AppStateTestSupport.h"

#include <QCoroTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using app::AppState;
using sessions::Session;
using State = account::AccountManager::State;

namespace {

// Every call of every recording service, in order.
using CallLog = QStringList;

// Stands in for the sync service and logs the two calls that follow the account. Local changes and
// deletions are dropped without a log entry, so a test that edits a session can still compare the
// whole log exactly.
class RecordingSync final : public app::SyncService {
public:
    explicit RecordingSync(CallLog& log) : log_(log) {}
    void start(const QString& uid) override { log_.append("sync.start " + uid); }
    void forgetAccount() override { log_.append("sync.forget"); }
    void localChange() override {}
    void recordDeletedLocally(const QString&, core::Date) override {}

private:
    // A reference, not a copy: all recorders write into the one list of the fixture, which is what
    // makes the order between different services testable. The list has to outlive every recorder.
    CallLog& log_;
};

class RecordingMirror final : public app::AgentMirrorService {
public:
    explicit RecordingMirror(CallLog& log) : log_(log) {}
    void start() override { log_.append("mirror.start"); }
    void forgetAccount() override { log_.append("mirror.forget"); }
    // Forced and plain runs get different entries, so a comparison with "mirror.run" also proves
    // that the run was not forced.
    void scheduleRun(bool force) override { log_.append(force ? "mirror.run forced" : "mirror.run"); }
    void recordDeletedLocally(const QString&) override {}

private:
    CallLog& log_;
};

class RecordingConnections final : public app::AgentConnectionsService {
public:
    explicit RecordingConnections(CallLog& log) : log_(log) {}
    void start() override { log_.append("connections.start"); }
    void forgetAccount() override { log_.append("connections.forget"); }

private:
    CallLog& log_;
};

class RecordingPeople final : public app::PeopleSourcesService {
public:
    explicit RecordingPeople(CallLog& log) : log_(log) {}
    void signedIn(const QString& userId) override { log_.append("people.signedIn " + userId); }
    void signedOut() override { log_.append("people.signedOut"); }
    // Every people refresh hands its addresses over; kept apart from the log.
    void peopleChanged(const QStringList& emails) override { handed.append(emails); }
    // One entry per call, so its size counts the refreshes. Tests compare the size before and
    // after an event instead of looking at the addresses.
    QList<QStringList> handed;

private:
    CallLog& log_;
};

// Records what the observers ask for without doing any of it: no device list is loaded and no poll
// runs, so an entry such as "poll.start U1" proves the request alone.
class RecordingSyncActions final : public app::SyncActions {
public:
    explicit RecordingSyncActions(CallLog& log) : log_(log) {}
    void offerSyncOnceIfUnenrolled() override { log_.append("offer"); }
    void refreshPendingSyncDevices(const std::optional<QString>& uid) override {
        // A missing user is written as "none", so the log reads "devices U1" while signed in and
        // "devices none" after a sign-out.
        log_.append("devices " + uid.value_or("none"));
    }
    void startPendingSyncPoll(const QString& uid) override { log_.append("poll.start " + uid); }
    void stopPendingSyncPoll() override { log_.append("poll.stop"); }

private:
    CallLog& log_;
};

class RecordingChat final : public app::ChatConversationService {
public:
    explicit RecordingChat(CallLog& log) : log_(log) {}
    void stopInFlight(const QString& reason) override { log_.append("chat.stop " + reason); }
    void clear() override { log_.append("chat.clear"); }

private:
    CallLog& log_;
};

// Builds a finished session: it has an end, 600 after its creation, unlike the live session in the
// pull test, which is made without one.
Session storedSession(const QString& id, double createdAt) {
    Session s = Session::makeNew(core::Date(createdAt), QStringLiteral("DEVICE"));
    s.id = id;
    s.endedAt = core::Date(createdAt + 600);
    return s;
}

// What one sign-out causes, in exact order. Tests compare it with ==, so a change in the order in
// which the observers run or are installed shows up here. The last two entries come from the sync
// side and are absent when no sync service is given.
const CallLog kSignOutCalls = {
    "people.signedOut",   "mirror.forget", "chat.stop Signed out before this answer arrived.",
    "connections.forget", "sync.forget",   "poll.stop",
};

// Holds the recorders and the account for one test. The order of the members matters: the log
// comes first because the recorders refer to it, and the account comes last because it uses the
// token store, the wake signals and the HTTP client, so it is destroyed before them. The state
// object is a local of each test and goes before all of these.
struct ObserversTest : ::testing::Test, apptest::AppStateTestBed {
    CallLog calls;
    std::shared_ptr<RecordingSync> sync = std::make_shared<RecordingSync>(calls);
    std::shared_ptr<RecordingMirror> mirror = std::make_shared<RecordingMirror>(calls);
    std::shared_ptr<RecordingConnections> connections = std::make_shared<RecordingConnections>(calls);
    std::shared_ptr<RecordingPeople> people = std::make_shared<RecordingPeople>(calls);
    std::shared_ptr<RecordingChat> chat = std::make_shared<RecordingChat>(calls);
    std::shared_ptr<RecordingSyncActions> syncActions = std::make_shared<RecordingSyncActions>(calls);

    core::HttpClient http{clock};
    platform::ManualSleepWakeSignals wake;
    std::shared_ptr<account::InMemoryTokenStore> tokens = std::make_shared<account::InMemoryTokenStore>();
    // While false, an interactive sign-in stays in progress, which lets a test look at the state
    // between its start and its failure.
    bool grantMayAnswer = false;
    std::unique_ptr<account::AccountManager> account;

    // The account, signed in as `user` at launch when one is given. Its
    // interactive sign-in waits for `grantMayAnswer` and then fails.
    void makeAccount(std::optional<QString> user) {
        // The token has to be in the store before the manager is constructed, since the manager is
        // expected to be signed in as soon as it exists. Without a user the store stays empty and
        // the account starts signed out.
        if (user) tokens->write(apptest::sessionTokenFor(*user, clock.now().unixSeconds()));
        account::AccountManager::Dependencies d;
        d.clock = &clock;
        d.wakeWatcher = &wake;
        // Waits by sleeping 1 ms at a time in a coroutine, so the event loop keeps running and the
        // test can set the flag from the same thread. The exception thrown afterwards is what
        // moves the account to its error state.
        d.googleGrant = [this](QString, bool) -> QCoro::Task<account::GoogleOAuth::TokenResponse> {
            while (!grantMayAnswer) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            throw account::GoogleSignIn::SignInError(account::GoogleSignIn::SignInError::Kind::noIDToken);
        };
        d.flushCrashReport = [](const QString&) {};
        // The address is on the loopback interface, so a request to the token server cannot leave
        // the machine.
        const account::TokenServerConfig config{
            QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(testsupport::closedLoopbackPort())),
            QStringLiteral("client"), QStringLiteral("1.0")};
        account = std::make_unique<account::AccountManager>(tokens, account::TokenServerClient(config, http), d);
    }

    // Call this after makeAccount, because it takes the raw account pointer at that moment. With
    // withSync false the sync service stays null while the others are still given.
    AppState::Dependencies withServices(bool withSync = true) {
        AppState::Dependencies d = dependencies();
        d.account = account.get();
        if (withSync) d.sync = sync;
        d.agentMirror = mirror;
        d.agentConnections = connections;
        d.peopleSources = people;
        d.chat = chat;
        return d;
    }

    // Builds the state and wires it the way a launch does. The sync actions are added here for
    // every test, even those without services, so an empty log there means that nobody called
    // them, not that they were missing.
    std::unique_ptr<AppState> wired(AppState::Dependencies d) {
        d.syncActions = syncActions;
        auto state = build(std::move(d));
        state->wireSync();
        return state;
    }

    // Sync values a sign-out must clear.
    static void fillSyncValues(AppState& state) {
        // Each value set here differs from its cleared form in expectSyncValuesCleared. If one
        // were left at its default, the later check would pass even when nothing had been cleared.
        state.syncSetup().setPendingSyncDevices({"DEVICE-2"});
        state.syncSetup().setCanApproveSyncRequests(true);
        state.syncSetup().setHasAskedForSyncAccess(true);
        state.syncSetup().setSyncOfferError(QStringLiteral("The vault could not be reached."));
        state.syncSetup().setDismissedSyncBanner(QStringLiteral("banner-1"));
    }
    // The epoch is passed in because it is not reset but counts up with each forgotten account: 1
    // after the first sign-out, 2 after the failed sign-in that follows.
    static void expectSyncValuesCleared(const AppState& state, int epoch) {
        EXPECT_TRUE(state.syncSetup().pendingSyncDevices().isEmpty());
        EXPECT_FALSE(state.syncSetup().canApproveSyncRequests());
        EXPECT_FALSE(state.syncSetup().hasAskedForSyncAccess());
        EXPECT_EQ(state.syncSetup().syncOfferError(), std::nullopt);
        EXPECT_EQ(state.syncSetup().dismissedSyncBanner(), std::nullopt);
        EXPECT_EQ(state.syncSetup().syncAskEpoch(), epoch);
    }
};

TEST_F(ObserversTest, ASignedInTokenAtLaunchStartsSyncAgentsAndPeople) {
    makeAccount(QStringLiteral("U1"));
    ASSERT_TRUE(account->isSignedIn());
    auto state = wired(withServices());
    // No settle() comes before this, so the calls have to be made while wireSync runs, in the
    // order people, mirror, connections, sync, poll.
    EXPECT_EQ(calls,
              CallLog({"people.signedIn U1", "mirror.start", "connections.start", "sync.start U1", "poll.start U1"}));
    EXPECT_EQ(state->syncSetup().signedInUserID(), "U1");
    EXPECT_EQ(state->syncSetup().syncAskEpoch(), 0);

    calls.clear();
    // A second call must not install the observers again; otherwise each service would be started
    // twice and each later sign-out handled twice.
    state->wireSync();  // once only
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(ObserversTest, ASignOutAndAnAccountErrorForgetTheAccountWhileSigningInDoesNothing) {
    makeAccount(QStringLiteral("U1"));
    auto state = wired(withServices());
    calls.clear();

    fillSyncValues(*state);
    // Created after the values are filled, so the spy does not see the filling and its count of 1
    // belongs to the sign-out alone.
    QSignalSpy devicesChanged(&state->syncSetup(), &app::SyncSetup::pendingSyncDevicesChanged);
    account->signOut();
    // Compared without waiting: the services have been told by the time signOut() returns.
    EXPECT_EQ(calls, kSignOutCalls);
    expectSyncValuesCleared(*state, 1);
    EXPECT_EQ(devicesChanged.count(), 1);
    EXPECT_EQ(state->syncSetup().signedInUserID(), std::nullopt);

    // Signing in again: nothing while it runs; its failure is handled like a sign-out.
    calls.clear();
    // The sign-out emptied the values, so they are filled again. That way the checks below can
    // tell "left alone while signing in" from "cleared by the error".
    fillSyncValues(*state);
    auto signIn = account->signInWithCalendar(
        std::make_shared<account::GoogleCalendarTokenStore>(std::make_shared<account::InMemoryTokenStore>()));
    ASSERT_EQ(account->state().kind, State::Kind::signingIn);
    settle();
    EXPECT_TRUE(calls.isEmpty());
    // Still the 1 from the sign-out, and the approval flag set above is still true: starting a
    // sign-in clears nothing.
    EXPECT_EQ(state->syncSetup().syncAskEpoch(), 1);
    EXPECT_TRUE(state->syncSetup().canApproveSyncRequests());

    // Lets the waiting grant go on; at its next wake-up it throws, and the account reaches its
    // error state. The same six calls follow as for a sign-out, and the epoch goes from 1 to 2.
    grantMayAnswer = true;
    ASSERT_TRUE(testsupport::waitUntil([&] { return account->state().kind == State::Kind::error; }));
    EXPECT_EQ(calls, kSignOutCalls);
    expectSyncValuesCleared(*state, 2);
}

// Launching without a stored token runs the full sign-out path, although nobody was signed in
// before. The epoch therefore already stands at 1 after wiring.
TEST_F(ObserversTest, ASignedOutAccountAtLaunchIsForgottenAtOnce) {
    makeAccount(std::nullopt);
    auto state = wired(withServices());
    EXPECT_EQ(calls, kSignOutCalls);
    EXPECT_EQ(state->syncSetup().syncAskEpoch(), 1);
}

// Shows which effects hang on the sync service: without it the start and stop of the poll
// disappear together with the sync calls, and a sign-out leaves the epoch at 0.
TEST_F(ObserversTest, WithoutSyncOnlyTheAgentAndPeopleObserversExist) {
    makeAccount(QStringLiteral("U1"));
    auto state = wired(withServices(false));
    EXPECT_EQ(calls, CallLog({"people.signedIn U1", "mirror.start", "connections.start"}));
    calls.clear();
    account->signOut();
    EXPECT_EQ(calls, CallLog({"people.signedOut", "mirror.forget", "chat.stop Signed out before this answer arrived.",
                              "connections.forget"}));
    EXPECT_EQ(state->syncSetup().syncAskEpoch(), 0);
}

// An account alone is not enough to install observers. The sync actions are present through
// wired(), yet a sign-out reaches neither them nor the epoch, and settle() gives late calls time
// to show up.
TEST_F(ObserversTest, WithoutAnyServiceNothingIsInstalled) {
    makeAccount(QStringLiteral("U1"));
    AppState::Dependencies d = dependencies();
    d.account = account.get();
    auto state = wired(std::move(d));
    QSignalSpy servicesChanged(state.get(), &AppState::servicesChanged);
    account->signOut();
    settle();
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(state->syncSetup().syncAskEpoch(), 0);
    EXPECT_EQ(servicesChanged.count(), 0);
}

TEST_F(ObserversTest, ServiceChangesReachTheStateObjectsObservers) {
    makeAccount(QStringLiteral("U1"));
    auto state = wired(withServices());
    // Lets the refreshes caused by the launch finish first, so that they are not counted against
    // the signals sent below.
    settle();
    QSignalSpy servicesChanged(state.get(), &AppState::servicesChanged);
    const qsizetype refreshesBefore = people->handed.size();

    Q_EMIT mirror->changed();
    Q_EMIT connections->changed();
    Q_EMIT sync->changed();
    // Each service signal is passed on at once and one for one, without being merged: three
    // signals, three notifications before the event loop runs.
    EXPECT_EQ(servicesChanged.count(), 3);
    settle();
    EXPECT_EQ(people->handed.size(), refreshesBefore);

    // The people sources' changes also rebuild the people list.
    Q_EMIT people->changed();
    EXPECT_EQ(servicesChanged.count(), 4);
    settle();
    // The rebuild arrives through the event loop, so it is counted after settle(). Exactly one
    // more refresh is expected, whereas the other three services caused none.
    EXPECT_EQ(people->handed.size(), refreshesBefore + 1);
}

TEST_F(ObserversTest, EnrollmentOffersSyncThenRefreshesTheWaitingDevices) {
    makeAccount(QStringLiteral("U1"));
    auto state = wired(withServices());
    calls.clear();
    // Calls the callback that the state object installed on the sync service. The offer is made
    // within the call; the device refresh follows in a later turn of the event loop, which is why
    // the log is checked twice.
    sync->onEnrollmentChecked();
    EXPECT_EQ(calls, CallLog({"offer"}));
    settle();
    EXPECT_EQ(calls, CallLog({"offer", "devices U1"}));

    account->signOut();
    calls.clear();
    // The callback still works after a sign-out, and the refresh then carries no user, so the user
    // is not the one remembered from the wiring.
    sync->onEnrollmentChecked();
    settle();
    EXPECT_EQ(calls, CallLog({"offer", "devices none"}));
}

TEST_F(ObserversTest, ASyncPullReloadsWithoutTheLiveSessionAndKeepsAFreshEdit) {
    // Both sessions are stored before the state is built, so they belong to its library when the
    // edit and the pull arrive.
    store->save(storedSession("A", 700000000));
    store->save(storedSession("B", 700001000));
    makeAccount(QStringLiteral("U1"));
    auto state = wired(withServices());
    Session live = Session::makeNew(core::Date(700002000.0), QStringLiteral("DEVICE"));
    live.id = QStringLiteral("LIVE");
    state->live().setActiveSession(std::make_shared<const Session>(live));
    calls.clear();

    // This edit must survive the reload: the pull does not name A, and a reload that read A's
    // stored copy before the edit was written would bring back the old notes.
    state->library().updateNotes(QStringLiteral("typed just now"), QStringLiteral("A"));
    clock.advance(200);
    // The pull brought a new note and an older copy of the one being recorded.
    store->save(storedSession("C", 700003000));
    // The store now holds A, B, C and LIVE. The list must show A, B and C, because the recording
    // is owned by the live part and its pulled copy must not appear beside it.
    store->save(live);
    sync->onRemoteChanges({QStringLiteral("C"), QStringLiteral("LIVE")}, {});

    QStringList ids;
    for (const app::SessionSnapshot& s : state->library().sessions()) ids.append(s->id);
    // Sorted because the test is about which sessions are listed, not about their order.
    ids.sort();
    EXPECT_EQ(ids, QStringList({"A", "B", "C"}));
    for (const app::SessionSnapshot& s : state->library().sessions()) {
        if (s->id == "A") {
            EXPECT_EQ(s->notes, "typed just now");
        }
    }
    // Checks the store as well as the list: an edit kept in memory alone would be lost at the next
    // load.
    for (const Session& s : store->loadAll()) {
        if (s.id == "A") {
            EXPECT_EQ(s.notes, "typed just now");
        }
    }
    ASSERT_TRUE(state->live().activeSession());
    EXPECT_EQ(state->live().activeSession()->id, "LIVE");
    // The pull's own run, and the notes edit saved before the reload once it is stored.
    EXPECT_TRUE(testsupport::waitUntil([&] { return calls.size() == 2; }));
    // Neither run is forced. They may arrive late, so the test waits for the count first and then
    // compares the content.
    EXPECT_EQ(calls, CallLog({"mirror.run", "mirror.run"}));
}

TEST_F(ObserversTest, TheObserversHoldTheStateObjectWeakly) {
    makeAccount(QStringLiteral("U1"));
    auto state = wired(withServices());
    // Sync, people and the account live on in the fixture with the callbacks and connections they
    // were given. An observer that owned the state object would keep it alive here and go on
    // logging.
    state.reset();
    // Cleared after the reset, so calls made during destruction do not count.
    calls.clear();
    sync->onRemoteChanges({}, {});
    sync->onEnrollmentChecked();
    account->signOut();
    Q_EMIT people->changed();
    settle();
    EXPECT_TRUE(calls.isEmpty());
}

// ---- open at login

struct LoginSwitchTest : ::testing::Test, apptest::AppStateTestBed {
    // Read again through the fixture on each request, not copied when the manager is made. Without
    // a value the login entry cannot be written.
    std::optional<QString> program = QStringLiteral("/opt/quillmere/bin/quillmere");

    std::unique_ptr<AppState> make() {
        AppState::Dependencies d = dependencies();
        QProcessEnvironment env;
        // Points the configuration directory into the test's own directory, so switching on writes
        // config/autostart there and leaves the autostart entries of the real user alone.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.file(QStringLiteral("config")));
        d.loginItem = std::make_shared<app::LoginItemManager>(
            app::LoginItemManager::Dependencies{[env] { return env; }, [this] { return program; }});
        return build(std::move(d));
    }
    bool entryExists() const {
        return QFile::exists(dir.file(QStringLiteral("config/autostart/ai.quillmere.desktop")));
    }
};

// The state is unavailable until something looks at the system, and a toggle from there counts as
// switching on. The entry file follows the state both ways, and each flip sends one change signal.
TEST_F(LoginSwitchTest, TogglingFromUnavailableTriesToEnableAndThenFlips) {
    auto state = make();
    ASSERT_EQ(state->loginItem().loginItemState(), app::LoginItemState::unavailable);  // until refreshed
    QSignalSpy changed(&state->loginItem(), &app::LoginItem::loginItemStateChanged);
    state->loginItem().toggleLoginItem();
    EXPECT_EQ(state->loginItem().loginItemState(), app::LoginItemState::enabled);
    EXPECT_TRUE(entryExists());
    state->loginItem().toggleLoginItem();
    EXPECT_EQ(state->loginItem().loginItemState(), app::LoginItemState::disabled);
    EXPECT_FALSE(entryExists());
    EXPECT_EQ(changed.count(), 2);
    // A refresh that finds the same state sends no signal, so the count stays at 2.
    state->loginItem().refreshLoginItem();
    EXPECT_EQ(changed.count(), 2);
}

// The toggle fails without leaving a file behind, and the state remains unavailable instead of
// changing to disabled.
TEST_F(LoginSwitchTest, WithoutTheProgramsPathTheSwitchStaysUnavailable) {
    program = std::nullopt;
    auto state = make();
    state->loginItem().toggleLoginItem();
    EXPECT_EQ(state->loginItem().loginItemState(), app::LoginItemState::unavailable);
    EXPECT_FALSE(entryExists());
}

}  // namespace
