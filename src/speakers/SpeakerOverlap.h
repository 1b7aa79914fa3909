#pragma once
// Which diarized speaker said a stretch of the far-end track, by how much of
// it each speaker's spans cover.
#include <cstdint>
#include <optional>
#include <vector>

namespace speakers {

struct SpeakerOverlap {
    SpeakerOverlap() = delete;

    // One stretch of speech by one speaker. The clock is the producer's: the
    // diarizer counts from the start of the audio it was given, stitched spans
    // from the start of the retained far-end file, applied spans in session
    // milliseconds. End exclusive; speaker -1 is speech nobody was matched to.
    struct Span {
        std::int64_t startMs = 0;
        std::int64_t endMs = 0;
        std::int64_t speakerId = 0;
        friend bool operator==(const Span&, const Span&) = default;
    };

    // The speaker with the most overlap with [startMs, endMs); ties go to the
    // smaller number, so -1 wins against any numbered speaker. An empty or
    // inverted range takes the first span holding its start.
    static std::optional<std::int64_t> speaker(std::int64_t startMs, std::int64_t endMs,
                                               const std::vector<Span>& spans);
};

using Span = SpeakerOverlap::Span;

}  // namespace speakers
