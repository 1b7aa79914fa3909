// The central state object: what it is built with, and the rules that tie
// its parts together (a recording start answering the prompt on show, the
// listing with the live note). The people refresh: app_state_people_test.cpp.
#include "app/AppState.h"
#include "app/notifications/NotificationRouter.h"
#include "core/SettingKeys.h"
#include "sessions/InMemorySessionStore.h"
#include "speakers/VoiceEmbeddingModel.h"
#include "support/AppStateTestSupport.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using app::AppState;
using sessions::Session;

namespace {

// Stands in for the voice model and fails every request for one. The tests read loads to see
// whether the voice memory asked for a model, and the failure shows what a switch does when the
// load goes wrong.
class CountingVoiceModel final : public speakers::VoiceEmbeddingModelProvider {
public:
    int loads = 0;
    QCoro::Task<std::shared_ptr<speakers::VoiceEmbeddingModel>> load() override {
        ++loads;
        throw std::runtime_error("no model here");
        // Never reached, but its presence makes load() a coroutine. Without it the throw would
        // leave load() directly; with it the error is kept in the task and surfaces where the task
        // is awaited.
        co_return std::shared_ptr<speakers::VoiceEmbeddingModel>();
    }
};

std::shared_ptr<const Session> snapshot(Session s) { return std::make_shared<const Session>(std::move(s)); }

Session session(const QString& id) {
    Session s = Session::makeNew(core::Date(700000000.0), QStringLiteral("DEVICE"));
    s.id = id;
    return s;
}

struct AppStateTest : ::testing::Test, apptest::AppStateTestBed {
    std::shared_ptr<CountingVoiceModel> voiceModel = std::make_shared<CountingVoiceModel>();

    // Hides the bed's function of the same name and adds the counting model, so a state built
    // through make() uses the one this fixture can inspect.
    AppState::Dependencies dependencies(QProcessEnvironment env = {}) {
        AppState::Dependencies d = AppStateTestBed::dependencies(std::move(env));
        d.voiceModel = voiceModel;
        return d;
    }
    std::unique_ptr<AppState> make(QProcessEnvironment env = {}) { return build(dependencies(std::move(env))); }
};

TEST_F(AppStateTest, ConstructionTakesTheStoredSessionsAndTheSwitches) {
    // The session and both settings go in before make(), because the test is about what
    // construction itself picks up.
    store->save(session("A"));
    settings.set(core::setting::promptAtEventStartOptOut, true);
    settings.set(core::setting::voiceMemoryEnabled, true);
    QProcessEnvironment env;
    env.insert("QUILLMERE_STUB_STT", "");
    env.insert("QUILLMERE_OPEN_NOTE", "last");
    auto state = make(env);
    ASSERT_EQ(state->library().sessions().size(), 1);
    EXPECT_EQ(state->library().sessions()[0]->id, "A");
    // The stored setting is an opt-out, so a stored true reads back here as false.
    EXPECT_FALSE(state->prompts().promptAtEventStart());
    EXPECT_TRUE(state->voices().voiceMemoryEnabled());
    EXPECT_FALSE(state->live().useRealSTT());
    EXPECT_FALSE(state->enforcesOnboardingGate());
    EXPECT_EQ(state->devRouteRequest(), "last");
    EXPECT_TRUE(state->isDevLoopLaunch());
    // Nothing in this test sets the template, the detection switch or the microphone status: these
    // are starting values.
    EXPECT_EQ(state->library().selectedTemplateID(), "builtin.general");
    EXPECT_TRUE(state->prompts().isDetectionEnabled());
    EXPECT_EQ(state->live().micStatus(), capture::CaptureStatus::starting);
}

TEST_F(AppStateTest, RecordingStartResolvesTheShowingDetectionPrompt) {
    auto state = make();
    testsupport::LogLines log;
    meetings::DetectedMeeting detection;
    detection.app.bundleID = "us.zoom.xos";
    // A prompt on show lives in two places, the pending detection and the posted notification. A
    // recording start has to clear both, so the test fills both.
    const auto show = [&] {
        state->prompts().setPendingDetection(detection);
        state->prompts().notifications().post(app::PanelNotification::detection(detection));
    };
    show();

    // Going from no live session to L is what counts as a recording start.
    state->live().setActiveSession(snapshot(session("L")));
    EXPECT_FALSE(state->prompts().pendingDetection());
    EXPECT_EQ(state->prompts().notifications().pending().count("us.zoom.xos"), 0u);
    EXPECT_EQ(log.count("Notify", "resolved us.zoom.xos — recording started"), 1);

    show();
    // L is still active, so M only replaces it and the prompt stays. The log count of 1 is the
    // line left by the first half.
    state->live().setActiveSession(snapshot(session("M")));
    EXPECT_TRUE(state->prompts().pendingDetection()) << "one live session replacing another";
    EXPECT_EQ(log.countContaining("Notify", "resolved"), 1);
}

TEST_F(AppStateTest, TheLiveSessionIsListedOnceAndFirstWhenNotStored) {
    auto state = make();
    state->library().setSessions({snapshot(session("A")), snapshot(session("B"))});
    // B is both stored and live: the list keeps its two entries and its stored order, so A remains
    // first.
    state->live().setActiveSession(snapshot(session("B")));
    app::SessionList all = state->sessionsIncludingLive();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0]->id, "A");

    // L is not in the library, so it is put in front of the two stored sessions, which makes
    // three.
    state->live().setActiveSession(snapshot(session("L")));
    all = state->sessionsIncludingLive();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0]->id, "L");
    EXPECT_EQ(all[1]->id, "A");
}

TEST_F(AppStateTest, VoiceMemoryLoadsTheModelOnlyWhenSwitchedOn) {
    auto state = make();
    // The count is read right after the setter with no waiting, so the load has to start within
    // this call.
    state->voices().setVoiceMemoryEnabled(true);
    EXPECT_EQ(voiceModel->loads, 1);
    EXPECT_TRUE(settings.get(core::setting::voiceMemoryEnabled));
    EXPECT_TRUE(state->voices().voiceMemoryEnabled()) << "a failed load leaves the switch on";
    // Setting the value it already has starts no second load, even though the first one failed.
    state->voices().setVoiceMemoryEnabled(true);
    EXPECT_EQ(voiceModel->loads, 1);
    state->voices().setVoiceMemoryEnabled(false);
    EXPECT_FALSE(settings.get(core::setting::voiceMemoryEnabled));
}

}  // namespace
