/*
 * Keeps the latest 50 warm-up runs in memory behind one mutex, dropping the oldest when full;
 * readers get a copy, so they hold no lock while using it.
 */
#include "transcription/WarmUpHistory.h"

namespace transcription {

WarmUpHistory& WarmUpHistory::shared() {
    static WarmUpHistory history;
    return history;
}

void WarmUpHistory::record(WarmUpRun run) {
    std::lock_guard lock(mutex_);
    if (runs_.size() >= kCapacity) runs_.erase(runs_.begin());
    runs_.push_back(std::move(run));
}

std::vector<WarmUpRun> WarmUpHistory::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

void WarmUpHistory::clear() {
    std::lock_guard lock(mutex_);
    runs_.clear();
}

}  // namespace transcription
