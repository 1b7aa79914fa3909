#pragma once
// Onboarding over a real state object with the gate on: the account on the
// loopback token server with a scripted Google grant, the notification service
// on the test bus (started by the test when it wants one), the in-memory sound
// server with a default output, and a speech model that counts its pre-warms.
#include "account/account_manager_fixture.h"
#include "app/OnboardingModel.h"
#include "fakes/FakeNotificationServer.h"
#include "speakers/PostHocDiarizer.h"
#include "support/AppStateTestSupport.h"
#include "support/FakeSoundServer.h"
#include "support/LogLines.h"
#include "transcription/SpeechModel.h"

#include <QDBusConnection>

#include <atomic>

namespace onboardingtest {

using app::AppState;
using app::OnboardingModel;
using app::onboarding::Step;
using testsupport::runTask;
using testsupport::waitUntil;

// Counts its pre-warms; opens no streams.
class CountingSpeechModel final : public transcription::SpeechModel {
public:
    std::shared_ptr<transcription::SpeechStream> openStream(ResultCallback, EndCallback) override { return nullptr; }
    void prewarm() override { ++prewarms; }
    std::atomic<int> prewarms = 0;
};

// Does nothing; stands in for the on-device diarizer, which a pre-warm would load.
class IdleDiarizer final : public speakers::PostHocDiarizer {
public:
    QCoro::Task<Spans> diarizeFile(QString) override { co_return Spans{}; }
    QCoro::Task<Spans> diarize(QByteArray) override { co_return Spans{}; }
};

// What onboarding is exercised over: a state object with the gate on.
struct OnboardingTestBed : apptest::AppStateTestBed {
    accounttest::Harness accounts;
    std::unique_ptr<account::AccountManager> manager;
    std::shared_ptr<platform::audio::FakeSoundServer> sound = std::make_shared<platform::audio::FakeSoundServer>();
    std::shared_ptr<platform::audio::SoundServer> probeServer = sound;
    std::shared_ptr<core::VirtualClock> probeClock = std::make_shared<core::VirtualClock>();
    std::shared_ptr<CountingSpeechModel> speech = std::make_shared<CountingSpeechModel>();
    fakes::FakeNotificationServer notifications;
    testsupport::LogLines log;
    std::shared_ptr<app::LoginItemManager> loginItem;  // none: the state object's own
    // Given, "Sign in with Google" goes through the real browser round trip
    // with these (the account's Google addresses filled in) instead of the
    // scripted grants.
    std::optional<account::SignInDependencies> browserSignIn;

    OnboardingTestBed() {
        accounts.serveTokenServer();
        accounts.serveEmptyCalendar();
        sound->addSink(QStringLiteral("meet"), QStringLiteral("Meeting speaker"), {16000, 1});
        sound->setDefaultSink(QStringLiteral("meet"));
    }

    void signInBeforeLaunch() { accounts.store->write(accounts.tokenFor(QStringLiteral("u1"), 7 * 86400)); }

    std::unique_ptr<AppState> make() {
        if (browserSignIn) {
            account::AccountManager::Dependencies ad = accounts.dependencies();
            ad.googleGrant = nullptr;
            ad.signIn = *browserSignIn;
            ad.signIn.http = &accounts.http;
            ad.signIn.endpoints = accounts.googleEndpoints();
            manager = std::make_unique<account::AccountManager>(
                accounts.store, account::TokenServerClient(accounts.config(), accounts.http), std::move(ad));
        } else {
            manager = accounts.makeManager();
        }
        AppState::Dependencies d = recordingDependencies();
        d.account = manager.get();
        d.soundServer = sound.get();
        d.systemAudioProbe = {probeServer, probeClock};
        d.speechModel = speech;
        d.postHocDiarizer = std::make_shared<IdleDiarizer>();
        d.notificationBus = notifications.clientConnection(QStringLiteral("onboarding-client"));
        d.calendarConnection.http = &accounts.http;
        d.calendarConnection.endpoints = accounts.googleEndpoints();
        if (loginItem) d.loginItem = loginItem;
        AppState::Options options;
        options.testHarness = true;
        options.onboardingGate = true;
        auto state = std::make_unique<AppState>(std::move(d), options);
        settleNotifications(*state);
        return state;
    }
    // Lets the notification refreshes the model and the launch started come back.
    void settleNotifications(AppState& state) {
        const int before = notifications.capabilityQueries();
        waitUntil([&] { return false; }, 50);
        waitUntil([&] { return notifications.capabilityQueries() == before; }, 50);
        runTask(state.prompts().refreshNotificationDelivery());
    }

    static void connectCalendar(AppState& state) {
        state.calendarConnection().calendarTokens()->keychain->write(QStringLiteral("stored"));
        state.calendarConnection().restoreGoogleCalendar();
        state.onboarding().refresh();
    }
    // Runs the probe; `whileOpen` plays into the tap once it is open.
    void probe(OnboardingModel& model, const std::function<void()>& whileOpen = {}) {
        const auto previous = sound->lastStream();
        model.requestSystemAudio();
        EXPECT_TRUE(model.busy());
        EXPECT_TRUE(model.probingSystemAudio());
        if (whileOpen) {
            ASSERT_TRUE(waitUntil([&] { return sound->lastStream() && sound->lastStream() != previous; }));
            whileOpen();
        }
        ASSERT_TRUE(waitUntil([&] { return !model.probingSystemAudio(); }));
        EXPECT_FALSE(model.busy());
    }
    void playLoud() { sound->lastStream()->deliver(std::vector<float>(1600, 0.5f)); }
    void playSilence() { sound->lastStream()->deliver(std::vector<float>(1600, 0.0f)); }
    // Calendar and system audio confirmed: recording is no longer held back.
    void passTheBlockingSteps(AppState& state) {
        OnboardingModel& model = state.onboarding();
        connectCalendar(state);
        model.acknowledge(Step::calendar);
        probe(model, [this] { playLoud(); });
        model.acceptSystemAudio();
        model.acknowledge(Step::systemAudio);
    }
    // Past every page but the closing one.
    void reachExtras(AppState& state) {
        passTheBlockingSteps(state);
        for (Step step : {Step::microphone, Step::notifications, Step::models}) state.onboarding().skip(step);
    }
};

}  // namespace onboardingtest
