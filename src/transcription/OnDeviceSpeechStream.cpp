/*
 * Audio is handed from the caller's threads to one worker thread through a queue guarded by a
 * mutex. The worker takes pieces from it, converts them to 16-bit samples, feeds the decoder and,
 * by asking whether speech is under way after each piece, decides when to send a partial result or
 * close an utterance. The stream and the thread share ownership of the worker state, so it
 * outlives the stream object when a callback destroys the stream. finish() lets the queued audio
 * drain before it resorts to cancelling, while destruction abandons the queue.
 */
#include "transcription/OnDeviceSpeechStream.h"

#include "core/Log.h"
#include "core/Text.h"
#include "transcription/SpeechText.h"
#include "transcription/SttDebug.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <sys/resource.h>
#include <unistd.h>

namespace transcription {
namespace {

// Nice value a decoding thread sets for itself (the program runs at 0).
constexpr int kDecoderNiceness = 5;

// Full scale is lopsided: -1.0 gives -32768, but 1.0 scales to 32768 and is clamped to 32767. The
// clamp must come before the cast, since converting an out-of-range float to an integer is
// undefined.
std::int16_t toInt16(float x) {
    const float scaled = std::round(x * 32768.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

struct OnDeviceSpeechStream::Worker {
    // The reason decides the ending: cancelledByFinish still calls onEnd, with the error
    // "cancelled", while released skips onEnd altogether.
    enum class Stop { none, cancelledByFinish, released };

    Worker(std::unique_ptr<UtteranceDecoder> d, QString tag, SpeechModel::ResultCallback r, SpeechModel::EndCallback e,
           Limits l)
        : decoder(std::move(d)),
          languageTag(std::move(tag)),
          onResult(std::move(r)),
          onEnd(std::move(e)),
          limits(l) {}

    std::unique_ptr<UtteranceDecoder> decoder;
    const QString languageTag;
    const SpeechModel::ResultCallback onResult;
    const SpeechModel::EndCallback onEnd;
    const Limits limits;

    // Guards the queue, its counters, the flags and stop, down to done. It is not held while the
    // decoder or a callback runs, so a callback may call append() or finish().
    std::mutex mutex;
    std::condition_variable wake;   // input, end of input or a stop
    std::condition_variable ended;  // the worker is done
    std::deque<std::vector<float>> fifo;
    std::size_t fifoFront = 0;  // samples of fifo.front() already taken
    std::size_t queuedSamples = 0;
    bool inputEnded = false;
    bool backlogWarned = false;
    Stop stop = Stop::none;
    bool done = false;

    // Worker-thread state.
    // Counted in samples, so the limits are met exactly.
    bool inUtterance = false;
    std::size_t utteranceSamples = 0;
    std::size_t sincePartial = 0;
    int resultCount = 0;
    double tickAudio = 0;
    double tickCompute = 0;

    void run();
    // Takes `max` samples, waiting until there are that many; less only at the
    // end of the input. False when the worker must end.
    bool take(std::vector<float>& piece, std::size_t max, bool& endOfInput);
    void deliver(SpeechStreamResult result);
    bool closeUtterance();  // false on decoder failure
    void end(const std::optional<SpeechStreamError>& error);
};

// Joins and splits queued chunks to fill the piece. With max 2048 and two chunks of 1600 samples,
// it takes all of the first and 448 of the second, leaving fifoFront at 448 and queuedSamples at
// 1152.
bool OnDeviceSpeechStream::Worker::take(std::vector<float>& piece, std::size_t max, bool& endOfInput) {
    piece.clear();
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return stop != Stop::none || queuedSamples >= max || inputEnded; });
    // A stop wins over queued audio, which is then left undecoded.
    if (stop != Stop::none) return false;
    while (piece.size() < max && !fifo.empty()) {
        std::vector<float>& front = fifo.front();
        const std::size_t n = std::min(max - piece.size(), front.size() - fifoFront);
        piece.insert(piece.end(), front.begin() + static_cast<std::ptrdiff_t>(fifoFront),
                     front.begin() + static_cast<std::ptrdiff_t>(fifoFront + n));
        fifoFront += n;
        queuedSamples -= n;
        if (fifoFront == front.size()) {
            fifo.pop_front();
            fifoFront = 0;
        }
    }
    // A short last piece is returned as ordinary audio first; the end is reported by the next
    // call, which finds nothing left.
    endOfInput = piece.empty() && inputEnded;
    return true;
}

void OnDeviceSpeechStream::Worker::deliver(SpeechStreamResult result) {
    ++resultCount;
    if (sttDebug())
        core::Log::stt().emit(QStringLiteral("stream: result #%1 lang=%2 confSegs=%3 hypoChars=%4")
                                  .arg(resultCount)
                                  .arg(languageTag)
                                  .arg(result.segments.size())
                                  .arg(core::text::graphemeCount(result.hypothesis)));
    if (onResult) onResult(result);
}

// Turns the decoder's words into at most one segment, then starts the next utterance at once so
// the decoder is ready for more audio. False can also mean that this restart failed, after the
// result was already delivered.
bool OnDeviceSpeechStream::Worker::closeUtterance() {
    const std::optional<std::vector<DecodedWord>> words = decoder->endUtterance();
    if (!words) return false;
    QStringList spoken;
    std::optional<int> firstFrame;
    int lastFrame = 0;
    for (const DecodedWord& w : *words) {
        const std::optional<QString> s = spokenWord(w.word);
        // Entries that are not spoken words are skipped for the times too, so the segment runs
        // from the first spoken word to the last.
        if (!s) continue;
        spoken << *s;
        if (!firstFrame) firstFrame = w.startFrame;
        lastFrame = w.endFrame;
    }
    SpeechStreamResult result;
    if (!spoken.isEmpty()) {
        const double fps = UtteranceDecoder::kFramesPerSecond;
        // The end frame is inclusive, hence the + 1: words covering frames 10 to 19 end at 20 /
        // fps.
        result.segments.push_back({*firstFrame / fps, (lastFrame + 1) / fps, spoken.join(QLatin1Char(' ')), {}});
    }
    // Delivered even when no spoken word was found; the result then has no segment.
    deliver(std::move(result));
    inUtterance = false;
    return decoder->startUtterance();
}

void OnDeviceSpeechStream::Worker::end(const std::optional<SpeechStreamError>& error) {
    if (error)
        core::Log::stt().error(QStringLiteral("stream results ended with error: ") + error->description);
    else if (sttDebug())
        core::Log::stt().emit(QStringLiteral("stream: results ended cleanly"));
    if (onEnd) onEnd(error);
}

void OnDeviceSpeechStream::Worker::run() {
    const auto samplesOf = [&](double seconds) {
        // At the default rate of 16000, 30 s becomes 480000 samples and 2 s becomes 32000.
        return static_cast<std::size_t>(std::llround(seconds * limits.sampleRate));
    };
    const std::size_t maxUtterance = samplesOf(limits.maxUtteranceSeconds);
    const std::size_t partialEvery = samplesOf(limits.partialEverySeconds);
    std::vector<float> piece;
    std::vector<std::int16_t> pcm;
    std::optional<SpeechStreamError> failure;

    // Decoding is background work that takes whole cores for as long as a
    // meeting lasts; a gentler share lets the window's thread run at once when
    // it wakes instead of waiting behind the decoders. Linux applies it to this
    // thread alone.
    setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kDecoderNiceness);
    if (sttDebug()) core::Log::stt().emit(QStringLiteral("stream: starting the decoder"));
    if (!decoder->start())
        failure = SpeechStreamError{QStringLiteral("the decoder did not start")};
    else if (sttDebug())
        core::Log::stt().emit(QStringLiteral("stream: decoder started; consuming audio"));

