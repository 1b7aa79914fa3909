#pragma once
// With live transcription switched off, a recording plays a fixed four-line
// demo transcript instead: one line every 1.5 s, alternating tracks. Audio is
// ignored. Create, start and destroy it on the main thread.
#include "core/Clock.h"
#include "transcription/Transcriber.h"

#include <QObject>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace transcription {

class StubTranscriber final : public Transcriber {
public:
    static constexpr std::int64_t kTickMs = 1500;

    explicit StubTranscriber(core::Clock& clock = core::Clock::system());
    ~StubTranscriber() override;

    static const std::vector<std::pair<sessions::Session::Track, QString>>& script();

    // Starts the demo clock; segments reach the callback on the main thread.
    void startDemo(SegmentCallback onSegment);

    void accept(const capture::AudioChunk& chunk, SegmentCallback onSegment) override;  // ignored
    void finish() override;                                                             // any thread
    void waitUntilDrained() override {}

private:
    void schedule();
    void tick();
    void stopTimer();  // main thread

    core::Clock& clock_;
    QObject context_;  // the main thread's timers die with it
    std::mutex mutex_;
    std::optional<core::Clock::TimerId> timer_;
    double elapsed_ = 0;
    std::size_t index_ = 0;
    SegmentCallback onSegment_;
};

}  // namespace transcription
