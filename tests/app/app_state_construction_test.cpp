// Building the state object at launch: what the test harness leaves out, the
// timers and what a stored calendar or session token starts, the default
// template, and the meetings a crash cut short coming back from the journal
// and the recovery files.
#include "account/SessionJWT.h"
#include "account/account_manager_fixture.h"
#include "app/AppState.h"
#include "app/RecoveryFiles.h"
#include "core/SettingKeys.h"
#include "llm/NoteTemplateStore.h"
#include "meetings/CalendarManager.h"
#include "meetings/MeetingDetector.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/InMemorySessionStore.h"
#include "sessions/SQLiteSessionStore.h"
#include "support/AppStateTestSupport.h"
#include "support/FakeSoundServer.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"
#include "transcription/MuseConfig.h"
#include "transcription/SpeechModel.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace constructiontest {

using app::AppState;
using sessions::Session;

// Counts the loads it is asked for; never opens a stream.
class CountingSpeechModel final : public transcription::SpeechModel {
public:
    std::shared_ptr<transcription::SpeechStream> openStream(ResultCallback, EndCallback) override { return nullptr; }
    void prewarm() override { ++prewarms; }
    // Atomic because prewarm() adds to it on a pool thread while the test thread polls it through
    // prewarmsReach().
    std::atomic<int> prewarms = 0;
};

// A detector that only remembers whether it was started.
class IdleDetector final : public meetings::MeetingDetector {
public:
    void start(DetectHandler) override { ++starts; }
    void stop() override {}
    void watchSourceIdle(IdleHandler) override {}
    void watchEnd(DiagnosticHandler, std::function<void()>, std::function<void()>) override {}
    void stopWatchingEnd() override {}
    int starts = 0;
};

// Every call gives a new id, so notes of several rounds can share one folder. Recovery files are
// named after the id, as in recovery/<id>.json.
QString newID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// The text fills the only segment and also ends the title. Both dates get the same value, so a
// test about which copy is newer has to set editedAt itself.
Session note(const QString& id, const QString& text, double createdAt) {
    Session s;
    s.id = id;
    s.title = QStringLiteral("Meeting ") + text;
    s.createdAt = core::Date(createdAt);
    s.editedAt = core::Date(createdAt);
    Session::Segment line;
    line.text = text;
    line.endMs = 900;
    s.segments.push_back(line);
    return s;
}

// Keeps the order of the list, so comparing the result checks positions as well as membership.
QStringList idsOf(const app::SessionList& list) {
    QStringList ids;
    for (const auto& s : list) ids.append(s->id);
    return ids;
}

// ---- with and without the test harness

struct Construction : ::testing::Test {
    accounttest::Harness harness;  // clock, wake signal, loopback token server and Google
    testsupport::TempDir dir;
    core::InMemorySettings settings;
    platform::audio::FakeSoundServer soundServer;
    std::shared_ptr<CountingSpeechModel> speech = std::make_shared<CountingSpeechModel>();
    std::shared_ptr<IdleDetector> detector = std::make_shared<IdleDetector>();
    // Shared with the state that build() makes. A token written here before the build is what the
    // launch finds as a stored calendar connection; left empty, there is none.
    std::shared_ptr<account::InMemoryTokenStore> calendarRefreshToken = std::make_shared<account::InMemoryTokenStore>();
    std::unique_ptr<account::AccountManager> account;
    // Initialised from settings and harness.clock, so it has to stay below both: members are
    // constructed in the order of their declaration.
    meetings::CalendarManager calendar{settings, harness.clock};
    // Raised by the callback that build() installs as the calendar check, so the tests count its
    // runs.
    int calendarChecks = 0;
    // Null unless a test sets it before build(), which passes it on as it is.
    std::shared_ptr<app::LoginItemManager> loginItem;

    // Needed before any build: a stored token makes the launch itself send requests, to
    // /api/auth/refresh for the session and to /google/token for the calendar, and the loopback
    // server has to be ready to answer them.
    void SetUp() override {
        harness.serveTokenServer();
        harness.serveEmptyCalendar();
    }

