// The onboarding model and the recording gate over a real state object with
// the gate on: the account on the loopback token server, the calendar's
// Google grant, the sound server and the notification service as fakes.
#include "app/notifications/NotificationDelivery.h"
#include "core/SettingKeys.h"
#include "support/OnboardingTestSupport.h"
#include "support/StallingSoundServer.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using app::AppState;
using app::OnboardingModel;
using app::onboarding::Step;
using Outcome = capture::SystemAudioProbeOutcome;
using testsupport::runTask;
using testsupport::waitUntil;

namespace {

// GoogleTest builds a fresh fixture for each test, so the fakes, settings and clocks of the test
// bed are not shared between tests.
struct OnboardingTest : ::testing::Test, onboardingtest::OnboardingTestBed {};

TEST_F(OnboardingTest, AFinishedFlagWithASignedInAccountLeavesNoStep) {
    ASSERT_TRUE(notifications.start());
    // Set before make(), because the state object has to find the finished flag and the account at
    // launch.
    settings.set(core::setting::onboardingCompleted, true);
    signInBeforeLaunch();
    auto state = make();
    const auto& s = state->onboarding().state();
    EXPECT_TRUE(s.hasOnboarded);
    EXPECT_TRUE(s.isSignedIn);
    EXPECT_EQ(state->onboarding().currentStep(), std::nullopt);
    EXPECT_FALSE(app::onboarding::isBlocked(s));
    EXPECT_FALSE(state->onboarding().showsStepCounter());
}

TEST_F(OnboardingTest, ANewRunStartsAtTheCalendarEvenWithEverythingGranted) {
    ASSERT_TRUE(notifications.start());
    signInBeforeLaunch();
    auto state = make();
    connectCalendar(*state);
    state->live().setSttModelStatus(transcription::SttModelStatus::ready());
    // An idle speaker model already counts as ready, as the check on speakerModelReady below
    // shows.
    state->live().setDiarizationStatus(
        transcription::DiarizationStatus::of(transcription::DiarizationStatus::Kind::idle));
    const auto& s = state->onboarding().state();
    EXPECT_TRUE(s.googleCalendarConnected);
    EXPECT_TRUE(s.microphoneGranted);
    EXPECT_TRUE(s.notificationsGranted);
    EXPECT_TRUE(s.modelsReady && s.speakerModelReady);
    // The grants were found, not confirmed by the user, so the flow still stops at the first page
    // after sign-in.
    EXPECT_TRUE(s.acknowledged.empty());
    EXPECT_EQ(state->onboarding().currentStep(), Step::calendar);
    EXPECT_TRUE(state->onboarding().showsStepCounter());
}

TEST_F(OnboardingTest, ASignInWithoutAClientIdentifierShowsTheAccountsSentence) {
    auto state = make();
    OnboardingModel& model = state->onboarding();
    EXPECT_EQ(model.currentStep(), Step::signIn);
    EXPECT_FALSE(model.showsStepCounter());
    // Scripts the answer to the next grant request: no grant, but an error kind. It has to be
    // queued before signIn() runs.
    accounts.grants.push_back({std::nullopt, account::GoogleSignIn::SignInError::Kind::noClientID, nullptr});
    runTask(model.signIn());
    EXPECT_EQ(accounts.grantCalls, 1);
    ASSERT_TRUE(model.signInError().has_value());
    EXPECT_EQ(*model.signInError(), account::GoogleOAuth::missingClientIDMessage());
    EXPECT_EQ(model.currentStep(), Step::signIn);
    // A failed attempt must release the busy flag too, or the page could not offer another try.
    EXPECT_FALSE(model.busy());

    // The next attempt clears it when it starts, and signing in moves on.
    accounts.grants.push_back({accounttest::calendarGrant(QStringLiteral("google-id:u1")), {}, nullptr});
    runTask(model.signIn());
    EXPECT_EQ(model.signInError(), std::nullopt);
    EXPECT_TRUE(model.state().isSignedIn);
    // The one grant covers both the account and the calendar. The calendar page still comes next
    // because that step has not been confirmed.
    EXPECT_TRUE(model.state().googleCalendarConnected);
    EXPECT_EQ(model.currentStep(), Step::calendar);
}

TEST_F(OnboardingTest, AnAccountErrorFromElsewhereShowsOnTheSignInPage) {
    auto state = make();
    OnboardingModel& model = state->onboarding();
    // A sign-in the model did not start (the settings page's, say) fails.
    accounts.grants.push_back({std::nullopt, account::GoogleSignIn::SignInError::Kind::noClientID, nullptr});
    runTask(state->calendarConnection().signInWithCalendar());
    // The failure lives in the account manager's state, and the model picks it up from there
    // without having started the sign-in itself.
    ASSERT_EQ(manager->state().kind, account::AccountManager::State::Kind::error);
    EXPECT_FALSE(model.state().isSignedIn);
    EXPECT_EQ(model.signInError(), account::GoogleOAuth::missingClientIDMessage());
    EXPECT_EQ(model.currentStep(), Step::signIn);

    // A later success does not clear it by itself; the model's own sign-in does when it starts.
    accounts.grants.push_back({accounttest::calendarGrant(QStringLiteral("google-id:u1")), {}, nullptr});
    runTask(state->calendarConnection().signInWithCalendar());
    EXPECT_TRUE(model.state().isSignedIn);
    // The leftover error does no harm to the flow: isSignedIn is already true, so only the text
    // remains until the model's own next attempt.
    EXPECT_TRUE(model.signInError().has_value());
}

TEST_F(OnboardingTest, OnlyAnOpenedOrConfirmedProbeCanBeAccepted) {
    signInBeforeLaunch();
    auto state = make();
    OnboardingModel& model = state->onboarding();
    // Without a probe outcome there is nothing to accept, so the call leaves the grant unset.
    model.acceptSystemAudio();  // no probe yet
    EXPECT_FALSE(model.state().systemAudioGranted);

    // Makes the next open fail, which the probe reports as blocked. Comparing the whole state
    // afterwards shows that accepting a blocked outcome changes no other field either.
    sound->failOpens(1);
    probe(model);
    ASSERT_TRUE(model.systemAudioProbe().has_value());
    EXPECT_EQ(model.systemAudioProbe()->kind, Outcome::Kind::blocked);
    const auto before = model.state();
    model.acceptSystemAudio();
    EXPECT_EQ(model.state(), before);

    // A stream that opens but carries only silence gives opened, not confirmed. That is enough to
    // accept, so a user with nothing playing is not stuck.
    probe(model, [this] { playSilence(); });
    EXPECT_EQ(model.systemAudioProbe(), Outcome::opened());
    model.acceptSystemAudio();
    EXPECT_TRUE(model.state().systemAudioGranted);

    // Audible sound raises the outcome to confirmed, and a probe can be run again after the step
    // was accepted.
    probe(model, [this] { playLoud(); });
    EXPECT_EQ(model.systemAudioProbe(), Outcome::confirmed());
}

TEST_F(OnboardingTest, AProbeThatNeverAnswersTimesOutAndCannotBeAccepted) {
    signInBeforeLaunch();
    // Wraps the fake sound server and holds back its answer until release(). It is put in
    // probeServer before make() so that the state's probe uses it.
    auto stalling = std::make_shared<platform::audio::StallingServer>(*sound);
    probeServer = stalling;
    auto state = make();
    OnboardingModel& model = state->onboarding();
    model.requestSystemAudio();
    // The time limit runs on the probe's own fake clock, so the test jumps straight to it instead
    // of waiting.
    probeClock->advance(capture::SystemAudioProbe::kTimeLimitMs);
    ASSERT_TRUE(waitUntil([&] { return !model.probingSystemAudio(); }));
    EXPECT_EQ(model.systemAudioProbe(), Outcome::timedOut());
    const auto before = model.state();
    // A timeout is no proof of access, so accepting it must leave the state as it was.
    model.acceptSystemAudio();
    EXPECT_EQ(model.state(), before);

    // The attempt still closes its tap once the server answers.
    stalling->release();
    // The stream appears only now, after the probe has already reported its timeout. Feeding it
    // silence lets the late attempt run to its end and close the stream.
    ASSERT_TRUE(waitUntil([&] { return sound->lastStream() != nullptr; }));
    playSilence();
    EXPECT_TRUE(waitUntil([&] { return sound->lastStream()->isClosed(); }));
    // Its last share of the server goes when it is over, before the test's server does.
    std::weak_ptr<platform::audio::StallingServer> attemptsShare = stalling;
    // The state, the fixture's pointer and the local one are dropped first. The weak pointer can
    // then expire only when the attempt has let go of its share as well.
    state.reset();
    probeServer.reset();
    stalling.reset();
    EXPECT_TRUE(waitUntil([&] { return attemptsShare.expired(); }));
}

TEST_F(OnboardingTest, TheMicrophoneFollowsWhetherTheSoundServerAnswers) {
    signInBeforeLaunch();
    // Unreachable before make(), so the launch itself already finds no microphone.
    sound->setReachable(false);
    auto state = make();
    OnboardingModel& model = state->onboarding();
    EXPECT_FALSE(model.state().microphoneGranted);
    runTask(model.requestMicrophone());
    EXPECT_FALSE(model.state().microphoneGranted);
    sound->setReachable(true);
    // The same request succeeds once the server answers: an earlier failure is not remembered.
    runTask(model.requestMicrophone());
    EXPECT_TRUE(model.state().microphoneGranted);
    EXPECT_FALSE(model.busy());
}

TEST_F(OnboardingTest, SkipRefusesTheThreeEssentialStepsAndAdvanceFromExtrasFinishes) {
    signInBeforeLaunch();
    auto state = make();
    OnboardingModel& model = state->onboarding();
    const auto before = model.state();
    // These are the steps that hold recording back, so a skip of them must change nothing,
    // whichever page is current.
    for (Step step : {Step::signIn, Step::calendar, Step::systemAudio}) model.skip(step);
    EXPECT_EQ(model.state(), before);

    passTheBlockingSteps(*state);
    EXPECT_EQ(model.currentStep(), Step::microphone);
    model.skip(Step::microphone);
    EXPECT_EQ(model.currentStep(), Step::notifications);
    model.advance(Step::models);  // models unconfirmed: nothing
    EXPECT_FALSE(model.state().hasOnboarded);

    QSignalSpy mainWindow(&state->windows(), &app::WindowRequests::mainWindowRequested);
    // Extras finishes the run even though notifications and models are still open. From then on
    // hasOnboarded alone leaves no current step, and the flag is also written to the settings for
    // the next launch.
    model.advance(Step::extras);
    EXPECT_TRUE(model.state().hasOnboarded);
    EXPECT_TRUE(settings.get(core::setting::onboardingCompleted));
    EXPECT_EQ(model.currentStep(), std::nullopt);
    EXPECT_EQ(mainWindow.count(), 1);
    // Finishing asks for the notes list as well as the main window, and the request stays pending
    // until something takes it.
    EXPECT_TRUE(state->windows().notesListRequestPending());
}

TEST_F(OnboardingTest, NotificationsCountAsGrantedOnlyWhenAskedAndDeliverable) {
    signInBeforeLaunch();
    auto state = make();  // no notification service
    OnboardingModel& model = state->onboarding();
    EXPECT_EQ(state->prompts().notificationDelivery(), app::NotificationDelivery::unavailable);
    EXPECT_FALSE(model.state().notificationsGranted);

    using D = app::NotificationDelivery;
    // The second argument is whether the user was ever asked. Delivery to the panel only is as
    // good as full delivery, but a working service does not count before the question was put.
    EXPECT_TRUE(OnboardingModel::notificationsReach(D::panelOnly, true));
    EXPECT_TRUE(OnboardingModel::notificationsReach(D::ok, true));
    EXPECT_FALSE(OnboardingModel::notificationsReach(D::ok, false));
    for (D refused : {D::unavailable, D::denied, D::bannersOff, D::scheduledSummary})
        EXPECT_FALSE(OnboardingModel::notificationsReach(refused, true)) << app::rawValue(refused).toStdString();

    // Asking with a service present grants it.
    state->prompts().setNotificationsEverAsked(false);
    ASSERT_TRUE(notifications.start());
    runTask(model.requestNotifications());
    EXPECT_TRUE(model.state().notificationsGranted);
    EXPECT_FALSE(model.busy());
}

TEST_F(OnboardingTest, SpeakerModelsThatAreUnsupportedOrFailedCountAsReady) {
    signInBeforeLaunch();
    auto state = make();
    OnboardingModel& model = state->onboarding();
    using Kind = transcription::DiarizationStatus::Kind;
    // The transcription model is reported first; the speaker model gets its own line only once
    // transcription is ready.
    state->live().setSttModelStatus(transcription::SttModelStatus::loadingModel());
    EXPECT_EQ(model.modelsStatusLine(), QStringLiteral("Preparing the transcription model…"));
    state->live().setSttModelStatus(transcription::SttModelStatus::ready());
    state->live().setDiarizationStatus(transcription::DiarizationStatus::of(Kind::loading));
    EXPECT_FALSE(model.modelsBothReady());
    EXPECT_EQ(model.modelsStatusLine(), QStringLiteral("Transcription ready. Preparing the speaker model…"));
    // Neither status will turn into a working speaker model by waiting, so both count as ready and
    // the page can move on.
    for (const auto& status : {transcription::DiarizationStatus::of(Kind::unsupported),
                               transcription::DiarizationStatus::failed(QStringLiteral("no model"))}) {
        state->live().setDiarizationStatus(status);
        EXPECT_TRUE(model.modelsBothReady());
        EXPECT_EQ(model.modelsStatusLine(), QStringLiteral("Ready."));
    }
    // A failed transcription model is different: its reason is shown even though the speaker model
    // already counts as ready.
    state->live().setSttModelStatus(transcription::SttModelStatus::failed(QStringLiteral("disk full")));
    EXPECT_EQ(model.modelsStatusLine(), QStringLiteral("Couldn't prepare the models: disk full"));
}

TEST_F(OnboardingTest, MarkSeenPublishesOnceAndFinishTwiceAsksTwice) {
    signInBeforeLaunch();
    auto state = make();
    OnboardingModel& model = state->onboarding();
    QSignalSpy changed(&model, &OnboardingModel::changed);
    // The second call finds the step already in seenSteps and emits nothing, so marking a page
    // each time it is shown causes no extra updates.
    model.markSeen(Step::calendar);
    model.markSeen(Step::calendar);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model.state().seenSteps, std::set<Step>{Step::calendar});

