#pragma once
// Cutting a track's audio back into capture chunks, for a reconnected cloud
// connection or the fallback engine. Byte offsets come from rounded sample
// counts, so a cut never splits a sample.
#include "capture/AudioChunk.h"
#include "capture/TrackTimeline.h"

#include <QByteArray>

#include <deque>
#include <optional>
#include <vector>

namespace transcription::museaudio {

using Chunks = std::vector<capture::AudioChunk>;

constexpr double kBytesPerSecond = 32000.0;  // 16 kHz mono signed 16-bit PCM

// Seconds of such audio in `pcm`.
double seconds(const QByteArray& pcm);
// The byte offset `seconds` into such audio: 2 × (seconds × 16,000, rounded).
qsizetype byteOffset(double seconds);

// The last `bytes` fed to `timeline` as chunks of `track`, each with the
// session time its audio had when captured, split wherever the timeline
// records a jump.
Chunks unsent(sessions::Session::Track track, const QByteArray& bytes, const capture::TrackTimeline& timeline);

// The latest audio of a track, oldest first.
struct RecentAudio {
    std::deque<capture::AudioChunk> chunks;
    double seconds = 0;  // their total duration

    // Appends the chunk, then forgets the oldest ones while the rest still
    // hold at least `keepSeconds`.
    void remember(const capture::AudioChunk& chunk, double keepSeconds);
    // The kept audio from session time `from` on, or from the first chunk of
    // `covering` when that starts earlier; a chunk reaching across the start
    // gives its tail. None when the kept audio starts later than that.
    std::optional<Chunks> since(double from, const Chunks& covering) const;
};

}  // namespace transcription::museaudio