    // Launches a state over the fixture's parts. Tokens, settings and files that the launch should
    // find must be written before the call. Repeated builds share the settings, speech model,
    // detector and calendar, so their counts add up, while the note store is new and empty each
    // time. The flag chooses between the two kinds of launch that the tests compare.
    std::unique_ptr<AppState> build(bool testHarness, QProcessEnvironment env = {}) {
        account = harness.makeManager();
        AppState::Dependencies d;
        d.store = std::make_shared<sessions::InMemorySessionStore>();
        // The journal and the base directory use the same temporary folder, so files written there
        // are found by a second build, unlike the notes in the store above.
        d.journal = std::make_shared<sessions::ActiveSessionJournal>(dir.path());
        d.settings = &settings;
        d.clock = &harness.clock;
        // Empty by default; the stub engine test passes one with kStubKey set.
        d.environment = env;
        d.baseDirectory = dir.path();
        d.account = account.get();
        d.soundServer = &soundServer;
        d.speechModel = speech;
        d.detector = detector;
        d.calendar = &calendar;
        d.wakeWatcher = &harness.wake;
        d.calendarConnection.refreshTokens = calendarRefreshToken;
        d.calendarConnection.http = &harness.http;
        d.calendarConnection.endpoints = harness.googleEndpoints();
        d.calendarCheck = [this](core::Date) { ++calendarChecks; };
        d.loginItem = loginItem;
        return std::make_unique<AppState>(std::move(d), AppState::Options{testHarness});
    }
    // Signed in, with onboarding finished: the pre-warm is not held back.
    void pastOnboarding() {
        // Seven days of validity, because a token with only a day left is renewed at launch, as
        // AStoredSessionTokenIsKeptFresh shows. Both writes have to come before build().
        harness.store->write(harness.tokenFor(QStringLiteral("u1"), 7 * accounttest::Harness::kDay));
        settings.set(core::setting::onboardingCompleted, true);
    }
    // Pre-warming runs on a pool thread.
    bool prewarmsReach(int n) {
        // Waits for at least n loads, then demands exactly n, so a counted load too many fails
        // just like a missing one. The wait is needed because advancing the clock only hands the
        // load to the pool.
        return testsupport::waitUntil([&] { return speech->prewarms.load() >= n; }) && speech->prewarms.load() == n;
    }
    // Counts the session token's refreshes only; the calendar's token requests go to another path.
    int refreshRequests() const {
        return int(harness.server.requests("POST", QStringLiteral("/api/auth/refresh")).size());
    }
};

TEST_F(Construction, UnderTheTestHarnessNoTimerRunsAndNothingIsWarmed) {
    calendarRefreshToken->write(QStringLiteral("stored"));  // the harness keeps its own, empty
    // An hour of validity is less than the day that is renewed in AStoredSessionTokenIsKeptFresh,
    // so a launch that kept the token fresh would send a request here.
    harness.store->write(harness.tokenFor(QStringLiteral("u1"), 3600));
    auto state = build(true);
    EXPECT_EQ(harness.clock.pendingTimers(), 0u);
    // Two hours would cover the pre-warm at one second, two hourly ones and 7200 / 15 = 480
    // calendar checks, had any been scheduled.
    harness.clock.advance(2 * 3600 * 1000);
    // Runs queued events before the counts are read, so a call delivered through the event loop
    // would show up in them.
    QCoreApplication::processEvents();
    EXPECT_EQ(calendarChecks, 0);
    EXPECT_EQ(speech->prewarms.load(), 0);
    EXPECT_FALSE(calendar.google());
    EXPECT_EQ(refreshRequests(), 0);
    EXPECT_FALSE(state->enforcesOnboardingGate());
    // Detection is not left out: the detector passed in is used, and started once, under the
    // harness too.
    EXPECT_EQ(state->detector(), detector);
    EXPECT_EQ(detector->starts, 1);
}

