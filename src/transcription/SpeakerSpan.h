#pragma once
// One stretch of speech by one speaker, and how a new speaker numbering maps
// onto one already in use by the speech both share in time. The cloud
// transcriber matches speakers across its connections with it; the post-meeting
// stitching of diarization windows builds on it.
#include <cstdint>
#include <map>
#include <vector>

namespace transcription {

// The clock is the producer's: the diarizer counts from the start of the audio
// it was given, stitched spans from the start of the retained far-end file,
// the cloud transcriber and applied spans in session milliseconds. End
// exclusive; speaker -1 is speech nobody was matched to.
struct SpeakerSpan {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::int64_t speakerId = 0;
    friend bool operator==(const SpeakerSpan&, const SpeakerSpan&) = default;
};

// Shared speech a pairing needs.
constexpr std::int64_t kMinimumSpeakerPairingMs = 2000;

// Every speaker number of `window` is a key: -1 maps to -1; a new speaker
// takes the established speaker it shares the most speech with (one to one,
// largest first), or else the smallest number nobody uses.
std::map<std::int64_t, std::int64_t> remapSpeakers(const std::vector<SpeakerSpan>& window,
                                                   const std::vector<SpeakerSpan>& established);

// Records the latest version of a segment's span (the last span with the same
// start is replaced), then forgets every span that ended more than `keepMs`
// before this one ends.
void rememberSpan(std::vector<SpeakerSpan>& spans, const SpeakerSpan& span, std::int64_t keepMs);

}  // namespace transcription