    QSignalSpy mainWindow(&state->windows(), &app::WindowRequests::mainWindowRequested);
    QSignalSpy notesList(&state->windows(), &app::WindowRequests::notesListRequested);
    // Leaves a settings request pending to show that finish() withdraws it in favour of the notes
    // list.
    state->windows().requestSettings();
    model.finish();
    EXPECT_FALSE(state->windows().settingsRequestPending());
    // Finishing again is not ignored: each call asks for both windows once more, hence counts of
    // 2.
    model.finish();
    EXPECT_EQ(mainWindow.count(), 2);
    EXPECT_EQ(notesList.count(), 2);
    EXPECT_TRUE(settings.get(core::setting::onboardingCompleted));
}

// ---- the recording gate

TEST_F(OnboardingTest, RecordingIsHeldBackWhileBlockedAndStartsOnceTheEssentialsAreConfirmed) {
    signInBeforeLaunch();
    auto state = make();
    QSignalSpy mainWindow(&state->windows(), &app::WindowRequests::mainWindowRequested);
    const QString held = QStringLiteral("recording held back: onboarding unfinished");

    // A held start leaves no trace of a recording: no session, no capture and no journal. It
    // brings up the main window and logs one line.
    state->live().startSession(QStringLiteral("Call"), std::nullopt, std::nullopt, std::nullopt, false);
    EXPECT_FALSE(state->live().activeSession());
    EXPECT_FALSE(capture);
    EXPECT_FALSE(journalExists());
    EXPECT_EQ(mainWindow.count(), 1);
    EXPECT_EQ(log.count(QStringLiteral("App"), held), 1);

    meetings::CalendarEvent event;
    event.id = QStringLiteral("e1");
    event.title = QStringLiteral("Standup");
    // The overload that takes a calendar event passes through the same gate, so both counts go
    // from 1 to 2.
    state->live().startSession(event, std::nullopt);
    EXPECT_FALSE(state->live().activeSession());
    EXPECT_EQ(mainWindow.count(), 2);
    EXPECT_EQ(log.count(QStringLiteral("App"), held), 2);

    // Notifications are still pending, and that holds nothing back.
    passTheBlockingSteps(*state);
    EXPECT_EQ(state->onboarding().currentStep(), Step::microphone);
    state->live().startSession(QStringLiteral("Call"), std::nullopt, std::nullopt, std::nullopt, false);
    EXPECT_TRUE(state->live().activeSession());
    // The log count stays at 2, which shows that the start that went through was not also logged
    // as held.
    EXPECT_EQ(log.count(QStringLiteral("App"), held), 2);
}