TEST_F(Construction, CalendarCheckEveryFifteenSecondsAndPrewarmAtOneSecondThenHourly) {
    pastOnboarding();
    auto state = build(false);
    EXPECT_TRUE(state->enforcesOnboardingGate());
    // One millisecond short of the first pre-warm, so the pair of steps pins its time to exactly
    // 1000 ms.
    harness.clock.advance(999);
    EXPECT_EQ(speech->prewarms.load(), 0);
    harness.clock.advance(1);
    EXPECT_TRUE(prewarmsReach(1));

    // 1000 + 14000 = 15000 ms since launch: the first calendar check falls due here, and none ran
    // earlier.
    harness.clock.advance(14000);
    EXPECT_EQ(calendarChecks, 1);
    // Now at 60000 ms, with checks at 15, 30, 45 and 60 seconds. The advance spans three
    // intervals, and each one gets its own check.
    harness.clock.advance(15000 * 3);
    EXPECT_EQ(calendarChecks, 4);

    // 60000 + 3600000 - 60000 - 1 = 3599999 ms. The hour is counted from launch, not from the
    // first pre-warm; otherwise the second load would come at 3601000 ms.
    harness.clock.advance(3600000 - 60000 - 1);
    EXPECT_TRUE(prewarmsReach(1));
    harness.clock.advance(1);
    EXPECT_TRUE(prewarmsReach(2));
    // Another full hour, to 7200000 ms: the hourly pre-warm repeats instead of firing once.
    harness.clock.advance(3600000);
    EXPECT_TRUE(prewarmsReach(3));
    // 7200000 / 15000 = 480 checks in all, so the pre-warms neither delay nor replace any of them.
    EXPECT_EQ(calendarChecks, 7200000 / 15000);
}

TEST_F(Construction, AfterAWakeAnOverdueHourlyPrewarmRunsAtOnce) {
    pastOnboarding();
    auto state = build(false);
    // Spends the first pre-warm, so that the next load can only be an hourly one.
    harness.clock.advance(1000);
    ASSERT_TRUE(prewarmsReach(1));
    // Asleep for two hours: the wall clock moved, the clock's waits did not.
    harness.clock.setNow(harness.clock.now().addingSeconds(7200));
    // The wake signal is what makes the state compare its due times with the moved wall clock. Two
    // hours have passed, yet the count goes from one to two: missed hours are caught up with a
    // single load, not one for each.
    harness.wake.simulateWake();
    EXPECT_TRUE(prewarmsReach(2));
    // The same holds for the calendar: 480 intervals of 15 seconds went by in those two hours, and
    // one check makes up for them.
    EXPECT_EQ(calendarChecks, 1);  // the calendar check was overdue as well
    // And the next hourly one is an hour after the wake, not sooner.
    harness.clock.advance(3600000 - 1);
    EXPECT_TRUE(prewarmsReach(2));
    harness.clock.advance(1);
    EXPECT_TRUE(prewarmsReach(3));
}

TEST_F(Construction, WithTheStubEngineNothingIsPrewarmed) {
    QProcessEnvironment env;
    // The key is looked up in the environment handed to the state, so the setting does not leak
    // into the test process.
    env.insert(QString::fromLatin1(transcription::MuseConfig::kStubKey), QStringLiteral("1"));
    auto state = build(false, env);
    // Goes past the first pre-warm and two hourly ones.
    harness.clock.advance(2 * 3600 * 1000 + 1000);
    // Loads run on the global pool, so it is drained, for at most five seconds, before the zero is
    // checked; a load still queued would otherwise go unseen.
    QThreadPool::globalInstance()->waitForDone(5000);
    EXPECT_EQ(speech->prewarms.load(), 0);
    // Proves that the timers did run, so the zero above does not come from a clock that stood
    // still.
    EXPECT_GT(calendarChecks, 0);
}

