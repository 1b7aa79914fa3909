/*
 * Keeps one onboarding State in step with the services and publishes it through changed().
 * Observers and actions copy the state, alter their fields and hand the copy to setState(), which
 * emits only on a real difference; the current page then follows from onboarding::next(). The
 * asynchronous actions suspend while a service answers and check that the model still exists
 * before touching it again. Once no step is left after a user's action, finish() stores the flag
 * and asks for the main window.
 */
#include "app/OnboardingModel.h"

#include "account/AccountManager.h"
#include "app/GoogleCalendarConnection.h"
#include "app/LiveMeeting.h"
#include "app/Prompts.h"
#include "app/WindowRequests.h"
#include "app/notifications/NativeNotifying.h"
#include "app/notifications/NotificationRouter.h"
#include "core/SettingKeys.h"
#include "meetings/CalendarManager.h"
#include "platform/audio/SoundServer.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QPromise>

namespace app {

using onboarding::Step;

OnboardingModel::OnboardingModel(Parts parts, core::Settings& defaults, QObject* parent)
    : QObject(parent),
      parts_(parts),
      defaults_(defaults) {
    state_.hasOnboarded = defaults_.get(core::setting::onboardingCompleted);
    observe();
    refresh();
}

void OnboardingModel::observe() {
    // Each value is read once now and again on every change.
    if (account::AccountManager* account = parts_.account) {
        connect(account, &account::AccountManager::stateChanged, this, [this] { readAccount(true); });
        connect(account, &account::AccountManager::calendarConnectErrorChanged, this, [this] {
            calendarError_ = parts_.account->calendarConnectError();
            Q_EMIT changed();
        });
        calendarError_ = account->calendarConnectError();
    }
    readAccount(false);  // the constructor refreshes next

    LiveMeeting& live = parts_.live;
    const auto readStt = [this] {
        State next = state_;
        next.modelsReady = parts_.live.sttModelStatus().kind == transcription::SttModelStatus::Kind::ready;
        setState(std::move(next));
    };
    connect(&live, &LiveMeeting::sttModelStatusChanged, this, readStt);
    readStt();
    // Any status but loading counts as ready here, whereas the transcription model must report
    // exactly ready.
    const auto readSpeaker = [this] {
        State next = state_;
        next.speakerModelReady =
            parts_.live.diarizationStatus().kind != transcription::DiarizationStatus::Kind::loading;
        setState(std::move(next));
    };
    connect(&live, &LiveMeeting::diarizationStatusChanged, this, readSpeaker);
    readSpeaker();

    Prompts& prompts = parts_.prompts;
    connect(&prompts, &Prompts::notificationDeliveryChanged, this, &OnboardingModel::readNotifications);
    connect(&prompts, &Prompts::notificationsEverAskedChanged, this, &OnboardingModel::readNotifications);
    readNotifications();
}

// A missing account reads as signed out. The error text lives outside State, so a new one emits
// changed() itself; it stays when the account leaves the error state, until signIn() clears it.
// With `refreshWhenSignedIn`, a signed-in account also has the calendar connection read again
// through refresh().
void OnboardingModel::readAccount(bool refreshWhenSignedIn) {
    account::AccountManager* account = parts_.account;
    const account::AccountManager::State signedOut;
    const account::AccountManager::State& current = account ? account->state() : signedOut;
    State next = state_;
    next.isSignedIn = current.kind == account::AccountManager::State::Kind::signedIn;
    if (current.kind == account::AccountManager::State::Kind::error && signInError_ != current.message) {
        signInError_ = current.message;
        Q_EMIT changed();
    }
    setState(std::move(next));
    if (refreshWhenSignedIn && current.kind == account::AccountManager::State::Kind::signedIn) refresh();
}

void OnboardingModel::readNotifications() {
    const Prompts& prompts = parts_.prompts;
    State next = state_;
    next.notificationsGranted = notificationsReach(prompts.notificationDelivery(), prompts.notificationsEverAsked());
    setState(std::move(next));
}

// Deliverable alone is not enough: with delivery `ok` but the user never asked, this is false and
// the notifications step stays incomplete.
bool OnboardingModel::notificationsReach(NotificationDelivery delivery, bool everAsked) {
    return (delivery == NotificationDelivery::ok || delivery == NotificationDelivery::panelOnly) && everAsked;
}

// The equality test lets observers call this on every report without waking the pages for nothing.
void OnboardingModel::setState(State next) {
    if (next == state_) return;
    state_ = std::move(next);
    Q_EMIT changed();
}

void OnboardingModel::setBusy(bool on) {
    if (busy_ == on) return;
    busy_ = on;
    Q_EMIT changed();
}

void OnboardingModel::refresh() {
    State next = state_;
    next.microphoneGranted =
        parts_.soundServer.microphoneAuthorization() == platform::audio::MicrophoneAuthorization::authorized;
    next.googleCalendarConnected = parts_.calendar.isGoogleConnected();
    setState(std::move(next));
    // Its answer arrives through the delivery's change.
    parts_.prompts.refreshNotificationDelivery();
}

// The outcome is not read from the awaited call: success or an error message arrives through the
// account's stateChanged and readAccount().
QCoro::Task<> OnboardingModel::signIn() {
    QPointer<OnboardingModel> self(this);
    if (signInError_) {
        // Clearing the old message first also matters to readAccount(), which ignores an error
        // equal to the stored one: the same failure twice is then shown again.
        signInError_.reset();
        Q_EMIT changed();
    }
    setBusy(true);
    co_await parts_.calendarConnection.signInWithCalendar();
    if (!self) co_return;
    refresh();
    setBusy(false);
}

QCoro::Task<> OnboardingModel::connectCalendar() {
    QPointer<OnboardingModel> self(this);
    if (calendarError_) {
        calendarError_.reset();
        Q_EMIT changed();
    }
    setBusy(true);
    co_await parts_.calendarConnection.connectGoogleCalendar();
    // The model may have been destroyed during the wait; its members must not be touched before
    // this test.
    if (!self) co_return;
    State next = state_;
    next.googleCalendarConnected = parts_.calendar.isGoogleConnected();
    setState(std::move(next));
    setBusy(false);
}

QCoro::Task<> OnboardingModel::requestMicrophone() {
    QPointer<OnboardingModel> self(this);
    setBusy(true);
    platform::audio::SoundServer& server = parts_.soundServer;
    using platform::audio::MicrophoneAuthorization;
    const MicrophoneAuthorization status = server.microphoneAuthorization();
    bool granted = status == MicrophoneAuthorization::authorized;
    // Only an undetermined status leads to a request; any other is taken as the answer at once.
    if (status == MicrophoneAuthorization::notDetermined) {
        // Turns the callback into something the coroutine can await. QPromise cannot be copied, so
        // the callback shares ownership of it, and it captures no `this`, so a late answer does
        // not reach into a destroyed model.
        auto promise = std::make_shared<QPromise<bool>>();
        QFuture<bool> answer = promise->future();
        promise->start();
        server.requestMicrophoneAccess([promise](bool yes) {
            promise->addResult(yes);
            promise->finish();
        });
        granted = co_await answer;
        if (!self) co_return;
    }
    State next = state_;
    next.microphoneGranted = granted;
    setState(std::move(next));
    setBusy(false);
}

QCoro::Task<> OnboardingModel::requestSystemAudio() {
    QPointer<OnboardingModel> self(this);
    // Both flags are set directly rather than through setBusy(), so the pages see them change
    // together in one changed(); the end of the probe does the same with its outcome. The probe
    // itself grants nothing: acceptSystemAudio() does that.
    probingSystemAudio_ = true;
    busy_ = true;
    Q_EMIT changed();
    const capture::SystemAudioProbeOutcome outcome = co_await capture::SystemAudioProbe::run(parts_.probeServices);
    if (!self) co_return;
    systemAudioProbe_ = outcome;
    probingSystemAudio_ = false;
    busy_ = false;
    Q_EMIT changed();
}

QCoro::Task<> OnboardingModel::requestNotifications() {
    QPointer<OnboardingModel> self(this);
    QPointer<Prompts> prompts(&parts_.prompts);
    setBusy(true);
    co_await parts_.prompts.notifications().native().requestAuthorizationAwaitingAnswer();
    // The next line goes through the prompts again, so they must have outlived the wait as well as
    // the model.
    if (!self || !prompts) co_return;
    co_await parts_.prompts.refreshNotificationDelivery();
    if (!self) co_return;
    setBusy(false);
}

// Does nothing unless the last probe opened or confirmed. The grant meets the step's condition,
// but the step is complete only once it is also acknowledged.
void OnboardingModel::acceptSystemAudio() {
    using Kind = capture::SystemAudioProbeOutcome::Kind;
    if (!systemAudioProbe_ || (systemAudioProbe_->kind != Kind::opened && systemAudioProbe_->kind != Kind::confirmed))
        return;
    State next = state_;
    next.systemAudioGranted = true;
    setState(std::move(next));
    finishWhenNoStepLeft();
}

// The acknowledgement is recorded even while the condition does not hold. Acknowledging the models
// while they load keeps that page current; when both become ready, next() moves on without another
// call.
void OnboardingModel::acknowledge(Step step) {
    State next = state_;
    next.acknowledged.insert(step);
    setState(std::move(next));
    finishWhenNoStepLeft();
}

void OnboardingModel::skip(Step step) {
    // Recording stays blocked until calendar and system audio are complete, and isBlocked() does
    // not look at skips, so skipping them would pass the page without lifting the block.
    if (step == Step::signIn || step == Step::calendar || step == Step::systemAudio) return;
    State next = state_;
    next.skipped.insert(step);
    setState(std::move(next));
    finishWhenNoStepLeft();
}

// Leaving the extras page ends onboarding outright. For any other step nothing is moved, since the
// page shown depends on the state alone.
void OnboardingModel::advance(Step from) {
    if (from == Step::extras) {
        finish();
        return;
    }
    finishWhenNoStepLeft();
}

void OnboardingModel::markSeen(Step step) {
    if (state_.seenSteps.contains(step)) return;
    State next = state_;
    next.seenSteps.insert(step);
    setState(std::move(next));
}

// next() has no answer here when, for example, extras was skipped and the steps before it are each
// complete or skipped.
void OnboardingModel::finishWhenNoStepLeft() {
    if (!onboarding::next(state_)) finish();
}

void OnboardingModel::finish() {
    defaults_.set(core::setting::onboardingCompleted, true);
    State next = state_;
    next.hasOnboarded = true;
    setState(std::move(next));
    WindowRequests& windows = parts_.windows;
    windows.requestNotesList();  // in place of a pending settings request
    windows.requestMainWindow();
}

void OnboardingModel::holdBackRecording() { Q_EMIT recordingHeldBack(); }

std::optional<QString> OnboardingModel::signInNeeds() const {
    // The outer optional says whether a value was staged, the inner one is that value, so a staged
    // "nothing needed" still wins over the account's configuration.
    if (stagedSignInNeeds_) return *stagedSignInNeeds_;
    const account::AccountManager* account = parts_.account;
    return account ? account->client().config().missingForSignIn() : std::nullopt;
}

void OnboardingModel::stage(Staged staged) {
    state_ = std::move(staged.state);
    busy_ = staged.busy;
    probingSystemAudio_ = staged.probing;
    systemAudioProbe_ = std::move(staged.probe);
    signInError_ = std::move(staged.signInError);
    calendarError_ = std::move(staged.calendarError);
    // emplace fills the outer optional even when the given value is none.
    stagedSignInNeeds_.emplace(std::move(staged.signInNeeds));
    Q_EMIT changed();
}

bool OnboardingModel::showsStepCounter() const {
    const std::optional<Step> current = currentStep();
    return current && *current != Step::signIn;
}

// Transcription is reported first; the speaker model is mentioned only once transcription is
// ready. This reads the live statuses, not state_, so stage() does not alter the line.
QString OnboardingModel::modelsStatusLine() const {
    using Stt = transcription::SttModelStatus::Kind;
    const transcription::SttModelStatus& stt = parts_.live.sttModelStatus();
    switch (stt.kind) {
    case Stt::idle: return QStringLiteral("Checking what's already on this computer…");
    case Stt::loadingModel: return QStringLiteral("Preparing the transcription model…");
    case Stt::failed: return QStringLiteral("Couldn't prepare the models: ") + stt.message;
    case Stt::ready: break;
    }
    if (parts_.live.diarizationStatus().kind == transcription::DiarizationStatus::Kind::loading)
        return QStringLiteral("Transcription ready. Preparing the speaker model…");
    return QStringLiteral("Ready.");
}

}  // namespace app

#include "moc_OnboardingModel.cpp"  // meta-object code, compiled with this file