    while (!failure) {
        bool endOfInput = false;
        // A piece ends no later than the longest utterance allows, so that limit is met exactly.
        const std::size_t room = inUtterance ? maxUtterance - utteranceSamples : limits.pieceSamples;
        // With the defaults, 234 full pieces make 479232 samples of an utterance, so the next one
        // is cut to 768 to reach 480000. The room never gets to zero, because an utterance that
        // reaches the limit is closed in the same pass.
        if (!take(piece, std::min(limits.pieceSamples, room), endOfInput)) break;
        if (endOfInput) {
            // The last utterance; with no speech under way there is nothing to close.
            if (inUtterance && !closeUtterance())
                failure = SpeechStreamError{QStringLiteral("the decoder failed to end an utterance")};
            break;
        }
        pcm.resize(piece.size());
        std::transform(piece.begin(), piece.end(), pcm.begin(), toInt16);
        const auto t0 = std::chrono::steady_clock::now();
        const int rv = decoder->process(pcm.data(), pcm.size());
        const double compute = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rv < 0) {
            failure = SpeechStreamError{QStringLiteral("the decoder failed (%1)").arg(rv)};
            break;
        }
        const double seconds = static_cast<double>(piece.size()) / limits.sampleRate;
        // The tick totals cover silence as well as speech. An rtf below 1 means decoding keeps
        // ahead of real time.
        if (sttDebug()) {
            tickAudio += seconds;
            tickCompute += compute;
            if (tickAudio >= limits.partialEverySeconds) {
                core::Log::stt().emit(QStringLiteral("decode tick: audio=%1s compute=%2ms rtf=%3")
                                          .arg(tickAudio, 0, 'f', 1)
                                          .arg(tickCompute * 1000, 0, 'f', 0)
                                          .arg(tickCompute / tickAudio, 0, 'f', 2));
                tickAudio = tickCompute = 0;
            }
        }
        // Speech is judged after the whole piece, so the piece in which it is first heard counts
        // in full towards both limits.
        if (decoder->inSpeech()) {
            if (!inUtterance) {
                inUtterance = true;
                utteranceSamples = sincePartial = 0;
            }
            utteranceSamples += piece.size();
            sincePartial += piece.size();
            // Tested before the partial interval, so a piece that meets both limits gives the
            // closing result and no partial. If speech goes on, the next piece opens a new
            // utterance with its counts at zero.
            if (utteranceSamples >= maxUtterance) {
                if (!closeUtterance())
                    failure = SpeechStreamError{QStringLiteral("the decoder failed to end an utterance")};
            } else if (sincePartial >= partialEvery) {
                // The excess is not carried over: with full pieces, 2 s is passed at the 16th,
                // after 32768 samples, and counting starts again from zero.
                sincePartial = 0;
                deliver({{}, spokenWords(decoder->partialHypothesis())});
            }
        } else if (inUtterance) {
            if (!closeUtterance())
                failure = SpeechStreamError{QStringLiteral("the decoder failed to end an utterance")};
        }
    }

