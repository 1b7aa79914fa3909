/*
 * Turns chunks of captured audio into timed text segments, with one recognition stream per track.
 * The audio thread enters through accept(), which updates statistics under lock_ and then either
 * appends to a live stream or buffers samples while an opening waits on the serial inference
 * queue. Results come back through handle(), and stream ends through handleStreamEnded(), which
 * clears the track so that its next chunk opens a new stream. finish() closes the intake, and
 * waitUntilDrained() called after it waits for the closing work. User callbacks and most stream
 * calls run with lock_ released.
 */
#include "transcription/OnDeviceTranscriber.h"

#include "capture/AudioLevel.h"
#include "core/Log.h"
#include "core/Text.h"
#include "transcription/SpeechText.h"
#include "transcription/SttDebug.h"

#include <cmath>
#include <thread>

namespace transcription {
namespace {
// Seconds between the statistics that incoming audio alone triggers. Results publish regardless
// and restart the interval.
constexpr double kStatsInterval = 0.5;
// Normalised RMS from which a chunk counts as audible time without a result.
constexpr float kAudibleLevel = 0.005f;

// Times before zero are clamped, then rounded to the nearest millisecond: 1.2346 s gives 1235,
// -0.02 s gives 0.
std::int64_t toMs(double seconds) { return std::llround(std::max(0.0, seconds) * 1000.0); }
}  // namespace

// The object must be owned by a shared_ptr, because openStream() relies on weak_from_this(). The
// prewarm job holds the transcriber weakly, so that the queue does not keep its own owner alive,
// but holds the model strongly, so the model lasts through prewarm() even if the transcriber goes
// meanwhile.
std::shared_ptr<OnDeviceTranscriber> OnDeviceTranscriber::create(std::shared_ptr<SpeechModel> model, double sampleRate,
                                                                 int maxStreamRestarts, core::Clock& clock) {
    auto t = std::make_shared<OnDeviceTranscriber>(Passkey{}, std::move(model), sampleRate, maxStreamRestarts, clock);
    std::weak_ptr<OnDeviceTranscriber> weak = t;
    t->inferenceQueue_->async([weak, model = t->model_] {
        if (weak.expired()) return;  // released before it started: nothing to warm for
        model->prewarm();
    });
    return t;
}

// The buffer limit is 120 seconds of samples per track: at 16000 Hz that is 1,920,000.
OnDeviceTranscriber::OnDeviceTranscriber(Passkey, std::shared_ptr<SpeechModel> model, double sampleRate,
                                         int maxStreamRestarts, core::Clock& clock)
    : model_(std::move(model)),
      sampleRate_(sampleRate),
      maxStreamRestarts_(maxStreamRestarts),
      maxPendingSamples_(static_cast<std::int64_t>(sampleRate * 120)),
      clock_(clock),
      inferenceQueue_(std::make_unique<core::SerialQueue>(QString::fromLatin1(kQueueLabel))) {}

OnDeviceTranscriber::~OnDeviceTranscriber() {
    // The last owner may be a job on our own queue, which cannot join itself:
    // then the queue finishes on a thread of its own. Queued jobs hold us only
    // weakly and find nothing to do.
    if (inferenceQueue_->isCurrent()) std::thread([q = std::move(inferenceQueue_)] {}).detach();
}

// The setters take lock_ because other threads copy these callbacks while running. A call already
// under way may still use the callback that was replaced.
void OnDeviceTranscriber::setOnStats(StatsCallback cb) {
    std::lock_guard g(lock_);
    onStats_ = std::move(cb);
}

void OnDeviceTranscriber::setOnHypothesis(HypothesisCallback cb) {
    std::lock_guard g(lock_);
    onHypothesis_ = std::move(cb);
}

void OnDeviceTranscriber::setOnDiagnostic(DiagnosticCallback cb) {
    std::lock_guard g(lock_);
    onDiagnostic_ = std::move(cb);
}

QString OnDeviceTranscriber::trackName(Track track) {
    return track == Track::you ? QStringLiteral("You") : QStringLiteral("Them");
}

// Returns a reference into stats_, so the caller must hold lock_ for as long as it uses it.
SttTrackStats& OnDeviceTranscriber::statsOf(Track t) { return t == Track::you ? stats_.you : stats_.them; }

SttStats OnDeviceTranscriber::stats() const {
    std::lock_guard g(lock_);
    return stats_;
}

// The callback is copied under the lock and called after its release, since lock_ is not recursive
// and a listener may call stats() or a setter. An empty copy means that no publication is due.
void OnDeviceTranscriber::publish(const std::optional<SttStats>& copy) const {
    if (!copy) return;
    StatsCallback cb;
    {
        std::lock_guard g(lock_);
        cb = onStats_;
    }
    if (cb) cb(*copy);
}

void OnDeviceTranscriber::diagnose(const QString& sentence) const {
    DiagnosticCallback cb;
    {
        std::lock_guard g(lock_);
        cb = onDiagnostic_;
    }
    if (cb) cb(sentence);
}

// Decides what to do with the chunk under lock_ and does it after the release. A track's first
// chunk queues the opening, further ones collect in pending_, and once the stream is in streams_
// the samples go straight to it.
void OnDeviceTranscriber::accept(const capture::AudioChunk& chunk, SegmentCallback onSegment) {
    std::vector<float> samples = floatSamples(chunk.pcm);
    const float rms = capture::AudioLevel::normalizedRMS(chunk.pcm);
    const core::Date now = clock_.now();
    const double chunkSeconds = static_cast<double>(samples.size()) / sampleRate_;
    const Track t = chunk.track;

    enum class Action { nothing, open, append } action = Action::nothing;
    std::shared_ptr<SpeechStream> stream;
    std::optional<SttStats> copy;
    {
        std::lock_guard g(lock_);
        // Audio after finish() is dropped whole and does not even reach the statistics.
        if (finished_) return;
        SttTrackStats& s = statsOf(t);
        s.chunksReceived += 1;
        s.audioSeconds += chunkSeconds;
        s.lastChunkAt = now;
        // Smoothed level, where each new chunk weighs a fifth: from 0, two chunks of RMS 0.5 give
        // 0.1 and then 0.18.
        s.level = s.level * 0.8f + rms * 0.2f;
        // Counts only while the stream is live, so time spent opening or restarting does not look
        // like a recogniser that hears speech and stays silent.
        if (s.streamState == SttStreamState::live && rms >= kAudibleLevel)
            s.audibleSecondsSinceLastResult += chunkSeconds;
        if (!lastStatsPublishAt_ || now.secondsSince(*lastStatsPublishAt_) >= kStatsInterval) {
            lastStatsPublishAt_ = now;
            copy = stats_;
        }
        // A failed track still shows its level and chunk counts, but its audio goes no further.
        if (!failed_.contains(t)) {
            // One callback serves both tracks, and the latest chunk's replaces the one before.
            onSegment_ = std::move(onSegment);
            capture::TrackTimeline& timeline = timelines_[t];
            timeline.note(chunk.timestamp, chunkSeconds);
            if (auto it = streams_.find(t); it != streams_.end()) {
                stream = it->second;
                action = Action::append;
            } else {
                std::deque<float>& buffer = pending_[t];
                buffer.insert(buffer.end(), samples.begin(), samples.end());
                const auto count = static_cast<std::int64_t>(buffer.size());
                // Over the limit, the oldest samples go and the timeline is told how much. At
                // 16000 Hz a buffer of 1,921,600 loses 1,600 samples, or 0.1 s. Without that note,
                // segment times would be off by the dropped length.
                if (count > maxPendingSamples_) {
                    const std::int64_t d = count - maxPendingSamples_;
                    buffer.erase(buffer.begin(), buffer.begin() + d);
                    timeline.dropFromFront(static_cast<double>(d) / sampleRate_);
                }
                // The track stays in opening_ after its stream has opened and leaves only in
                // handleStreamEnded(), so one opening is queued per stream however many chunks
                // arrive meanwhile.
                if (!opening_.contains(t)) {
                    opening_.insert(t);
                    s.streamState = SttStreamState::opening;
                    action = Action::open;
                }
            }
        }
    }
    publish(copy);
    if (action == Action::open)
        openStream(t);
    else if (action == Action::append)
        stream->append(std::move(samples));
}

// Runs the opening on the inference queue, so a slow model does not hold up the thread that
// delivers audio. The job and the stream's callbacks hold the transcriber weakly and do nothing
// once it is gone.
void OnDeviceTranscriber::openStream(Track t) {
    std::weak_ptr<OnDeviceTranscriber> weak = weak_from_this();
    inferenceQueue_->async([weak, t] {
        auto self = weak.lock();
        if (!self) return;
        std::int64_t generation = 0;
        {
            std::lock_guard g(self->lock_);
            // Each opening gets its own number, which its end report carries back, so that
            // handleStreamEnded() can tell this stream from a later one.
            generation = ++self->streamGeneration_[t];
        }
        // lock_ is not held during the opening: accept() can go on buffering, and a result that
        // arrives early can take the lock in handle().
        std::shared_ptr<SpeechStream> stream = self->model_->openStream(
            [weak, t](const SpeechStreamResult& r) {
                if (auto s = weak.lock()) s->handle(r, t);
            },
            [weak, t, generation](const std::optional<SpeechStreamError>& error) {
                if (auto s = weak.lock())
                    s->inferenceQueue_->async([weak, t, generation, error] {
                        if (auto s2 = weak.lock()) s2->handleStreamEnded(t, generation, error);
                    });
            });

        enum class Outcome { failed, openedAfterStop, opened } outcome;
        std::size_t backlog = 0;
        std::optional<SttStats> copy;
        {
            // Emptying the buffer and entering the stream are one locked step. A chunk lands
            // either in the buffer before it or in the stream after it, so no samples are lost or
            // swapped.
            std::lock_guard g(self->lock_);
            std::vector<float> buffer;
            if (auto it = self->pending_.find(t); it != self->pending_.end()) {
                buffer.assign(it->second.begin(), it->second.end());
                self->pending_.erase(it);
            }
            if (!stream) {
                // A failed opening is final: accept() skips the track from now on, and no restart
                // is tried.
                self->failed_.insert(t);
                self->statsOf(t).streamState = SttStreamState::failed;
                copy = self->stats_;
                outcome = Outcome::failed;
            } else if (self->finished_) {
                // Stopped while this stream opened: it still hears what was accepted before the stop.
                backlog = buffer.size();
                if (!buffer.empty()) stream->append(std::move(buffer));
                outcome = Outcome::openedAfterStop;
            } else {
                backlog = buffer.size();
                if (!buffer.empty()) stream->append(std::move(buffer));
                self->streams_[t] = stream;
                self->statsOf(t).streamState = SttStreamState::live;
                copy = self->stats_;
                outcome = Outcome::opened;
            }
        }
        self->publish(copy);
        const QString name = trackName(t);
        switch (outcome) {
        case Outcome::openedAfterStop:
            core::Log::stt().emit(
                QStringLiteral("stream open for %1 after the stop (backlog %2 samples)").arg(name).arg(backlog));
            // finish() could not collect this stream, as it was not yet in streams_, so it is
            // finished here.
            stream->finish();
            break;
        case Outcome::failed:
            core::Log::stt().error(QStringLiteral("stream open FAILED for ") + name);
            self->diagnose(QStringLiteral("STT %1: stream open FAILED (model unavailable)").arg(name));
            break;
        case Outcome::opened:
            core::Log::stt().emit(QStringLiteral("stream open for %1 (backlog %2 samples)").arg(name).arg(backlog));
            self->diagnose(QStringLiteral("STT %1: stream open").arg(name));
            break;
        }
    });
}

// Copies the callbacks and the timeline under the lock, then converts and delivers without it.
// There is no check of finished_, so the results a stream gives while it is being finished still
// go out.
void OnDeviceTranscriber::handle(const SpeechStreamResult& r, Track t) {
    SegmentCallback cb;
    capture::TrackTimeline timeline;
    HypothesisCallback onHypothesis;
    {
        std::lock_guard g(lock_);
        cb = onSegment_;
        if (auto it = timelines_.find(t); it != timelines_.end()) timeline = it->second;
        onHypothesis = onHypothesis_;
    }
    std::int64_t confirmed = 0;
    for (const auto& seg : r.segments) {
        const std::optional<QString> text = speechOnly(seg.text);
        if (!text) continue;
        // Counts segments that hold speech, even when no callback is there to take them.
        ++confirmed;
        if (!cb) continue;
        sessions::Session::Segment out;
        out.id = QUuid::createUuid();
        out.track = t;
        // Speaker ids count from zero: id 0 becomes "Speaker 1", while a missing or negative id
        // falls back to the track's name.
        out.speaker =
            !seg.speakerId || *seg.speakerId < 0 ? trackName(t) : QStringLiteral("Speaker %1").arg(*seg.speakerId + 1);
        out.text = *text;
        out.startMs = toMs(timeline.time(seg.start));
        out.endMs = toMs(timeline.time(seg.end));
        out.speakerId = seg.speakerId;
        cb(out);
    }
    // Measured on the raw hypothesis, so it can be above zero while the listener below receives an
    // empty text.
    const auto hypothesisChars = static_cast<std::int64_t>(core::text::graphemeCount(r.hypothesis));
    if (sttDebug())
        core::Log::stt().emit(QStringLiteral("%1: confSegs=%2 hypoChars=%3")
                                  .arg(trackName(t))
                                  .arg(r.segments.size())
                                  .arg(hypothesisChars));
    // A hypothesis without speech is passed on as an empty string rather than skipped, so the
    // listener can replace the previous one.
    if (onHypothesis) onHypothesis(t, speechOnly(r.hypothesis).value_or(QString()));

    const core::Date now = clock_.now();
    std::optional<SttStats> copy;
    {
        std::lock_guard g(lock_);
        SttTrackStats& s = statsOf(t);
        s.resultsReceived += 1;
        s.segmentsConfirmed += confirmed;
        s.hypothesisChars = hypothesisChars;
        // The first result has no predecessor and leaves the gap untouched.
        if (s.lastResultAt) s.lastResultGapSeconds = now.secondsSince(*s.lastResultAt);
        s.lastResultAt = now;
        // Any result resets this, even one without segments, because it shows that the stream
        // still responds.
        s.audibleSecondsSinceLastResult = 0;
        lastStatsPublishAt_ = now;
        copy = stats_;
    }
    publish(copy);
}

// Acts only on the end of the track's current stream before finish(). Ends that finish() itself
// brings about, and reports from streams already replaced, are ignored.
void OnDeviceTranscriber::handleStreamEnded(Track t, std::int64_t generation,
                                            const std::optional<SpeechStreamError>& error) {
    enum class Outcome { ignore, restart, gaveUp } outcome = Outcome::ignore;
    std::shared_ptr<SpeechStream> old;
    std::int64_t c = 0;
    std::optional<SttStats> copy;
    {
        std::lock_guard g(lock_);
        if (!finished_ && generation == streamGeneration_[t]) {
            // Moving the number on makes a repeated report harmless: a stream opened as 1 leaves 2
            // behind, a second report with 1 no longer matches, and the next opening takes 3.
            streamGeneration_[t] = generation + 1;
            if (auto it = streams_.find(t); it != streams_.end()) {
                old = std::move(it->second);
                streams_.erase(it);
            }
            // With stream and opening mark both gone, the next chunk queues a new opening, and its
            // timeline starts afresh along with the new stream.
            opening_.erase(t);
            pending_.erase(t);
            timelines_.erase(t);
            // The count is not reset by a successful reopening. With a limit of 5, the first five
            // ends lead to a restart and the sixth disables the track.
            c = ++restartCounts_[t];
            statsOf(t).restarts = c;
            if (c > maxStreamRestarts_) {
                failed_.insert(t);
                statsOf(t).streamState = SttStreamState::failed;
                old.reset();  // dropped without finishing
                outcome = Outcome::gaveUp;
            } else {
                statsOf(t).streamState = SttStreamState::restarting;
                outcome = Outcome::restart;
            }
            copy = stats_;
        }
    }
    if (outcome == Outcome::ignore) return;
    publish(copy);
    const QString reason =
        error ? QStringLiteral("error: ") + error->description : QStringLiteral("ended without error");
    const QString name = trackName(t);
    if (outcome == Outcome::restart) {
        core::Log::stt().emit(
            QStringLiteral("%1 stream died mid-session (%2) — reopening on next audio (restart %3/%4)")
                .arg(name, reason)
                .arg(c)
                .arg(maxStreamRestarts_));
        diagnose(QStringLiteral("STT %1: stream died mid-session (%2) — restarting (%3/%4)")
                     .arg(name, reason)
                     .arg(c)
                     .arg(maxStreamRestarts_));
        // Finished outside the lock. If this brings another end report, it carries the old number
        // and is ignored.
        if (old) old->finish();
    } else {
        core::Log::stt().emit(
            QStringLiteral("%1 stream died mid-session (%2) — restart cap reached, giving up on this track")
                .arg(name, reason));
        diagnose(QStringLiteral("STT %1: stream died again (%2) — restart cap (%3) reached, track disabled")
                     .arg(name, reason)
                     .arg(maxStreamRestarts_));
    }
}

// Stops the intake at once but leaves the closing of the streams to the queue, and returns without
// waiting for it.
void OnDeviceTranscriber::finish() {
    std::vector<std::shared_ptr<SpeechStream>> taken;
    {
        std::lock_guard g(lock_);
        finished_ = true;
        for (auto& [t, s] : streams_) taken.push_back(std::move(s));
        streams_.clear();
        // pending_ stays: only a track whose stream is still opening has a buffer, and that
        // opening (already queued) feeds it to the stream and finishes it.
        for (SttTrackStats* s : {&stats_.you, &stats_.them})
            if (s->streamState != SttStreamState::failed && s->streamState != SttStreamState::idle)
                s->streamState = SttStreamState::ended;
    }
    // Queued behind openings and end reports already waiting. The job owns the streams, so it does
    // not need the transcriber to live on.
    inferenceQueue_->async([taken = std::move(taken)] {
        for (const auto& s : taken) s->finish();
    });
}

// The queue is serial, so an empty job run synchronously returns only after everything queued
// before it is done.
void OnDeviceTranscriber::waitUntilDrained() {
    inferenceQueue_->sync([] {});
}

}  // namespace transcription
