/*
 * Keeps the sink of each run in a map under one mutex; identifiers come from a counter that only
 * grows, so a removed run's number is not given out again.
 */
#include "llm/RecordSinks.h"

namespace llm {

std::int64_t RecordSinks::add(RecordSink sink) {
    std::lock_guard lock(lock_);
    const std::int64_t runId = ++runCounter_;
    sinks_[runId] = std::move(sink);
    return runId;
}

void RecordSinks::remove(std::int64_t runId) {
    std::lock_guard lock(lock_);
    sinks_.erase(runId);
}

RecordSink RecordSinks::find(std::int64_t runId) const {
    std::lock_guard lock(lock_);
    const auto it = sinks_.find(runId);
    return it == sinks_.end() ? RecordSink() : it->second;
}

std::int64_t RecordSinks::lastRunId() const {
    std::lock_guard lock(lock_);
    return runCounter_;
}

}  // namespace llm
