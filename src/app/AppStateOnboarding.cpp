// The state object's side of first-run onboarding: the one model, the
// recording gate, and the notification question at launch.
#include "app/AppState.h"
#include "app/OnboardingModel.h"
#include "app/notifications/NativeNotifying.h"
#include "app/notifications/NotificationRouter.h"
#include "core/Log.h"
#include "platform/audio/SoundServer.h"

#include <QPointer>

namespace app {

OnboardingModel& AppState::onboarding() {
    // Built at the first call and kept, so callers share one model. The parts are dereferenced
    // here: live_, prompts_, windows_, calendar_ and calendarConnection_ must exist before anyone
    // asks for it.
    if (!onboarding_)
        onboarding_ =
            std::make_unique<OnboardingModel>(OnboardingModel::Parts{.account = deps_.account,
                                                                     .live = *live_,
                                                                     .prompts = *prompts_,
                                                                     .windows = *windows_,
                                                                     .calendar = *calendar_,
                                                                     .calendarConnection = *calendarConnection_,
                                                                     .soundServer = soundServer(),
                                                                     .probeServices = deps_.systemAudioProbe},
                                              settings_);
    return *onboarding_;
}

bool AppState::holdsRecordingForOnboarding() {
    // Tested first, so with the gate off this call does not build the model.
    if (!enforcesOnboardingGate_) return false;
    const onboarding::State& state = onboarding().state();
    // A recording is refused only if a step remains and the state counts as blocked; either one
    // alone lets it go ahead.
    if (!onboarding::next(state) || !onboarding::isBlocked(state)) return false;
    core::Log::app().emit(QStringLiteral("recording held back: onboarding unfinished"));
    windows_->requestMainWindow();
    onboarding().holdBackRecording();
    return true;
}

platform::audio::SoundServer& AppState::soundServer() const {
    return deps_.soundServer ? *deps_.soundServer : platform::audio::SoundServer::shared();
}

QCoro::Task<> AppState::settleNotificationsAtLaunch() {
    QPointer<AppState> self(this);
    // While an onboarding step is current the permission question is not asked here, and only the
    // delivery refresh runs.
    if (!onboarding().currentStep()) {
        co_await prompts_->notifications().native().requestAuthorizationAwaitingAnswer();
        // The object may be destroyed while the answer is awaited; prompts_ must not be read after
        // that.
        if (!self) co_return;
    }
    co_await prompts_->refreshNotificationDelivery();
}

}  // namespace app