TEST_F(OnboardingTest, ResumingIsHeldBackWhileSignedOut) {
    // An ended session is stored before make(), so there is something real to resume and only the
    // gate can stop it. No sign-in is prepared, which alone is enough to block.
    auto stored = sessions::Session::makeNew(clock.now(), QStringLiteral("DEVICE"), false);
    stored.endedAt = clock.now();
    store->save(stored);
    auto state = make();
    QSignalSpy mainWindow(&state->windows(), &app::WindowRequests::mainWindowRequested);
    state->live().resumeSession(stored.id);
    EXPECT_FALSE(state->live().activeSession());
    EXPECT_EQ(mainWindow.count(), 1);
}

TEST_F(OnboardingTest, ThePreWarmWaitsForOnboardingToEnd) {
    signInBeforeLaunch();
    auto waiting = make();
    // Passes both the first delay and a full interval, so neither the first pre-warm nor a
    // repeated one slips through during onboarding.
    clock.advance(AppState::kFirstPrewarmDelayMs);
    clock.advance(AppState::kPrewarmIntervalMs);
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(speech->prewarms, 0);
    // Both states use the same clock and speech fake. The first goes before the second is made, so
    // the count below belongs to the second alone.
    waiting.reset();

    auto finished = make();
    finished->onboarding().finish();
    // Stops one millisecond short of the delay and then adds it, which pins the first pre-warm to
    // exactly kFirstPrewarmDelayMs.
    clock.advance(AppState::kFirstPrewarmDelayMs - 1);
    waitUntil([] { return false; }, 20);
    EXPECT_EQ(speech->prewarms, 0);
    clock.advance(1);
    EXPECT_TRUE(waitUntil([&] { return speech->prewarms == 1; }));
    // Gives the event loop time to deliver a second pre-warm, which must not come before the
    // interval has passed.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(speech->prewarms, 1);
}

TEST_F(OnboardingTest, TheLaunchAsksForNotificationsOnlyOnceOnboardingIsFinished) {
    ASSERT_TRUE(notifications.start());
    signInBeforeLaunch();
    // Counts the queries of one launch as a difference, because the fake's counter keeps running
    // across launches. The state is destroyed when the lambda returns, so the next launch starts
    // with none alive.
    const auto queriesOfALaunch = [&] {
        const int before = notifications.capabilityQueries();
        auto state = make();
        // make() refreshes once more by itself: two queries.
        return notifications.capabilityQueries() - before - 2;
    };
    // The model's refresh and the launch's each read the delivery (two queries each).
    EXPECT_EQ(queriesOfALaunch(), 4);
    settings.set(core::setting::onboardingCompleted, true);
    // The same, and the question before the launch's read.
    EXPECT_EQ(queriesOfALaunch(), 5);
}

}  // namespace