    Stop stopped;
    {
        // A cancel takes precedence over a decoder failure, and it applies even if the worker had
        // already run out of audio when the stop was set.
        std::lock_guard lock(mutex);
        stopped = stop;
    }
    if (stopped == Stop::cancelledByFinish)
        end(SpeechStreamError{QStringLiteral("cancelled")});
    else if (stopped == Stop::none)
        end(failure);
    decoder.reset();  // frees the decoder's memory now, not when the stream goes
    {
        // Set only after onEnd has returned and the decoder is gone, so a finish() that sees done
        // knows both have happened.
        std::lock_guard lock(mutex);
        done = true;
    }
    ended.notify_all();
}

OnDeviceSpeechStream::OnDeviceSpeechStream(std::unique_ptr<UtteranceDecoder> decoder, QString languageTag,
                                           SpeechModel::ResultCallback onResult, SpeechModel::EndCallback onEnd,
                                           Limits limits)
    : worker_(std::make_shared<Worker>(std::move(decoder), std::move(languageTag), std::move(onResult),
                                       std::move(onEnd), limits)) {
    // The thread holds its own reference to the worker state. It starts at once, so a callback,
    // even onEnd after a failed start, can run before this constructor returns; whatever the
    // callbacks use must be ready beforehand.
    thread_ = std::thread([w = worker_] { w->run(); });
}

OnDeviceSpeechStream::~OnDeviceSpeechStream() {
    {
        std::lock_guard lock(worker_->mutex);
        // A cancel already set by finish() is kept, so its "cancelled" ending is still reported.
        // Otherwise the worker leaves at its next take(), and the join below waits for the piece
        // or callback in progress.
        if (worker_->stop == Worker::Stop::none) worker_->stop = Worker::Stop::released;
    }
    worker_->wake.notify_all();
    // A callback may drop the last reference on the worker thread itself.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else if (thread_.joinable())
        thread_.join();
}

void OnDeviceSpeechStream::append(std::vector<float> samples) {
    if (samples.empty()) return;
    bool warn = false;
    double backlog = 0;
    {
        std::lock_guard lock(worker_->mutex);
        if (worker_->inputEnded) return;
        worker_->queuedSamples += samples.size();
        worker_->fifo.push_back(std::move(samples));
        backlog = static_cast<double>(worker_->queuedSamples) / worker_->limits.sampleRate;
        // Warns once per stream, as the flag is never cleared. By default that is above 10 s, or
        // 160000 waiting samples; the message is logged after the lock is released.
        if (backlog > worker_->limits.backlogWarningSeconds && !worker_->backlogWarned) {
            worker_->backlogWarned = true;
            warn = true;
        }
    }
    worker_->wake.notify_one();
    if (warn)
        core::Log::stt().error(
            QStringLiteral("stream backlog: %1 s of audio waiting for the decoder").arg(backlog, 0, 'f', 1));
}

// The wait releases the mutex, so the worker can go on taking pieces. A repeated call after the
// worker is done returns at once.
void OnDeviceSpeechStream::finish() {
    std::unique_lock lock(worker_->mutex);
    worker_->inputEnded = true;
    worker_->wake.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) return;  // from a callback: cannot wait for ourselves
    const auto limit = std::chrono::duration<double>(worker_->limits.finishWaitSeconds);
    if (!worker_->ended.wait_for(lock, limit, [&] { return worker_->done; })) {
        // The worker notices the stop only between pieces, and this call does not wait for that,
        // so onEnd may still arrive after finish() has returned.
        if (worker_->stop == Worker::Stop::none) worker_->stop = Worker::Stop::cancelledByFinish;
        worker_->wake.notify_all();
    }
}

}  // namespace transcription
