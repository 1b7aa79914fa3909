// The first-run pages in the main window's place, each in each of its states:
// the model is staged with the values a page reads, so no sound server,
// notification service or sign-in is reached.
#include "DemoState.h"
#include "Screens.h"
#include "account/GoogleOAuth.h"
#include "account/TokenServerConfig.h"
#include "app/AppState.h"
#include "app/OnboardingModel.h"
#include "core/Clock.h"
#include "core/Settings.h"
#include "platform/audio/SoundServer.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/InMemorySessionStore.h"
#include "transcription/SpeechModel.h"
#include "ui/account/SignInWaitingDialog.h"
#include "ui/onboarding/OnboardingView.h"

#include <QDBusConnection>
#include <QTemporaryDir>

namespace screens {

namespace {

using app::onboarding::Step;
using Outcome = capture::SystemAudioProbeOutcome;

// A sound server that is there and has nothing: the microphone reads as granted.
class StillSoundServer final : public platform::audio::SoundServer {
public:
    // Says the server is there although its lists below are empty, so a caller sees a reachable
    // server with no devices, not a failed connection.
    bool isReachable() override { return true; }
    platform::audio::MicrophoneAuthorization microphoneAuthorization() override {
        return platform::audio::MicrophoneAuthorization::authorized;
    }
    // Answers yes inside the call itself, before it returns, so whoever asks must expect its
    // callback to run at once and not on a later turn.
    void requestMicrophoneAccess(std::function<void(bool)> answer) override { answer(true); }
    std::vector<platform::audio::SourceInfo> sources() override { return {}; }
    std::vector<platform::audio::SinkInfo> sinks() override { return {}; }
    std::optional<platform::audio::ServerDefaults> defaults() override { return std::nullopt; }
    std::vector<platform::audio::ClientStreamInfo> sourceOutputs() override { return {}; }
    std::vector<platform::audio::ClientStreamInfo> sinkInputs() override { return {}; }
    platform::audio::Subscription subscribe(platform::audio::FacilityMask, QObject*,
                                            platform::audio::ChangeHub::Listener) override {
        // The listener is dropped, not stored, so no device change can arrive while a picture is
        // being staged.
        return {};
    }
    std::unique_ptr<platform::audio::RecordStream>
    openRecordStream(const platform::audio::RecordStreamOptions&, platform::audio::RecordStream::DataCallback,
                     platform::audio::RecordStream::EventCallback) override {
        // No stream is made and the two callbacks are never called.
        return nullptr;
    }
};

// Loads nothing: the models page's pre-warm must not change the staged statuses.
class IdleSpeechModel final : public transcription::SpeechModel {
public:
    // Gives no stream, and neither callback ever runs, so nothing here can report speech or an
    // end.
    std::shared_ptr<transcription::SpeechStream> openStream(ResultCallback, EndCallback) override { return nullptr; }
    void prewarm() override {}
};

// What a page is shown with, besides the model.
struct OnboardingShot {
    Step step;
    // Holds the onboarding state and the passing flags beside it: busy, probing, the error texts
    // and the probe outcome. The view's model takes it whole through stage().
    app::OnboardingModel::Staged staged;
    // This and the speaker status do not travel with the staged values. onboardingPicture() sets
    // them on the live meeting, so a page about the models needs both sides set to agree.
    transcription::SttModelStatus stt = transcription::SttModelStatus::idle();
    transcription::DiarizationStatus speaker;
    bool notificationService = false;
};

// Builds the state of somebody who has just reached the step: each earlier page is acknowledged
// and seen, the step itself is only seen. The loop goes by the order of kAllSteps and the flags by
// the order of the enum, so the two orders must stay the same.
app::onboarding::State signedInAt(Step step) {
    app::onboarding::State s;
    s.isSignedIn = true;
    s.seenSteps.insert(step);
    // Everything before the step is done.
    for (Step earlier : app::onboarding::kAllSteps) {
        // Stops before the step is acknowledged, since its own page would otherwise count as done.
        if (earlier == step) break;
        // Signing in is recorded by isSignedIn and not by an acknowledgement, so it enters neither
        // set here. It is in seenSteps only when it is the step asked for.
        if (earlier == Step::signIn) continue;
        s.acknowledged.insert(earlier);
        s.seenSteps.insert(earlier);
    }
    // The comparison is strict: for Step::calendar it gives false, because the page being shown
    // has not been granted yet. A "done" picture therefore raises its own flag afterwards.
    s.googleCalendarConnected = step > Step::calendar;
    s.microphoneGranted = step > Step::microphone;
    s.systemAudioGranted = step > Step::systemAudio;
    s.notificationsGranted = step > Step::notifications;
    s.modelsReady = s.speakerModelReady = step > Step::models;
    return s;
}

// Builds a whole application state for one picture and ends it again, so nothing carries over from
// one page to the next. The folder, settings, clock and sound server are declared before the
// state, which is given them and must not outlive them.
QImage onboardingPicture(const OnboardingShot& page) {
    QTemporaryDir dir;
    core::InMemorySettings settings;
    core::VirtualClock clock;
    StillSoundServer sound;
    app::AppState::Dependencies d =
        demoDependencies(std::make_shared<sessions::InMemorySessionStore>(), dir.path(), settings, clock);
    d.soundServer = &sound;
    d.speechModel = std::make_shared<IdleSpeechModel>();
    // Names a bus connection that has not been opened, which Qt gives as a disconnected one, so no
    // message leaves for the desktop's notification service.
    d.notificationBus = QDBusConnection(QStringLiteral("none"));
    auto state = std::make_unique<app::AppState>(std::move(d), app::AppState::Options{true});
    // Set before the view is built, so the page finds the statuses from its first layout on.
    state->live().setSttModelStatus(page.stt);
    state->live().setDiarizationStatus(page.speaker);
    QImage image;
    {
        // Lives in a scope of its own, as it refers to the state and has to be gone before the
        // state is reset below.
        ui::onboarding::OnboardingView view(*state);
        view.resize(kWidth, kHeight);
        view.show();
        // Lets whatever showing the view has queued run first, so that it cannot land on top of
        // the values staged next.
        settle();
        app::OnboardingModel::Staged staged = page.staged;
        // signedInAt() marks everybody as signed in, which the welcome page must not be. The
        // change is made on a copy because the shot is const and may be drawn again.
        if (page.step == Step::signIn) {
            staged.state.isSignedIn = false;
        }
        view.model().stage(staged);
        settle();
        image = grab(view);
    }
    state.reset();
    return image;
}

// The shot is captured by value. The function runs long after onboardingScreens() has returned,
// and the caller goes on changing its own shot for the next picture.
Screen onboardingScreen(const QString& name, OnboardingShot page) {
    return {QStringLiteral("onboarding-") + name, [page] { return onboardingPicture(page); }};
}

// The shot every page starts from: the step just reached, nothing busy, no errors and both model
// statuses at their starting values.
OnboardingShot at(Step step) {
    OnboardingShot page{step, {}, transcription::SttModelStatus::idle(), {}, false};
    page.staged.state = signedInAt(step);
    return page;
}

}  // namespace

// Each page has one shot that is changed step by step and added after each change. Since an added
// shot is a copy, earlier pictures stay as they were, but a flag that is not put back shows up in
// all the later pictures of that page.
std::vector<Screen> onboardingScreens() {
    std::vector<Screen> out;
    const auto add = [&](const QString& name, OnboardingShot page) { out.push_back(onboardingScreen(name, page)); };

    OnboardingShot signIn = at(Step::signIn);
    add(QStringLiteral("sign-in"), signIn);
    signIn.staged.busy = true;
    add(QStringLiteral("sign-in-working"), signIn);
    signIn.staged.busy = false;
    signIn.staged.signInError = account::GoogleOAuth::missingClientIDMessage();
    add(QStringLiteral("sign-in-refused"), signIn);
    // Takes the refusal away again, so the next picture shows only what is missing from the setup.
    signIn.staged.signInError.reset();
    // Asks an empty configuration what it lacks, so the page lists what the program itself would
    // name and not a text written for the picture.
    signIn.staged.signInNeeds = account::TokenServerConfig{}.missingForSignIn();
    add(QStringLiteral("sign-in-needs-setup"), signIn);

    OnboardingShot calendar = at(Step::calendar);
    add(QStringLiteral("calendar"), calendar);
    calendar.staged.busy = true;
    add(QStringLiteral("calendar-working"), calendar);
    calendar.staged.busy = false;
    calendar.staged.state.googleCalendarConnected = true;
    add(QStringLiteral("calendar-done"), calendar);
    // Back to not connected, as a refusal beside a connected calendar would contradict itself.
    calendar.staged.state.googleCalendarConnected = false;
    calendar.staged.calendarError =
        QStringLiteral("Calendar access wasn't granted - tick the calendar permission when Google asks.");
    add(QStringLiteral("calendar-refused"), calendar);

    OnboardingShot microphone = at(Step::microphone);
    // signedInAt() leaves microphoneGranted false for this very step, so the untouched shot
    // already is the refused picture.
    add(QStringLiteral("microphone-refused"), microphone);
    microphone.staged.busy = true;
    add(QStringLiteral("microphone-working"), microphone);
    microphone.staged.busy = false;
    microphone.staged.state.microphoneGranted = true;
    add(QStringLiteral("microphone-done"), microphone);

    OnboardingShot audio = at(Step::systemAudio);
    add(QStringLiteral("system-audio"), audio);
    // The two flags rise and fall together: a probe that is running also keeps the page busy.
    audio.staged.busy = audio.staged.probing = true;
    add(QStringLiteral("system-audio-working"), audio);
    audio.staged.busy = audio.staged.probing = false;
    const std::pair<QString, Outcome> outcomes[] = {
        {QStringLiteral("blocked"), Outcome::blocked(QStringLiteral("tapCreationFailed(0)"))},
        {QStringLiteral("timed-out"), Outcome::timedOut()},
        {QStringLiteral("opened"), Outcome::opened()},
        {QStringLiteral("confirmed"), Outcome::confirmed()},
    };
    // Each outcome replaces the one before, so nothing needs to be put back between rounds. The
    // names come out as system-audio-blocked, system-audio-timed-out and so on.
    for (const auto& [name, outcome] : outcomes) {
        audio.staged.probe = outcome;
        add(QStringLiteral("system-audio-") + name, audio);
    }

    OnboardingShot notifications = at(Step::notifications);
    add(QStringLiteral("notifications-refused"), notifications);
    notifications.staged.busy = true;
    add(QStringLiteral("notifications-working"), notifications);
    notifications.staged.busy = false;
    notifications.staged.state.notificationsGranted = true;
    add(QStringLiteral("notifications-done"), notifications);

    using Speaker = transcription::DiarizationStatus::Kind;
    OnboardingShot models = at(Step::models);
    add(QStringLiteral("models"), models);
    // The speech model's status sits on the live meeting and its readiness in the staged state, so
    // both are set to tell the same story.
    models.stt = transcription::SttModelStatus::ready();
    models.speaker = transcription::DiarizationStatus::of(Speaker::loading);
    models.staged.state.modelsReady = true;
    add(QStringLiteral("models-speaker-loading"), models);
    models.speaker = transcription::DiarizationStatus::of(Speaker::idle);
    models.staged.state.speakerModelReady = true;
    add(QStringLiteral("models-done"), models);
    // Only the speech model fails here: speakerModelReady stays true from the picture before.
    models.stt = transcription::SttModelStatus::failed(QStringLiteral("the model files are missing"));
    models.staged.state.modelsReady = false;
    add(QStringLiteral("models-failed"), models);

    add(QStringLiteral("extras"), at(Step::extras));

    // The browser round trip of "Sign in with Google", over the welcome page.
    OnboardingShot working = at(Step::signIn);
    working.staged.busy = true;
    // The loop variable is captured by value, as both functions run after the loop is over.
    for (const bool failed : {false, true}) {
        out.push_back(
            {failed ? QStringLiteral("sign-in-browser-failed") : QStringLiteral("sign-in-waiting"), [working, failed] {
                 ui::SignInWaitingDialog dialog;
                 dialog.showWaiting(
                     QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth?"
                                         "client_id=1234-abc.apps.googleusercontent.com&"
                                         "redirect_uri=http%3A%2F%2F127.0.0.1%3A41877%2F"
                                         "oauth2redirect&response_type=code")),
                     600000, [] {}, [] {});
                 // The failure is put on a dialog that is already waiting, so the picture goes
                 // through the same change the dialog makes on screen.
                 if (failed) dialog.showOpenFailed(QStringLiteral("no web browser was found on this computer"));
                 settle();
                 // The dialog is alive while the page below it is drawn, yet it does not appear
                 // twice, because grab() draws only the widget it is given.
                 return composed(onboardingPicture(working), grab(dialog));
             }});
    }
    return out;
}

}  // namespace screens
