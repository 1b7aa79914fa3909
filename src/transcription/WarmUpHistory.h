#pragma once
// The record of model warm-ups in this process: each prewarm of the speech
// model adds a run. The warm keeper reads it for its one-line summary.
#include "core/Date.h"

#include <QString>

#include <mutex>
#include <optional>
#include <vector>

namespace transcription {

struct WarmUpRun {
    enum class SkipReason { transcriptionRunning, onBattery, modelNotFound, unrecognizedLayout, cancelled, other };
    enum class Outcome { warmed, failed, skipped };

    struct Model {
        QString name;
        bool compiled = false;  // this run built a decoder from the files on disk
        Outcome outcome = Outcome::warmed;
        SkipReason skipReason = SkipReason::other;  // skipped only
        QString otherReason;                        // SkipReason::other only
        friend bool operator==(const Model&, const Model&) = default;
    };

    core::Date startedAt;
    core::Date finishedAt;
    std::vector<Model> models;
    friend bool operator==(const WarmUpRun&, const WarmUpRun&) = default;
};

class WarmUpHistory {
public:
    static WarmUpHistory& shared();

    void record(WarmUpRun run);
    std::vector<WarmUpRun> runs() const;
    void clear();

private:
    static constexpr std::size_t kCapacity = 50;
    mutable std::mutex mutex_;
    std::vector<WarmUpRun> runs_;
};

}  // namespace transcription
