/*
 * Converts between bytes and seconds of 16 kHz audio and uses that to cut audio again with its
 * session times. unsent() works back from the end of what a timeline was fed, while RecentAudio
 * keeps a running store of chunks and hands out the part from a given time.
 */
#include "transcription/MuseAudioSlices.h"

#include "core/SpanMath.h"

#include <algorithm>

namespace transcription::museaudio {

namespace {

// Half of 1/16,000 s.
constexpr double kHalfSample = 0.00003125;  // seconds
constexpr double kReachTolerance = 0.001;   // seconds the kept audio may start after the wanted time

}  // namespace

double seconds(const QByteArray& pcm) { return double(pcm.size()) / kBytesPerSecond; }

qsizetype byteOffset(double seconds) { return qsizetype(2 * core::spanmath::roundedToInt64(seconds * 16000.0)); }

Chunks unsent(sessions::Session::Track track, const QByteArray& bytes, const capture::TrackTimeline& timeline) {
    if (bytes.isEmpty()) return {};
    const double end = timeline.fedSeconds;
    const double start = end - seconds(bytes);
    std::vector<capture::TrackTimeline::Anchor> cuts{{start, timeline.time(start)}};
    // An anchor at the start is kept on purpose: the first cut then has no length and is dropped
    // below, so the audio takes the anchor's time. One at the end has no audio after it.
    for (const auto& anchor : timeline.anchors)
        if (start - kHalfSample < anchor.position && anchor.position < end) cuts.push_back(anchor);
    const auto offsetOf = [&](double position) {
        return std::clamp<qsizetype>(byteOffset(position - start), 0, bytes.size());
    };
    Chunks out;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        const qsizetype from = offsetOf(cuts[k].position);
        // With 64,000 bytes ending at 10 s, the start is 8 s; an anchor at 9 s cuts at byte 32,000
        // and gives two chunks of one second.
        const qsizetype to = k + 1 < cuts.size() ? offsetOf(cuts[k + 1].position) : bytes.size();
        if (from < to) out.push_back(capture::AudioChunk{track, bytes.mid(from, to - from), cuts[k].time});
    }
    return out;
}

void RecentAudio::remember(const capture::AudioChunk& chunk, double keepSeconds) {
    chunks.push_back(chunk);
    seconds += museaudio::seconds(chunk.pcm);
    // Keeping 10 s of 4 s chunks: at 12 s the rest would be 8 s, so nothing goes; at 16 s the rest
    // is 12 s and the oldest goes.
    while (!chunks.empty() && keepSeconds <= seconds - museaudio::seconds(chunks.front().pcm)) {
        seconds -= museaudio::seconds(chunks.front().pcm);
        chunks.pop_front();
    }
}

std::optional<Chunks> RecentAudio::since(double from, const Chunks& covering) const {
    if (chunks.empty()) return std::nullopt;
    if (!covering.empty()) from = std::min(from, covering.front().timestamp);
    if (chunks.front().timestamp > from + kReachTolerance) return std::nullopt;
    Chunks out;
    for (const capture::AudioChunk& chunk : chunks) {
        if (chunk.timestamp >= from) {
            out.push_back(chunk);
        } else if (chunk.timestamp + museaudio::seconds(chunk.pcm) > from) {
            // For a chunk at 10.0 s and a start of 10.25 s the offset is 8,000 bytes, and the tail
            // is stamped 10.25.
            const qsizetype offset = byteOffset(from - chunk.timestamp);
            if (offset >= 0 && offset < chunk.pcm.size())
                out.push_back(capture::AudioChunk{chunk.track, chunk.pcm.mid(offset), from});
        }
    }
    // Empty, not none, when all the kept audio ends before the start.
    return out;
}

}  // namespace transcription::museaudio