TEST_F(Construction, AStoredCalendarTokenAttachesASourceWhoseRefreshRunsTheCheck) {
    calendarRefreshToken->write(QStringLiteral("stored"));
    auto state = build(false);
    ASSERT_TRUE(calendar.google());
    // The source has to use the connection's own tokens, so that both work from one stored token.
    EXPECT_EQ(calendar.google()->tokens(), state->calendarConnection().calendarTokens());
    // The clock has not been advanced, so the 15 second timer cannot have caused this check; it
    // comes from the first refresh of the attached source.
    EXPECT_TRUE(testsupport::waitUntil([&] { return calendarChecks == 1; }));
    // The served calendar is empty, so what matters is that a count exists at all: it shows that a
    // fetch was completed.
    EXPECT_TRUE(calendar.googleFetchedCount().has_value());
    const auto token = harness.server.requests("POST", QStringLiteral("/google/token"));
    // An assertion that stops the test, since the next line reads the first element. One request
    // means that the launch exchanged the stored token once.
    ASSERT_EQ(token.size(), 1);
    EXPECT_TRUE(token[0].body.contains("refresh_token=stored"));
}

TEST_F(Construction, WithoutACalendarTokenNoSourceIsAttached) {
    auto state = build(false);
    EXPECT_FALSE(calendar.google());
    EXPECT_FALSE(calendar.isGoogleConnected());
}

TEST_F(Construction, AStoredSessionTokenIsKeptFresh) {
    // A day left: the first pass of keeping fresh renews it.
    const QString stored = harness.tokenFor(QStringLiteral("u1"), 86400);
    // Written before the build, so the state finds the token at launch and starts out signed in.
    harness.store->write(stored);
    auto state = build(false);
    ASSERT_TRUE(state->account()->isSignedIn());
    // The renewal is a request to the loopback server, so the token changes some time after the
    // build returns.
    EXPECT_TRUE(testsupport::waitUntil([&] { return state->account()->token() != stored; }));
    EXPECT_EQ(refreshRequests(), 1);
}

TEST_F(Construction, ALaunchReadsTheLoginItemAndAsksWhetherPromptsReachTheDesktop) {
    // The test services' bus has no notification server while the app tests hold it.
    const QString autostartHome = dir.path() + QStringLiteral("/config");
    app::LoginItemManager::Dependencies login;
    // Captures the path by value and points XDG_CONFIG_HOME into the temporary folder, so enabling
    // the login item leaves the autostart entries of whoever runs the tests alone.
    login.environment = [autostartHome] {
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), autostartHome);
        return env;
    };
    login.executablePath = [] { return std::optional<QString>(QStringLiteral("/opt/quillmere/quillmere")); };
    loginItem = std::make_shared<app::LoginItemManager>(login);
    // Enabled before the state exists, so the state below has to read this at launch rather than
    // learn of it from a change.
    loginItem->enable();

    auto state = build(false);
    EXPECT_EQ(state->loginItem().loginItemState(), app::LoginItemState::enabled);
    // The answer arrives after the build has returned, hence the wait.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return state->prompts().notificationDelivery() == app::NotificationDelivery::unavailable; }));
    // The finding is also kept as a pending diagnostic of the live part, and asking once must
    // leave it there once.
    EXPECT_EQ(state->live().pendingDiagnostics().count(app::kNotificationsUnavailableDiagnostic), 1);

    auto harnessed = build(true);
    // The same login item is passed in, yet under the harness the state reports it as unavailable,
    // although it was enabled above.
    EXPECT_EQ(harnessed->loginItem().loginItemState(), app::LoginItemState::unavailable);
    QCoreApplication::processEvents();
    // Under the harness nobody asks, so the delivery keeps its initial value even though the same
    // bus gave another answer above.
    EXPECT_EQ(harnessed->prompts().notificationDelivery(), app::NotificationDelivery::ok);
}

TEST_F(Construction, AStoredDefaultTemplateCountsOnlyWhileItExists) {
    // Writes into the application folder below the base directory, which is where the state built
    // next looks for custom templates.
    llm::NoteTemplateStore templates(sessions::SessionStore::applicationFolder(dir.path()), harness.clock);
    const llm::NoteTemplate own{newID(), QStringLiteral("Retro"), QStringLiteral("Went well, went badly."), false};
    templates.saveCustom({own});

    settings.setValue(core::setting::selectedTemplateID.key, own.id);
    auto state = build(true);
    // Custom templates are listed after the built-in ones, so the only one saved is the last.
    EXPECT_EQ(state->library().templates().back(), own);
    EXPECT_EQ(state->library().selectedTemplateID(), own.id);

    // Assigning alone would build the second state while the first still existed, because the
    // right side is evaluated first.
    state.reset();
    // An id that no template has stands for a deleted one. The selection then falls back to the
    // general template instead of naming something that is not in the list.
    settings.setValue(core::setting::selectedTemplateID.key, newID());  // deleted since
    state = build(true);
    EXPECT_EQ(state->library().selectedTemplateID(), QStringLiteral("builtin.general"));
}

