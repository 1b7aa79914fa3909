// During the meeting: a loop that wakes every 3 s and, when a pass is due,
// diarizes the last 20 minutes of retained far-end audio, stitches the result
// onto the numbering found so far and relabels the live note's far-end lines.
#include "app/Diarization.h"
#include "app/DiarizationTasks.h"
#include "app/LiveMeeting.h"
#include "app/NoteUpdates.h"
#include "capture/ThemAudioStore.h"
#include "sessions/Session.h"
#include "speakers/DiarizerWorkers.h"
#include "speakers/PostHocAttribution.h"
#include "speakers/PostHocDiarizer.h"
#include "speakers/SpeakerStitch.h"

#include <QCoreApplication>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <utility>

namespace app {

using speakers::PostHocAttribution;
using speakers::Span;

// The 3 s sleep between turns; the loop's cancel cuts it short.
struct DiarizationTasks::LoopNap {
    LiveDiarizationLoop& loop;
    std::int64_t ms;
    bool await_ready() const noexcept { return loop.cancelled; }
    void await_suspend(std::coroutine_handle<> h) {
        loop.sleeper = h;
        // On the application object, so the turn comes even when the state
        // object is gone, and the loop ends. The task holds the loop while asleep.
        LiveDiarizationLoop* asleep = &loop;
        loop.nap = loop.clock->schedule(ms, QCoreApplication::instance(), [asleep] {
            asleep->nap.reset();
            if (std::coroutine_handle<> sleeper = std::exchange(asleep->sleeper, {})) sleeper.resume();
        });
    }
    void await_resume() const noexcept {}
};

// What a pass reads of the store, off the main thread.
struct DiarizationTasks::LiveWindow {
    std::optional<capture::ThemAudioStore::Window> audio;
    capture::TrackTimeline timeline;
};

struct DiarizationTasks::LiveStitch {
    std::vector<Span> known;           // on the file's clock
    std::vector<Span> onSessionClock;  // the same, for the lines
};

void LiveDiarizationLoop::cancel() {
    cancelled = true;
    if (!nap) return;
    clock->cancel(*nap);
    nap.reset();
    if (std::coroutine_handle<> asleep = std::exchange(sleeper, {})) asleep.resume();
}

double Diarization::passSpacing(double retainedSeconds) {
    const double window = std::min(retainedSeconds, kWindowSeconds);
    return std::clamp(window * kSpacingFactor / kSpacingDivisor, kShortestSpacingSeconds, kLongestSpacingSeconds);
}

void Diarization::startLiveDiarization(const QString& sessionID) {
    cancelLiveDiarization();
    auto loop = std::make_shared<LiveDiarizationLoop>();
    loop->sessionID = sessionID;
    // A resumed note's new voices are numbered after its earlier ones.
    if (const std::optional<ResumeRestore>& resumed = services_.live.resumeRestore())
        loop->firstSpeakerId = resumed->firstSpeakerId;
    loop->clock = &services_.clock;
    liveLoop_ = loop;
    DiarizationTasks::liveLoop(QPointer<Diarization>(this), std::move(loop));
}

void Diarization::cancelLiveDiarization() {
    if (!liveLoop_) return;
    const std::shared_ptr<LiveDiarizationLoop> loop = std::move(liveLoop_);
    liveLoop_.reset();
    loop->cancel();
}

QCoro::Task<> DiarizationTasks::liveLoop(QPointer<Diarization> state, std::shared_ptr<LiveDiarizationLoop> loop) {
    std::optional<std::int64_t> lastPassMs;
    std::vector<Span> known;
    while (!loop->cancelled) {
        co_await LoopNap{*loop, Diarization::kTurnMs};
        if (loop->cancelled || !state) co_return;
        std::shared_ptr<capture::ThemAudioStore> store = state->services_.live.themAudio();
        if (!store) co_return;  // the recording stopped
        const double retained = store->seconds();
        if (retained < Diarization::kMinimumRetainedSeconds) continue;
        const std::int64_t now = loop->clock->monotonicMs();
        if (lastPassMs && static_cast<double>(now - *lastPassMs) / 1000.0 < Diarization::passSpacing(retained))
            continue;
        lastPassMs = now;
        known = co_await livePass(state, loop, std::move(store), state->services_.diarizer, std::move(known));
    }
}

QCoro::Task<std::vector<Span>> DiarizationTasks::livePass(QPointer<Diarization> state,
                                                          std::shared_ptr<LiveDiarizationLoop> loop,
                                                          std::shared_ptr<capture::ThemAudioStore> store,
                                                          std::shared_ptr<speakers::PostHocDiarizer> diarizer,
                                                          std::vector<Span> known) {
    // Named, not temporaries in the co_await: GCC 12 destroys lambda
    // temporaries of a suspended expression too early.
    QFuture<LiveWindow> reading = speakers::onDiarizerWorker([store] {
        return LiveWindow{store->trailingWindow(Diarization::kWindowSeconds), store->timeline()};
    });
    LiveWindow window = co_await reading;
    if (!window.audio || !diarizer) co_return known;
    const speakers::PostHocDiarizer::Spans spans = co_await diarizer->diarize(std::move(window.audio->pcm));
    if (!spans || spans->empty()) co_return known;

    const auto startMs = static_cast<std::int64_t>(window.audio->startSeconds * 1000);
    QFuture<LiveStitch> stitching =
        speakers::onDiarizerWorker([known = std::move(known), found = *spans, startMs, timeline = window.timeline] {
            std::vector<Span> merged =
                speakers::SpeakerStitch::merged(known, PostHocAttribution::shifted(found, startMs), startMs);
            std::vector<Span> onSessionClock = PostHocAttribution::onSessionClock(merged, timeline);
            return LiveStitch{std::move(merged), std::move(onSessionClock)};
        });
    LiveStitch stitched = co_await stitching;
    if (state && !loop->cancelled)
        state->relabelLiveNote(loop->sessionID, stitched.onSessionClock, loop->firstSpeakerId);
    co_return std::move(stitched.known);
}

void Diarization::relabelLiveNote(const QString& sessionID, const std::vector<Span>& spans,
                                  std::int64_t firstSpeakerId) {
    LiveMeeting& live = services_.live;
    const SessionSnapshot& note = live.activeSession();
    if (!note || note->id != sessionID) return;  // landed after the stop
    PostHocAttribution::Applied applied = PostHocAttribution::apply(spans, note->segments.toVector(), firstSpeakerId);
    if (applied.changed < 1) return;
    // Only the labels: no namings carried, no diagnostic, no journal; the
    // final labels come after the meeting.
    live.updateActiveSession([&](sessions::Session& s) { s.segments = std::move(applied.segments); });
    live.setDiarizationStatus(transcription::DiarizationStatus::of(transcription::DiarizationStatus::Kind::ready));
}

}  // namespace app
