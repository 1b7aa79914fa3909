#pragma once
// Maps the speaker numbers of a new diarization onto the numbering already in
// use, by how much speech the two share in time, and joins a new window's
// spans onto the established ones. Pure.
#include "speakers/SpeakerOverlap.h"
#include "transcription/SpeakerSpan.h"

#include <cstdint>
#include <map>
#include <vector>

namespace speakers {

struct SpeakerStitch {
    SpeakerStitch() = delete;

    // Shared speech a pairing needs.
    static constexpr std::int64_t kMinimumPairingMs = transcription::kMinimumSpeakerPairingMs;

    // Every speaker number of `window` is a key: -1 maps to -1; a new speaker
    // takes the established speaker it shares the most speech with (one to
    // one, largest first), or else the smallest number nobody uses. The rule
    // is transcription::remapSpeakers, which the cloud transcriber shares.
    static std::map<std::int64_t, std::int64_t> remap(const std::vector<Span>& window,
                                                      const std::vector<Span>& established);

    // `window` already on the established clock, starting at `windowStartMs`.
    // The established spans before the window stay (cut at its start); the
    // window's spans replace the rest. Sorted by start, then end.
    static std::vector<Span> merged(const std::vector<Span>& established, const std::vector<Span>& window,
                                    std::int64_t windowStartMs);
};

}  // namespace speakers
