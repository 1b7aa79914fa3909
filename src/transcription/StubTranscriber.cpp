/*
 * Plays the script through a chain of one-shot timers: startDemo arms the first, and each tick
 * arms the next until the index reaches the end. mutex_ guards timer_ alone; index_, elapsed_ and
 * onSegment_ are used without it and rely on startDemo and the ticks sharing one thread.
 */
#include "transcription/StubTranscriber.h"

#include <QThread>

#include <cmath>

namespace transcription {

using Track = sessions::Session::Track;

StubTranscriber::StubTranscriber(core::Clock& clock) : clock_(clock) {}

// The pending timer's callback captures this, so it must be cancelled before the members go.
StubTranscriber::~StubTranscriber() { stopTimer(); }

const std::vector<std::pair<Track, QString>>& StubTranscriber::script() {
    static const std::vector<std::pair<Track, QString>> lines{
        {Track::you, QStringLiteral("Thanks everyone for joining - this is a skeleton transcript.")},
        {Track::them, QStringLiteral("Sounds good. The desktop app is capturing this locally.")},
        {Track::you, QStringLiteral("On-device speech-to-text replaces this stub next.")},
        {Track::them, QStringLiteral("And summaries still go through the language model.")},
    };
    return lines;
}

void StubTranscriber::startDemo(SegmentCallback onSegment) {
    // Cancelling first keeps two chains of ticks from running side by side.
    stopTimer();
    onSegment_ = std::move(onSegment);
    schedule();
}

void StubTranscriber::schedule() {
    std::lock_guard lock(mutex_);
    timer_ = clock_.schedule(kTickMs, &context_, [this] { tick(); });
}

void StubTranscriber::tick() {
    {
        std::lock_guard lock(mutex_);
        timer_.reset();  // this one has fired
    }
    if (index_ >= script().size()) return;  // the demo is over: no further timer
    const auto& [track, text] = script()[index_];
    ++index_;
    elapsed_ += kTickMs / 1000.0;
    sessions::Session::Segment s;
    s.id = QUuid::createUuid();
    s.track = track;
    s.speaker = track == Track::them ? QStringLiteral("Them") : QStringLiteral("You");
    s.text = text;
    s.startMs = static_cast<std::int64_t>(std::trunc(elapsed_ * 1000));
    // The first line runs from 1500 to 2900 ms and the second starts at 3000, which leaves a gap
    // of 100 ms.
    s.endMs = static_cast<std::int64_t>(std::trunc((elapsed_ + 1.4) * 1000));
    // Armed before the line is delivered, so a callback that calls finish() on this thread finds
    // the new timer and stops it.
    schedule();
    if (onSegment_) onSegment_(s);
}

void StubTranscriber::accept(const capture::AudioChunk&, SegmentCallback) {}

void StubTranscriber::stopTimer() {
    std::optional<core::Clock::TimerId> timer;
    {
        std::lock_guard lock(mutex_);
        // Taking the id out under the lock lets the clock be called without holding it, and a
        // second call finds nothing to cancel.
        std::swap(timer, timer_);
    }
    if (timer) clock_.cancel(*timer);
}

void StubTranscriber::finish() {
    // From another thread the stop is only queued, so a tick that is already due may still deliver
    // a line after finish() returns. Qt drops the queued call if context_ is destroyed first.
    if (QThread::currentThread() == context_.thread())
        stopTimer();
    else
        QMetaObject::invokeMethod(
            &context_, [this] { stopTimer(); }, Qt::QueuedConnection);
}

}  // namespace transcription