// ---- the meetings a crash cut short

struct LaunchRecovery : ::testing::Test, apptest::AppStateTestBed {
    testsupport::LogLines log;

    // Opens the database in the test folder anew on each call. Reading through a new store after a
    // launch shows what was written to disk, not what the state holds in memory.
    std::shared_ptr<sessions::SessionStore> database() {
        return std::make_shared<sessions::SQLiteSessionStore>(dir.path(), clock);
    }
    // Records into the folder that the next launch uses, which plays the part of the run that
    // crashed.
    sessions::ActiveSessionJournal journal() const { return sessions::ActiveSessionJournal(dir.path()); }
    app::RecoveryFiles recoveryFiles() const { return app::RecoveryFiles(dir.path()); }

    // Swaps only the note store of the test bed's dependencies; the folder, and with it the
    // journal and recovery files, is the same for each launch in a test.
    std::unique_ptr<AppState> launch(std::shared_ptr<sessions::SessionStore> over) {
        AppState::Dependencies d = dependencies();
        d.store = std::move(over);
        return build(std::move(d));
    }
    QStringList storedIDs() {
        QStringList ids;
        for (const Session& s : database()->loadAll()) ids.append(s.id);
        return ids;
    }
};

TEST_F(LaunchRecovery, ABlankJournalIsDroppedWithItsLogLine) {
    auto store = database();
    const Session kept = note(newID(), QStringLiteral("kept"), 1000);
    store->save(kept);
    // Only the segment's text is blank; the title still reads "Meeting". A title alone does not
    // make a note worth recovering.
    Session blank = note(newID(), QStringLiteral(" "), 2000);
    journal().record(blank);

    auto state = launch(store);
    EXPECT_EQ(idsOf(state->library().sessions()), QStringList{kept.id});
    // The file has to go as well, or each later launch would meet the same blank note again.
    EXPECT_FALSE(QFile::exists(journal().fileURL()));
    EXPECT_EQ(log.count(QStringLiteral("Store"), QStringLiteral("dropped a blank interrupted note ") + blank.id +
                                                     QStringLiteral(" instead of recovering it")),
              1);
}

TEST_F(LaunchRecovery, TheSameIDIsReplacedInPlaceAndANewOneGoesFirst) {
    auto store = database();
    const Session newest = note(newID(), QStringLiteral("newest"), 3000);
    Session middle = note(newID(), QStringLiteral("before the crash"), 2000);
    const Session oldest = note(newID(), QStringLiteral("oldest"), 1000);
    for (const Session& s : {newest, middle, oldest}) store->save(s);
    // A launch without a journal gives the order to compare with. Its state lives only until the
    // end of this statement; the ids are copies.
    const QStringList before = idsOf(launch(store)->library().sessions());
    ASSERT_EQ(before, (QStringList{newest.id, middle.id, oldest.id}));

    Session journalled = middle;
    // Borrows the segment of a throwaway note, so the journalled copy has two segments and the
    // stored one has one.
    journalled.segments.push_back(note(middle.id, QStringLiteral("said after the last save"), 0).segments[0]);
    // Later than the stored 2000, which makes the journal the newer copy; the next test covers the
    // opposite case.
    journalled.editedAt = core::Date(2500);
    journal().record(journalled);
    auto state = launch(store);
    // The recovered note keeps its middle place: replacing an id must neither move the note nor
    // list it twice.
    EXPECT_EQ(idsOf(state->library().sessions()), before);
    EXPECT_EQ(state->library().sessions()[1]->segments.size(), 2u);
    EXPECT_EQ(database()->loadAll()[1].segments.size(), 2u);
    EXPECT_FALSE(QFile::exists(journal().fileURL()));
    state.reset();

    // By its date, 1500, this note would belong between middle (2000) and oldest (1000). It is
    // expected first all the same, because a note new to the store is put at the front.
    const Session fresh = note(newID(), QStringLiteral("never saved"), 1500);
    journal().record(fresh);
    state = launch(store);
    EXPECT_EQ(idsOf(state->library().sessions()), (QStringList{fresh.id, newest.id, middle.id, oldest.id}));
    EXPECT_TRUE(storedIDs().contains(fresh.id));
    EXPECT_FALSE(QFile::exists(journal().fileURL()));
}

