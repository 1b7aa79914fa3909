#pragma once
// Which diarized speaker said a stretch of the far-end track, by how much of
// it each speaker's spans cover.
#include "transcription/SpeakerSpan.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace speakers {

struct SpeakerOverlap {
    SpeakerOverlap() = delete;

    // One stretch of speech by one speaker (see transcription::SpeakerSpan).
    using Span = transcription::SpeakerSpan;

    // The speaker with the most overlap with [startMs, endMs); ties go to the
    // smaller number, so -1 wins against any numbered speaker. An empty or
    // inverted range takes the first span holding its start.
    static std::optional<std::int64_t> speaker(std::int64_t startMs, std::int64_t endMs,
                                               const std::vector<Span>& spans);
};

using Span = SpeakerOverlap::Span;

}  // namespace speakers
