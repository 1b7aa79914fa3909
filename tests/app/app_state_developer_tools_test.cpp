// What the state object hands the developer window, and the factory choices
// it makes at construction.
#include "app/RunningApps.h"
#include "meetings/SimulatedMeetingDetector.h"
#include "support/AppStateTestSupport.h"
#include "support/LogLines.h"
#include "support/PrintQString.h"
#include "transcription/OnDeviceSpeechModel.h"

#include <gtest/gtest.h>

using apptest::AppState;

namespace {

// Builds an AppState from the test bed's dependencies and checks what comes back out of it. The
// two warm-up tests construct the state directly with their own speech model and run the warm-up
// task for up to 60 s. The others go through the bed's build() or the static makeDetector, so they
// need no model. Settings belong to the bed and outlive a single state, which matters where one
// test builds several.
struct DeveloperToolsTest : ::testing::Test, apptest::AppStateTestBed {};

TEST_F(DeveloperToolsTest, WarmingTheShippedModelLogsItsSummary) {
    AppState::Dependencies d = dependencies();
    d.speechModel = std::make_shared<transcription::OnDeviceSpeechModel>(
        transcription::SttEngineRequest{transcription::SttEngine::pocketSphinxEnUS, {}});
    AppState state(std::move(d), AppState::Options{true});
    testsupport::LogLines log;
    const QString outcome = testsupport::runTask(state.warmSpeechModelNow(), 60000);
    // The task yields text for success and failure alike, so the prefix is what tells them apart.
    EXPECT_FALSE(outcome.startsWith(QStringLiteral("Warm failed"))) << outcome.toStdString();
    // The logged line has to be the returned text behind "warmNow: ", exactly once, so the window
    // and the log cannot disagree.
    EXPECT_EQ(log.count(QStringLiteral("Warmup"), QStringLiteral("warmNow: ") + outcome), 1);
}

TEST_F(DeveloperToolsTest, AModelThatDoesNotLoadSaysWhyAndLogsNoWarmUp) {
    AppState::Dependencies d = dependencies();
    // A pinned folder that does not load falls back to the shipped model, so
    // the shipped model's own folder is the broken one here.
    transcription::SpeechModelOptions options;
    // Nothing in this test creates this folder or puts a model in it.
    options.packageFolder = dir.file(QStringLiteral("broken"));
    d.speechModel = std::make_shared<transcription::OnDeviceSpeechModel>(
        transcription::SttEngineRequest{transcription::SttEngine::pocketSphinxEnUS, {}}, options);
    AppState state(std::move(d), AppState::Options{true});
    testsupport::LogLines log;
    const QString outcome = testsupport::runTask(state.warmSpeechModelNow(), 60000);
    EXPECT_TRUE(outcome.startsWith(QStringLiteral("Warm failed: no usable speech model in "))) << outcome.toStdString();
    EXPECT_EQ(log.countContaining(QStringLiteral("Warmup"), QStringLiteral("warmNow")), 0);
}

TEST_F(DeveloperToolsTest, NoChatEvaluationWithoutAChatService) {
    auto state = build(dependencies());
    EXPECT_FALSE(state->meetingChat().chatEvalSource());
}

TEST_F(DeveloperToolsTest, FactoryChoices) {
    // Named at all, even empty, the variable chooses the simulated detector.
    QProcessEnvironment env;
    env.insert(QString::fromLatin1(meetings::SimulatedMeetingDetector::kEnvironmentVariable), QString());
    EXPECT_TRUE(std::dynamic_pointer_cast<meetings::SimulatedMeetingDetector>(AppState::makeDetector(env)));
    EXPECT_FALSE(
        std::dynamic_pointer_cast<meetings::SimulatedMeetingDetector>(AppState::makeDetector(QProcessEnvironment())));

    // An unset opt-out has to behave like a stored false: prompts stay on.
    const struct {
        std::optional<bool> optOut;
        bool prompts;
    } cases[] = {{false, true}, {true, false}, {std::nullopt, true}};
    for (const auto& c : cases) {
        // The reset matters for the third case: the true stored by the second would otherwise
        // still be there and turn the prompts off. The failure text shows 0, 1, or -1 for unset.
        if (c.optOut)
            settings.set(core::setting::promptAtEventStartOptOut, *c.optOut);
        else
            settings.reset(core::setting::promptAtEventStartOptOut);
        EXPECT_EQ(build(dependencies())->prompts().promptAtEventStart(), c.prompts) << (c.optOut ? int(*c.optOut) : -1);
    }

    // The two lookups differ only in the capital M, so the match is case-sensitive.
    const std::vector<app::RunningProcess> running{{QStringLiteral("com.example.Meet"), QString()}};
    EXPECT_TRUE(app::isAppRunning(QStringLiteral("com.example.Meet"), running));
    EXPECT_FALSE(app::isAppRunning(QStringLiteral("com.example.meet"), running));
}

}  // namespace