TEST_F(LaunchRecovery, ANewerStoredCopyIsKept) {
    auto store = database();
    Session finished = note(newID(), QStringLiteral("finished"), 1000);
    finished.endedAt = core::Date(1900);
    finished.notes = QStringLiteral("written after the meeting");
    finished.editedAt = core::Date(2000);
    store->save(finished);
    // The journalled copy lacks the end and the notes and was edited at 1800, before the stored
    // 2000. Taking it would lose what was written after the meeting.
    Session journalled = finished;
    journalled.endedAt.reset();
    journalled.notes.clear();
    journalled.editedAt = core::Date(1800);
    journal().record(journalled);

    auto state = launch(store);
    ASSERT_EQ(state->library().sessions().size(), 1);
    EXPECT_EQ(state->library().sessions()[0]->notes, finished.notes);
    EXPECT_EQ(database()->loadAll()[0].notes, finished.notes);
    // A journal that lost the comparison is removed too, so it is not weighed again at the next
    // launch.
    EXPECT_FALSE(QFile::exists(journal().fileURL()));
}

TEST_F(LaunchRecovery, AVolatileStoreMovesTheJournalToARecoveryFile) {
    const Session interrupted = note(newID(), QStringLiteral("interrupted"), 1000);
    journal().record(interrupted);

    auto state = launch(std::make_shared<sessions::InMemorySessionStore>());
    EXPECT_EQ(idsOf(state->library().sessions()), QStringList{interrupted.id});
    // The journal's place is free again for the next recording, while the note lives on in a file
    // of its own.
    EXPECT_FALSE(QFile::exists(journal().fileURL()));
    const QString kept = recoveryFiles().pathFor(interrupted.id);
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_EQ(QFile::permissions(kept) & 0077, QFileDevice::Permissions());
    // The id stays marked as retained, because the recovery file is the only copy that outlasts
    // this process.
    EXPECT_TRUE(state->storage().retainedRecoveryIDs().contains(interrupted.id));
    EXPECT_EQ(log.count(QStringLiteral("Store"),
                        QStringLiteral("keeping the crash journal — the fallback store is volatile")),
              1);
    EXPECT_EQ(log.count(QStringLiteral("Store"), QStringLiteral("moved the crash journal of ") + interrupted.id +
                                                     QStringLiteral(" to recovery/") + interrupted.id +
                                                     QStringLiteral(".json")),
              1);

    // Another volatile launch keeps it; a working store takes it in and the file goes.
    state = launch(std::make_shared<sessions::InMemorySessionStore>());
    // This in-memory store is new and empty, so the note can only have come from the recovery
    // file.
    EXPECT_EQ(idsOf(state->library().sessions()), QStringList{interrupted.id});
    EXPECT_TRUE(QFile::exists(kept));
    state = launch(database());
    EXPECT_EQ(storedIDs(), QStringList{interrupted.id});
    // The file may go only once the note is in a durable store, which the line above has checked.
    EXPECT_FALSE(QFile::exists(kept));
}

