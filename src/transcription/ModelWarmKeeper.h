#pragma once
// Settles how the speech model is kept warm. This system has no background
// warm-up agent: start-up only removes the settings an agent would have left,
// and re-warming is the orchestration's hourly prewarm of the speech model.
// The keeper also turns a warm-up run into its one-line summary.
#include "core/Settings.h"
#include "transcription/WarmUpHistory.h"

#include <optional>

namespace transcription {

class ModelWarmKeeper final {
public:
    // `applicationInstance` is false for tests and tools: then neither call
    // does anything at all.
    ModelWarmKeeper(core::Settings& defaults, bool applicationInstance);

    void retireAgentIfPresent();
    void start();

    static std::optional<WarmUpRun> lastRun(const WarmUpHistory& history = WarmUpHistory::shared());
    static QString summary(const WarmUpRun& run);

    static const QStringList& agentSettingKeys();

private:
    core::Settings& defaults_;
    const bool applicationInstance_;
};

}  // namespace transcription
