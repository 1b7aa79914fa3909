#pragma once
// Where the voice embedder reads far-end audio: 16 kHz mono float samples in
// [−1, 1), by time.
#include <optional>
#include <vector>

namespace speakers {

class VoiceAudioSource {
public:
    virtual ~VoiceAudioSource() = default;
    virtual double totalSeconds() const = 0;
    // Nothing when nothing usable could be read.
    virtual std::optional<std::vector<float>> samples(double startSeconds, double seconds) const = 0;
};

}  // namespace speakers
