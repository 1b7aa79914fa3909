#pragma once
// The contract between a live recording and the engine that transcribes it.
// Engines add their own optional callbacks (statistics, hypotheses,
// diagnostics); the owner sets them right after construction.
#include "capture/AudioChunk.h"
#include "sessions/Session.h"

#include <functional>

namespace transcription {

class Transcriber {
public:
    using SegmentCallback = std::function<void(const sessions::Session::Segment&)>;

    virtual ~Transcriber() = default;

    // One chunk of either track, from the capture threads (two may call at
    // once). Returns quickly. The engine keeps the latest callback and uses it
    // for every later final segment, on any thread.
    virtual void accept(const capture::AudioChunk& chunk, SegmentCallback onSegment) = 0;
    // Stop taking audio and close the streams; returns without waiting.
    virtual void finish() = 0;
    // Blocks until the work started by finish() is done and the last segments
    // have been delivered. Not for the main thread.
    virtual void waitUntilDrained() = 0;
};

}  // namespace transcription
