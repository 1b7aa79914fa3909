/*
 * Turns per-chunk loudness into jittered bars and a long-silence flag. windowMeans shrinks a chunk
 * without touching shared state; ingest then updates that track's ceiling and volume and may run a
 * tick, which combines both tracks. There is no timer, so bars and flag are re-evaluated only when
 * a chunk arrives. Signals go out only when a value really changes.
 */
#include "capture/LiveAudioLevels.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace capture {

namespace {
constexpr std::size_t kWindowSamples = 160;  // 10 ms at 16 kHz
constexpr float kCeilingFloor = 1000;
constexpr float kCeilingDecay = 0.9f;
constexpr double kTickSeconds = 0.1;
constexpr double kStaleSeconds = 0.25;
constexpr double kSilentTooLongSeconds = 3.0;
}  // namespace

LiveAudioLevels::LiveAudioLevels(QObject* parent) : QObject(parent), generation_(QUuid::createUuid()) {
    // 24 random bits give evenly spaced floats strictly below 1.
    random = [] { return static_cast<float>(QRandomGenerator::global()->bounded(1u << 24)) / float(1u << 24); };
}

void LiveAudioLevels::reset() {
    generation_ = QUuid::createUuid();
    trackState_.clear();
    // A new feed's times may start lower than the old ones; a kept last tick would hold back
    // updates until they caught up.
    lastTick_.reset();
    silentSince_.reset();
    if (bars_ != Bars{}) {
        bars_ = Bars{};
        Q_EMIT barsChanged();
    }
    if (silentTooLong_) {
        silentTooLong_ = false;
        Q_EMIT silentTooLongChanged();
    }
}

std::vector<float> LiveAudioLevels::windowMeans(QByteArrayView pcm) {
    const std::size_t samples = static_cast<std::size_t>(pcm.size()) / 2;
    std::vector<float> means;
    if (samples == 0) return means;
    // Rounds up for a partial last window: 400 samples give 3 means, the last over 80 samples and
    // divided by 80.
    means.reserve((samples + kWindowSamples - 1) / kWindowSamples);
    const auto* bytes = reinterpret_cast<const uchar*>(pcm.data());
    for (std::size_t start = 0; start < samples; start += kWindowSamples) {
        const std::size_t end = std::min(start + kWindowSamples, samples);
        double sum = 0;
        for (std::size_t i = start; i < end; ++i)
            sum += std::abs(static_cast<int>(qFromLittleEndian<qint16>(bytes + 2 * i)));
        means.push_back(static_cast<float>(sum / static_cast<double>(end - start)));
    }
    return means;
}

void LiveAudioLevels::ingest(Track track, const std::vector<float>& means, double at, const QUuid& generation) {
    if (generation != generation_ || means.empty()) return;
    auto existing = trackState_.find(track);
    float ceiling = existing != trackState_.end() ? existing->second.ceiling : kCeilingFloor;
    float peak = 0;
    for (float mean : means) {
        peak = std::max(peak, mean);
        // Follows a rising signal at once, decays towards the floor otherwise.
        ceiling = ceiling < mean ? mean : std::max(ceiling * kCeilingDecay, kCeilingFloor);
    }
    // The ceiling can decay below the chunk's own peak: from 1000, means 2000 and 500 leave it at
    // 1800, and 2000 / 1800 is capped at 1.
    trackState_[track] = TrackState{ceiling, std::min(peak / ceiling, 1.0f), at};
    tickIfDue(at);
}

float LiveAudioLevels::liveVolume(Track track, double now) const {
    auto it = trackState_.find(track);
    // A track without a chunk for more than 0.25 s counts as silent, though its last volume is
    // still stored.
    if (it == trackState_.end() || now - it->second.lastChunk > kStaleSeconds) return 0;
    return it->second.volume;
}

std::array<float, 3> LiveAudioLevels::barHeights(float volume) {
    std::array<float, 3> heights{};
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const float jitter = 0.4f * random() + 0.6f;
        const float divisor = i == 1 ? jitter : 2 * jitter;  // outer, middle, outer
        // With volume 0.5 and jitter 0.8 the middle bar is floor(6.25) + 1 = 7 and an outer one
        // floor(3.125) + 1 = 4. Volume 0 gives 1 whatever the jitter.
        heights[i] = std::min(std::floor(10 * volume / divisor) + 1, 10.0f);
    }
    return heights;
}

void LiveAudioLevels::tickIfDue(double now) {
    // Also skips times before the last tick: the two tracks' chunks interleave.
    if (lastTick_ && now - *lastTick_ < kTickSeconds) return;
    lastTick_ = now;

    const float you = liveVolume(Track::you, now);
    const float them = liveVolume(Track::them, now);
    if (std::max(you, them) == 0) {
        // Keeps the first silent tick, so the silence is measured from its start; a sound on
        // either track clears it.
        if (!silentSince_) silentSince_ = now;
    } else {
        silentSince_.reset();
    }
    const bool silent = silentSince_ && now - *silentSince_ > kSilentTooLongSeconds;
    if (silent != silentTooLong_) {
        silentTooLong_ = silent;
        Q_EMIT silentTooLongChanged();
    }

    Bars next;
    next.you = barHeights(you);
    next.them = barHeights(them);
    if (next != bars_) {
        bars_ = next;
        Q_EMIT barsChanged();
    }
}

}  // namespace capture

#include "moc_LiveAudioLevels.cpp"  // meta-object code, compiled with this file