TEST_F(LaunchRecovery, TwoRecoveryFilesAndAJournalAllComeBack) {
    const Session first = note(newID(), QStringLiteral("first"), 1000);
    const Session second = note(newID(), QStringLiteral("second"), 2000);
    const Session live = note(newID(), QStringLiteral("live"), 3000);
    ASSERT_TRUE(recoveryFiles().write(first));
    ASSERT_TRUE(recoveryFiles().write(second));
    journal().record(live);
    QFile stray(recoveryFiles().directory() + QStringLiteral("/notes.json"));  // not a note's name: left alone
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();

    auto state = launch(database());
    // Only membership is checked from here on; the order in which the three come back is left
    // open.
    const QStringList ids = idsOf(state->library().sessions());
    EXPECT_EQ(ids.size(), 3);
    for (const Session& s : {first, second, live}) {
        EXPECT_TRUE(ids.contains(s.id)) << s.id.toStdString();
        EXPECT_TRUE(storedIDs().contains(s.id)) << s.id.toStdString();
        EXPECT_FALSE(QFile::exists(recoveryFiles().pathFor(s.id)));
    }
    EXPECT_FALSE(QFile::exists(journal().fileURL()));
    EXPECT_TRUE(stray.exists());
    // Everything reached the database, so no note depends on a recovery file any more, and the
    // stray file does not count as one.
    EXPECT_TRUE(state->storage().retainedRecoveryIDs().isEmpty());
}

// Whichever file a note comes back from and whatever the store, the launch says
// so, and the note is the one that was written down, field for field.
TEST_F(LaunchRecovery, ARecoveredNoteIsLoggedAndKeepsEveryFieldItWasWrittenWith) {
    // Fills the fields that note() leaves at their defaults, so a field dropped on the way to disk
    // or back shows up as a difference in the comparison below.
    const auto written = [](const QString& text, double createdAt) {
        Session s = note(newID(), text, createdAt);
        s.notes = QStringLiteral("- agree on the launch date");
        s.summary = QStringLiteral("## Decisions");
        s.templateID = QStringLiteral("builtin.general");
        s.attendees = QStringList{QStringLiteral("ada@example.com")};
        s.calendarEventID = QStringLiteral("event-1");
        s.agenda = QStringLiteral("launch");
        s.appBundleID = QStringLiteral("us.zoom.xos");
        s.diagnostics = QStringList{QStringLiteral("[00:00] speech-to-text: on this computer")};
        s.segments.front().words = std::vector<Session::WordTiming>{{text, 0, 900}};
        s.segments.front().speakerId = 2;
        s.segments.front().track = Session::Track::them;
        return s;
    };
    // Both rounds use the same folder. New ids in each round keep the notes of the first, which
    // stay in the database, from being mistaken for those of the second.
    for (const bool durable : {true, false}) {
        SCOPED_TRACE(durable);
        const Session fromJournal = written(QStringLiteral("journalled"), 1000);
        const Session fromFile = written(QStringLiteral("in a recovery file"), 2000);
        journal().record(fromJournal);
        ASSERT_TRUE(recoveryFiles().write(fromFile));
        // Created before the launch and once per round, so each count covers exactly one launch.
        testsupport::LogLines lines;

        auto state = launch(durable ? database() : std::make_shared<sessions::InMemorySessionStore>());
        for (const Session& s : {fromJournal, fromFile}) {
            SCOPED_TRACE(s.title.toStdString());
            EXPECT_EQ(lines.count(QStringLiteral("Store"), QStringLiteral("recovered note ") + s.id +
                                                               QStringLiteral(" from an interrupted recording")),
                      1);
            const auto listed = std::find_if(state->library().sessions().cbegin(), state->library().sessions().cend(),
                                             [&](const app::SessionSnapshot& x) { return x->id == s.id; });
            ASSERT_NE(listed, state->library().sessions().cend());
            // The first star gives the snapshot, the second the note itself, so the contents are
            // compared and not the pointers.
            EXPECT_EQ(**listed, s);
            // In the volatile round the notes never enter the database, so there is nothing to
            // read back.
            if (durable) {
                const std::vector<Session> stored = database()->loadAll();
                const auto found =
                    std::find_if(stored.cbegin(), stored.cend(), [&](const Session& x) { return x.id == s.id; });
                ASSERT_NE(found, stored.cend());
                EXPECT_EQ(*found, s);
            }
        }
    }
}

}  // namespace constructiontest
