#pragma once
// Where the records of each streamed call go, by run identifier. Callers
// register and remove; the runtime's thread looks up and delivers.
#include "llm/AttestedChatTransport.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace llm {

class RecordSinks {
public:
    // The next run identifier (the first is 1), with its sink registered.
    std::int64_t add(RecordSink sink);
    void remove(std::int64_t runId);
    // A copy of the run's sink, or an empty one; the caller calls it outside the lock.
    RecordSink find(std::int64_t runId) const;
    std::int64_t lastRunId() const;

private:
    mutable std::mutex lock_;
    std::map<std::int64_t, RecordSink> sinks_;
    std::int64_t runCounter_ = 0;
};

}  // namespace llm
