/*
 * Checks the sentence that sums up a warm-up run, the choice of the last run from a history, and
 * what the keeper does to settings and log inside and outside the application. Small builders make
 * the runs and models, so each case states only what matters to it. The final test works on the
 * history shared by the whole process and has to clear it before and after use.
 */
#include "transcription/ModelWarmKeeper.h"

#include "support/LogLines.h"

#include <gtest/gtest.h>

using namespace transcription;
using Model = WarmUpRun::Model;
using O = WarmUpRun::Outcome;
using R = WarmUpRun::SkipReason;

namespace {
WarmUpRun run(double seconds, std::vector<Model> models, double start = 1000) {
    // The end is start plus seconds, so a negative length makes a run that finishes before it
    // starts; its summary must show 0.0 s.
    return {core::Date(start), core::Date(start + seconds), std::move(models)};
}
Model warmed(const char* name, bool compiled = false) { return {name, compiled, O::warmed, R::other, {}}; }
Model failed(const char* name) { return {name, false, O::failed, R::other, {}}; }
// The free text matters only with R::other, where it becomes the reason shown.
Model skipped(R reason, const char* other = "") { return {"m", false, O::skipped, reason, other}; }

void fillAgentSettings(core::Settings& s) {
    for (const QString& key : ModelWarmKeeper::agentSettingKeys()) s.setValue(key, true);
    // A key the keeper does not own, there to show that retiring leaves other settings alone.
    s.setValue("unrelated", 1);
}
}  // namespace

TEST(ModelWarmKeeper, Summaries) {
    struct Case {
        WarmUpRun run;
        const char* text;
    };
    // A failure outranks everything else and names only the failed models. Next, one warmed model
    // is enough to hide the skipped ones and keep them out of the count. Only when all were
    // skipped is a reason shown, and then the first: on battery, not cancelled.
    const Case cases[] = {
        {run(12, {}), "Nothing to warm yet"},
        {run(2, {failed("a"), warmed("b"), failed("c")}), "Failed for a, c (2.0 s)"},
        {run(1, {skipped(R::onBattery), skipped(R::cancelled)}), "Skipped: on battery"},
        {run(1, {skipped(R::transcriptionRunning)}), "Skipped: transcription was running"},
        {run(1, {skipped(R::modelNotFound)}), "Skipped: model not found"},
        {run(1, {skipped(R::unrecognizedLayout)}), "Skipped: unrecognized model layout"},
        {run(1, {skipped(R::other, "disk full")}), "Skipped: disk full"},
        {run(41, {warmed("pocketsphinx-en-us", true)}), "Compiled 1 model in 41.0 s"},
        {run(3.44, {warmed("a"), warmed("b")}), "Warm, checked 2 models in 3.4 s"},
        {run(1, {skipped(R::onBattery), warmed("a")}), "Warm, checked 1 model in 1.0 s"},
        {run(-5, {warmed("a")}), "Warm, checked 1 model in 0.0 s"},
    };
    for (const auto& c : cases) EXPECT_EQ(ModelWarmKeeper::summary(c.run), c.text) << c.text;
}

TEST(ModelWarmKeeper, LastRunIsTheLatestFinishFirstOfTies) {
    WarmUpHistory history;
    EXPECT_EQ(ModelWarmKeeper::lastRun(history), std::nullopt);
    history.record(run(5, {warmed("first")}, 100));   // finishes at 105
    history.record(run(1, {warmed("second")}, 104));  // 105 too
    history.record(run(1, {warmed("earlier")}, 50));  // 51
    // The finish time decides, not the order of recording: "earlier" was recorded last but loses
    // with 51 against 105.
    EXPECT_EQ(ModelWarmKeeper::lastRun(history)->models[0].name, "first");
}

TEST(ModelWarmKeeper, OutsideTheApplicationNeitherCallDoesAnything) {
    testsupport::LogLines log;
    core::InMemorySettings settings;
    fillAgentSettings(settings);
    ModelWarmKeeper keeper(settings, false);
    keeper.retireAgentIfPresent();
    keeper.start();
    for (const QString& key : ModelWarmKeeper::agentSettingKeys()) EXPECT_TRUE(settings.contains(key));
    EXPECT_TRUE(log.messages("Warmup").isEmpty());
}

TEST(ModelWarmKeeper, RetiringRemovesOnlyTheAgentSettingsAndStartReportsTheLastRun) {
    testsupport::LogLines log;
    core::InMemorySettings settings;
    fillAgentSettings(settings);
    ModelWarmKeeper keeper(settings, true);
    keeper.retireAgentIfPresent();
    // A second call finds nothing left to remove and must be harmless.
    keeper.retireAgentIfPresent();
    for (const QString& key : ModelWarmKeeper::agentSettingKeys()) EXPECT_FALSE(settings.contains(key));
    EXPECT_TRUE(settings.contains("unrelated"));
    EXPECT_TRUE(log.messages("Warmup").isEmpty());  // there is no agent to switch off

    // Other tests in this process may have left runs behind, and the first start() must find none.
    WarmUpHistory::shared().clear();
    keeper.start();
    WarmUpHistory::shared().record(run(41, {warmed("pocketsphinx-en-us", true)}));
    keeper.start();
    // Both lines are already logged, so clearing here does not affect the check below.
    WarmUpHistory::shared().clear();
    EXPECT_EQ(log.messages("Warmup"), (QStringList{"in-app re-warm registered=true (no runs yet)",
                                                   "in-app re-warm registered=true last: Compiled 1 model in 41.0 s"}));
}
