#pragma once
// What the first-run pages show and do: the one live onboarding state, filled
// from the account, the calendar, the sound server, the notification service
// and the speech models, the pages' actions, and the finished flag kept in the
// settings. Built once by the state object (AppState::onboarding()), which
// owns it, over the parts and services it reads. Main thread.
#include "app/OnboardingFlow.h"
#include "app/notifications/NotificationDelivery.h"
#include "capture/SystemAudioProbe.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace account {
class AccountManager;
}
namespace core {
class Settings;
}
namespace meetings {
class CalendarManager;
}
namespace platform::audio {
class SoundServer;
}

namespace app {

class GoogleCalendarConnection;
class LiveMeeting;
class Prompts;
class WindowRequests;

class OnboardingModel final : public QObject {
    Q_OBJECT
public:
    using Step = onboarding::Step;
    using State = onboarding::State;

    // What the pages read and act through; each outlives the model.
    struct Parts {
        account::AccountManager* account = nullptr;  // none: never signed in
        LiveMeeting& live;
        Prompts& prompts;
        WindowRequests& windows;
        meetings::CalendarManager& calendar;
        GoogleCalendarConnection& calendarConnection;
        platform::audio::SoundServer& soundServer;
        const capture::SystemAudioProbeServices& probeServices;
    };

    // Reads the finished flag from `defaults`, observes the parts' values
    // (each with its current value at once), then refresh().
    OnboardingModel(Parts parts, core::Settings& defaults, QObject* parent = nullptr);

    // ---- published; every change emits changed()
    const State& state() const { return state_; }
    // One of the asynchronous actions runs.
    bool busy() const { return busy_; }
    // The last probe's outcome; none before the first.
    const std::optional<capture::SystemAudioProbeOutcome>& systemAudioProbe() const { return systemAudioProbe_; }
    bool probingSystemAudio() const { return probingSystemAudio_; }
    const std::optional<QString>& signInError() const { return signInError_; }
    const std::optional<QString>& calendarError() const { return calendarError_; }

    // What this build still needs before anyone can sign in (no Google client
    // identifier, no token server address), as the welcome page says it
    // before any click; none when signing in can work.
    std::optional<QString> signInNeeds() const;

    // The page to show; none once onboarding is over.
    std::optional<Step> currentStep() const { return onboarding::next(state_); }
    QString modelsStatusLine() const;
    // Notifications reach the user: deliverable (desktop or our panel) and asked for before.
    static bool notificationsReach(NotificationDelivery delivery, bool everAsked);
    bool modelsBothReady() const { return state_.modelsReady && state_.speakerModelReady; }
    // A step is current and it is not sign-in.
    bool showsStepCounter() const;

    // Re-reads the sound server and the calendar connection, and starts a
    // refresh of the notification delivery (its answer arrives as a change).
    void refresh();

    // ---- the pages' actions; the asynchronous ones hold busy() while they run
    QCoro::Task<> signIn();
    QCoro::Task<> connectCalendar();
    // Linux has no microphone permission: this re-reads whether the sound
    // server answers. It opens nothing.
    QCoro::Task<> requestMicrophone();
    QCoro::Task<> requestSystemAudio();
    QCoro::Task<> requestNotifications();
    // After an `opened` or `confirmed` probe: system audio counts as granted.
    void acceptSystemAudio();
    void acknowledge(Step step);
    // Sign-in, calendar and system audio cannot be skipped.
    void skip(Step step);
    void advance(Step from);
    void markSeen(Step step);
    // Stores the flag and asks for the main window with the notes list.
    void finish();
    // A recording was held back until onboarding goes further: the page on
    // show puts its way forward in front of the user.
    void holdBackRecording();

    // The screenshot program shows each page in each of its states: these
    // values replace the published ones as given, without any action.
    struct Staged {
        State state;
        bool busy = false;
        bool probing = false;
        std::optional<capture::SystemAudioProbeOutcome> probe;
        std::optional<QString> signInError;
        std::optional<QString> calendarError;
        std::optional<QString> signInNeeds;
    };
    void stage(Staged staged);

Q_SIGNALS:
    void changed();
    // holdBackRecording() was called.
    void recordingHeldBack();

private:
    void observe();
    void setState(State next);
    void finishWhenNoStepLeft();
    void setBusy(bool on);
    void readAccount(bool refreshWhenSignedIn);
    void readNotifications();

    Parts parts_;
    core::Settings& defaults_;
    State state_;
    bool busy_ = false;
    std::optional<capture::SystemAudioProbeOutcome> systemAudioProbe_;
    std::optional<QString> signInError_;
    std::optional<QString> calendarError_;
    bool probingSystemAudio_ = false;
    std::optional<std::optional<QString>> stagedSignInNeeds_;  // the screenshot program's
};

}  // namespace app
