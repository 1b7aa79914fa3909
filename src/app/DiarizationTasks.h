#pragma once
// The tasks of Diarization: main-thread coroutines that hold the part
// weakly and await the work they hand off the main thread. Diarization's own
// files share this.
#include "app/Diarization.h"
#include "app/Voices.h"
#include "capture/TrackTimeline.h"
#include "core/Clock.h"

#include <QPointer>
#include <QPromise>

#include <QCoroTask>

#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace capture {
class ThemAudioStore;
}
namespace speakers {
class PostHocDiarizer;
class VoiceEmbeddingModelProvider;
}  // namespace speakers

namespace app {

struct LiveDiarizationLoop {
    QString sessionID;
    std::int64_t firstSpeakerId = 0;
    core::Clock* clock = nullptr;
    bool cancelled = false;
    // While the loop sleeps between turns: its timer and the task to wake.
    std::optional<core::Clock::TimerId> nap;
    std::coroutine_handle<> sleeper;

    // Ends the loop; one asleep wakes now and ends.
    void cancel();
};

// What one recording's after-meeting work carries.
struct AfterMeetingRun {
    QString id;
    QString file;  // the retained far-end audio, deleted when the work ends
    capture::TrackTimeline timeline;
    bool reachedCap = false;
    std::int64_t firstSpeakerId = 0;
    std::shared_ptr<speakers::PostHocDiarizer> diarizer;
    std::shared_ptr<speakers::VoiceEmbeddingModelProvider> provider;  // none: no voices embedded
    std::optional<std::int64_t> epoch;                                // the voice memory's, at the start
    std::stop_token stop;
};

struct DiarizationTasks {
    // Defined where they are used; named here because the tasks' frames hold them.
    struct FinishedOnExit;
    struct LoopNap;
    struct LiveWindow;
    struct LiveStitch;

    // Diarizes the file in windows, relabels the note, embeds its voices.
    static QCoro::Task<> onDevice(QPointer<Diarization> state, AfterMeetingRun run,
                                  std::shared_ptr<QPromise<void>> done);
    // The note `id` relabelled (Diarization::relabel), worked out off the main
    // thread and landed by the session update rule; the status "On" when a
    // line changed.
    static QCoro::Task<> applyDiarization(QPointer<Diarization> state, std::vector<speakers::Span> spans, QString id,
                                          std::int64_t firstSpeakerId);
    // Deletes the retained far-end audio off the main thread: a long file takes a while.
    static QCoro::Task<> deleteFarEndAudio(QString file);
    // Embeds the voices of lines the cloud service numbered.
    static QCoro::Task<> voicesOnly(QPointer<Diarization> state, AfterMeetingRun run, std::vector<speakers::Span> spans,
                                    std::shared_ptr<QPromise<void>> done);

    // The live loop: a turn every 3 s, a pass when one is due.
    static QCoro::Task<> liveLoop(QPointer<Diarization> state, std::shared_ptr<LiveDiarizationLoop> loop);
    // One pass over the last 1200 s retained; the known spans stitched with it.
    static QCoro::Task<std::vector<speakers::Span>> livePass(QPointer<Diarization> state,
                                                             std::shared_ptr<LiveDiarizationLoop> loop,
                                                             std::shared_ptr<capture::ThemAudioStore> store,
                                                             std::shared_ptr<speakers::PostHocDiarizer> diarizer,
                                                             std::vector<speakers::Span> known);
};

}  // namespace app
