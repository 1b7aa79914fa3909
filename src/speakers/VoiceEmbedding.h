#pragma once
// Cutting a far-end recording into 30 s windows and marking, per window, the
// frames where one speaker talks alone; and averaging a speaker's embeddings
// over the windows, weighted by clean speech.
#include "speakers/SpeakerOverlap.h"

#include <cstdint>
#include <span>
#include <vector>

namespace speakers {

struct VoiceEmbedding {
    VoiceEmbedding() = delete;

    static constexpr int kSampleRate = 16000;
    static constexpr int kWindowSeconds = 30;
    static constexpr std::size_t kWindowSamples = 480000;
    static constexpr int kFramesPerWindow = 1767;
    static constexpr double kFrameSeconds = 30.0 / 1767.0;
    static constexpr double kMinimumMaskSeconds = 2.0;
    static constexpr std::size_t kMaximumMasks = 64;
    static constexpr double kMinimumSpeakerSeconds = 20.0;

    struct Mask {
        std::int64_t speakerId = 0;
        std::vector<float> frames;  // kFramesPerWindow values, 1 where the speaker talks alone
        double activeSeconds = 0;
        friend bool operator==(const Mask&, const Mask&) = default;
    };

    struct Accumulator {
        std::vector<float> sum;
        double seconds = 0;
        // Adds `vector` weighted by `seconds`; a vector of another length than
        // the sum changes nothing.
        void add(std::span<const float> vector, double weightSeconds);
    };

    // 0, 30, 60, … below `totalSeconds`; empty unless it is positive and finite.
    static std::vector<double> windowStarts(double totalSeconds);

    // The masks of the window starting at `windowStartSeconds`: speakers with
    // at least 2 s alone in it, most speech first (ties: smaller number), at
    // most 64. Frames of speaker -1 count for nobody.
    static std::vector<Mask> masks(const std::vector<Span>& spans, double windowStartSeconds);

    // The mask frame nearest a time `offsetMs` after the window start, an
    // exact half rounding down: ceil(offset · 1767 / 30000 − ½) in integers.
    static std::int64_t frameBoundary(std::int64_t offsetMs);
};

}  // namespace speakers
